#include "platform/windows/xml_document_bytes.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/text.h"
#include "platform/xml_encoding_detection.h"
#include "platform/xml_limits.h"

namespace reelpost::platform::windows {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Invalid sequences fail the text, as they fail it in libxml2.
std::optional<std::u16string> DecodeCodePage(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int byte_count = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), byte_count, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), byte_count,
                          reinterpret_cast<wchar_t*>(text.data()), length) != length) {
    return std::nullopt;
  }
  return text;
}

// Code points U+0000 to U+00FF, byte for byte; no code page needed.
std::u16string DecodeLatin1(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  std::transform(bytes.begin(), bytes.end(), text.begin(),
                 [](char byte) { return static_cast<char16_t>(static_cast<unsigned char>(byte)); });
  return text;
}

std::optional<std::u16string> DecodeAscii(std::string_view bytes) {
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
  if (!ascii) return std::nullopt;
  return DecodeLatin1(bytes);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether a surrogate stands without its partner.
bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

// A surrogate without its partner fails a file, as in libxml2.
std::optional<std::u16string> DecodeUtf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  if (HasLoneSurrogate(text)) return std::nullopt;
  return text;
}

struct NamedCodePage {
  std::string_view name;
  UINT code_page;
};

// Besides what libxml2 itself reads (UTF-8, ISO-8859-1, US-ASCII), the code
// pages a language file may have been saved in.
constexpr NamedCodePage kDeclaredCodePages[] = {
    {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},  {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},  {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
};

// A UTF-16 declaration without a byte-order mark or a leading "<?", and
// anything unknown, cannot be read.
std::optional<std::u16string> DecodeNamed(std::string_view encoding, std::string_view bytes) {
  if (encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1") {
    return DecodeLatin1(bytes);
  }
  if (encoding == "us-ascii" || encoding == "ascii") return DecodeAscii(bytes);
  for (const NamedCodePage& known : kDeclaredCodePages) {
    if (known.name == encoding) return DecodeCodePage(known.code_page, bytes);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadSmallFile(std::u16string_view path) {
  // A NUL would end the name early and open another file.
  if (path.empty() || path.find(u'\0') != path.npos) return std::nullopt;
  const std::u16string name(path);
  // Other programs may keep the file open, even for writing, as on Linux.
  const HANDLE handle =
      CreateFileW(reinterpret_cast<const wchar_t*>(name.c_str()), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const FileHandle file(handle);
  // Pipes and devices could block or never end.
  LARGE_INTEGER size;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) ||
      static_cast<std::uint64_t>(size.QuadPart) > kMaxXmlFileBytes) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  std::array<char, 64 * 1024> chunk;
  DWORD got = 0;
  do {
    if (!ReadFile(file.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      return std::nullopt;
    }
    bytes.append(chunk.data(), got);
    // The file may have grown since its size was taken.
    if (bytes.size() > kMaxXmlFileBytes) return std::nullopt;
  } while (got != 0);
  return bytes;
}

std::optional<std::string> DecodeDocument(std::string_view bytes) {
  const DetectedEncoding encoding = DetectXmlEncoding(bytes);
  bytes.remove_prefix(encoding.mark_bytes);
  std::optional<std::u16string> text;
  switch (encoding.form) {
    case DetectedEncoding::Form::kUtf8:
      return std::string(bytes);  // checked where every UTF-8 text is
    case DetectedEncoding::Form::kUtf16LittleEndian:
      text = DecodeUtf16(bytes, false);
      break;
    case DetectedEncoding::Form::kUtf16BigEndian:
      text = DecodeUtf16(bytes, true);
      break;
    case DetectedEncoding::Form::kNamed:
      text = DecodeNamed(encoding.name, bytes);
      break;
  }
  if (!text) return std::nullopt;
  return Utf16ToUtf8(*text);
}

}  // namespace reelpost::platform::windows
