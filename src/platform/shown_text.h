// Text from outside (a setting's value, a reply's body) made fit to show in
// a failure's words: bounded, and free of anything a terminal would act on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelpost::platform {

// `text` as valid UTF-8 of at most `max_bytes` bytes: control characters
// and bytes that are not UTF-8 become '?'; a longer text is cut at a
// character and ends in "...".
std::string ShownText(std::string_view text, std::size_t max_bytes);

// The first line of `text` holding more than blanks, its blanks at both
// ends removed, as ShownText gives it; empty when there is none.
std::string ShownFirstLine(std::string_view text, std::size_t max_bytes);

// ShownFirstLine of a reply's body up to its first NUL; in a body that
// begins with markup ("<html>..."), every tag counts as a line end, so the
// first line is the first text a browser would show.
std::string ShownReplyLine(std::string_view body, std::size_t max_bytes);

}  // namespace reelpost::platform
