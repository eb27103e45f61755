// The XML document contract over MSXML (DOMDocument60, else DOMDocument30).
//
// Every text reaches MSXML as UTF-16 through loadXML: files are read and
// decoded here, so the scan below sees exactly what the parser sees. MSXML
// takes a DOCTYPE here (ProhibitDTD is off, and Wine ignores it anyway) and
// its own limits on entities differ between versions and builds, so before
// parsing a scan of the markup bounds what entity references may expand to.
// It also finds the prefixes no declaration binds, which MSXML would refuse
// or strip.
//
// Lifetime: each loaded document holds a reference on the process's
// multithreaded apartment (CoIncrementMTAUsage). That reference is not tied to
// a thread, so a document stays usable, and MSXML stays loaded, until the
// document goes, whichever thread loads, reads or destroys it; a per-thread
// CoInitializeEx could only be balanced on its own thread. The loading call
// also joins the calling thread to COM for its own length, and leaves it again
// only when its CoInitializeEx did succeed: a host's apartment, whatever its
// kind, is used as it is. Like any apartment-model COM object, a document and
// its nodes are used by one thread at a time.
//
// Nodes: XmlNode is a handle without a destructor, so every node handed out is
// referenced from a slot the document owns and points at that slot; the slot
// also leads back to the document, which further nodes are kept by.
#include "platform/xml_document.h"

#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/text.h"

namespace reelpost::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

// Not in mingw-w64's headers or import libraries.
constexpr CLSID kClsidDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr CLSID kClsidDomDocument30 = {
    0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr IID kIidXmlDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Larger files are not language files; refusing them bounds the memory a
// load takes.
constexpr std::uint64_t kMaxFileSize = 64ull << 20;

// ---------------------------------------------------------------------------
// Owners of COM references, BSTRs, VARIANTs and handles.

template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  // From a derived interface, as IXMLDOMElement to IXMLDOMNode.
  template <typename Derived>
  ComPtr(ComPtr<Derived>&& other) noexcept : pointer_(other.Detach()) {
    static_assert(std::is_base_of_v<Interface, Derived>);
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter: drops the current reference first.
  Interface** put() {
    Reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  Interface* Detach() { return std::exchange(pointer_, nullptr); }
  void Reset() {
    if (Interface* old = Detach()) old->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&&) = delete;
  Bstr(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }

  // Null when the text is too long for a BSTR or memory ran out.
  static Bstr From(std::u16string_view text) {
    Bstr result;
    if (text.size() <= UINT_MAX / sizeof(OLECHAR)) {
      result.text_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                       static_cast<UINT>(text.size()));
    }
    return result;
  }

  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  BSTR* put() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  std::u16string ToText() const {
    if (text_ == nullptr) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text_), SysStringLen(text_));
  }

 private:
  BSTR text_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&&) = delete;
  Variant(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }

  static Variant Bool(bool value) {
    Variant result;
    result.value_.vt = VT_BOOL;
    result.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return result;
  }
  static Variant Int(LONG value) {
    Variant result;
    result.value_.vt = VT_I4;
    result.value_.lVal = value;
    return result;
  }

  const VARIANT& get() const { return value_; }
  VARIANT* put() {
    VariantClear(&value_);
    return &value_;
  }
  std::u16string ToText() const {
    if (value_.vt != VT_BSTR || value_.bstrVal == nullptr) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(value_.bstrVal),
                          SysStringLen(value_.bstrVal));
  }

 private:
  VARIANT value_;
};

