#include "emulator/fault_server.h"

namespace reelpost::emulator {
namespace {

constexpr char kOwnPathPrefix[] = "/emulator/";

}  // namespace

FaultInjectingServer::FaultInjectingServer(FaultBoard& board, FaultTarget target,
                                           FaultStream::Timeouts timeouts)
    : board_(board), target_(target), timeouts_(timeouts) {
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return ArmFaults(request, response);
  });
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    AnswerFiredStatus(request, response);
  });
}

void FaultInjectingServer::CloseAfterReply(const httplib::Request& request,
                                           httplib::Response& response) {
  response.set_header("Connection", "close");
  if (FaultStream* stream = StreamOf(request)) stream->CloseAfterReply();
}

// The parser's own connection loop, with our stream in place of its socket
// stream: keep-alive up to the configured count, ended early by a fault or a
// handler that asked to close, and by the server stopping.
bool FaultInjectingServer::process_and_close_socket(int sock) {
  FaultStream stream(sock, svr_sock_, timeouts_);
  std::string ip;
  int port = -1;
  stream.get_remote_ip_and_port(ip, port);
  const auto key = std::make_pair(ip, port);
  {
    std::lock_guard lock(mutex_);
    streams_[key] = &stream;
  }
  const std::chrono::seconds idle(keep_alive_timeout_sec_);
  bool served = false;
  for (size_t count = 0; count < keep_alive_max_count_; ++count) {
    if (!stream.WaitForRequest(idle)) break;
    bool connection_closed = false;
    served =
        process_request(stream, count + 1 == keep_alive_max_count_, connection_closed, nullptr);
    if (!served || connection_closed || stream.Ending()) break;
    stream.EndRequest();
  }
  {
    std::lock_guard lock(mutex_);
    streams_.erase(key);
  }
  return served;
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
  if (!request.path.starts_with(kOwnPathPrefix)) fault = board_.Take(target_);
  const bool close_after_head = fault && fault->close_after_head;
  stream->BeginBody(std::move(fault));
  if (!close_after_head) return HandlerResponse::Unhandled;
  stream->CloseNow();
  response.status = 500;  // never sent: the connection is gone
  return HandlerResponse::Handled;
}

// Runs after the handler, just before the reply goes out: a fired status
// fault replaces whatever the handler answered.
void FaultInjectingServer::AnswerFiredStatus(const httplib::Request& request,
                                             httplib::Response& response) {
  if (response.get_header_value("Connection") == "close") response.headers.erase("Keep-Alive");
  FaultStream* stream = StreamOf(request);
  if (stream == nullptr) return;
  const std::optional<int> status = stream->FiredStatus();
  if (!status) return;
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
