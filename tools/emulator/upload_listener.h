// What an upload handler needs to know of the listener it runs on: how a
// reply that leaves part of a body unread ends the connection, which
// scheme the listener speaks and the fault switch of the request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "emulator/faults.h"

namespace reelpost::emulator {

struct UploadListener {
  // Marks the reply as the connection's last.
  std::function<void(const httplib::Request&, httplib::Response&)> close_after_reply;
  // For a listener that cannot linger after its reply (closing on unread
  // bytes resets the connection, which can cost the peer the reply): how
  // long to read the rest of the body away before the refusal goes out.
  std::chrono::milliseconds drain_before_refusal{0};
  // "http" or "https", for the addresses the listener hands out.
  std::string scheme = "http";
  // The fault switch armed for a request; null where none reach.
  std::function<std::optional<Fault>(const httplib::Request&)> fault_of;
};

// The end of an exchange whose body may be partly unread.
class UnreadBody {
 public:
  explicit UnreadBody(const UploadListener& listener) : listener_(listener) {}

  // Opens the listener's drain window; Draining() holds until it closes.
  void StartDrain();
  bool Draining() const;
  // Reads away a body refused before it was read, where the listener asks
  // for it. Whatever the reader leaves in the response the refusal replaces.
  void Drain(const httplib::Request& request, const httplib::ContentReader& read_body);
  // The connection ends after this reply.
  void CloseAfterReply(const httplib::Request& request, httplib::Response& response) const;

 private:
  const UploadListener& listener_;
  std::chrono::steady_clock::time_point drain_until_;
};

}  // namespace reelpost::emulator