// The calling thread in COM for the length of one call. A thread already in
// an apartment of another kind (RPC_E_CHANGED_MODE) stays there, untouched.
class ComCallScope {
 public:
  ComCallScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComCallScope(const ComCallScope&) = delete;
  ComCallScope& operator=(const ComCallScope&) = delete;
  ~ComCallScope() {
    if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// A reference on the multithreaded apartment, released from any thread.
class MtaUsage {
 public:
  MtaUsage() = default;
  MtaUsage(MtaUsage&& other) noexcept : cookie_(std::exchange(other.cookie_, nullptr)) {}
  MtaUsage& operator=(MtaUsage&&) = delete;
  MtaUsage(const MtaUsage&) = delete;
  ~MtaUsage() {
    if (cookie_ != nullptr) CoDecrementMTAUsage(cookie_);
  }

  static MtaUsage Acquire() {
    MtaUsage usage;
    if (FAILED(CoIncrementMTAUsage(&usage.cookie_))) usage.cookie_ = nullptr;
    return usage;
  }
  explicit operator bool() const { return cookie_ != nullptr; }

 private:
  CO_MTA_USAGE_COOKIE cookie_ = nullptr;
};

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// ---------------------------------------------------------------------------
// Reading markup.

bool IsXmlSpace(char16_t unit) {
  return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
}

bool IsNameUnit(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-' || unit == u'_' ||
         unit == u':' || unit >= 0x80;
}

class Cursor {
 public:
  explicit Cursor(std::u16string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= text_.size(); }
  std::size_t position() const { return position_; }
  char16_t Peek() const { return AtEnd() ? u'\0' : text_[position_]; }
  void Advance() {
    if (!AtEnd()) ++position_;
  }

  bool Consume(std::u16string_view token) {
    if (!text_.substr(position_).starts_with(token)) return false;
    position_ += token.size();
    return true;
  }
  // True when at least one white-space unit was skipped.
  bool SkipSpace() {
    const std::size_t start = position_;
    while (!AtEnd() && IsXmlSpace(text_[position_])) ++position_;
    return position_ != start;
  }
  // False, at the end, when the terminator never comes.
  bool SkipPast(std::u16string_view terminator) {
    const std::size_t found = text_.find(terminator, position_);
    position_ = found == text_.npos ? text_.size() : found + terminator.size();
    return found != text_.npos;
  }
  void SkipToAnyOf(std::u16string_view units) {
    position_ = std::min(text_.find_first_of(units, position_), text_.size());
  }
  // Accepts more than XML names do; the parser refuses what is not one.
  std::u16string_view Name() {
    const std::size_t start = position_;
    while (!AtEnd() && IsNameUnit(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }
  std::optional<std::u16string_view> Quoted() {
    const char16_t quote = Peek();
    if (quote != u'"' && quote != u'\'') return std::nullopt;
    const std::size_t end = text_.find(quote, position_ + 1);
    if (end == text_.npos) return std::nullopt;
    const std::u16string_view value = text_.substr(position_ + 1, end - position_ - 1);
    position_ = end + 1;
    return value;
  }

 private:
  std::u16string_view text_;
  std::size_t position_ = 0;
};

// The encoding pseudo-attribute of an XML declaration at the very start:
// [begin, end) runs from the space before it to its closing quote.
struct DeclaredEncoding {
  std::size_t begin;
  std::size_t end;
  std::u16string_view name;
};

std::optional<DeclaredEncoding> FindDeclaredEncoding(std::u16string_view text) {
  Cursor cursor(text.substr(0, text.find(u"?>")));
  if (!cursor.Consume(u"<?xml") || !IsXmlSpace(cursor.Peek())) return std::nullopt;
  while (true) {
    const std::size_t begin = cursor.position();
    if (!cursor.SkipSpace()) return std::nullopt;
    const std::u16string_view name = cursor.Name();
    cursor.SkipSpace();
    if (name.empty() || !cursor.Consume(u"=")) return std::nullopt;
    cursor.SkipSpace();
    const std::optional<std::u16string_view> value = cursor.Quoted();
    if (!value) return std::nullopt;
    if (name == u"encoding") return DeclaredEncoding{begin, cursor.position(), *value};
  }
}

// ---------------------------------------------------------------------------
// Bytes to UTF-16. libxml2 reads a file by its byte-order mark, else by its
// declaration; the same rules hold here, for the encodings these files come in.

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
      static_cast<std::uint64_t>(size.QuadPart) > kMaxFileSize) {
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
    if (bytes.size() > kMaxFileSize) return std::nullopt;
  } while (got != 0);
  return bytes;
}

std::optional<std::u16string> DecodeCodePage(UINT code_page, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int byte_count = static_cast<int>(bytes.size());
  // Invalid sequences fail the text, as they fail it in libxml2.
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

std::optional<std::u16string> DecodeUtf8(std::string_view bytes) {
  return DecodeCodePage(CP_UTF8, bytes);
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

// Position of the first surrogate at or after `from` that has no partner.
std::size_t FindLoneSurrogate(std::u16string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return i;
    }
  }
  return text.npos;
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
  if (FindLoneSurrogate(text, 0) != text.npos) return std::nullopt;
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

std::optional<std::u16string> DecodeDeclared(std::string_view bytes) {
  // Every byte as its own unit, enough to read an ASCII declaration.
  const std::u16string head = DecodeLatin1(bytes.substr(0, bytes.find("?>")));
  const std::optional<DeclaredEncoding> declared = FindDeclaredEncoding(head);
  const std::string encoding = declared ? Utf16ToUtf8(AsciiLower(declared->name)) : "utf-8";
  if (encoding == "utf-8" || encoding == "utf8") return DecodeUtf8(bytes);
  if (encoding == "iso-8859-1" || encoding == "iso_8859-1" || encoding == "latin1") {
    return DecodeLatin1(bytes);
  }
  if (encoding == "us-ascii" || encoding == "ascii") return DecodeAscii(bytes);
  for (const NamedCodePage& known : kDeclaredCodePages) {
    if (known.name == encoding) return DecodeCodePage(known.code_page, bytes);
  }
  // A UTF-16 declaration without a byte-order mark or a leading "<?", and
  // anything unknown, cannot be read.
  return std::nullopt;
}

std::optional<std::u16string> DecodeDocument(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return DecodeUtf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  // Without a mark, UTF-16 shows in the "<?" of its declaration.
  using std::string_view_literals::operator""sv;
  if (bytes.starts_with("<\0?\0"sv)) return DecodeUtf16(bytes, false);
  if (bytes.starts_with("\0<\0?"sv)) return DecodeUtf16(bytes, true);
  return DecodeDeclared(bytes);
}

// libxml2 gets a UTF-16 text through a conversion that turns a lone surrogate
// into U+FFFD; MSXML would refuse the text instead.
std::u16string ReplaceLoneSurrogates(std::u16string_view text) {
  std::u16string result(text);
  for (std::size_t lone = FindLoneSurrogate(result, 0); lone != result.npos;
       lone = FindLoneSurrogate(result, lone + 1)) {
    result[lone] = u'\uFFFD';
  }
  return result;
}

// ---------------------------------------------------------------------------
// The markup scan. It reads only as much of the grammar as it needs: the
// prolog, the internal subset's declarations, and in the body the start tags
// and references outside comments, CDATA sections and processing
// instructions. Whatever it cannot follow in a DTD is refused; anything
// malformed elsewhere is left for the parser to refuse.

// Expansion may take ten times the size of the text (libxml2's measure of
// "non-linear"), and at least a mebi-unit for small texts.
constexpr std::uint64_t kExpansionFactor = 10;
constexpr std::uint64_t kMinExpansionBudget = 1u << 20;
// libxml2's own limit on entities within entities.
constexpr int kMaxEntityNesting = 40;
// Saturation point of cost sums: far above any budget, far below overflow.
constexpr std::uint64_t kCostCeiling = UINT64_MAX / 4;

std::uint64_t AddCost(std::uint64_t total, std::uint64_t more) {
  return std::min(total + more, kCostCeiling);
}

// Reads "#x41;" or "#65;" (after the "&"); nullopt when malformed.
std::optional<char32_t> CharacterReference(Cursor& cursor) {
  if (!cursor.Consume(u"#")) return std::nullopt;
  const int base = cursor.Consume(u"x") ? 16 : 10;
  char32_t value = 0;
  bool any_digit = false;
  for (char16_t unit = cursor.Peek(); unit != u';'; unit = cursor.Peek()) {
    int digit = -1;
    if (unit >= u'0' && unit <= u'9') digit = unit - u'0';
    if (base == 16 && unit >= u'a' && unit <= u'f') digit = unit - u'a' + 10;
    if (base == 16 && unit >= u'A' && unit <= u'F') digit = unit - u'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
    any_digit = true;
    cursor.Advance();
  }
  cursor.Advance();
  if (!any_digit) return std::nullopt;
  return value;
}

// The general entities of the internal subset. The cost of a reference is
// every unit its expansion produces plus one per reference followed, so that
// entities expanding to nothing still count.
class EntityTable {
 public:
  // The first declaration of a name binds; later ones are ignored.
  void DeclareInternal(std::u16string_view name, std::u16string replacement) {
    entities_.try_emplace(std::u16string(name), Entity{std::move(replacement), false});
  }
  // Never loaded, so it expands to nothing.
  void DeclareExternal(std::u16string_view name) {
    entities_.try_emplace(std::u16string(name), Entity{{}, true});
  }

  // Nullopt when the references loop or nest deeper than libxml2 allows.
  std::optional<std::uint64_t> ReferenceCost(std::u16string_view name) {
    return ReferenceCost(name, 0);
  }

  // The cost of text in which references are expanded.
  std::optional<std::uint64_t> TextCost(std::u16string_view text) { return TextCost(text, 0); }

 private:
  enum class State { kUnmeasured, kMeasuring, kMeasured };
  struct Entity {
    std::u16string replacement;
    bool external;
    State state = State::kUnmeasured;
    std::uint64_t cost = 0;
  };

  std::optional<std::uint64_t> ReferenceCost(std::u16string_view name, int depth) {
    const auto found = entities_.find(name);
    // Predefined, external or undeclared (which the parser refuses): no
    // expansion to speak of.
    if (found == entities_.end() || found->second.external) return 1;
    Entity& entity = found->second;
    if (entity.state == State::kMeasuring || depth > kMaxEntityNesting) return std::nullopt;
    if (entity.state == State::kUnmeasured) {
      entity.state = State::kMeasuring;
      const std::optional<std::uint64_t> cost = TextCost(entity.replacement, depth + 1);
      if (!cost) return std::nullopt;
      entity.cost = *cost;
      entity.state = State::kMeasured;
    }
    return AddCost(1, entity.cost);
  }

  std::optional<std::uint64_t> TextCost(std::u16string_view text, int depth) {
    std::uint64_t total = 0;
    Cursor cursor(text);
    while (!cursor.AtEnd()) {
      const std::size_t start = cursor.position();
      cursor.SkipToAnyOf(u"&");
      total = AddCost(total, cursor.position() - start);
      if (!cursor.Consume(u"&")) break;
      if (cursor.Peek() == u'#') continue;  // a character, counted as text
      const std::u16string_view name = cursor.Name();
      if (name.empty() || !cursor.Consume(u";")) continue;
      const std::optional<std::uint64_t> cost = ReferenceCost(name, depth);
      if (!cost) return std::nullopt;
      total = AddCost(total, *cost);
    }
    return total;
  }

  std::map<std::u16string, Entity, std::less<>> entities_;
};

void AppendCodePoint(char32_t code_point, std::u16string& text) {
  if (code_point < 0x10000) {
    text += static_cast<char16_t>(code_point);
    return;
  }
  const char32_t offset = code_point - 0x10000;
  text += static_cast<char16_t>(0xD800 + (offset >> 10));
  text += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

// An entity's replacement text: its literal with character references
// resolved, so "&#38;b;" becomes a reference to b. Nullopt for what the
// internal subset does not allow (parameter entities) or the parser refuses.
std::optional<std::u16string> EntityReplacement(std::u16string_view literal) {
  std::u16string replacement;
  Cursor cursor(literal);
  while (!cursor.AtEnd()) {
    const char16_t unit = cursor.Peek();
    if (unit == u'%') return std::nullopt;
    cursor.Advance();
    if (unit != u'&' || cursor.Peek() != u'#') {
      replacement += unit;
      continue;
    }
    const std::optional<char32_t> code_point = CharacterReference(cursor);
    if (!code_point || *code_point == 0) return std::nullopt;
    AppendCodePoint(*code_point, replacement);
  }
  return replacement;
}

struct MarkupFacts {
  // Just after the root element's name, where declarations can go.
  std::size_t root_name_end = std::u16string_view::npos;
  // Prefixes used in element or attribute names that the root does not bind.
  std::set<std::u16string, std::less<>> unbound_prefixes;
};

class MarkupScan {
 public:
  explicit MarkupScan(std::u16string_view text)
      : cursor_(text), budget_(std::max(kMinExpansionBudget, kExpansionFactor * text.size())) {}

  // Nullopt when the text is refused.
  std::optional<MarkupFacts> Run() {
    if (!ScanProlog() || !ScanBody()) return std::nullopt;
    for (const std::u16string& prefix : used_prefixes_) {
      if (!bound_on_root_.contains(prefix)) facts_.unbound_prefixes.insert(prefix);
    }
    return std::move(facts_);
  }

 private:
  bool Spend(std::uint64_t cost) {
    spent_ = AddCost(spent_, cost);
    return spent_ <= budget_;
  }

  // XML declaration, comments and processing instructions, then perhaps the
  // document type declaration.
  bool ScanProlog() {
    while (true) {
      cursor_.SkipSpace();
      if (cursor_.Consume(u"<?")) {
        cursor_.SkipPast(u"?>");
      } else if (cursor_.Consume(u"<!--")) {
        cursor_.SkipPast(u"-->");
      } else if (cursor_.Consume(u"<!DOCTYPE")) {
        return ScanDoctype();
      } else {
        return true;
      }
    }
  }

  bool ScanDoctype() {
    if (!cursor_.SkipSpace() || cursor_.Name().empty()) return false;
    cursor_.SkipSpace();
    if (!SkipExternalId(false)) return false;
    cursor_.SkipSpace();
    if (cursor_.Consume(u"[")) {
      if (!ScanInternalSubset()) return false;
      cursor_.SkipSpace();
    }
    return cursor_.Consume(u">") && MeasureAttributeDefaults();
  }

  bool SkipExternalId(bool required) {
    if (cursor_.Consume(u"SYSTEM")) return cursor_.SkipSpace() && cursor_.Quoted().has_value();
    if (cursor_.Consume(u"PUBLIC")) {
      return cursor_.SkipSpace() && cursor_.Quoted().has_value() && cursor_.SkipSpace() &&
             cursor_.Quoted().has_value();
    }
    return !required;
  }

  // Parameter-entity references and anything not understood are refused:
  // following them would take the DTD grammar, and the documents read here
  // never use them.
  bool ScanInternalSubset() {
    while (true) {
      cursor_.SkipSpace();
      if (cursor_.Consume(u"]")) return true;
      bool scanned = false;
      if (cursor_.Consume(u"<!--")) {
        scanned = cursor_.SkipPast(u"-->");
      } else if (cursor_.Consume(u"<?")) {
        scanned = cursor_.SkipPast(u"?>");
      } else if (cursor_.Consume(u"<!ENTITY")) {
        scanned = ScanEntityDeclaration();
      } else if (cursor_.Consume(u"<!ATTLIST")) {
        scanned = ScanDeclaration(&attribute_defaults_);
      } else if (cursor_.Consume(u"<!ELEMENT") || cursor_.Consume(u"<!NOTATION")) {
        scanned = ScanDeclaration(nullptr);
      }
      if (!scanned) return false;
    }
  }

  bool ScanEntityDeclaration() {
    if (!cursor_.SkipSpace()) return false;
    const bool parameter = cursor_.Consume(u"%");
    if (parameter && !cursor_.SkipSpace()) return false;
    const std::u16string_view name = cursor_.Name();
    if (name.empty() || !cursor_.SkipSpace()) return false;
    if (const std::optional<std::u16string_view> literal = cursor_.Quoted()) {
      std::optional<std::u16string> replacement = EntityReplacement(*literal);
      if (!replacement) return false;
      if (!parameter) entities_.DeclareInternal(name, std::move(*replacement));
    } else {
      if (!SkipExternalId(true)) return false;
      if (!parameter) entities_.DeclareExternal(name);
      cursor_.SkipSpace();
      if (cursor_.Consume(u"NDATA") && (!cursor_.SkipSpace() || cursor_.Name().empty())) {
        return false;
      }
    }
    cursor_.SkipSpace();
    return cursor_.Consume(u">");
  }

  // Up to the closing ">", keeping the quoted literals when asked: in an
  // attribute-list declaration those are the default values. A "%" outside
  // them can only be a parameter-entity reference.
  bool ScanDeclaration(std::vector<std::u16string_view>* literals) {
    while (true) {
      cursor_.SkipToAnyOf(u"'\">%");
      if (cursor_.AtEnd() || cursor_.Peek() == u'%') return false;
      if (cursor_.Consume(u">")) return true;
      const std::optional<std::u16string_view> literal = cursor_.Quoted();
      if (!literal) return false;
      if (literals != nullptr) literals->push_back(*literal);
    }
  }

  // A parser that applies the defaults gives every start tag a copy; counted
  // as if each one applied to every element. Measured after the whole subset,
  // so an entity declared after its use is not taken for an undeclared one.
  bool MeasureAttributeDefaults() {
    for (const std::u16string_view value : attribute_defaults_) {
      const std::optional<std::uint64_t> cost = entities_.TextCost(value);
      if (!cost) return false;
      defaults_cost_ = AddCost(defaults_cost_, *cost);
    }
    return true;
  }

  bool ScanBody() {
    while (true) {
      cursor_.SkipToAnyOf(u"<&");
      if (cursor_.AtEnd()) return true;
      if (cursor_.Consume(u"&")) {
        if (!CountReference(cursor_)) return false;
      } else if (cursor_.Consume(u"<!--")) {
        cursor_.SkipPast(u"-->");
      } else if (cursor_.Consume(u"<![CDATA[")) {
        cursor_.SkipPast(u"]]>");
      } else if (cursor_.Consume(u"<?")) {
        cursor_.SkipPast(u"?>");
      } else if (cursor_.Consume(u"<!DOCTYPE")) {
        // Out of place, so malformed; but declarations the scan did not
        // measure must not reach the parser at all.
        return false;
      } else if (cursor_.Consume(u"</") || cursor_.Consume(u"<!")) {
        cursor_.SkipPast(u">");
      } else {
        cursor_.Advance();
        if (!ScanStartTag()) return false;
      }
    }
  }

  // After the "<". A tag that does not scan is malformed, and the parser
  // refuses the text; the scan just goes on.
  bool ScanStartTag() {
    const std::u16string_view name = cursor_.Name();
    if (name.empty()) return true;
    const bool is_root = facts_.root_name_end == std::u16string_view::npos;
    if (is_root) facts_.root_name_end = cursor_.position();
    NotePrefix(name);
    if (!Spend(defaults_cost_)) return false;
    while (true) {
      cursor_.SkipSpace();
      const std::u16string_view attribute = cursor_.Name();
      if (attribute.empty()) return true;
      cursor_.SkipSpace();
      if (!cursor_.Consume(u"=")) return true;
      cursor_.SkipSpace();
      const std::optional<std::u16string_view> value = cursor_.Quoted();
      if (!value) return true;
      if (attribute.starts_with(u"xmlns:")) {
        if (is_root) bound_on_root_.emplace(attribute.substr(6));
      } else if (attribute != u"xmlns") {
        NotePrefix(attribute);
      }
      if (!CountReferencesIn(*value)) return false;
    }
  }

  // After the "&".
  bool CountReference(Cursor& cursor) {
    if (cursor.Peek() == u'#') return true;  // a character reference
    const std::u16string_view name = cursor.Name();
    if (name.empty() || !cursor.Consume(u";")) return true;
    const std::optional<std::uint64_t> cost = entities_.ReferenceCost(name);
    return cost && Spend(*cost);
  }

  bool CountReferencesIn(std::u16string_view text) {
    Cursor cursor(text);
    while (true) {
      cursor.SkipToAnyOf(u"&");
      if (!cursor.Consume(u"&")) return true;
      if (!CountReference(cursor)) return false;
    }
  }

  void NotePrefix(std::u16string_view name) {
    const std::size_t colon = name.find(u':');
    if (colon == name.npos || colon == 0) return;
    const std::u16string_view prefix = name.substr(0, colon);
    if (prefix != u"xml" && prefix != u"xmlns") used_prefixes_.emplace(prefix);
  }

  Cursor cursor_;
  const std::uint64_t budget_;
  std::uint64_t spent_ = 0;
  EntityTable entities_;
  std::vector<std::u16string_view> attribute_defaults_;
  std::uint64_t defaults_cost_ = 0;  // per start tag
  std::set<std::u16string, std::less<>> used_prefixes_;
  std::set<std::u16string, std::less<>> bound_on_root_;
  MarkupFacts facts_;
};

// libxml2 keeps a name whose prefix nothing declares as written; MSXML refuses
// it, or under Wine drops the prefix. Bound on the root to a private
// namespace, such names parse and keep their prefix, and nothing here shows
// namespace declarations or URIs.
std::u16string BindPrefixes(std::u16string_view text, const MarkupFacts& facts) {
  if (facts.unbound_prefixes.empty() || facts.root_name_end > text.size()) {
    return std::u16string(text);
  }
  std::u16string declarations;
  for (const std::u16string& prefix : facts.unbound_prefixes) {
    declarations += u" xmlns:" + prefix + u"='urn:x-reelpost:unbound-prefix:" + prefix + u"'";
  }
  std::u16string bound(text.substr(0, facts.root_name_end));
  bound += declarations;
  bound += text.substr(facts.root_name_end);
  return bound;
}

// The text is UTF-16 by now, whatever its declaration says. libxml2 is told
// to ignore a declared encoding; MSXML under Wine refuses one its own parser
// does not know ("latin1"), so the declaration loses it.
std::u16string WithoutDeclaredEncoding(std::u16string text) {
  if (const std::optional<DeclaredEncoding> declared = FindDeclaredEncoding(text)) {
    text.erase(declared->begin, declared->end - declared->begin);
  }
  return text;
}

// The text MSXML is to parse, or nullopt when it is refused.
std::optional<std::u16string> PrepareForParser(std::u16string_view text) {
  // MSXML would stop at a NUL and parse what comes before; libxml2 refuses it.
  if (text.find(u'\0') != text.npos) return std::nullopt;
  const std::optional<MarkupFacts> facts = MarkupScan(text).Run();
  if (!facts) return std::nullopt;
  // The declaration comes before the root, so this leaves the root in place.
  return WithoutDeclaredEncoding(BindPrefixes(text, *facts));
}

// ---------------------------------------------------------------------------
// MSXML documents and nodes.

void SetProperty(IXMLDOMDocument2* document, std::u16string_view name, const Variant& value) {
  const Bstr property = Bstr::From(name);
  if (property) document->setProperty(property.get(), value.get());
}

bool Configure(IXMLDOMDocument2* document) {
  // Synchronous, unvalidated, nothing external fetched, and white space kept
  // as libxml2 keeps it.
  if (FAILED(document->put_async(VARIANT_FALSE)) ||
      FAILED(document->put_validateOnParse(VARIANT_FALSE)) ||
      FAILED(document->put_resolveExternals(VARIANT_FALSE)) ||
      FAILED(document->put_preserveWhiteSpace(VARIANT_TRUE))) {
    return false;
  }
  // Version 6 refuses every DOCTYPE by default, internal entities included;
  // the markup scan bounds those. The depth limit is libxml2's. Version 3,
  // and Wine, may not know these properties: the defaults then stand.
  SetProperty(document, u"ProhibitDTD", Variant::Bool(false));
  SetProperty(document, u"MaxElementDepth", Variant::Int(256));
  return true;
}

ComPtr<IXMLDOMDocument2> CreateDomDocument() {
  for (const CLSID* version : {&kClsidDomDocument60, &kClsidDomDocument30}) {
    ComPtr<IXMLDOMDocument2> document;
    if (SUCCEEDED(CoCreateInstance(*version, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDomDocument2,
                                   document.put_void())) &&
        document && Configure(document.get())) {
      return document;
    }
  }
  return {};
}

DOMNodeType DomTypeOf(IXMLDOMNode* node) {
  DOMNodeType type = NODE_INVALID;
  if (node == nullptr || FAILED(node->get_nodeType(&type))) return NODE_INVALID;
  return type;
}

XmlNodeType NodeTypeOf(IXMLDOMNode* node) {
  switch (DomTypeOf(node)) {
    case NODE_ELEMENT:
      return XmlNodeType::kElement;
    case NODE_ATTRIBUTE:
      return XmlNodeType::kAttribute;
    case NODE_TEXT:
      return XmlNodeType::kText;
    case NODE_CDATA_SECTION:
      return XmlNodeType::kCData;
    case NODE_COMMENT:
      return XmlNodeType::kComment;
    case NODE_PROCESSING_INSTRUCTION:
      return XmlNodeType::kProcessingInstruction;
    default:
      return XmlNodeType::kOther;
  }
}

// The DOM's nodeName: the qualified name as written for elements and
// attributes, "#text", "#comment" and the like for the others.
std::u16string NameOf(IXMLDOMNode* node) {
  Bstr name;
  if (node->get_nodeName(name.put()) != S_OK) return {};
  return name.ToText();
}

std::u16string ValueOf(IXMLDOMNode* node) {
  Variant value;
  if (node->get_nodeValue(value.put()) != S_OK) return {};
  return value.ToText();
}

std::u16string ConcatenatedTextOf(IXMLDOMNode* node) {
  Bstr text;
  if (node->get_text(text.put()) != S_OK) return {};
  return text.ToText();
}

ComPtr<IXMLDOMNode> FirstChildOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> child;
  if (node->get_firstChild(child.put()) != S_OK) child.Reset();
  return child;
}

ComPtr<IXMLDOMNode> NextSiblingOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNode> sibling;
  if (node->get_nextSibling(sibling.put()) != S_OK) sibling.Reset();
  return sibling;
}

// Text and CDATA below a node in document order, as libxml2 concatenates
// them; walked here because Wine's text property takes quadratic time on
// large elements. Wine shows nothing below an entity reference, so an element
// holding one takes the text property after all, which expands references.
std::u16string DescendantText(IXMLDOMNode* node) {
  std::u16string text;
  // Next siblings still to visit, innermost last.
  std::vector<ComPtr<IXMLDOMNode>> pending;
  pending.push_back(FirstChildOf(node));
  while (!pending.empty()) {
    ComPtr<IXMLDOMNode> current = std::move(pending.back());
    pending.pop_back();
    if (!current) continue;
    pending.push_back(NextSiblingOf(current.get()));
    switch (DomTypeOf(current.get())) {
      case NODE_TEXT:
      case NODE_CDATA_SECTION:
        text += ValueOf(current.get());
        break;
      case NODE_ELEMENT:
        pending.push_back(FirstChildOf(current.get()));
        break;
      case NODE_ENTITY_REFERENCE:
        return ConcatenatedTextOf(node);
      default:
        break;
    }
  }
  return text;
}

ComPtr<IXMLDOMNode> DocumentElementOf(IXMLDOMDocument2* document) {
  ComPtr<IXMLDOMElement> element;
  if (document->get_documentElement(element.put()) != S_OK) element.Reset();
  return element;
}

bool IsNamespaceDeclaration(std::u16string_view name) {
  return name == u"xmlns" || name.starts_with(u"xmlns:");
}

// False for a default that a DTD supplied rather than the start tag.
bool IsSpecified(IXMLDOMNode* attribute) {
  VARIANT_BOOL specified = VARIANT_TRUE;
  return FAILED(attribute->get_specified(&specified)) || specified != VARIANT_FALSE;
}

// Calls visit(name, attribute) for the attributes written in an element's
// start tag, in document order, until it returns false. libxml2 keeps
// namespace declarations apart and adds no DTD defaults; neither is an
// attribute here either.
template <typename Visit>
void ForEachAttribute(IXMLDOMNode* element, Visit visit) {
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  long count = 0;
  if (element->get_attributes(attributes.put()) != S_OK || !attributes ||
      FAILED(attributes->get_length(&count))) {
    return;
  }
  for (long index = 0; index < count; ++index) {
    ComPtr<IXMLDOMNode> attribute;
    // Wine fails the item of a default namespace declaration, which would be
    // skipped anyway.
    if (attributes->get_item(index, attribute.put()) != S_OK || !attribute) continue;
    const std::u16string name = NameOf(attribute.get());
    if (IsNamespaceDeclaration(name) || !IsSpecified(attribute.get())) continue;
    if (!visit(name, attribute.get())) return;
  }
}

std::optional<std::vector<std::u16string_view>> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> steps;
  while (true) {
    const std::size_t slash = path.find(u'/');
    steps.push_back(path.substr(0, slash));
    if (steps.back().empty()) return std::nullopt;
    if (slash == path.npos) return steps;
    path.remove_prefix(slash + 1);
  }
}

// Depth first, so the first match in document order wins; the recursion is
// as deep as the path is long.
ComPtr<IXMLDOMNode> SelectBelow(IXMLDOMNode* parent, const std::vector<std::u16string_view>& steps,
                                std::size_t step) {
  for (ComPtr<IXMLDOMNode> child = FirstChildOf(parent); child;
       child = NextSiblingOf(child.get())) {
    if (DomTypeOf(child.get()) != NODE_ELEMENT || NameOf(child.get()) != steps[step]) continue;
    if (step + 1 == steps.size()) return child;
    if (ComPtr<IXMLDOMNode> found = SelectBelow(child.get(), steps, step + 1)) return found;
  }
  return {};
}

class NodeStore;

struct NodeSlot {
  ComPtr<IXMLDOMNode> node;
  NodeStore* store;
};

// References to every node a document handed out, released with it. A deque
// keeps the slots where they are as it grows.
class NodeStore {
 public:
  NodeStore() = default;
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // The handle of a kept node; null for no node.
  void* Keep(ComPtr<IXMLDOMNode> node) {
    if (!node) return nullptr;
    slots_.push_back(NodeSlot{std::move(node), this});
    return &slots_.back();
  }

