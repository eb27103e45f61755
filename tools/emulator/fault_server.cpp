#include "emulator/fault_server.h"

#include <algorithm>
#include <stdexcept>

#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

constexpr char kOwnPathPrefix[] = "/emulator/";
// A held handshake ends by then even when the peer never gives up.
constexpr std::chrono::minutes kLongestSilence{10};
// An endless body announces this much and streams it until the peer leaves.
constexpr std::size_t kEndlessLength = std::size_t{1} << 40;
constexpr std::size_t kFillerPiece = 64 * 1024;
// No markup, no '>' to resynchronise on, no sign-in line: nothing a reader
// of any of the service's documents can take for one.
constexpr char kGarbage[] = "%%% 0x5EED garbage instead of the document %%%\n\x01\x02\x03\n";

void SetHeader(httplib::Response& response, const std::string& name, const std::string& value) {
  response.headers.erase(name);
  response.set_header(name, value);
}

// The reply-body faults, on what the handler answered.
void ReplaceBody(const Fault& fault, httplib::Response& response) {
  if (fault.reply_malformed) {
    response.body = kGarbage;
    SetHeader(response, "Content-Length", std::to_string(response.body.size()));
  }
  if (!fault.reply_oversized_bytes && !fault.reply_endless) return;
  // Line feeds after the document: every reader takes them as blank space,
  // so only a limit on the reply's size can refuse it.
  auto body = std::make_shared<const std::string>(std::move(response.body));
  response.body.clear();
  const std::size_t length =
      fault.reply_endless ? kEndlessLength
                          : std::max<std::size_t>(body->size(), *fault.reply_oversized_bytes);
  const std::string type = response.get_header_value("Content-Type");
  response.headers.erase("Content-Type");
  SetHeader(response, "Content-Length", std::to_string(length));
  response.set_content_provider(
      length, type, [body](size_t offset, size_t room, httplib::DataSink& sink) {
        if (offset < body->size()) {
          return sink.write(body->data() + offset, std::min(room, body->size() - offset));
        }
        static const std::string filler(kFillerPiece, '\n');
        return sink.write(filler.data(), std::min(room, filler.size()));
      });
}

// The body length a request head announces; nullopt when it is not known
// in advance (chunked, or a malformed length the handler refuses).
std::optional<uint64_t> AnnouncedLength(const httplib::Request& request) {
  if (request.has_header("Transfer-Encoding")) return std::nullopt;
  if (!request.has_header("Content-Length")) return 0;
  return ParseDecimal(request.get_header_value("Content-Length"));
}

SSL_CTX* MakeTlsContext(const TlsCredentialFiles& credentials) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("no TLS context");
  const bool loaded =
      SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
      SSL_CTX_use_certificate_chain_file(context, credentials.certificate.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, credentials.private_key.c_str(), SSL_FILETYPE_PEM) ==
          1 &&
      SSL_CTX_check_private_key(context) == 1;
  if (!loaded) {
    SSL_CTX_free(context);
    throw std::runtime_error("a TLS listener cannot use its certificate");
  }
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  return context;
}

}  // namespace

FaultInjectingServer::FaultInjectingServer(FaultBoard& board, std::optional<FaultTarget> target,
                                           FaultStream::Timeouts timeouts)
    : board_(board), target_(target), timeouts_(timeouts) {
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return ArmFaults(request, response);
  });
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    FinishReply(request, response);
  });
}

FaultInjectingServer::FaultInjectingServer(FaultBoard& board, std::optional<FaultTarget> target,
                                           FaultStream::Timeouts timeouts,
                                           const TlsCredentialFiles& credentials)
    : FaultInjectingServer(board, target, timeouts) {
  tls_.reset(MakeTlsContext(credentials));
}

void FaultInjectingServer::CloseAfterReply(const httplib::Request& request,
                                           httplib::Response& response) {
  response.set_header("Connection", "close");
  if (FaultStream* stream = StreamOf(request)) stream->CloseAfterReply();
}

