#include "platform/xml_markup_scan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace reelpost::platform {
namespace {

// libxml2's own limit on entities within entities.
constexpr int kMaxEntityNesting = 40;
// Saturation point of cost sums: far above any budget, far below overflow.
constexpr std::uint64_t kCostCeiling = UINT64_MAX / 4;

std::uint64_t AddCost(std::uint64_t total, std::uint64_t more) {
  return std::min(total + more, kCostCeiling);
}

bool IsXmlSpace(char unit) { return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n'; }

// Every byte of a multi-byte character counts as a name unit, so a name is
// never cut inside one.
bool IsNameUnit(char unit) {
  return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
         (unit >= '0' && unit <= '9') || unit == '.' || unit == '-' || unit == '_' || unit == ':' ||
         static_cast<unsigned char>(unit) >= 0x80;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= text_.size(); }
  std::size_t position() const { return position_; }
  char Peek() const { return AtEnd() ? '\0' : text_[position_]; }
  void Advance() {
    if (!AtEnd()) ++position_;
  }

  bool Consume(std::string_view token) {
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
  bool SkipPast(std::string_view terminator) {
    const std::size_t found = text_.find(terminator, position_);
    position_ = found == text_.npos ? text_.size() : found + terminator.size();
    return found != text_.npos;
  }
  void SkipToAnyOf(std::string_view units) {
    position_ = std::min(text_.find_first_of(units, position_), text_.size());
  }
  // Accepts more than XML names do; the parser refuses what is not one.
  std::string_view Name() {
    const std::size_t start = position_;
    while (!AtEnd() && IsNameUnit(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }
  std::optional<std::string_view> Quoted() {
    const char quote = Peek();
    if (quote != '"' && quote != '\'') return std::nullopt;
    const std::size_t end = text_.find(quote, position_ + 1);
    if (end == text_.npos) return std::nullopt;
    const std::string_view value = text_.substr(position_ + 1, end - position_ - 1);
    position_ = end + 1;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Reads "#x41;" or "#65;" (after the "&"); nullopt when malformed.
std::optional<char32_t> CharacterReference(Cursor& cursor) {
  if (!cursor.Consume("#")) return std::nullopt;
  const int base = cursor.Consume("x") ? 16 : 10;
  char32_t value = 0;
  bool any_digit = false;
  for (char unit = cursor.Peek(); unit != ';'; unit = cursor.Peek()) {
    int digit = -1;
    if (unit >= '0' && unit <= '9') digit = unit - '0';
    if (base == 16 && unit >= 'a' && unit <= 'f') digit = unit - 'a' + 10;
    if (base == 16 && unit >= 'A' && unit <= 'F') digit = unit - 'A' + 10;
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

void AppendCodePoint(char32_t code_point, std::string& text) {
  const auto byte = [&](char32_t value) { text += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// An entity's replacement text: its literal with character references
// resolved, so "&#38;b;" becomes a reference to b. Nullopt for what the
// internal subset does not allow (parameter entities), what the parser
// refuses, and markup: elements inside entities would be built at each
// reference, out of the scan's sight, and no document read here has them.
std::optional<std::string> EntityReplacement(std::string_view literal) {
  std::string replacement;
  Cursor cursor(literal);
  while (!cursor.AtEnd()) {
    const char unit = cursor.Peek();
    if (unit == '%' || unit == '<') return std::nullopt;
    cursor.Advance();
    if (unit != '&' || cursor.Peek() != '#') {
      replacement += unit;
      continue;
    }
    const std::optional<char32_t> code_point = CharacterReference(cursor);
    if (!code_point || *code_point == 0 || *code_point == '<') return std::nullopt;
    AppendCodePoint(*code_point, replacement);
  }
  return replacement;
}

// The general entities of the internal subset. The cost of a reference is
// every unit its expansion produces plus one per reference followed, so that
// entities expanding to nothing still count.
class EntityTable {
 public:
  // The first declaration of a name binds; later ones are ignored.
  void DeclareInternal(std::string_view name, std::string replacement) {
    entities_.try_emplace(std::string(name), Entity{std::move(replacement), false});
  }
  // Never loaded, so it expands to nothing.
  void DeclareExternal(std::string_view name) {
    entities_.try_emplace(std::string(name), Entity{{}, true});
  }
  bool Declares(std::string_view name) const { return entities_.find(name) != entities_.end(); }

  // Nullopt when the references loop or nest deeper than libxml2 allows.
  std::optional<std::uint64_t> ReferenceCost(std::string_view name) {
    return ReferenceCost(name, 0);
  }

  // The cost of text in which references are expanded.
  std::optional<std::uint64_t> TextCost(std::string_view text) { return TextCost(text, 0); }

 private:
  enum class State { kUnmeasured, kMeasuring, kMeasured };
  struct Entity {
    std::string replacement;
    bool external;
    State state = State::kUnmeasured;
    std::uint64_t cost = 0;
  };

  std::optional<std::uint64_t> ReferenceCost(std::string_view name, int depth) {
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

  std::optional<std::uint64_t> TextCost(std::string_view text, int depth) {
    std::uint64_t total = 0;
    Cursor cursor(text);
    while (!cursor.AtEnd()) {
      const std::size_t start = cursor.position();
      cursor.SkipToAnyOf("&");
      total = AddCost(total, cursor.position() - start);
      if (!cursor.Consume("&")) break;
      if (cursor.Peek() == '#') continue;  // a character, counted as text
      const std::string_view name = cursor.Name();
      if (name.empty() || !cursor.Consume(";")) continue;
      const std::optional<std::uint64_t> cost = ReferenceCost(name, depth);
      if (!cost) return std::nullopt;
      total = AddCost(total, *cost);
    }
    return total;
  }

  std::map<std::string, Entity, std::less<>> entities_;
};

class MarkupScan {
 public:
  explicit MarkupScan(std::string_view text)
      : text_(text),
        cursor_(text),
        budget_(std::clamp(kXmlExpansionFactor * text.size(), kMinXmlExpansion, kMaxXmlExpansion)) {
  }

  MarkupFacts Run() {
    if (ScanText() && ScanProlog() && ScanBody()) {
      for (const auto& prefix : used_prefixes_) {
        if (!bound_on_root_.contains(prefix)) facts_.unbound_prefixes.insert(prefix);
      }
    }
    return std::move(facts_);
  }

 private:
  // Always false, so a step can refuse and return in one.
  bool Refuse(XmlRefusal why) {
    facts_.refusal = why;
    return false;
  }

  bool Spend(std::uint64_t cost) {
    spent_ = AddCost(spent_, cost);
    return spent_ <= budget_ || Refuse(XmlRefusal::kEntityExpansion);
  }

  bool CountNodes(std::size_t count) {
    facts_.nodes += count;
    return facts_.nodes <= kMaxXmlNodes || Refuse(XmlRefusal::kTooManyNodes);
  }

  // A NUL or bytes that are not UTF-8 make a text both parsers refuse; and
  // libxml2, told no encoding, might take such a text for UTF-16 or EBCDIC
  // and read markup this scan never saw.
  bool ScanText() {
    if (text_.find('\0') != std::string_view::npos || !IsValidUtf8(text_)) {
      return Refuse(XmlRefusal::kMalformed);
    }
    return true;
  }

  // XML declaration, comments and processing instructions, then perhaps the
  // document type declaration.
  bool ScanProlog() {
    while (true) {
      cursor_.SkipSpace();
      if (cursor_.Consume("<?")) {
        cursor_.SkipPast("?>");
      } else if (cursor_.Consume("<!--")) {
        cursor_.SkipPast("-->");
      } else if (cursor_.Consume("<!DOCTYPE")) {
        return CountNodes(1) && ScanDoctype();
      } else {
        return true;
      }
      if (!CountNodes(1)) return false;
    }
  }

  bool ScanDoctype() {
    if (!cursor_.SkipSpace() || cursor_.Name().empty()) return Refuse(XmlRefusal::kMalformed);
    cursor_.SkipSpace();
    if (!SkipExternalId(false)) return Refuse(XmlRefusal::kMalformed);
    cursor_.SkipSpace();
    if (cursor_.Consume("[")) {
      if (!ScanInternalSubset()) return false;
      cursor_.SkipSpace();
    }
    if (!cursor_.Consume(">")) return Refuse(XmlRefusal::kMalformed);
    return MeasureAttributeDefaults();
  }

  bool SkipExternalId(bool required) {
    if (cursor_.Consume("SYSTEM")) return cursor_.SkipSpace() && cursor_.Quoted().has_value();
    if (cursor_.Consume("PUBLIC")) {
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
      if (cursor_.Consume("]")) return true;
      bool scanned = false;
      if (cursor_.Consume("<!--")) {
        scanned = cursor_.SkipPast("-->");
      } else if (cursor_.Consume("<?")) {
        scanned = cursor_.SkipPast("?>");
      } else if (cursor_.Consume("<!ENTITY")) {
        scanned = ScanEntityDeclaration();
      } else if (cursor_.Consume("<!ATTLIST")) {
        scanned = ScanDeclaration(&attribute_defaults_);
      } else if (cursor_.Consume("<!ELEMENT") || cursor_.Consume("<!NOTATION")) {
        scanned = ScanDeclaration(nullptr);
      }
      if (!scanned) return Refuse(XmlRefusal::kUnsupported);
      if (!CountNodes(1)) return false;
    }
  }

  bool ScanEntityDeclaration() {
    if (!cursor_.SkipSpace()) return false;
    const bool parameter = cursor_.Consume("%");
    if (parameter && !cursor_.SkipSpace()) return false;
    const std::string_view name = cursor_.Name();
    if (name.empty() || !cursor_.SkipSpace()) return false;
    if (const std::optional<std::string_view> literal = cursor_.Quoted()) {
      std::optional<std::string> replacement = EntityReplacement(*literal);
      if (!replacement) return false;
      if (!parameter) entities_.DeclareInternal(name, std::move(*replacement));
    } else {
      if (!SkipExternalId(true)) return false;
      if (!parameter) entities_.DeclareExternal(name);
      cursor_.SkipSpace();
      if (cursor_.Consume("NDATA") && (!cursor_.SkipSpace() || cursor_.Name().empty())) {
        return false;
      }
    }
    cursor_.SkipSpace();
    return cursor_.Consume(">");
  }

  // Up to the closing ">", keeping the quoted literals when asked: in an
  // attribute-list declaration those are the default values. A "%" outside
  // them can only be a parameter-entity reference.
  bool ScanDeclaration(std::vector<std::string_view>* literals) {
    while (true) {
      cursor_.SkipToAnyOf("'\">%");
      if (cursor_.AtEnd() || cursor_.Peek() == '%') return false;
      if (cursor_.Consume(">")) return true;
      const std::optional<std::string_view> literal = cursor_.Quoted();
      if (!literal) return false;
      if (literals != nullptr) literals->push_back(*literal);
    }
  }

  // A parser that applies the defaults gives every start tag a copy; counted
  // as if each one applied to every element. Measured after the whole subset,
  // so an entity declared after its use is not taken for an undeclared one.
  bool MeasureAttributeDefaults() {
    for (const std::string_view value : attribute_defaults_) {
      const std::optional<std::uint64_t> cost = entities_.TextCost(value);
      if (!cost) return Refuse(XmlRefusal::kEntityExpansion);
      defaults_cost_ = AddCost(defaults_cost_, *cost);
    }
    return true;
  }

  bool ScanBody() {
    while (true) {
      cursor_.SkipToAnyOf("<&");
      if (cursor_.AtEnd()) return true;
      bool scanned = true;
      if (cursor_.Consume("&")) {
        scanned = CountReference(cursor_);
      } else if (cursor_.Consume("<!--")) {
        cursor_.SkipPast("-->");
        scanned = CountNodes(1);
      } else if (cursor_.Consume("<![CDATA[")) {
        cursor_.SkipPast("]]>");
        scanned = CountNodes(1);
      } else if (cursor_.Consume("<?")) {
        cursor_.SkipPast("?>");
        scanned = CountNodes(1);
      } else if (cursor_.Consume("<!DOCTYPE")) {
        // Out of place, so malformed; but declarations the scan did not
        // measure must not reach the parser at all.
        scanned = Refuse(XmlRefusal::kMalformed);
      } else if (cursor_.Consume("</")) {
        if (depth_ > 0) --depth_;
        cursor_.SkipPast(">");
      } else if (cursor_.Consume("<!")) {
        cursor_.SkipPast(">");
      } else {
        cursor_.Advance();
        scanned = ScanStartTag();
      }
      if (!scanned) return false;
    }
  }

  // After the "<". A tag that does not scan is malformed, and the parser
  // refuses the text; the scan counts what it read and goes on.
  bool ScanStartTag() {
    const std::string_view name = cursor_.Name();
    if (name.empty()) return true;
    const bool is_root = facts_.root_name_end == std::string_view::npos;
    if (is_root) facts_.root_name_end = cursor_.position();
    NotePrefix(name);
    // An empty element is as deep as one that opens.
    const std::size_t level = depth_ + 1;
    facts_.deepest = std::max(facts_.deepest, level);
    if (level > kMaxXmlDepth) return Refuse(XmlRefusal::kTooDeep);
    if (!Spend(defaults_cost_) || !CountNodes(1)) return false;
    std::size_t attributes = 0;
    if (!CountAttributes(attributes, attribute_defaults_.size())) return false;
    while (true) {
      cursor_.SkipSpace();
      if (cursor_.Consume(">")) {
        depth_ = level;
        return true;
      }
      const std::string_view attribute = cursor_.Name();
      if (attribute.empty()) return true;  // "/>" or malformed: nothing opens
      cursor_.SkipSpace();
      if (!cursor_.Consume("=")) return true;
      cursor_.SkipSpace();
      const std::optional<std::string_view> value = cursor_.Quoted();
      if (!value) return true;
      if (!CountAttributes(attributes, 1)) return false;
      if (attribute.starts_with("xmlns:")) {
        if (is_root) bound_on_root_.emplace(attribute.substr(6));
      } else if (attribute != "xmlns") {
        NotePrefix(attribute);
      }
      if (!CountReferencesIn(*value)) return false;
    }
  }

  bool CountAttributes(std::size_t& attributes, std::size_t more) {
    attributes += more;
    facts_.most_attributes = std::max(facts_.most_attributes, attributes);
    if (attributes > kMaxXmlAttributesPerElement) return Refuse(XmlRefusal::kTooManyAttributes);
    return CountNodes(more);
  }

  // After the "&". A reference to a declared entity is a node of its own.
  bool CountReference(Cursor& cursor) {
    if (cursor.Peek() == '#') return true;  // a character reference
    const std::string_view name = cursor.Name();
    if (name.empty() || !cursor.Consume(";")) return true;
    if (entities_.Declares(name) && !CountNodes(1)) return false;
    const std::optional<std::uint64_t> cost = entities_.ReferenceCost(name);
    if (!cost) return Refuse(XmlRefusal::kEntityExpansion);
    return Spend(*cost);
  }

  bool CountReferencesIn(std::string_view text) {
    Cursor cursor(text);
    while (true) {
      cursor.SkipToAnyOf("&");
      if (!cursor.Consume("&")) return true;
      if (!CountReference(cursor)) return false;
    }
  }

  void NotePrefix(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix != "xml" && prefix != "xmlns" && !used_prefixes_.contains(prefix)) {
      used_prefixes_.emplace(prefix);
    }
  }

  std::string_view text_;
  Cursor cursor_;
  const std::uint64_t budget_;
  std::uint64_t spent_ = 0;
  EntityTable entities_;
  std::vector<std::string_view> attribute_defaults_;
  std::uint64_t defaults_cost_ = 0;  // per start tag
  std::size_t depth_ = 0;
  std::set<std::string, std::less<>> used_prefixes_;
  std::set<std::string, std::less<>> bound_on_root_;
  MarkupFacts facts_;
};

}  // namespace

MarkupFacts ScanMarkup(std::string_view text) { return MarkupScan(text).Run(); }

std::optional<DeclaredEncoding> FindDeclaredEncoding(std::string_view text) {
  Cursor cursor(text.substr(0, text.find("?>")));
  if (!cursor.Consume("<?xml") || !IsXmlSpace(cursor.Peek())) return std::nullopt;
  while (true) {
    const std::size_t begin = cursor.position();
    if (!cursor.SkipSpace()) return std::nullopt;
    const std::string_view name = cursor.Name();
    cursor.SkipSpace();
    if (name.empty() || !cursor.Consume("=")) return std::nullopt;
    cursor.SkipSpace();
    const std::optional<std::string_view> value = cursor.Quoted();
    if (!value) return std::nullopt;
    if (name == "encoding") return DeclaredEncoding{begin, cursor.position(), *value};
  }
}

}  // namespace reelpost::platform
