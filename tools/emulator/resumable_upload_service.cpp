/*
 * Serves the two HTTP routes of resumable uploads: a POST that opens a session and a PUT that
 * fills or queries one. Each request gets its own handler object, whose members carry what the
 * head checks found to the later steps, while the services behind them are shared by all requests.
 * A PUT goes from CheckHead through a claim on the session, the appending of the body and
 * AnswerReceived to Finish, which publishes the video through a callback from the session. The
 * generation number handed out by the claim goes with every later write, and the body is not read
 * until the head has passed or been refused.
 */
#include "emulator/resumable_upload_service.h"

#include <optional>
#include <string>
#include <variant>

#include "emulator/credentials.h"
#include "emulator/random_ids.h"
#include "emulator/text.h"
#include "emulator/upload_body.h"
#include "emulator/upload_checks.h"
#include "emulator/video_entry.h"

namespace reelpost::emulator {
namespace {

// Must agree with the PUT route at the end, since Location is built from this and the client sends
// its PUTs there.
constexpr char kSessionPath[] = "/resumable/sessions/";
constexpr char kExpiredMessage[] = "the upload session has expired: open a new one";

// Everything a handler of either step works with.
struct Services {
  // The listener and settings are owned copies; the reference members must outlive the server
  // whose routes use them.
  UploadListener listener;
  Accounts& accounts;
  State& state;
  const VideoStore& store;
  UploadSessions& sessions;
  UploadSettings settings;
};

// "bytes FIRST-LAST/TOTAL", or "bytes */TOTAL" (no FIRST and LAST).
struct ContentRange {
  // ParseContentRange sets first and last together or leaves both empty, so callers test first
  // alone before reading either.
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;
  uint64_t total = 0;
};

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = TrimSpaces(value);
  constexpr std::string_view kUnit = "bytes ";
  // The value is already trimmed, so a bare "bytes " has shrunk to five characters and fails the
  // size test.
  if (value.size() < kUnit.size() || !EqualsIgnoreCase(value.substr(0, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  value = TrimSpaces(value.substr(kUnit.size()));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto total = ParseDecimal(value.substr(slash + 1));
  if (!total) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  if (range == "*") return ContentRange{std::nullopt, std::nullopt, *total};
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = ParseDecimal(range.substr(0, dash));
  const auto last = ParseDecimal(range.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return ContentRange{first, last, *total};
}

// 308: what the session holds, as the client resumes from it.
void AnswerHeld(httplib::Response& response, uint64_t held, uint64_t total) {
  response.status = 308;
  // Range names the last byte, not the count: 1000 held bytes become "bytes=0-999". With nothing
  // held there is no last byte to name, and 0 - 1 would wrap round to a huge number.
  if (held > 0) response.set_header("Range", "bytes=0-" + std::to_string(held - 1));
  response.set_content("308: the session holds " + std::to_string(held) + " of " +
                           std::to_string(total) + " bytes\n",
                       "text/plain; charset=utf-8");
}

// Step 1: opening a session.
class SessionOpening {
 public:
  explicit SessionOpening(Services& services) : services_(services), unread_(services.listener) {}

  void Run(const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader& read_body) {
    // Refuse of this class does not drain, because it also serves the case where reading the body
    // has already failed. A refusal on the head therefore drains first.
    if (auto error = CheckHead(request)) {
      unread_.Drain(request, read_body);
      return Refuse(*error, request, response);
    }
    std::string entry;
    const bool read_all = read_body([&entry, this](const char* data, size_t length) {
      entry.append(data, length);
      // Returning false stops the read as soon as the body outgrows the announced length, so the
      // buffer cannot go on growing.
      return entry.size() <= length_;
    });
    // Catches both a broken read and a length that differs: 300 bytes under a Content-Length of
    // 500 are answered with 400 before anything is parsed.
    if (!read_all || entry.size() != length_) {
      return Refuse(
          HttpError{400, "the body ended after " + std::to_string(entry.size()) + " of the " +
                             std::to_string(length_) + " bytes that Content-Length announced"},
          request, response);
    }
    auto parsed = ParseUploadEntry(entry);
    // The body has been read to its end by now, so errors from here on are answered without Refuse
    // and its closing of the connection.
    if (auto* error = std::get_if<HttpError>(&parsed)) return AnswerError(*error, response);
    std::string id;
    try {
      id = services_.sessions.Open(user_, slug_, std::get<VideoMetadata>(parsed));
    } catch (const std::exception& error) {
      return AnswerError(HttpError{500, error.what()}, response);
    }
    response.status = 200;
    response.set_header("Location", services_.listener.scheme + "://" +
                                        services_.settings.upload_host + kSessionPath + id);
  }

 private:
  // Fills user_, slug_ and length_ as it goes; Run may use them only after this returned nullopt.
  // Credentials come first, so a client without them learns nothing about its other headers.
  std::optional<HttpError> CheckHead(const httplib::Request& request) {
    auto authorized = AuthorizeUploader(request, services_.accounts,
                                        services_.settings.developer_key, request.matches[1].str());
    if (auto* error = std::get_if<HttpError>(&authorized)) return *error;
    user_ = std::get<std::string>(authorized);
    auto slug = UploadSlug(request);
    if (auto* error = std::get_if<HttpError>(&slug)) return *error;
    slug_ = std::get<std::string>(slug);
    const auto length = AnnouncedBodyLength(request, UploadBodyParser::kMaxMetadataBytes,
                                            "1 MiB an Atom entry may have");
    if (auto* error = std::get_if<HttpError>(&length)) return *error;
    length_ = std::get<uint64_t>(length);
    const std::string type = request.get_header_value("Content-Type");
    if (!IsAtomContentType(type)) {
      return HttpError{400,
                       "a session is opened with Content-Type: application/atom+xml; "
                       "charset=UTF-8"};
    }
    if (!HasUtf8Charset(type)) return HttpError{400, "the Atom entry must be UTF-8"};
    return std::nullopt;
  }

  void Refuse(const HttpError& error, const httplib::Request& request,
              httplib::Response& response) {
    AnswerError(error, response);
    unread_.CloseAfterReply(request, response);
  }

  Services& services_;
  UnreadBody unread_;
  std::string user_;
  std::string slug_;
  uint64_t length_ = 0;
};

// Steps 2 and 3: a PUT to a session.
class SessionPut {
 public:
  explicit SessionPut(Services& services) : services_(services), unread_(services.listener) {}

  void Run(const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader& read_body) {
    if (auto error = CheckHead(request)) {
      return Refuse(*error, request, response, read_body);
    }
    // Has to come before the use of range_ and total_: for a complete session CheckHead returns
    // before it parses the range, which leaves both unset.
    if (state_.kind == SessionState::Kind::kComplete) {
      return AnswerState(request, response, read_body);
    }
    // A status query is a range without FIRST. CheckRange has made sure it has no body, so nothing
    // needs draining.
    if (range_ && !range_->first) return AnswerHeld(response, state_.held, total_);
    SendBytes(request, response, read_body);
  }

 private:
  // A session that is no longer open answers any PUT with what it became.
  void AnswerState(const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& read_body) {
    // Reached only from SendBytes, when the session expired between CheckHead and the claim;
    // CheckHead itself refuses a session that has expired earlier.
    if (state_.kind == SessionState::Kind::kExpired) {
      return Refuse(HttpError{410, kExpiredMessage}, request, response, read_body);
    }
    // Without a body there is nothing to drain and the connection need not be closed, which is the
    // case for a status query.
    if (length_ > 0) unread_.Drain(request, read_body);
    AnswerUploadedVideo(response, services_.settings.hosts, state_.owner, state_.video_id,
                        state_.entry);
    if (length_ > 0) unread_.CloseAfterReply(request, response);
  }

  // Returns nullopt in three cases that Run then tells apart: a complete session, a status query,
  // and bytes ready to be sent. The order matters: the credentials are checked before the session
  // is looked up, and the length is known before CheckRange compares it with the range.
  std::optional<HttpError> CheckHead(const httplib::Request& request) {
    auto authorized = Authorize(request, services_.accounts, services_.settings.developer_key);
    if (auto* error = std::get_if<HttpError>(&authorized)) return *error;
    const std::string& user = std::get<std::string>(authorized);
    session_ = services_.sessions.Find(request.matches[1].str());
    if (!session_) return HttpError{404, "no such upload session"};
    state_ = session_->Look();
    if (state_.kind == SessionState::Kind::kExpired) return HttpError{410, kExpiredMessage};
    if (state_.owner != user) {
      return HttpError{
          403, "the token of '" + user + "' cannot write to a session of '" + state_.owner + "'"};
    }
    const auto length = AnnouncedBodyLength(request, kMaxUploadBytes, "64 GiB an upload may have");
    if (auto* error = std::get_if<HttpError>(&length)) return *error;
    length_ = std::get<uint64_t>(length);
    // A finished session gives the same answer to any PUT of its owner, so its range and
    // Content-Type are not looked at.
    if (state_.kind == SessionState::Kind::kComplete) return std::nullopt;
    if (auto error = CheckRange(request)) return error;
    // Stands after CheckRange because total_ comes either from the range or from Content-Length,
    // and zero is refused for both.
    if (total_ == 0) return EmptyVideoError("the file");
    // Once a total is fixed it binds whole-file PUTs too: with 1000 fixed, a PUT of 900 bytes
    // without Content-Range is answered with 400.
    if (state_.total && *state_.total != total_) {
      return HttpError{400, "the session's file has " + std::to_string(*state_.total) +
                                " bytes, not " + std::to_string(total_)};
    }
    if (range_ && !range_->first) return std::nullopt;  // a status query
    content_type_ = request.get_header_value("Content-Type");
    if (!IsFileContentType(content_type_)) {
      return HttpError{400,
                       "the bytes must be Content-Type: application/octet-stream (or video/*)"};
    }
    return std::nullopt;
  }

  // Sets total_ and, when the header is there, range_. An empty range_ afterwards means that the
  // body is the whole file.
  std::optional<HttpError> CheckRange(const httplib::Request& request) {
    if (!request.has_header("Content-Range")) {
      total_ = length_;
      return std::nullopt;
    }
    range_ = ParseContentRange(request.get_header_value("Content-Range"));
    if (!range_) {
      return HttpError{400, "Content-Range must be bytes FIRST-LAST/TOTAL or bytes */TOTAL"};
    }
    total_ = range_->total;
    if (total_ > kMaxUploadBytes) {
      return HttpError{413, "a total of " + std::to_string(total_) +
                                " bytes is larger than the 64 GiB an upload may have"};
    }
    if (!range_->first) {
      if (length_ != 0) return HttpError{400, "a status query (bytes */TOTAL) has no body"};
      return std::nullopt;
    }
    // Keeps the subtraction below from wrapping, as the numbers are unsigned. LAST below a total
    // of at most 64 GiB also keeps the + 1 from overflowing.
    if (*range_->first > *range_->last || *range_->last >= total_) {
      return HttpError{400, "Content-Range bytes FIRST-LAST/TOTAL needs FIRST <= LAST < TOTAL"};
    }
    // Both ends are included: "bytes 500-999/2000" names 999 - 500 + 1 = 500 bytes, so
    // Content-Length must be 500.
    if (*range_->last - *range_->first + 1 != length_) {
      return HttpError{400, "Content-Range names " +
                                std::to_string(*range_->last - *range_->first + 1) +
                                " bytes, Content-Length " + std::to_string(length_)};
    }
    return std::nullopt;
  }

  void SendBytes(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& read_body) {
    // No FIRST tells the claim that this PUT starts the file over from byte 0.
    const std::optional<uint64_t> first = range_ ? range_->first : std::nullopt;
    SessionClaim claim;
    try {
      // CheckHead looked at the session in a separate step, and another request may have changed
      // it since. The claim therefore reports a wrong offset, a different total or a changed state
      // itself, and its outcome counts rather than state_.
      claim = session_->Claim(first, total_, content_type_);
    } catch (const std::exception& error) {
      return Refuse(HttpError{500, error.what()}, request, response, read_body);
    }
    switch (claim.outcome) {
      case SessionClaim::Outcome::kClaimed:
        break;
      case SessionClaim::Outcome::kNotAtFirst:
        unread_.Drain(request, read_body);
        AnswerHeld(response, claim.held, total_);
        return unread_.CloseAfterReply(request, response);
      case SessionClaim::Outcome::kWrongTotal:
        return Refuse(HttpError{400, "the session's file has another total"}, request, response,
                      read_body);
      case SessionClaim::Outcome::kChanged:
        // The earlier snapshot is out of date here; AnswerState needs the current kind, video id
        // and entry.
        state_ = session_->Look();
        return AnswerState(request, response, read_body);
    }
    // Must be set before Receive, which passes it with each Append.
    generation_ = claim.generation;
    const auto outcome = Receive(read_body);
    // Runs before the answer is chosen, so that the held count and the attempt to complete already
    // reflect the dropped bytes.
    AckShort(request, claim.held);
    AnswerReceived(outcome, request, response);
  }

  // The append outcome is judged before the length, because a stopped append also leaves received_
  // short and would otherwise be reported as a broken body.
  void AnswerReceived(UploadSession::AppendResult outcome, const httplib::Request& request,
                      httplib::Response& response) {
    switch (outcome) {
      case UploadSession::AppendResult::kHeld:
        break;
      case UploadSession::AppendResult::kSuperseded:
        // A superseded generation alone does not say why; a fresh look separates expiry (410) from
        // a competing PUT (409).
        if (session_->Look().kind == SessionState::Kind::kExpired) {
          AnswerError(HttpError{410, kExpiredMessage}, response);
        } else {
          AnswerError(HttpError{409, "another PUT took this session over"}, response);
        }
        return unread_.CloseAfterReply(request, response);
      case UploadSession::AppendResult::kFailed:
        AnswerError(HttpError{500, "the bytes could not be stored"}, response);
        return unread_.CloseAfterReply(request, response);
    }
    // What did arrive stays in the session. If 600 of 1000 announced bytes came, the client gets
    // 400 along with the count the session holds, and can resume from there.
    if (received_ != length_) {
      AnswerError(HttpError{400, "the body ended after " + std::to_string(received_) + " of the " +
                                     std::to_string(length_) +
                                     " bytes that Content-Length announced; the session holds " +
                                     std::to_string(session_->Held())},
                  response);
      return unread_.CloseAfterReply(request, response);
    }
    Finish(response);
  }

  // Reads the body into the session; stops at the first byte it cannot hold.
  UploadSession::AppendResult Receive(const httplib::ContentReader& read_body) {
    auto outcome = UploadSession::AppendResult::kHeld;
    read_body([this, &outcome](const char* data, size_t length) {
      // After the first failed append later pieces are discarded, and Draining decides whether
      // reading goes on.
      if (outcome != UploadSession::AppendResult::kHeld) return unread_.Draining();
      outcome = session_->Append(generation_, std::string_view(data, length));
      if (outcome == UploadSession::AppendResult::kHeld) {
        received_ += length;
        return true;
      }
      unread_.StartDrain();
      return unread_.Draining();
    });
    return outcome;
  }

  // The ack-short fault switch: the session forgets the end of this PUT.
  void AckShort(const httplib::Request& request, uint64_t start) {
    // fault_of may be an empty function, which must not be called.
    if (!services_.listener.fault_of) return;
    const std::optional<Fault> fault = services_.listener.fault_of(request);
    if (fault && fault->ack_short_bytes) {
      session_->DropLast(generation_, start, *fault->ack_short_bytes);
    }
  }

  void Finish(httplib::Response& response) {
    std::optional<std::string> entry;
    try {
      // The session calls back with its part file and record, and Publish turns them into a video.
      // No entry back means that the file is not complete, which is answered with 308 and the held
      // count; an exception becomes a 500.
      entry = session_->Complete(
          generation_, [this](const std::filesystem::path& part, const SessionRecord& record) {
            return Publish(part, record);
          });
    } catch (const std::exception& error) {
      return AnswerError(HttpError{500, error.what()}, response);
    }
    if (!entry) return AnswerHeld(response, session_->Held(), total_);
    AnswerUploadedVideo(response, services_.settings.hosts, state_.owner, video_id_, *entry);
  }

  // Stores the whole file as a video, as a single upload does.
  PublishedVideo Publish(const std::filesystem::path& part, const SessionRecord& record) {
    video_id_ = RandomVideoId();
    const StoredFile stored = services_.store.Adopt(part, video_id_);
    Video video{video_id_,   record.owner,  record.metadata, record.slug, record.content_type,
                stored.size, stored.sha256, stored.path,     NowRfc3339()};
    std::string entry = UploadedVideoEntry(video, services_.settings.hosts);
    services_.state.AddVideo(std::move(video));
    return PublishedVideo{video_id_, std::move(entry)};
  }

  // Unlike the one in SessionOpening, this drains the body itself, so it must be called before any
  // of the body is read.
  void Refuse(const HttpError& error, const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader& read_body) {
    unread_.Drain(request, read_body);
    AnswerError(error, response);
    unread_.CloseAfterReply(request, response);
  }

  Services& services_;
  UnreadBody unread_;
  std::shared_ptr<UploadSession> session_;
  // A copy taken by Look, not a live view; it is refreshed when the claim reports a change.
  SessionState state_;
  std::optional<ContentRange> range_;
  uint64_t length_ = 0;
  uint64_t total_ = 0;
  std::string content_type_;
  uint64_t generation_ = 0;
  // Counts only bytes that Append accepted in this PUT, not what the session held before.
  uint64_t received_ = 0;
  std::string video_id_;
};

}  // namespace

void RegisterResumableUploadRoutes(httplib::Server& server, UploadListener listener,
                                   Accounts& accounts, State& state, const VideoStore& store,
                                   UploadSessions& sessions, UploadSettings settings) {
  // Both route handlers hold this pointer, so the bundle lives as long as the server keeps either
  // of them.
  auto services = std::make_shared<Services>(
      Services{std::move(listener), accounts, state, store, sessions, std::move(settings)});
  server.Post(R"(/resumable/feeds/api/users/([^/]+)/uploads)",
              [services](const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& read_body) {
                SessionOpening(*services).Run(request, response, read_body);
              });
  // The captured id has the same alphabet and 64-character limit as IsSessionId; a path outside
  // them does not match this route.
  server.Put(R"(/resumable/sessions/([A-Za-z0-9_-]{1,64}))",
             [services](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& read_body) {
               SessionPut(*services).Run(request, response, read_body);
             });
}

}  // namespace reelpost::emulator
