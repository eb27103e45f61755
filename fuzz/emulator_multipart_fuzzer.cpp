// The emulator's reader of upload bodies, fed in pieces of the sizes the
// input's first bytes choose. It ends either failed or complete, never
// stores more file bytes than the body holds, and never reads past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "emulator/upload_body.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using reelpost::fuzz::Require;
  if (size < 2) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string boundary = "b" + std::to_string(data[1]);
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  uint64_t stored = 0;
  reelpost::emulator::UploadBodyParser parser(
      boundary, body.size(), [](std::string_view) { return std::nullopt; },
      [&stored](std::string_view bytes) {
        stored += bytes.size();
        return true;
      });
  for (std::size_t at = 0; at < body.size() && !parser.Failed(); at += piece) {
    (void)parser.Feed(body.substr(at, piece));
  }
  Require(parser.Received() <= body.size(), "never counts past the announced length");
  Require(stored <= body.size(), "stores no more than the body holds");
  Require(!(parser.Failed() && parser.Complete()), "failed and complete exclude each other");
  if (parser.Failed()) Require(!parser.Error().empty(), "a failure says why");
  return 0;
}
