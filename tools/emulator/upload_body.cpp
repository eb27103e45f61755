/*
 * Checks an upload body as a state machine that accepts input cut at any point. Feed hands bytes
 * to a collector chosen by the phase; once a delimiter, header block or Atom entry is whole,
 * FinishPiece judges it and moves the phase on. File bytes are not collected but scanned and
 * passed to the sink up to an offset computed from the announced length. All steps share the
 * running position and the pending piece, and a failure ends parsing for good.
 */
#include "emulator/upload_body.h"

#include <algorithm>
#include <map>

#include "emulator/text.h"
#include "emulator/upload_checks.h"

namespace reelpost::emulator {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeadersEnd = "\r\n\r\n";

// Part header lines by lower-case name; nullopt for a line without a colon.
std::optional<std::map<std::string, std::string>> ParsePartHeaders(std::string_view block) {
  std::map<std::string, std::string> headers;
  while (!block.empty()) {
    const std::size_t end = block.find(kCrLf);
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // The first of two headers with the same name is kept. A folded continuation line without a
    // colon makes the whole block malformed.
    headers.emplace(ToLowerAscii(TrimSpaces(line.substr(0, colon))),
                    std::string(TrimSpaces(line.substr(colon + 1))));
  }
  return headers;
}

}  // namespace

UploadBodyParser::UploadBodyParser(std::string boundary, uint64_t content_length,
                                   MetadataCheck check_metadata, FileSink store_file)
    : delimiter_("\r\n--" + boundary),
      opening_("--" + boundary + "\r\n"),
      trailer_("\r\n\r\n--" + boundary + "--"),
      content_length_(content_length),
      file_end_(0),
      check_metadata_(std::move(check_metadata)),
      store_file_(std::move(store_file)) {
  // Also keeps the subtraction below from wrapping. With boundary "abc" the opening takes 7 bytes
  // and the trailer 11, so a length of 500 puts the end of the file at 489.
  if (content_length_ < opening_.size() + trailer_.size()) {
    Fail("Content-Length " + std::to_string(content_length_) +
         " is too small for a multipart/related body");
    return;
  }
  file_end_ = content_length_ - trailer_.size();
}

bool UploadBodyParser::Feed(std::string_view input) {
  // Each pass uses at least one byte or fails, so the loop ends. One input may run through several
  // phases, as what a piece leaves over goes to the next.
  while (!input.empty() && phase_ != Phase::kFailed) {
    std::size_t used = 0;
    switch (phase_) {
      case Phase::kOpening:
        used = FeedExact(input, opening_.size());
        break;
      case Phase::kMetadataHeaders:
      case Phase::kFileHeaders:
        used = FeedUntil(input, kHeadersEnd, kMaxPartHeaderBytes);
        break;
      case Phase::kMetadata:
        // The collected piece includes the delimiter, so its size is added to let an entry of
        // exactly the maximum size still be followed by one.
        used = FeedUntil(input, delimiter_, kMaxMetadataBytes + delimiter_.size());
        break;
      case Phase::kAfterMetadata:
        used = FeedExact(input, 2);
        break;
      case Phase::kFile:
        used = FeedFile(input);
        break;
      case Phase::kTrailer:
        used = FeedExact(input, trailer_.size());
        break;
      case Phase::kDone:
        Fail("the body continues after its closing delimiter");
        break;
      case Phase::kFailed:
        break;
    }
    input.remove_prefix(used);
  }
  return phase_ != Phase::kFailed;
}

std::size_t UploadBodyParser::FeedExact(std::string_view input, std::size_t length) {
  // Bytes past the piece stay unused for the next phase. FinishPiece empties pending_, so the
  // subtraction starts afresh for each piece.
  const std::size_t used = std::min(length - pending_.size(), input.size());
  pending_.append(input.substr(0, used));
  position_ += used;
  if (pending_.size() == length) FinishPiece();
  CheckRoomForFile();
  return used;
}

std::size_t UploadBodyParser::FeedUntil(std::string_view input, std::string_view terminator,
                                        std::size_t limit) {
  const std::size_t before = pending_.size();
  pending_.append(input);
  // Earlier bytes were already searched, except that a terminator may straddle the two inputs.
  // With 10 bytes held and a 4-byte terminator the search starts at 7, as bytes 7 to 9 may be its
  // first three.
  const std::size_t search_from = before >= terminator.size() ? before - terminator.size() + 1 : 0;
  const std::size_t found = pending_.find(terminator, search_from);
  std::size_t used = input.size();
  if (found != std::string::npos) {
    pending_.resize(found + terminator.size());
    // Only this input's share counts as used: with 10 bytes held and a 4-byte terminator found at
    // 8, the piece is 12 bytes long and 2 are used.
    used = pending_.size() - before;
  }
  position_ += used;
  if (found != std::string::npos) {
    FinishPiece();
  } else if (pending_.size() > limit && phase_ == Phase::kMetadata) {
    Fail("the Atom part is larger than 1 MiB", 413);
  } else if (pending_.size() > limit) {
    Fail("part headers are larger than 8 KiB or never end");
  }
  CheckRoomForFile();
  return used;
}

