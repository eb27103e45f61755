// A listener whose connections run through FaultStream, plain HTTP or TLS,
// so the fault switches of its target apply to every request but the
// emulator's own /emulator/ paths, and every wait on a peer ends when the
// listener stops. Without a target no switch reaches it. Handlers use
// CloseAfterReply for replies that leave part of a request unread.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "emulator/fault_stream.h"
#include "emulator/faults.h"

namespace reelpost::emulator {

// The server certificate and key a TLS listener presents.
struct TlsCredentialFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

class FaultInjectingServer final : public httplib::Server {
 public:
  FaultInjectingServer(FaultBoard& board, std::optional<FaultTarget> target,
                       FaultStream::Timeouts timeouts);
  // Over TLS; throws std::runtime_error when the credentials do not load.
  FaultInjectingServer(FaultBoard& board, std::optional<FaultTarget> target,
                       FaultStream::Timeouts timeouts, const TlsCredentialFiles& credentials);

  // Marks the reply "Connection: close" and ends the connection after it.
  void CloseAfterReply(const httplib::Request& request, httplib::Response& response);
  // The fault switch armed for `request`, while its handler runs.
  std::optional<Fault> FaultOf(const httplib::Request& request);

 private:
  struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };

  bool process_and_close_socket(int sock) override;
  void Serve(FaultStream& stream);

  FaultStream* StreamOf(const httplib::Request& request);
  HandlerResponse ArmFaults(const httplib::Request& request, httplib::Response& response);
  void FinishReply(const httplib::Request& request, httplib::Response& response);

  FaultBoard& board_;
  std::optional<FaultTarget> target_;
  FaultStream::Timeouts timeouts_;
  std::unique_ptr<SSL_CTX, SslContextFree> tls_;
  std::mutex mutex_;
  // Live connections by peer address, for handlers that only see the request.
  std::map<std::pair<std::string, int>, FaultStream*> streams_;
};

}  // namespace reelpost::emulator
