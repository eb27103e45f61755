#include "emulator/upload_service.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <variant>

#include "emulator/credentials.h"
#include "emulator/random_ids.h"
#include "emulator/text.h"
#include "emulator/upload_body.h"

namespace reelpost::emulator {
namespace {

constexpr std::size_t kMaxBoundaryLength = 70;  // RFC 2046
// Far above any video a host sends, but refused at the head: a body that
// claims 2^63 bytes would otherwise hold a worker until the read time-out.
constexpr uint64_t kMaxUploadBytes = uint64_t{64} << 30;

// The boundary parameter of "multipart/related; boundary=B", unquoted.
std::optional<std::string> RelatedBoundary(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  if (semicolon == std::string_view::npos ||
      ToLowerAscii(TrimSpaces(content_type.substr(0, semicolon))) != "multipart/related") {
    return std::nullopt;
  }
  std::string_view rest = content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view parameter = TrimSpaces(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        ToLowerAscii(TrimSpaces(parameter.substr(0, equals))) != "boundary") {
      continue;
    }
    std::string_view value = TrimSpaces(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const bool valid = !value.empty() && value.size() <= kMaxBoundaryLength &&
                       value.find_first_of("\r\n") == std::string_view::npos;
    return valid ? std::optional<std::string>(value) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<uint64_t> ParseContentLength(std::string_view text) {
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return length;
}

// One upload request, from its head to the reply.
class UploadExchange {
 public:
  UploadExchange(const UploadListener& listener, Accounts& accounts, State& state,
                 const VideoStore& store, const UploadSettings& settings)
      : listener_(listener),
        accounts_(accounts),
        state_(state),
        store_(store),
        settings_(settings) {}

  void Run(const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader& read_body) {
    if (auto error = CheckHead(request)) {
      DrainBody(request, read_body);
      return Refuse(*error, request, response);
    }
    if (auto error = ReceiveBody(read_body)) return Refuse(*error, request, response);
    Answer(response);
  }

 private:
  // Everything that can be judged before the body is read.
  std::optional<HttpError> CheckHead(const httplib::Request& request) {
    auto authorized = Authorize(request, accounts_, settings_.developer_key);
    if (auto* error = std::get_if<HttpError>(&authorized)) return *error;
    user_ = std::get<std::string>(authorized);
    const std::string& path_user = request.matches[1];
    if (path_user != "default" && path_user != user_) {
      return HttpError{
          403, "the token of " + QuoteValue(user_) + " cannot upload to " + QuoteValue(path_user)};
    }
    slug_ = request.get_header_value("Slug");
    if (TrimSpaces(slug_).empty()) return HttpError{400, "missing Slug header (the file name)"};
    if (request.has_header("Transfer-Encoding")) {
      return HttpError{411, "chunked bodies are not accepted: send Content-Length"};
    }
    if (!request.has_header("Content-Length")) {
      return HttpError{411, "missing Content-Length header"};
    }
    const auto length = ParseContentLength(request.get_header_value("Content-Length"));
    if (!length) return HttpError{400, "Content-Length is not a decimal number"};
    if (*length > kMaxUploadBytes) {
      return HttpError{413, "Content-Length " + std::to_string(*length) +
                                " is larger than the 64 GiB an upload may have"};
    }
    content_length_ = *length;
    const std::string encoding = request.get_header_value("Content-Encoding");
    if (!encoding.empty() && !EqualsIgnoreCase(encoding, "identity")) {
      return HttpError{400, "Content-Encoding " + encoding + " is not accepted"};
    }
    const auto boundary = RelatedBoundary(request.get_header_value("Content-Type"));
    if (!boundary) {
      return HttpError{400, "Content-Type must be multipart/related; boundary=BOUNDARY"};
    }
    boundary_ = *boundary;
    return std::nullopt;
  }

  std::optional<HttpError> ReceiveBody(const httplib::ContentReader& read_body) {
    video_id_ = RandomVideoId();
    try {
      file_ = store_.Begin(video_id_);
    } catch (const std::exception& error) {
      return HttpError{500, error.what()};
    }
    UploadBodyParser parser(
        boundary_, content_length_,
        [this](std::string_view entry) -> std::optional<std::string> {
          auto parsed = ParseUploadEntry(entry);
          if (auto* error = std::get_if<std::string>(&parsed)) return *error;
          metadata_ = std::get<VideoMetadata>(std::move(parsed));
          return std::nullopt;
        },
        [this](std::string_view bytes) { return file_->Write(bytes); });
    const bool read_all =
        !parser.Failed() && read_body([this, &parser](const char* data, size_t length) {
          if (parser.Failed()) return Draining();
          if (parser.Feed(std::string_view(data, length))) return true;
          StartDrain();
          return Draining();
        });
    if (parser.Failed()) return HttpError{parser.ErrorStatus(), parser.Error()};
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
      stored = file_->Commit();
    } catch (const std::exception& error) {
      AnswerError(HttpError{500, error.what()}, response);
      return;
    }
    Video video{video_id_,   user_,         metadata_,   slug_,       content_type_,
                stored.size, stored.sha256, stored.path, NowRfc3339()};
    const std::string entry = UploadedVideoEntry(video, settings_.hosts);
    state_.AddVideo(std::move(video));
    response.status = 201;
    response.set_header("Location", "http://" + settings_.hosts.api_host + "/feeds/api/users/" +
                                        user_ + "/uploads/" + video_id_);
    response.set_content(entry, "application/atom+xml; charset=UTF-8");
  }

  // The body may be partly unread: the connection ends after the reply.
  void Refuse(const HttpError& error, const httplib::Request& request,
              httplib::Response& response) {
    AnswerError(error, response);
    listener_.close_after_reply(request, response);
  }

  void StartDrain() {
    drain_until_ = std::chrono::steady_clock::now() + listener_.drain_before_refusal;
  }
  bool Draining() const { return std::chrono::steady_clock::now() < drain_until_; }

  // Reads away a body refused at its head, where the listener asks for it.
  // Whatever the reader leaves in the response the refusal replaces.
  void DrainBody(const httplib::Request& request, const httplib::ContentReader& read_body) {
    if (listener_.drain_before_refusal.count() <= 0) return;
    StartDrain();
    const httplib::ContentReceiver discard = [this](const char*, size_t) { return Draining(); };
    if (request.is_multipart_form_data()) {
      read_body([](const httplib::MultipartFormData&) { return true; }, discard);
    } else {
      read_body(discard);
    }
  }

  const UploadListener& listener_;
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
  std::string content_type_;
  std::chrono::steady_clock::time_point drain_until_;
};

}  // namespace

void RegisterUploadRoutes(httplib::Server& server, UploadListener listener, Accounts& accounts,
                          State& state, const VideoStore& store, UploadSettings settings) {
  server.Post(R"(/feeds/users/([^/]+)/uploads)", [listener = std::move(listener), &accounts, &state,
                                                  &store, settings = std::move(settings)](
                                                     const httplib::Request& request,
                                                     httplib::Response& response,
                                                     const httplib::ContentReader& read_body) {
    UploadExchange(listener, accounts, state, store, settings).Run(request, response, read_body);
  });
}

}  // namespace reelpost::emulator
