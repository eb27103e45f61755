// The native emulator a CTest fixture started for the Windows build's tests
// (emulator_fixture.sh); its settings are export lines in a file.
#include <fstream>
#include <string>

#include "support/emulator_service.h"

namespace reelpost::testing {
namespace {

// Wine shows the Linux root as drive Z:.
std::string WindowsPath(const std::string& path) {
  // Expects an absolute path: "/tmp/ca.pem" becomes "Z:\tmp\ca.pem".
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// "export NAME='value'" or "export NAME=value" lines.
std::vector<std::pair<std::string, std::string>> ReadSettings(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> settings;
  // A file that cannot be opened yields no lines, so the result is empty and Start reports that as
  // a missing emulator.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // A carriage return left at the end would hide the closing quote from the check below, and the
    // quotes would stay in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    constexpr std::string_view kExport = "export ";
    if (!line.starts_with(kExport)) continue;
    // Only the first equals sign separates, so a value may contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(kExport.size(), equals - kExport.size());
    std::string value = line.substr(equals + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
    }
    if (name == "REELPOST_CA_FILE") value = WindowsPath(value);
    // The fixture's process id and names without the prefix are left out, so they do not reach the
    // test's environment.
    if (name.starts_with("REELPOST_") && name != "REELPOST_EMULATOR_PID") {
      settings.emplace_back(std::move(name), std::move(value));
    }
  }
  return settings;
}

// Owns no process, only the environment settings that Apply makes. The fixture controls the
// emulator's life, so Restart and Stop do nothing and report that they cannot.
class FixtureEmulator final : public EmulatorService {
 public:
  explicit FixtureEmulator(const std::vector<std::pair<std::string, std::string>>& settings) {
    Apply(settings);
  }
  bool Restart() override { return false; }
  bool Stop() override { return false; }
  bool InProcess() const override { return false; }
};

}  // namespace

// The folder goes unused because the emulator is already running with its own.
std::unique_ptr<EmulatorService> EmulatorService::Start(const std::string&,
                                                        std::string& why_not) {
#ifdef REELPOST_TEST_EMULATOR_SETTINGS
  const auto settings = ReadSettings(REELPOST_TEST_EMULATOR_SETTINGS);
  if (!settings.empty()) return std::make_unique<FixtureEmulator>(settings);
  // The macro must be a string literal, as it is joined to the message at compile time.
  why_not = "the emulator fixture wrote no settings to " REELPOST_TEST_EMULATOR_SETTINGS;
#else
  why_not = "no native emulator (REELPOST_NATIVE_EMULATOR) to test against";
#endif
  return nullptr;
}

}  // namespace reelpost::testing