 private:
  std::deque<NodeSlot> slots_;
};

IXMLDOMNode* DomNodeOf(void* handle) {
  return handle == nullptr ? nullptr : static_cast<NodeSlot*>(handle)->node.get();
}

// Kept by the document that holds the node behind `handle`.
void* KeepBeside(void* handle, ComPtr<IXMLDOMNode> node) {
  return static_cast<NodeSlot*>(handle)->store->Keep(std::move(node));
}

}  // namespace

XmlNodeType XmlNode::type() const { return NodeTypeOf(DomNodeOf(node_)); }

std::u16string XmlNode::name() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  return node == nullptr ? std::u16string() : NameOf(node);
}

// Leaves give their value as written, elements the text below them.
std::u16string XmlNode::text() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  switch (DomTypeOf(node)) {
    case NODE_INVALID:
      return {};
    case NODE_TEXT:
    case NODE_CDATA_SECTION:
    case NODE_COMMENT:
    case NODE_PROCESSING_INSTRUCTION:
    case NODE_ATTRIBUTE:
      return ValueOf(node);
    case NODE_ELEMENT:
    case NODE_DOCUMENT:
      return DescendantText(node);
    default:
      return ConcatenatedTextOf(node);
  }
}

std::optional<std::u16string> XmlNode::attribute(std::u16string_view qualified_name) const {
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return std::nullopt;
  std::optional<std::u16string> value;
  ForEachAttribute(node, [&](std::u16string_view name, IXMLDOMNode* attribute) {
    if (name != qualified_name) return true;
    value = ValueOf(attribute);
    return false;
  });
  return value;
}

