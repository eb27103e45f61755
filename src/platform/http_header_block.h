// The added header block of a request: split into lines and checked before
// anything of it can reach the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result_codes.h"

namespace reelpost::platform::detail {

// Splits `block` at LF; CRs just before an LF belong to the line end and empty
// lines at the end are dropped. Any other CR, a NUL, a line without a colon or
// with an empty name fails with kErrorHttpInvalidHeader and appends nothing.
Status SplitHeaderBlock(std::string_view block, std::vector<std::string>& lines);

// The name of a header line, without surrounding blanks.
std::string_view HeaderName(std::string_view line);
// The value of a header line, without surrounding blanks.
std::string_view HeaderValue(std::string_view line);

// Values of every line named `name` (ASCII case-insensitive), in order.
std::vector<std::string_view> FindHeaders(const std::vector<std::string>& lines,
                                          std::string_view name);

// Takes one line of a reply head as it arrived (line end included or not):
// a status line starts the list again, since an interim reply's lines are
// not the final reply's; a blank line adds nothing; any other line is kept
// without its line end.
void CollectReplyHeadLine(std::string_view line, std::vector<std::string>& lines);
// Every header line of a whole reply head, in order.
std::vector<std::string> ReplyHeadLines(std::string_view head);

// Whole decimal number of a Content-Length value; nothing when it is not one.
std::optional<uint64_t> ParseContentLength(std::string_view value);

}  // namespace reelpost::platform::detail
