/*
 * Answers one POST of a video: the head is judged first, then the body is parsed and written to
 * the store as it arrives, and last the file is committed, the video added to the state and its
 * entry sent. Each request gets an exchange of its own, whose fields the earlier steps fill for
 * the later ones, so the steps can't be reordered. A refusal of the head or the body also ends the
 * connection.
 */
#include "emulator/upload_service.h"

#include <optional>
#include <variant>

#include "emulator/credentials.h"
#include "emulator/random_ids.h"
#include "emulator/text.h"
#include "emulator/upload_body.h"
#include "emulator/upload_checks.h"

namespace reelpost::emulator {
namespace {

constexpr std::size_t kMaxBoundaryLength = 70;  // RFC 2046

// The boundary parameter of "multipart/related; boundary=B", unquoted.
std::optional<std::string> RelatedBoundary(std::string_view content_type) {
  if (content_type.find(';') == std::string_view::npos ||
      MediaType(content_type) != "multipart/related") {
    return std::nullopt;
  }
  auto value = ContentTypeParameter(content_type, "boundary");
  // A boundary of 1 to 70 characters passes; an empty one, one of 71 or one holding a CR or LF
  // counts as no boundary, and CheckHead answers 400.
  const bool valid = value && !value->empty() && value->size() <= kMaxBoundaryLength &&
                     value->find_first_of("\r\n") == std::string::npos;
  return valid ? value : std::nullopt;
}

// One upload request, from its head to the reply.
class UploadExchange {
 public:
  UploadExchange(const UploadListener& listener, Accounts& accounts, State& state,
                 const VideoStore& store, const UploadSettings& settings)
      : unread_(listener), accounts_(accounts), state_(state), store_(store), settings_(settings) {}

  void Run(const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader& read_body) {
    if (auto error = CheckHead(request)) {
      // read_body has not run yet, so Drain may use it up here; ReceiveBody instead opens the
      // drain window itself when parsing fails midway.
      unread_.Drain(request, read_body);
      return Refuse(*error, request, response);
    }
    if (auto error = ReceiveBody(read_body)) return Refuse(*error, request, response);
    Answer(response);
  }

 private:
  // Everything that can be judged before the body is read.
  std::optional<HttpError> CheckHead(const httplib::Request& request) {
    auto authorized =
        AuthorizeUploader(request, accounts_, settings_.developer_key, request.matches[1].str());
    if (auto* error = std::get_if<HttpError>(&authorized)) return *error;
    user_ = std::get<std::string>(authorized);
    auto slug = UploadSlug(request);
    if (auto* error = std::get_if<HttpError>(&slug)) return *error;
    slug_ = std::get<std::string>(slug);
    const auto length = AnnouncedBodyLength(request, kMaxUploadBytes, "64 GiB an upload may have");
    if (auto* error = std::get_if<HttpError>(&length)) return *error;
    content_length_ = std::get<uint64_t>(length);
    const auto boundary = RelatedBoundary(request.get_header_value("Content-Type"));
    if (!boundary) {
      return HttpError{400, "Content-Type must be multipart/related; boundary=BOUNDARY"};
    }
    boundary_ = *boundary;
    return std::nullopt;
  }

  std::optional<HttpError> ReceiveBody(const httplib::ContentReader& read_body) {
    // The id is drawn first because the store opens the file under it, before any byte of the body
    // is read.
    video_id_ = RandomVideoId();
    try {
      file_ = store_.Begin(video_id_);
    } catch (const std::exception& error) {
      return HttpError{500, error.what()};
    }
    // A refused entry is answered once the whole body is in, as the service
    // does: a client reads a reply that comes while it still sends as a
    // broken connection, and never sees the error document.
    UploadBodyParser parser(
        boundary_, content_length_,
        [this](std::string_view entry) -> std::optional<HttpError> {
          auto parsed = ParseUploadEntry(entry);
          if (auto* error = std::get_if<HttpError>(&parsed)) {
            entry_refusal_ = std::move(*error);
          } else {
            metadata_ = std::get<VideoMetadata>(std::move(parsed));
          }
          // Returning no error keeps the parser going; the refusal waits in entry_refusal_ until
          // the reading is over, and meanwhile the video's bytes are taken but not written.
          return std::nullopt;
        },
        [this](std::string_view bytes) { return entry_refusal_ || file_->Write(bytes); });
    const bool read_all =
        !parser.Failed() && read_body([this, &parser](const char* data, size_t length) {
          // After a failure the receiver only throws bytes away. Returning false makes httplib
          // stop reading, which happens at once where the drain window is zero.
          if (parser.Failed()) return unread_.Draining();
          if (parser.Feed(std::string_view(data, length))) return true;
          unread_.StartDrain();
          return unread_.Draining();
        });
    // The order matters: a failed parse can also leave read_all false, so testing that first would
    // blame a short body. With 1000 bytes announced and 400 received, the last case reports 400 of
    // the 1000.
    if (entry_refusal_) return entry_refusal_;
    if (parser.Failed()) return parser.Failure();
    if (!read_all || !parser.Complete()) {
      return HttpError{400, "the body ended after " + std::to_string(parser.Received()) +
                                " of the " + std::to_string(content_length_) +
                                " bytes that Content-Length announced"};
    }
    content_type_ = parser.FileContentType();
    return std::nullopt;
  }

  void Answer(httplib::Response& response) {
    StoredFile stored;
    try {
      // Only a complete body gets this far, so a failed commit is answered without closing the
      // connection.
      stored = file_->Commit();
    } catch (const std::exception& error) {
      AnswerError(HttpError{500, error.what()}, response);
      return;
    }
    Video video{video_id_,   user_,         metadata_,   slug_,       content_type_,
                stored.size, stored.sha256, stored.path, NowRfc3339()};
    // The entry is built before `video` is moved away, and the state has the video before the
    // reply is written, so a client that acts on the 201 finds it.
    const std::string entry = UploadedVideoEntry(video, settings_.hosts);
    state_.AddVideo(std::move(video));
    AnswerUploadedVideo(response, settings_.hosts, user_, video_id_, entry);
  }

  // The body may be partly unread: the connection ends after the reply.
  void Refuse(const HttpError& error, const httplib::Request& request,
              httplib::Response& response) {
    AnswerError(error, response);
    unread_.CloseAfterReply(request, response);
  }

  UnreadBody unread_;
  Accounts& accounts_;
  State& state_;
  const VideoStore& store_;
  const UploadSettings& settings_;

  std::string user_;
  std::string slug_;
  std::string boundary_;
  uint64_t content_length_ = 0;
  std::string video_id_;
  std::unique_ptr<VideoFileWriter> file_;
  VideoMetadata metadata_;
  std::optional<HttpError> entry_refusal_;
  std::string content_type_;
};

}  // namespace

void RegisterUploadRoutes(httplib::Server& server, UploadListener listener, Accounts& accounts,
                          State& state, const VideoStore& store, UploadSettings settings) {
  // The handler owns the listener and the settings but holds the accounts, the state and the store
  // by reference: those must outlive the server's use of the route. The pattern takes exactly one
  // path segment as the name, so "/feeds/users/a/b/uploads" doesn't match.
  server.Post(R"(/feeds/users/([^/]+)/uploads)", [listener = std::move(listener), &accounts, &state,
                                                  &store, settings = std::move(settings)](
                                                     const httplib::Request& request,
                                                     httplib::Response& response,
                                                     const httplib::ContentReader& read_body) {
    UploadExchange(listener, accounts, state, store, settings).Run(request, response, read_body);
  });
}

}  // namespace reelpost::emulator
