// Large documents from a few bytes: the input is the parameters of a
// generator (which construct, attributes per element, depth, repetitions,
// name and text lengths), which builds a well-formed document of up to 8 MiB
// and loads it as a reply is loaded. Whatever the shape, the load is
// answered; it is refused exactly when the shape passes a cost bound, for
// that bound, and loads otherwise, so the markup scan counts what the
// generator built and the parser takes whatever the bounds let through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/xml_document.h"
#include "platform/xml_limits.h"

namespace {

using reelpost::fuzz::Require;
using namespace reelpost::platform;

constexpr std::size_t kMaxDocumentBytes = 8u << 20;

// What each repetition holds besides its elements.
enum class Construct : uint8_t { kText, kComment, kCData, kInstruction, kReference, kCount };

struct Shape {
  Construct construct = Construct::kText;
  std::size_t attributes = 0;   // on every element of a repetition
  std::size_t depth = 1;        // elements nested in one repetition
  std::size_t repetitions = 1;  // siblings below the root
  std::size_t name_length = 1;
  std::size_t text_length = 0;
  bool prefixed = false;  // names with a prefix the root does not declare
};

class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The next `count` bytes as a little-endian number; 0 past the end.
  std::size_t Next(int count) {
    std::size_t value = 0;
    for (int i = 0; i < count; ++i) {
      value |= static_cast<std::size_t>(at_ < size_ ? data_[at_] : 0) << (8 * i);
      ++at_;
    }
    return value;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Each figure reaches a little past its bound, where the verdict turns.
Shape ShapeOf(Bytes bytes) {
  Shape shape;
  shape.construct = static_cast<Construct>(bytes.Next(1) % static_cast<int>(Construct::kCount));
  shape.attributes = bytes.Next(2) % (kMaxXmlAttributesPerElement + 8);
  shape.depth = 1 + bytes.Next(2) % (kMaxXmlDepth + 8);
  shape.repetitions = 1 + bytes.Next(3) % (2 * kMaxXmlNodes);
  shape.name_length = 1 + bytes.Next(1) % 64;
  shape.text_length = bytes.Next(2) % 4096;
  shape.prefixed = bytes.Next(1) % 2 == 1;
  return shape;
}

// The nodes the bounds count, as xml_limits.h defines them.
struct Cost {
  std::size_t nodes;
  std::size_t attributes;
  std::size_t depth;
};

Cost CostOf(const Shape& shape) {
  const bool reference = shape.construct == Construct::kReference;
  const bool extra_node = shape.construct != Construct::kText;
  const std::size_t per_repetition = shape.depth * (1 + shape.attributes) + (extra_node ? 1 : 0);
  // The declaration, or the document type and its entity, then the root.
  const std::size_t prolog = reference ? 2 : 1;
  return {prolog + 1 + shape.repetitions * per_repetition, shape.attributes, 1 + shape.depth};
}

std::string Name(const Shape& shape, char first) {
  std::string name = shape.prefixed ? "p:" : "";
  name += first;
  name.append(shape.name_length - 1, 'n');
  return name;
}

std::string Repetition(const Shape& shape) {
  const std::string name = Name(shape, 'e');
  std::string attributes;
  for (std::size_t i = 0; i < shape.attributes; ++i) {
    attributes += ' ' + Name(shape, 'a') + std::to_string(i) + "='v'";
  }
  std::string unit;
  for (std::size_t i = 0; i < shape.depth; ++i) unit += '<' + name + attributes + '>';
  const std::string text(shape.text_length, 't');
  switch (shape.construct) {
    case Construct::kText:
    case Construct::kCount:
      unit += text;
      break;
    case Construct::kComment:
      unit += "<!--" + text + "-->";
      break;
    case Construct::kCData:
      unit += "<![CDATA[" + text + "]]>";
      break;
    case Construct::kInstruction:
      unit += "<?pi " + text + "?>";
      break;
    case Construct::kReference:
      unit += text + "&e;";
      break;
  }
  for (std::size_t i = 0; i < shape.depth; ++i) unit += "</" + name + '>';
  return unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Shape shape = ShapeOf(Bytes(data, size));
  const std::string unit = Repetition(shape);
  if (unit.size() * shape.repetitions > kMaxDocumentBytes) return 0;

  std::string document = shape.construct == Construct::kReference
                             ? "<!DOCTYPE r [<!ENTITY e 'entity'>]>"
                             : "<?xml version='1.0' encoding='UTF-8'?>";
  document.reserve(document.size() + unit.size() * shape.repetitions + 16);
  document += "<r>";
  for (std::size_t i = 0; i < shape.repetitions; ++i) document += unit;
  document += "</r>";

  XmlDocument parsed;
  const bool loaded = parsed.LoadXmlBytes(document);
  const Cost cost = CostOf(shape);
  const XmlRefusal refusal = parsed.refusal();
  if (cost.attributes > kMaxXmlAttributesPerElement) {
    Require(refusal == XmlRefusal::kTooManyAttributes, "too many attributes are refused");
  } else if (cost.depth > kMaxXmlDepth) {
    // The first start tag past the depth comes before most of the nodes.
    Require(refusal == XmlRefusal::kTooDeep || refusal == XmlRefusal::kTooManyNodes,
            "too deep a document is refused");
  } else if (cost.nodes > kMaxXmlNodes) {
    Require(refusal == XmlRefusal::kTooManyNodes, "too many nodes are refused");
  } else {
    Require(loaded && refusal == XmlRefusal::kNone, "a document within the bounds loads");
    Require(parsed.root().name() == u"r", "its root is read");
  }
  return 0;
}
