#include "platform/pem_certificates.h"

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/text.h"

namespace reelpost::platform {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A CA bundle is a few hundred kilobytes; a larger file is not one.
constexpr uint64_t kMaxBundleBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The six bits of a base64 character, or -1.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded base64 (RFC 4648); blanks and line ends anywhere are skipped.
// Nothing for any other character or a wrong length or padding.
std::optional<DerBytes> DecodeBase64(std::string_view text) {
  DerBytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  std::size_t characters = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (IsBlank(c)) continue;
    if (c == '=') {
      // Only at the end of the last quartet, after two characters at least.
      if (characters % 4 < 2) return std::nullopt;
      ++padding;
      ++characters;
      continue;
    }
    const int sextet = SextetOf(c);
    if (sextet < 0 || padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    if (++characters % 4 == 0) {
      bytes.push_back(static_cast<unsigned char>(bits >> 16));
      bytes.push_back(static_cast<unsigned char>(bits >> 8));
      bytes.push_back(static_cast<unsigned char>(bits));
      bits = 0;
    }
  }
  if (characters % 4 != 0) return std::nullopt;
  // The padded quartet holds one byte ("xx==") or two ("xxx=").
  if (padding == 1) {
    bits <<= 6;
    bytes.push_back(static_cast<unsigned char>(bits >> 16));
    bytes.push_back(static_cast<unsigned char>(bits >> 8));
  } else if (padding == 2) {
    bits <<= 12;
    bytes.push_back(static_cast<unsigned char>(bits >> 16));
  }
  return bytes;
}

// One DER element: its tag and where its content lies.
struct DerElement {
  unsigned char tag = 0;
  std::size_t content = 0;
  std::size_t end = 0;
};

// The element at `pos`, which must end within `limit`; definite lengths of
// up to four bytes only, as a certificate's are.
std::optional<DerElement> ReadElement(const DerBytes& der, std::size_t pos, std::size_t limit) {
  if (pos + 2 > limit) return std::nullopt;
  DerElement element{.tag = der[pos]};
  std::size_t length = der[pos + 1];
  pos += 2;
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || pos + count > limit) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | der[pos++];
  }
  if (length > limit - pos) return std::nullopt;
  element.content = pos;
  element.end = pos + length;
  return element;
}

// SEQUENCE { tbsCertificate SEQUENCE, signatureAlgorithm SEQUENCE,
// signature BIT STRING }, filling the bytes exactly.
bool IsShapedAsCertificate(const DerBytes& der) {
  const auto outer = ReadElement(der, 0, der.size());
  if (!outer || outer->tag != 0x30 || outer->end != der.size()) return false;
  std::size_t pos = outer->content;
  static constexpr unsigned char kParts[] = {0x30, 0x30, 0x03};
  for (const unsigned char tag : kParts) {
    const auto part = ReadElement(der, pos, outer->end);
    if (!part || part->tag != tag) return false;
    pos = part->end;
  }
  return pos == outer->end;
}

struct PemFile {
  std::optional<std::string> content;
  std::string problem;  // when there is no content
};

PemFile ReadBundle(const std::string& path) {
  Status status;
  InputFile file = InputFile::Open(Utf8ToUtf16(path), status);
  if (!file.is_open()) {
    switch (status.win32_error()) {
      case kErrorFileNotFound:
      case kErrorPathNotFound:
        return {.problem = "does not exist"};
      case kErrorAccessDenied:
        return {.problem = "cannot be read (access denied)"};
      default:
        return {.problem = "cannot be opened"};
    }
  }
  if (file.Size() > kMaxBundleBytes) return {.problem = "is larger than 16 MB"};
  std::string content;
  std::vector<std::byte> buffer(64u << 10);
  while (content.size() <= kMaxBundleBytes) {
    std::size_t read = 0;
    if (!file.Read(buffer, read).ok()) return {.problem = "cannot be read"};
    if (read == 0) return {.content = std::move(content)};
    content.append(reinterpret_cast<const char*>(buffer.data()), read);
  }
  return {.problem = "is larger than 16 MB"};
}

}  // namespace

std::optional<std::string> ReadPemFile(const std::string& path) {
  return ReadBundle(path).content;
}

std::string PemBundleProblem(const std::string& path) {
  const PemFile file = ReadBundle(path);
  if (!file.content) return file.problem;
  const auto blocks = CertificateBlocks(*file.content);
  if (!blocks) return "holds a damaged certificate block";
  if (blocks->empty()) return "holds no PEM certificate";
  return {};
}

std::optional<std::vector<DerBytes>> CertificateBlocks(std::string_view pem) {
  std::vector<DerBytes> blocks;
  for (auto begin = pem.find(kBegin); begin != std::string_view::npos;
       begin = pem.find(kBegin, begin)) {
    const auto body = begin + kBegin.size();
    const auto end = pem.find(kEnd, body);
    if (end == std::string_view::npos) return std::nullopt;
    // A body holding another BEGIN (a block cut short) is no base64 either.
    auto der = DecodeBase64(pem.substr(body, end - body));
    if (!der || !IsShapedAsCertificate(*der)) return std::nullopt;
    blocks.push_back(std::move(*der));
    begin = end + kEnd.size();
  }
  return blocks;
}

}  // namespace reelpost::platform
