// reelpost's resumable uploads against the emulator: the losses it gets
// past by itself, a run killed and run again, a session the service forgot,
// Ctrl-C and --restart, --single-request, and a host that stays down.
#include <signal.h>

#include <functional>
#include <regex>
#include <thread>

#include "cli_fixture.h"
#include "emulator/sha256_digest.h"
#include "flat_json.h"

namespace reelpost::testing {
namespace {

std::string Sha256Of(const std::string& bytes) {
  emulator::Sha256Digest digest;
  digest.Update(bytes);
  return digest.Hex();
}

// The emulator lists each entry of an array on a line of its own.
std::vector<FlatJson> Listed(const std::string& state, const std::string& array) {
  std::vector<FlatJson> entries;
  const size_t start = state.find("\"" + array + "\": [");
  if (start == std::string::npos) return entries;
  const size_t end = state.find(']', state.find('[', start) + 1);
  std::istringstream lines(state.substr(start, end - start));
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find('{');
    const size_t close = line.rfind('}');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (auto entry = ParseFlatJson(line.substr(open, close - open + 1))) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

int64_t Number(const FlatJson& json, const std::string& key) {
  const auto* value = std::get_if<int64_t>(&json.at(key));
  return value != nullptr ? *value : -1;
}

std::string Text(const FlatJson& json, const std::string& key) {
  const auto* value = std::get_if<std::string>(&json.at(key));
  return value != nullptr ? *value : std::string();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// "sent 12.0 MiB" of --verbose's upload line, in bytes; -1 without one.
double SentBytesOf(const std::string& err) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex(R"(sent ([0-9.]+) (B|KiB|MiB),)"))) return -1;
  const double scale = match[2] == "MiB" ? 1024.0 * 1024 : match[2] == "KiB" ? 1024.0 : 1;
  return std::stod(match[1]) * scale;
}

class CliResumable : public CliEndToEnd {
 protected:
  static std::vector<std::string> Upload(const fs::path& file,
                                         const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"upload", "--email", kEmail, "--category", "Film"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(file.string());
    return arguments;
  }

  std::vector<FlatJson> ServiceSessions() const {
    return Listed(emulator_->StateJson(), "sessions");
  }

  // The stored upload of the video `id`, and its bytes.
  std::optional<FlatJson> StoredUpload(const std::string& id) const {
    for (FlatJson& upload : Listed(emulator_->StateJson(), "uploads")) {
      if (Text(upload, "id") == id) return upload;
    }
    return std::nullopt;
  }

  void ExpectStoredWhole(const std::string& id, const fs::path& source) const {
    const std::string bytes = ReadFile(source);
    const std::optional<FlatJson> upload = StoredUpload(id);
    ASSERT_TRUE(upload.has_value()) << "no upload " << id;
    EXPECT_EQ(Text(*upload, "sha256"), Sha256Of(bytes));
    EXPECT_EQ(Number(*upload, "size"), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(ReadFile(work_ / "emulator" / "videos" / (id + ".bin")) == bytes)
        << "the stored bytes differ from the source";
  }

  // The session address the state file holds for `file`; empty for none.
  std::string KeptAddressFor(const fs::path& file) const {
    std::istringstream lines(ReadFile(SessionsFile()));
    const std::string path = fs::weakly_canonical(file).string();
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      if (fields.size() == 5 && fields[4] == path) return fields[3];
    }
    return {};
  }

  // Starts an upload of `file` read slowly by the service, waits until its
  // session is in the state file, other than `not_this` one, and the
  // service holds `held` bytes of it, and kills it. Returns the address.
  std::string KillOnceKept(const fs::path& file, uint64_t held, const std::string& not_this = {}) {
    emulator_->SetFault("upload method=PUT read-kib-per-second=2048");
    ChildProcess child(REELPOST_CLI_PATH, Upload(file), EnvironmentWith(kPassword));
    std::string address;
    const bool kept = WaitUntil(
        [&] {
          address = KeptAddressFor(file);
          if (address.empty() || address == not_this) return false;
          for (const FlatJson& session : ServiceSessions()) {
            if (address.ends_with("/" + Text(session, "id")) &&
                Number(session, "held") >= static_cast<int64_t>(held)) {
              return true;
            }
          }
          return false;
        },
        60s);
    child.Signal(SIGKILL);
    const std::optional<ChildExit> exit = child.Wait(30s);
    EXPECT_TRUE(kept) << child.Stderr();
    EXPECT_TRUE(exit && !exit->exited && exit->signal == SIGKILL);
    emulator_->SetFault("upload off");
    return address;
  }

