// Wide text at the public interface, whose unit is char16_t on Linux and
// wchar_t on Windows (UTF-16 both): tests write u"..." and convert where
// they call the interface or read what it wrote.
#pragma once

#include <string>
#include <string_view>

#include "reelpost/reelpost.h"

namespace reelpost::testing {

static_assert(sizeof(ReelpostChar) == sizeof(char16_t));

using HostString = std::basic_string<ReelpostChar>;

inline HostString ToHost(std::u16string_view text) { return HostString(text.begin(), text.end()); }

// Empty for null.
inline std::u16string FromHost(const ReelpostChar* text) {
  if (text == nullptr) return {};
  const std::basic_string_view<ReelpostChar> view(text);
  return std::u16string(view.begin(), view.end());
}

// A text argument for the interface, alive until the end of the call's full
// expression; null stays null.
class HostText {
 public:
  HostText(const char16_t* text)
      : null_(text == nullptr), text_(null_ ? HostString() : ToHost(text)) {}
  HostText(const std::u16string& text) : text_(ToHost(text)) {}
  operator const ReelpostChar*() const { return null_ ? nullptr : text_.c_str(); }

 private:
  bool null_ = false;
  HostString text_;
};

}  // namespace reelpost::testing
