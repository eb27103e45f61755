/*
 * Turns a grayscale pixel buffer into the bytes of a PNG file without compressing it. EncodePng
 * checks the size, then appends the signature, the IHDR chunk, the image data and IEND, in the
 * order PNG requires. The data passes through Scanlines, which puts a filter byte before each row,
 * and ZlibStored, which wraps the rows in uncompressed deflate blocks. AppendChunk frames each
 * piece with its length and CRC. Two checksums are involved: Adler-32 over the raw rows, CRC-32
 * over each chunk.
 */
#include "emulator/png_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace reelpost::emulator {
namespace {

// Holds no zero byte, so building a std::string from it keeps all eight bytes.
constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr uint8_t kBitDepth = 8;
constexpr uint8_t kGrayscale = 0;
constexpr uint8_t kNoFilter = 0;
// Deflate with a 32 KiB window, no dictionary; the check bits make the
// 16-bit header a multiple of 31.
constexpr char kZlibHeader[] = "\x78\x01";
// A stored block gives its length in 16 bits, so longer data must be split.
constexpr std::size_t kMaxStoredBlock = 0xffff;
constexpr uint32_t kMaxDimension = 0x7fffffff;
// Readers accept the data split over any number of IDAT chunks; this keeps
// every chunk far below PNG's 2^31-1 length limit.
constexpr std::size_t kMaxIdatChunk = 1 << 20;

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step of division by the bit-reversed CRC-32 polynomial, lowest bit first, which is why
    // the value shifts right here and in Crc32.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(std::string_view bytes) {
  // Starting from all ones makes leading zero bytes affect the result; the final inversion is also
  // part of PNG's CRC.
  uint32_t c = 0xffffffffu;
  for (char byte : bytes) c = kCrcTable[(c ^ static_cast<uint8_t>(byte)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

uint32_t Adler32(std::string_view bytes) {
  constexpr uint32_t kModulus = 65521;
  uint32_t a = 1;
  uint32_t b = 0;
  for (char byte : bytes) {
    // Reducing at every byte keeps both sums below 65521, so they fit the two 16-bit halves. The
    // single byte 97 gives a = 98 and b = 98, hence 0x00620062.
    a = (a + static_cast<uint8_t>(byte)) % kModulus;
    b = (b + a) % kModulus;
  }
  return (b << 16) | a;
}

void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void AppendLittleEndian16(std::string& out, std::size_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// Length, type, data, and the CRC over type and data.
void AppendChunk(std::string& out, std::string_view type, std::string_view data) {
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  // The length field before this point is outside the CRC, and so is anything already in the
  // output.
  const std::size_t checked_from = out.size();
  out += type;
  out += data;
  AppendBigEndian(out, Crc32(std::string_view(out).substr(checked_from)));
}

std::string Header(const GrayImage& image) {
  std::string data;
  AppendBigEndian(data, image.width);
  AppendBigEndian(data, image.height);
  data += static_cast<char>(kBitDepth);
  data += static_cast<char>(kGrayscale);
  data += '\0';  // deflate
  data += '\0';  // adaptive filtering, every row with filter type 0 here
  data += '\0';  // not interlaced
  return data;
}

// Each row after its filter-type byte.
std::string Scanlines(const GrayImage& image) {
  std::string rows;
  // One extra byte per row for the filter type: a picture 3 wide and 2 high takes 2 * 4 = 8 bytes.
  rows.reserve(static_cast<std::size_t>(image.height) * (image.width + 1u));
  for (std::size_t y = 0; y < image.height; ++y) {
    rows += static_cast<char>(kNoFilter);
    const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(y * image.width);
    rows.append(row, row + image.width);
  }
  return rows;
}

std::string ZlibStored(std::string_view data) {
  std::string out = kZlibHeader;
  std::size_t offset = 0;
  // Runs at least once, so even empty data gets the final block a deflate stream must end with.
  // 70000 bytes become a block of 65535 and a last one of 4465.
  do {
    const std::size_t length = std::min(kMaxStoredBlock, data.size() - offset);
    const bool last = offset + length == data.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    AppendLittleEndian16(out, length);
    // The complement of the length, which decoders check against it: 0x1171 (4465) is followed by
    // 0xee8e.
    AppendLittleEndian16(out, ~length & 0xffff);
    out += data.substr(offset, length);
    offset += length;
  } while (offset < data.size());
  AppendBigEndian(out, Adler32(data));
  return out;
}

}  // namespace

std::string EncodePng(const GrayImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxDimension ||
      image.height > kMaxDimension) {
    throw std::invalid_argument("a PNG is 1 to 2^31-1 pixels wide and high");
  }
  // Dividing avoids an overflow in the product where size_t is 32 bits wide. The height is known
  // to be nonzero from the check above.
  if (image.width > std::numeric_limits<std::size_t>::max() / image.height ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    throw std::invalid_argument("the pixel count does not match the picture's size");
  }
  std::string png = kSignature;
  AppendChunk(png, "IHDR", Header(image));
  const std::string compressed = ZlibStored(Scanlines(image));
  // Chunks cut the stream at fixed offsets, regardless of where the stored blocks end, since
  // readers join the IDAT data first. The zlib header guarantees at least one chunk.
  for (std::size_t offset = 0; offset < compressed.size(); offset += kMaxIdatChunk) {
    AppendChunk(png, "IDAT", std::string_view(compressed).substr(offset, kMaxIdatChunk));
  }
  AppendChunk(png, "IEND", {});
  return png;
}

}  // namespace reelpost::emulator
