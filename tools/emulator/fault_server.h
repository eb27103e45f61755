// A plain HTTP listener whose connections run through FaultStream, so the
// fault switches of its target apply to every request but the emulator's own
// /emulator/ paths. Handlers use CloseAfterReply for replies that leave part
// of a request unread.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "emulator/fault_stream.h"
#include "emulator/faults.h"

namespace reelpost::emulator {

class FaultInjectingServer final : public httplib::Server {
 public:
  FaultInjectingServer(FaultBoard& board, FaultTarget target, FaultStream::Timeouts timeouts);

  // Marks the reply "Connection: close" and ends the connection after it.
  void CloseAfterReply(const httplib::Request& request, httplib::Response& response);

 private:
  bool process_and_close_socket(int sock) override;

  FaultStream* StreamOf(const httplib::Request& request);
  HandlerResponse ArmFaults(const httplib::Request& request, httplib::Response& response);
  void AnswerFiredStatus(const httplib::Request& request, httplib::Response& response);

  FaultBoard& board_;
  FaultTarget target_;
  FaultStream::Timeouts timeouts_;
  std::mutex mutex_;
  // Live connections by peer address, for handlers that only see the request.
  std::map<std::pair<std::string, int>, FaultStream*> streams_;
};

}  // namespace reelpost::emulator
