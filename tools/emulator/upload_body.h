// The multipart/related body of an upload, checked while it streams in. With
// B the boundary parameter of the Content-Type header it must be exactly:
//
//   "--" B CRLF
//   "Content-Type: application/atom+xml; charset=UTF-8" CRLF CRLF
//   <Atom entry> CRLF "--" B CRLF
//   "Content-Type: application/octet-stream" CRLF
//   "Content-Transfer-Encoding: binary" CRLF CRLF
//   <file bytes> CRLF CRLF "--" B "--"
//
// The Atom part is collected (at most 1 MiB) and handed to a check; the file
// bytes (at least one: the service refuses empty videos) go straight to a
// sink. Where they end is known from Content-Length:
// the closing delimiter fills the last bytes of the body, so those are
// compared exactly and nothing else may follow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/credentials.h"

namespace reelpost::emulator {

class UploadBodyParser {
 public:
  // The refusal, or nullopt when the Atom entry is acceptable.
  using MetadataCheck = std::function<std::optional<HttpError>(std::string_view entry)>;
  // False when the bytes could not be stored.
  using FileSink = std::function<bool(std::string_view bytes)>;

  static constexpr std::size_t kMaxMetadataBytes = 1 << 20;
  static constexpr std::size_t kMaxPartHeaderBytes = 8 << 10;

  UploadBodyParser(std::string boundary, uint64_t content_length, MetadataCheck check_metadata,
                   FileSink store_file);

  // Takes the next piece of the body; false once the body is known to be
  // wrong.
  bool Feed(std::string_view bytes);

  bool Failed() const { return phase_ == Phase::kFailed; }
  // Every announced byte arrived and the body checked out.
  bool Complete() const { return phase_ == Phase::kDone; }
  // 400 for a malformed body, the check's refusal of the entry, 413 for an
  // oversized Atom part, 500 when the sink failed.
  const HttpError& Failure() const { return failure_; }
  uint64_t Received() const { return position_; }
  const std::string& FileContentType() const { return file_content_type_; }

 private:
  enum class Phase {
    kOpening,
    kMetadataHeaders,
    kMetadata,
    kAfterMetadata,
    kFileHeaders,
    kFile,
    kTrailer,
    kDone,
    kFailed
  };

  // Each returns how many bytes of `input` it used.
  std::size_t FeedExact(std::string_view input, std::size_t length);
  std::size_t FeedUntil(std::string_view input, std::string_view terminator, std::size_t limit);
  std::size_t FeedFile(std::string_view input);
  void FinishPiece();
  void CheckRoomForFile();
  void CheckMetadataHeaders(std::string_view headers);
  void CheckFileHeaders(std::string_view headers);
  void Fail(std::string message, int status = 400);
  void Fail(HttpError failure);

  std::string delimiter_;  // CRLF "--" B
  std::string opening_;    // "--" B CRLF
  std::string trailer_;    // CRLF CRLF "--" B "--"
  uint64_t content_length_;
  uint64_t file_end_;
  MetadataCheck check_metadata_;
  FileSink store_file_;

  Phase phase_ = Phase::kOpening;
  uint64_t position_ = 0;
  std::string pending_;    // the piece being collected
  std::string scan_tail_;  // last file bytes, to find a delimiter split across reads
  std::string file_content_type_;
  HttpError failure_{0, {}};
};

}  // namespace reelpost::emulator