std::vector<XmlAttribute> XmlNode::attributes() const {
  std::vector<XmlAttribute> result;
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return result;
  ForEachAttribute(node, [&](std::u16string_view name, IXMLDOMNode* attribute) {
    result.push_back({std::u16string(name), ValueOf(attribute)});
    return true;
  });
  return result;
}

// Only elements and the document show children, as with libxml2, whose
// entity references lead to the declaration rather than into this tree.
XmlNode XmlNode::first_child() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  const DOMNodeType type = DomTypeOf(node);
  if (type != NODE_ELEMENT && type != NODE_DOCUMENT) return {};
  return XmlNode(KeepBeside(node_, FirstChildOf(node)));
}

XmlNode XmlNode::next_sibling() const {
  IXMLDOMNode* node = DomNodeOf(node_);
  const DOMNodeType type = DomTypeOf(node);
  if (type == NODE_INVALID || type == NODE_DOCUMENT) return {};
  return XmlNode(KeepBeside(node_, NextSiblingOf(node)));
}

// The document itself is never handed out as a node, so only elements have
// anything to select below.
XmlNode XmlNode::SelectSingle(std::u16string_view path) const {
  IXMLDOMNode* node = DomNodeOf(node_);
  if (DomTypeOf(node) != NODE_ELEMENT) return {};
  const std::optional<std::vector<std::u16string_view>> steps = SplitPath(path);
  if (!steps) return {};
  return XmlNode(KeepBeside(node_, SelectBelow(node, *steps, 0)));
}

