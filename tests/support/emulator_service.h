// The emulator a test uploads to through the shared library, and the
// emulator's own /emulator/ paths that arm faults and read what it stored.
// On Linux it runs in the test process; on Windows (under Wine) it is the
// native emulator a CTest fixture started, whose settings the test reads
// from the file the fixture wrote. Either way the REELPOST_* settings that
// route the library to it are set while the object lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace reelpost::testing {

class EmulatorService {
 public:
  // Null, with the reason in `why_not`, where no emulator can be had.
  static std::unique_ptr<EmulatorService> Start(const std::string& folder, std::string& why_not);
  virtual ~EmulatorService() = default;

  // Arms a fault line (tools/emulator/faults.h); "off" clears them all.
  bool SetFault(std::string_view line);
  std::string StateJson();
  // One of the REELPOST_* settings; empty when it has none.
  std::string Setting(std::string_view name) const;
  // What a watch page's address starts with, up to the video id.
  std::string WatchPageAddress() const;
  bool ExpireSessions();
  // The stored video's SHA-256 as the state lists it; empty when none.
  std::string StoredSha256(std::string_view video_id);

  // Stops the emulator and starts it again on the same folder and ports;
  // false where the test cannot (the fixture's emulator).
  virtual bool Restart() = 0;
  // Stops the emulator, which ends every wait on it; false where the test
  // cannot (the fixture's emulator).
  virtual bool Stop() = 0;
  // True when the emulator runs in the test process (Linux).
  virtual bool InProcess() const = 0;

 protected:
  EmulatorService() = default;
  // Sets the settings as the environment, and finds the API port in them.
  void Apply(const std::vector<std::pair<std::string, std::string>>& settings);

 private:
  std::string Exchange(std::string_view method, std::string_view path, std::string_view body);

  uint16_t api_port_ = 0;
  std::vector<std::pair<std::string, std::string>> settings_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

// The id after "v=" of a watch-page address; empty without one.
std::string VideoIdOf(const std::u16string& watch_url);

}  // namespace reelpost::testing