  // What the service holds of the session at `address`, once it has taken
  // in all that reached it.
  int64_t SettledHeld(const std::string& address) const {
    const auto held = [&] {
      for (const FlatJson& session : ServiceSessions()) {
        if (address.ends_with("/" + Text(session, "id"))) return Number(session, "held");
      }
      return int64_t{-1};
    };
    int64_t last = held();
    WaitUntil(
        [&] {
          std::this_thread::sleep_for(300ms);
          const int64_t now = held();
          return std::exchange(last, now) == now;
        },
        30s);
    return last;
  }
};

TEST_F(CliResumable, GetsPastEachLossByItselfAndStoresTheExactFile) {
  struct Case {
    const char* name;
    std::string fault;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"a reset mid-upload", "upload reset-after-kib=512", "connection lost at "},
      {"a 503 for the PUT", "upload status-after-kib=256 status=503",
       "the service cut the upload short at "},
      // A client that trusted its own count would store a file with a hole.
      {"the service keeps less than it was sent", "upload ack-short-kib=64",
       "the service cut the upload short at 100%: resuming from 98%"},
  };
  size_t size = 4 * 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = work_ / "clip.mp4";
    WriteSampleFile(source, ++size);
    emulator_->SetFault(c.fault);
    const Outcome run = Run(Upload(source, {"--json"}));
    ASSERT_EQ(run.exit.code, 0) << run.err;
    const std::optional<FlatJson> json = ParseFlatJson(run.out);
    ASSERT_TRUE(json.has_value()) << run.out;
    EXPECT_GE(Number(*json, "attempts"), 2);
    EXPECT_EQ(json->at("session_resumed"), JsonValue(false));
    EXPECT_LT(Number(*json, "bytes_resent"), static_cast<int64_t>(size));
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": resuming from "), std::string::npos) << run.err;
    ExpectStoredWhole(Text(*json, "video_id"), source);
    EXPECT_FALSE(fs::exists(SessionsFile())) << "a finished upload leaves its entry";
  }
}

TEST_F(CliResumable, KilledAndRunAgainItGoesOnWhereTheServiceStands) {
  const fs::path source = work_ / "long.mp4";
  const uint64_t size = 16 * 1024 * 1024;
  WriteSampleFile(source, size);
  const std::string address = KillOnceKept(source, 4 * 1024 * 1024);
  // The address lets anyone write to the upload: the user's alone.
  EXPECT_EQ(fs::status(SessionsFile()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(SessionsFile().parent_path()).permissions(), fs::perms::owner_all);
  const int64_t held = SettledHeld(address);
  ASSERT_GE(held, 4 * 1024 * 1024);

  const Outcome again = Run(Upload(source, {"--json", "--verbose"}));
  ASSERT_EQ(again.exit.code, 0) << again.err;
  const std::optional<FlatJson> json = ParseFlatJson(again.out);
  ASSERT_TRUE(json.has_value()) << again.out;
  EXPECT_EQ(json->at("session_resumed"), JsonValue(true));
  EXPECT_EQ(Number(*json, "bytes_resent"), 0);
  EXPECT_NE(again.err.find("Resuming an earlier upload of this file"), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("resuming the earlier upload from "), std::string::npos) << again.err;
  // Only what the service lacked went again (to the shown 0.1 MiB).
  const double sent = SentBytesOf(again.err);
  EXPECT_NEAR(sent, static_cast<double>(size - static_cast<uint64_t>(held)), 0.1 * 1024 * 1024)
      << again.err;
  EXPECT_LT(static_cast<double>(held) + sent, 1.5 * static_cast<double>(size));
  ExpectStoredWhole(Text(*json, "video_id"), source);
  EXPECT_EQ(ServiceSessions().size(), 1u) << "a new session instead of the stored one";
  EXPECT_FALSE(fs::exists(SessionsFile()));
}

TEST_F(CliResumable, ASessionTheServiceForgotIsReplacedAndTheStateFollows) {
  const fs::path source = work_ / "long.mp4";
  WriteSampleFile(source, 16 * 1024 * 1024);
  const std::string first = KillOnceKept(source, 1024 * 1024);
  ASSERT_EQ(emulator_->ExpireSessions(), 1u);

  // The library opens a new session for the expired one; killed again once
  // the state names it, the run after that continues the new one.
  const std::string second = KillOnceKept(source, 1024 * 1024, first);
  EXPECT_NE(second, first);
  EXPECT_EQ(KeptAddressFor(source), second);

  const Outcome last = Run(Upload(source, {"--json"}));
  ASSERT_EQ(last.exit.code, 0) << last.err;
  const std::optional<FlatJson> json = ParseFlatJson(last.out);
  ASSERT_TRUE(json.has_value()) << last.out;
  EXPECT_EQ(json->at("session_resumed"), JsonValue(true));
  ExpectStoredWhole(Text(*json, "video_id"), source);
  EXPECT_EQ(ServiceSessions().size(), 2u);
}

TEST_F(CliResumable, CtrlCKeepsTheSessionAndRestartStartsAnew) {
  const fs::path source = work_ / "long.mp4";
  WriteSampleFile(source, 16 * 1024 * 1024);
  emulator_->SetFault("upload method=PUT read-kib-per-second=2048");
  ChildProcess child(REELPOST_CLI_PATH, Upload(source), EnvironmentWith(kPassword));
  ASSERT_TRUE(WaitUntil([&] { return !KeptAddressFor(source).empty(); }, 60s)) << child.Stderr();
  ASSERT_TRUE(child.WaitForOutput("Sent ", 60s, Stream::kStderr)) << child.Stderr();
  child.Signal(SIGINT);
  const Outcome cancelled = Finish(child);
  emulator_->SetFault("upload off");
  EXPECT_EQ(cancelled.exit.code, 130) << cancelled.err;
  EXPECT_TRUE(cancelled.err.ends_with(
      "the upload can resume: run the same command again\nreelpost: upload cancelled\n"))
      << cancelled.err;
  const std::string kept = KeptAddressFor(source);
  EXPECT_FALSE(kept.empty());

  const Outcome restarted = Run(Upload(source, {"--restart", "--json"}));
  ASSERT_EQ(restarted.exit.code, 0) << restarted.err;
  const std::optional<FlatJson> json = ParseFlatJson(restarted.out);
  ASSERT_TRUE(json.has_value()) << restarted.out;
  EXPECT_EQ(json->at("session_resumed"), JsonValue(false));
  EXPECT_EQ(restarted.err.find("Resuming"), std::string::npos) << restarted.err;
  ExpectStoredWhole(Text(*json, "video_id"), source);
  // The cancelled session was left as it stood; a new one took the file.
  const std::vector<FlatJson> sessions = ServiceSessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const FlatJson& session : sessions) {
    const bool old = kept.ends_with("/" + Text(session, "id"));
    EXPECT_EQ(Text(session, "video").empty(), old);
  }
  EXPECT_FALSE(fs::exists(SessionsFile()));

  const Outcome both = Run(Upload(source, {"--restart", "--single-request"}));
  EXPECT_EQ(both.exit.code, 2) << both.err;
}

