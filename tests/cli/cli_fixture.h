// reelpost as a user runs it: the built program as a child process against
// an emulator started in the test, with accounts that answer with each of
// the service's refusals.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "emulator/emulator.h"

namespace reelpost::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a running emulator in a temporary directory of its own and runs the built
// reelpost against it. SetUp writes the account list, starts the emulator and copies the variables
// that lead reelpost to it into environment_; Run and EnvironmentWith add the password and a
// case's overrides to a copy, so one run cannot affect the next. Finish turns an ended child into
// an Outcome, and the tests compare that with the emulator's state and the files below work_.
inline constexpr char kEmail[] = "demo@reelpost.test";
inline constexpr char kPassword[] = "demo-password";
// Accounts of the emulator besides the demo one, all with this password.
inline constexpr char kOtherPassword[] = "other-password";
inline constexpr char kNotVerifiedEmail[] = "unverified@reelpost.test";
inline constexpr char kDisabledEmail[] = "disabled@reelpost.test";
inline constexpr char kCaptchaEmail[] = "captcha@reelpost.test";

struct Outcome {
  ChildExit exit;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as empty, so callers check that it exists where the
// difference matters.
inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteSampleFile(const fs::path& path, size_t size) {
  // Seeded with the size: the same size gives the same bytes on each run, and two files of one
  // size are identical.
  std::mt19937 generator(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The id after "v=" in the first watch-page address, empty without one.
inline std::string VideoIdFrom(const std::string& out) {
  const size_t id = out.find("/watch?v=");
  if (id == std::string::npos) return {};
  // 9 is the length of "/watch?v=". With no delimiter after the id, the oversized length is cut at
  // the end of the text.
  const size_t start = id + 9;
  return out.substr(start, out.find_first_of("&\r\n", start) - start);
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "reelpost-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    const fs::path accounts = work_ / "accounts.txt";
    std::ofstream(accounts) << kNotVerifiedEmail << " " << kOtherPassword
                            << " unverified NotVerified\n"
                            << kDisabledEmail << " " << kOtherPassword
                            << " disabled AccountDisabled\n"
                            << kCaptchaEmail << " " << kOtherPassword
                            << " captcha CaptchaRequired\n";
    emulator_ = std::make_unique<emulator::Emulator>(
        emulator::Emulator::Options{.data_dir = work_ / "emulator", .accounts_file = accounts});
    emulator_->Start();
    for (const auto& [name, value] : emulator_->Environment()) environment_[name] = value;
    // The state of unfinished uploads stays in the test's folder.
    environment_["XDG_STATE_HOME"] = (work_ / "state").string();
  }

  void TearDown() override {
    // The emulator keeps its data below work_, so it is stopped before the directory goes.
    emulator_->Stop();
    fs::remove_all(work_);
  }

  std::map<std::string, std::string> EnvironmentWith(
      const std::string& password, const std::map<std::string, std::string>& overrides = {}) const {
    auto environment = environment_;
    environment["REELPOST_PASSWORD"] = password;  // empty counts as unset
    // Applied last, so an override also wins over the password.
    for (const auto& [name, value] : overrides) environment[name] = value;
    return environment;
  }

  Outcome Run(const std::vector<std::string>& arguments, const std::string& password = kPassword,
              const std::map<std::string, std::string>& overrides = {}, ChildSetup setup = {}) {
    ChildProcess child(REELPOST_CLI_PATH, arguments, EnvironmentWith(password, overrides),
                       std::move(setup));
    return Finish(child);
  }

  static Outcome Finish(ChildProcess& child) {
    const auto exit = child.Wait(120s);
    // A timeout is recorded as a failure without ending the test; the default exit value stands
    // in, and the output so far is still returned.
    if (!exit) ADD_FAILURE() << "reelpost did not end within the time limit";
    return {exit.value_or(ChildExit{}), child.Stdout(), child.Stderr()};
  }

  // REELPOST_CONNECT_TO with the route of `host:port` sent to `to` instead.
  std::string RoutesWith(const std::string& host_and_port, const std::string& to) const {
    std::string routes = environment_.at("REELPOST_CONNECT_TO");
    const size_t entry = routes.find(host_and_port + ":");
    const size_t target = entry + host_and_port.size() + 1;
    routes.replace(target, routes.find(',', target) - target, to);
    return routes;
  }

  // Uploads the emulator accepted; one still arriving is in incoming/.
  size_t StoredVideoCount() const {
    const fs::path videos = work_ / "emulator" / "videos";
    // Iterating over a directory that does not exist would throw.
    if (!fs::exists(videos)) return 0;
    return static_cast<size_t>(std::count_if(
        fs::directory_iterator(videos), fs::directory_iterator(),
        [](const fs::directory_entry& entry) { return entry.path().extension() == ".bin"; }));
  }

  // Where reelpost keeps the sessions of unfinished uploads.
  fs::path SessionsFile() const { return work_ / "state" / "reelpost" / "uploads"; }

  fs::path work_;
  std::unique_ptr<emulator::Emulator> emulator_;
  std::map<std::string, std::string> environment_;
};

}  // namespace reelpost::testing