bool FaultInjectingServer::process_and_close_socket(int sock) {
  FaultStream stream(sock, svr_sock_, timeouts_, tls_.get());
  if (tls_) {
    if (target_ && board_.TakeForConnection(*target_)) {
      stream.HoldSilent(kLongestSilence);
      return false;
    }
    if (!stream.Handshake()) return false;
  }
  std::string ip;
  int port = -1;
  stream.get_remote_ip_and_port(ip, port);
  const auto key = std::make_pair(ip, port);
  {
    std::lock_guard lock(mutex_);
    streams_[key] = &stream;
  }
  Serve(stream);
  std::lock_guard lock(mutex_);
  streams_.erase(key);
  return true;
}

// The parser's own connection loop, with our stream in place of its socket
// stream: keep-alive up to the configured count, ended early by a fault or a
// handler that asked to close, and by the server stopping.
void FaultInjectingServer::Serve(FaultStream& stream) {
  const std::chrono::seconds idle(keep_alive_timeout_sec_);
  for (size_t count = 0; count < keep_alive_max_count_; ++count) {
    if (!stream.WaitForRequest(idle)) return;
    bool connection_closed = false;
    const bool served =
        process_request(stream, count + 1 == keep_alive_max_count_, connection_closed, nullptr);
    if (!served || connection_closed || stream.Ending()) return;
    stream.EndRequest();
  }
}

std::optional<Fault> FaultInjectingServer::FaultOf(const httplib::Request& request) {
  FaultStream* stream = StreamOf(request);
  return stream == nullptr ? std::nullopt : stream->fault();
}

FaultStream* FaultInjectingServer::StreamOf(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  const auto found = streams_.find(std::make_pair(request.remote_addr, request.remote_port));
  return found == streams_.end() ? nullptr : found->second;
}

httplib::Server::HandlerResponse FaultInjectingServer::ArmFaults(const httplib::Request& request,
                                                                 httplib::Response& response) {
  FaultStream* stream = StreamOf(request);
  if (stream == nullptr) return HandlerResponse::Unhandled;
  std::optional<Fault> fault;
  if (target_ && !request.path.starts_with(kOwnPathPrefix)) {
    fault = board_.TakeForRequest(*target_, request.method, request.path, AnnouncedLength(request));
  }
  const bool close_after_head = fault && fault->close_after_head;
  stream->BeginBody(std::move(fault));
  if (close_after_head) stream->CloseNow();
  switch (close_after_head ? FaultStream::HeadOutcome::kGone : stream->ApplyHeadFaults()) {
    case FaultStream::HeadOutcome::kGoOn:
      return HandlerResponse::Unhandled;
    case FaultStream::HeadOutcome::kAnswerFiredStatus:
      response.status = *stream->FiredStatus();  // the body is set in FinishReply
      return HandlerResponse::Handled;
    case FaultStream::HeadOutcome::kGone:
      break;
  }
  response.status = 500;  // never sent: the connection is gone
  return HandlerResponse::Handled;
}

// Runs after the handler, just before the reply goes out: a fired status
// fault replaces whatever the handler answered, and the reply-body faults
// change what it answered.
void FaultInjectingServer::FinishReply(const httplib::Request& request,
                                       httplib::Response& response) {
  if (response.get_header_value("Connection") == "close") response.headers.erase("Keep-Alive");
  FaultStream* stream = StreamOf(request);
  if (stream == nullptr) return;
  const std::optional<int> status = stream->FiredStatus();
  if (!status) {
    if (stream->fault()) ReplaceBody(*stream->fault(), response);
    return;
  }
  response.status = *status;
  response.body = "fault switch: answered " + std::to_string(*status) +
                  " before the request body was complete\n";
  for (const char* name : {"Content-Type", "Content-Length", "Keep-Alive", "Connection", "Location",
                           "Content-Range"}) {
    response.headers.erase(name);
  }
  response.set_header("Content-Type", "text/plain; charset=utf-8");
  response.set_header("Content-Length", std::to_string(response.body.size()));
  response.set_header("Connection", "close");
}

}  // namespace reelpost::emulator
