/*
 * Reads away the rest of a refused body until a deadline passes, so that the refusal can reach a
 * peer that is still sending. A window of zero or less skips the reading.
 */
#include "emulator/upload_listener.h"

namespace reelpost::emulator {

void UnreadBody::StartDrain() {
  drain_until_ = std::chrono::steady_clock::now() + listener_.drain_before_refusal;
}

bool UnreadBody::Draining() const { return std::chrono::steady_clock::now() < drain_until_; }

void UnreadBody::Drain(const httplib::Request& request, const httplib::ContentReader& read_body) {
  if (listener_.drain_before_refusal.count() <= 0) return;
  StartDrain();
  const httplib::ContentReceiver discard = [this](const char*, size_t) { return Draining(); };
  // httplib reads form data through a second overload, which wants a receiver for part headers
  // too.
  if (request.is_multipart_form_data()) {
    read_body([](const httplib::MultipartFormData&) { return true; }, discard);
  } else {
    read_body(discard);
  }
}

void UnreadBody::CloseAfterReply(const httplib::Request& request,
                                 httplib::Response& response) const {
  listener_.close_after_reply(request, response);
}

}  // namespace reelpost::emulator