struct XmlDocument::Impl {
  Impl(MtaUsage usage, ComPtr<IXMLDOMDocument2> document)
      : mta(std::move(usage)), dom(std::move(document)) {}

  static std::unique_ptr<Impl> Parse(std::u16string_view text) {
    const std::optional<std::u16string> prepared = PrepareForParser(text);
    if (!prepared) return nullptr;
    const Bstr source = Bstr::From(*prepared);
    if (!source) return nullptr;
    const ComCallScope com;
    if (!com.usable()) return nullptr;
    MtaUsage usage = MtaUsage::Acquire();
    if (!usage) return nullptr;
    ComPtr<IXMLDOMDocument2> document = CreateDomDocument();
    if (!document) return nullptr;
    VARIANT_BOOL parsed = VARIANT_FALSE;
    if (document->loadXML(source.get(), &parsed) != S_OK || parsed != VARIANT_TRUE) return nullptr;
    return std::make_unique<Impl>(std::move(usage), std::move(document));
  }

  // Released in reverse: the nodes, then the document, then the apartment.
  MtaUsage mta;
  ComPtr<IXMLDOMDocument2> dom;
  NodeStore nodes;
};

XmlDocument::XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadXml(std::u16string_view text) {
  impl_.reset();
  // The text is already decoded: a leading byte-order mark is not content.
  if (text.starts_with(u'\uFEFF')) text.remove_prefix(1);
  impl_ = Impl::Parse(ReplaceLoneSurrogates(text));
  return impl_ != nullptr;
}