std::size_t UploadBodyParser::FeedFile(std::string_view input) {
  const auto used =
      static_cast<std::size_t>(std::min<uint64_t>(input.size(), file_end_ - position_));
  const std::string_view bytes = input.substr(0, used);
  std::string window = scan_tail_;
  window.append(bytes);
  if (window.find(delimiter_) != std::string::npos) {
    Fail("the delimiter \"" + delimiter_.substr(2) +
         "\" appears inside the file part: the body has more than one file part, or "
         "Content-Length is larger than the body");
    return used;
  }
  // One byte less than the delimiter is enough to find one split across inputs, and too little to
  // hold a whole one. The scan runs before the sink, so the input that completes a delimiter is
  // not stored.
  const std::size_t keep = delimiter_.size() - 1;
  scan_tail_ = window.substr(window.size() > keep ? window.size() - keep : 0);
  if (!store_file_(bytes)) {
    Fail("the file could not be stored", 500);
    return used;
  }
  position_ += used;
  if (position_ == file_end_) phase_ = Phase::kTrailer;
  return used;
}

void UploadBodyParser::FinishPiece() {
  const std::string piece = std::move(pending_);
  // A moved-from string has an unspecified value, so it is cleared before the next piece is
  // collected.
  pending_.clear();
  switch (phase_) {
    case Phase::kOpening:
      if (piece != opening_) {
        Fail("the body must begin with the delimiter \"" + opening_.substr(0, opening_.size() - 2) +
             "\" and CRLF");
      } else {
        phase_ = Phase::kMetadataHeaders;
      }
      break;
    case Phase::kMetadataHeaders:
      CheckMetadataHeaders(std::string_view(piece).substr(0, piece.size() - kHeadersEnd.size()));
      break;
    case Phase::kMetadata:
      if (auto error = check_metadata_(
              std::string_view(piece).substr(0, piece.size() - delimiter_.size()))) {
        Fail(std::move(*error));
      } else {
        phase_ = Phase::kAfterMetadata;
      }
      break;
    case Phase::kAfterMetadata:
      if (piece == kCrLf) {
        phase_ = Phase::kFileHeaders;
      } else if (piece == "--") {
        Fail("the body ends after the Atom part: it has no file part");
      } else {
        Fail("the delimiter after the Atom part is not followed by CRLF");
      }
      break;
    case Phase::kFileHeaders:
      CheckFileHeaders(std::string_view(piece).substr(0, piece.size() - kHeadersEnd.size()));
      break;
    case Phase::kTrailer:
      if (piece != trailer_) {
        Fail("the body does not end with CRLF CRLF \"--" + delimiter_.substr(4) +
             "--\" at its announced Content-Length");
      } else {
        phase_ = Phase::kDone;
      }
      break;
    default:
      break;
  }
}

void UploadBodyParser::CheckMetadataHeaders(std::string_view block) {
  const auto headers = ParsePartHeaders(block);
  if (!headers) return Fail("the Atom part has a malformed header line");
  const auto type = headers->find("content-type");
  if (type == headers->end() || !IsAtomContentType(type->second)) {
    return Fail("the first part must be Content-Type: application/atom+xml; charset=UTF-8");
  }
  if (!HasUtf8Charset(type->second)) return Fail("the Atom part must be UTF-8");
  phase_ = Phase::kMetadata;
}

void UploadBodyParser::CheckFileHeaders(std::string_view block) {
  const auto headers = ParsePartHeaders(block);
  if (!headers) return Fail("the file part has a malformed header line");
  const auto type = headers->find("content-type");
  if (type == headers->end() || !IsFileContentType(type->second)) {
    return Fail("the file part must be Content-Type: application/octet-stream (or video/*)");
  }
  const auto encoding = headers->find("content-transfer-encoding");
  if (encoding == headers->end() || !EqualsIgnoreCase(encoding->second, "binary")) {
    return Fail("the file part must say Content-Transfer-Encoding: binary");
  }
  // Kept as sent, with its case and parameters, since MediaType lowers only a copy.
  file_content_type_ = type->second;
  if (position_ > file_end_) {
    return Fail("Content-Length leaves no room for the file and the closing delimiter");
  }
  // Here the headers end exactly where the closing delimiter begins, which means a well-formed but
  // empty file and gets its own refusal.
  if (position_ == file_end_) return Fail(EmptyVideoError("the file part"));
  phase_ = Phase::kFile;
}

// Before the file part, no piece may reach into the closing delimiter's
// bytes at the end of the body.
void UploadBodyParser::CheckRoomForFile() {
  // Right after the Atom part's delimiter, the next two bytes decide first:
  // "--" there means a body without a file part, a clearer refusal.
  const bool before_file = phase_ == Phase::kOpening || phase_ == Phase::kMetadataHeaders ||
                           phase_ == Phase::kMetadata || phase_ == Phase::kFileHeaders;
  // The callers run this after FinishPiece, so it sees the new phase. Equality passes, as
  // CheckFileHeaders tells an empty file apart.
  if (before_file && position_ > file_end_) {
    Fail("the body ends before its file part (is Content-Length exact?)");
  }
}

void UploadBodyParser::Fail(std::string message, int status) {
  Fail(HttpError{status, std::move(message)});
}

void UploadBodyParser::Fail(HttpError failure) {
  // The first failure is kept, so a later one cannot replace its status and message.
  if (phase_ == Phase::kFailed) return;
  phase_ = Phase::kFailed;
  failure_ = std::move(failure);
}

}  // namespace reelpost::emulator
