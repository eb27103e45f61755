#include "flat_json.h"

namespace reelpost::testing {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<FlatJson> Object() {
    FlatJson object;
    if (!Take('{')) return std::nullopt;
    // The empty object is settled here because the loop demands a key each round. That demand also
    // refuses a trailing comma, as in {"a":1,}.
    if (Take('}')) return End(object);
    do {
      std::optional<std::string> key = String();
      if (!key || !Take(':')) return std::nullopt;
      std::optional<JsonValue> value = Value();
      // emplace leaves an existing key alone and reports false, which is how {"a":1,"a":2} is
      // refused.
      if (!value || !object.emplace(std::move(*key), std::move(*value)).second) {
        return std::nullopt;
      }
    } while (Take(','));
    if (!Take('}')) return std::nullopt;
    return End(object);
  }

 private:
  std::optional<FlatJson> End(FlatJson& object) {
    SkipBlanks();
    if (pos_ != text_.size()) return std::nullopt;
    return std::move(object);
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Compares a prefix and ignores what follows. In nullx the x is caught by Object(), which finds
  // neither a comma nor a brace there.
  bool TakeWord(std::string_view word) {
    SkipBlanks();
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<JsonValue> Value() {
    SkipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] == '"') {
      auto text = String();
      if (!text) return std::nullopt;
      return JsonValue(std::move(*text));
    }
    // Made in place: moving in a value that holds no string makes g++ 12's
    // sanitizer build warn of an uninitialized string, a false alarm.
    if (TakeWord("null")) return std::optional<JsonValue>(std::in_place, nullptr);
    if (TakeWord("true")) return std::optional<JsonValue>(std::in_place, true);
    if (TakeWord("false")) return std::optional<JsonValue>(std::in_place, false);
    return Integer();
  }

  // Value() falls back to this, so a character that starts no known value fails here for want of
  // digits. A fraction is left unread: 1.5 stops at the dot and Object() refuses it.
  std::optional<JsonValue> Integer() {
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    int64_t value = 0;
    const size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ == digits) return std::nullopt;
    return JsonValue(text_[start] == '-' ? -value : value);
  }

  // The lead byte tells the sequence length and the others carry six bits each. U+00E9 gives 0xC0
  // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<uint32_t> Hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::optional<uint32_t> unit = Hex4();
          if (!unit) return std::nullopt;
          uint32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return std::nullopt;
            pos_ += 2;
            const std::optional<uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ran out before a closing quote.
    return std::nullopt;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<FlatJson> ParseFlatJson(std::string_view text) { return Reader(text).Object(); }

}  // namespace reelpost::testing