TEST_F(CliResumable, SingleRequestIsTheOneRequestAndKeepsNoState) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 1024 * 1024);
  const Outcome run = Run(Upload(source, {"--single-request", "--json"}));
  ASSERT_EQ(run.exit.code, 0) << run.err;
  const std::optional<FlatJson> json = ParseFlatJson(run.out);
  ASSERT_TRUE(json.has_value()) << run.out;
  for (const char* key : {"attempts", "bytes_resent", "session_resumed"}) {
    EXPECT_EQ(json->at(key), JsonValue(nullptr)) << key;
  }
  ExpectStoredWhole(Text(*json, "video_id"), source);
  EXPECT_TRUE(ServiceSessions().empty());
  EXPECT_FALSE(fs::exists(work_ / "state")) << "a single request touched the state";
}

// The library's waits cannot be shortened from outside: this run takes
// as long as its seven waits, up to about two minutes.
TEST_F(CliResumable, AHostThatStaysDownEndsWithTheNetworkStatusAfterItsAttempts) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::string uploads = environment_["REELPOST_UPLOAD_HOST"];
  ChildProcess child(REELPOST_CLI_PATH, Upload(source),
                     EnvironmentWith(kPassword, {{"REELPOST_CONNECT_TO",
                                                  RoutesWith(uploads + ":80", "127.0.0.1:1")}}));
  const std::optional<ChildExit> exit = child.Wait(280s);
  ASSERT_TRUE(exit.has_value()) << child.Stderr();
  const std::string err = child.Stderr();
  EXPECT_EQ(exit->code, 6) << err;
  EXPECT_NE(err.find("reelpost: upload failed: cannot connect to 127.0.0.1:1 for " + uploads + ":80"),
            std::string::npos)
      << err;
  // A line per wait, counting up to the last attempt. A wait drawn shorter
  // than the display's tick may pass unseen: the numbers only go up.
  const std::regex line("connection lost: resuming in [0-9]+ s, attempt ([0-9]+) of 8\n");
  std::vector<int> attempts;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    attempts.push_back(std::stoi((*it)[1]));
  }
  EXPECT_GE(attempts.size(), 2u) << err;
  EXPECT_TRUE(std::is_sorted(attempts.begin(), attempts.end()) &&
              std::adjacent_find(attempts.begin(), attempts.end()) == attempts.end())
      << err;
  EXPECT_TRUE(!attempts.empty() && attempts.front() >= 2 && attempts.back() <= 8) << err;
  // No session was ever opened, so there is nothing to resume.
  EXPECT_EQ(err.find("can resume"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(SessionsFile()));
}

}  // namespace
}  // namespace reelpost::testing