bool XmlDocument::LoadXmlUtf8(std::string_view text) {
  impl_.reset();
  const std::optional<std::u16string> decoded = DecodeUtf8(text);
  if (!decoded) return false;
  std::u16string_view view = *decoded;
  if (view.starts_with(u'\uFEFF')) view.remove_prefix(1);
  impl_ = Impl::Parse(view);
  return impl_ != nullptr;
}

bool XmlDocument::LoadFile(std::u16string_view path) {
  impl_.reset();
  const std::optional<std::string> bytes = ReadSmallFile(path);
  if (!bytes) return false;
  const std::optional<std::u16string> text = DecodeDocument(*bytes);
  if (!text) return false;
  impl_ = Impl::Parse(*text);
  return impl_ != nullptr;
}

bool XmlDocument::empty() const { return impl_ == nullptr; }

XmlNode XmlDocument::root() const {
  if (empty()) return {};
  return XmlNode(impl_->nodes.Keep(DocumentElementOf(impl_->dom.get())));
}

// The document's one element child is its root. (Wine cannot step past a
// document type node with nextSibling, so the children are not walked.)
XmlNode XmlDocument::SelectSingle(std::u16string_view path) const {
  if (empty()) return {};
  const std::optional<std::vector<std::u16string_view>> steps = SplitPath(path);
  if (!steps) return {};
  ComPtr<IXMLDOMNode> root = DocumentElementOf(impl_->dom.get());
  if (!root || NameOf(root.get()) != steps->front()) return {};
  if (steps->size() > 1) root = SelectBelow(root.get(), *steps, 1);
  return XmlNode(impl_->nodes.Keep(std::move(root)));
}

}  // namespace reelpost::platform
