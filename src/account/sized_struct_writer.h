// Writes the fields of a size-prefixed struct a host passed in, each only
// when it lies wholly within the size the host set: a host built against an
// older, shorter struct keeps working when fields are added at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "reelpost/reelpost.h"

namespace reelpost::account {

template <typename Struct>
class SizedStructWriter {
 public:
  explicit SizedStructWriter(Struct& out) : out_(out) {}

  template <typename Field>
  bool Holds(const Field& field) const {
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&field) -
                                                 reinterpret_cast<const char*>(&out_));
    return offset + sizeof(Field) <= out_.size;
  }

  template <typename Field, typename Value>
  void Number(Field& field, Value value) const {
    if (Holds(field)) field = static_cast<Field>(value);
  }

  // A text too long for its field is left empty, never cut.
  template <std::size_t N>
  void Text(ReelpostChar (&field)[N], const std::u16string& value) const {
    if (!Holds(field)) return;
    if (!platform::CopyToBuffer(value, field, N)) field[0] = 0;
  }

  template <std::size_t N>
  void Narrow(char (&field)[N], const std::string& value) const {
    if (!Holds(field)) return;
    const std::size_t count = value.size() < N ? value.size() : 0;
    std::memcpy(field, value.data(), count);
    field[count] = '\0';
  }

 private:
  Struct& out_;
};

}  // namespace reelpost::account
