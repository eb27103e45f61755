// reelpost as a user runs it: a child process signing in to the emulator,
// uploading through the library and reporting with its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "emulator/emulator.h"

namespace reelpost::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using emulator::Emulator;

constexpr char kEmail[] = "demo@reelpost.test";
constexpr char kPassword[] = "demo-password";

struct Outcome {
  ChildExit exit;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteSampleFile(const fs::path& path, size_t size) {
  std::mt19937 generator(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The id after "v=" on the "Watch page:" line, empty without one.
std::string VideoIdFrom(const std::string& out) {
  const size_t line = out.find("Watch page: ");
  if (line == std::string::npos) return {};
  const size_t id = out.find("v=", line);
  if (id == std::string::npos) return {};
  return out.substr(id + 2, out.find('\n', id) - id - 2);
}

class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "reelpost-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
    emulator_ = std::make_unique<Emulator>(Emulator::Options{.data_dir = work_ / "emulator"});
    emulator_->Start();
    for (const auto& [name, value] : emulator_->Environment()) environment_[name] = value;
  }

  void TearDown() override {
    emulator_->Stop();
    fs::remove_all(work_);
  }

  std::map<std::string, std::string> EnvironmentWithPassword(const std::string& password) const {
    auto environment = environment_;
    environment["REELPOST_PASSWORD"] = password;  // empty counts as unset
    return environment;
  }

  Outcome Run(const std::vector<std::string>& arguments, const std::string& password = kPassword,
              const std::map<std::string, std::string>& overrides = {}) {
    auto environment = EnvironmentWithPassword(password);
    for (const auto& [name, value] : overrides) environment[name] = value;
    ChildProcess child(REELPOST_CLI_PATH, arguments, environment);
    const auto exit = child.Wait(120s);
    if (!exit) ADD_FAILURE() << "reelpost did not end within the time limit";
    return {exit.value_or(ChildExit{}), child.Stdout(), child.Stderr()};
  }

  // Uploads the emulator accepted; one still arriving is in incoming/.
  size_t StoredVideoCount() const {
    const fs::path videos = work_ / "emulator" / "videos";
    if (!fs::exists(videos)) return 0;
    return static_cast<size_t>(std::count_if(
        fs::directory_iterator(videos), fs::directory_iterator(),
        [](const fs::directory_entry& entry) { return entry.path().extension() == ".bin"; }));
  }

  fs::path work_;
  std::unique_ptr<Emulator> emulator_;
  std::map<std::string, std::string> environment_;
};

TEST_F(CliEndToEnd, UploadStoresTheExactFileAndAddsItToThePlaylist) {
  const fs::path source = work_ / "holiday.mp4";
  WriteSampleFile(source, 3 * 1024 * 1024 + 17);

  const Outcome run =
      Run({"upload", "--email", kEmail, "--title", "Holiday & friends", "--keywords", "sea, sun",
           "--category", "Travel", "--playlist", "Summer", source.string()});

  ASSERT_TRUE(run.exit.exited && run.exit.code == 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Not a terminal: plain lines, ending with the complete count.
  EXPECT_NE(run.out.find("Uploading holiday.mp4 (3.0 MiB)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Sent 100% (3.0 MiB of 3.0 MiB"), std::string::npos) << run.out;
  // Sent within the library's first rate period: the end shows a measured
  // rate, not the library's starting estimate.
  EXPECT_EQ(run.out.find("3.0 MiB, 10.9 KiB/s)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  const std::string id = VideoIdFrom(run.out);
  ASSERT_FALSE(id.empty()) << run.out;
  EXPECT_NE(run.out.find("Added to playlist Summer ("), std::string::npos) << run.out;

  const fs::path stored = work_ / "emulator" / "videos" / (id + ".bin");
  ASSERT_TRUE(fs::exists(stored)) << stored;
  EXPECT_TRUE(ReadFile(stored) == ReadFile(source)) << "the stored bytes differ from the source";
  const std::string state = emulator_->StateJson();
  EXPECT_NE(state.find("\"Holiday & friends\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"Summer\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"" + id + "\""), std::string::npos) << state;
}

struct Failure {
  const char* name;
  std::vector<std::string> arguments;
  std::string password;
  int exit_code;
  std::string message;  // part of the one line on stderr
  std::map<std::string, std::string> environment = {};
  std::string fault = {};  // armed on the emulator for this case's upload
};

TEST_F(CliEndToEnd, FailuresEndWithTheirOwnStatusAndOneLineAndStoreNothing) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::string file = source.string();
  const std::string missing = (work_ / "missing.mp4").string();
  // Sent in paced chunks, so a refusal after 16 KiB comes long before its end.
  const fs::path longer = work_ / "longer.mp4";
  WriteSampleFile(longer, 1024 * 1024);
  // Port 1 is privileged; nothing listens there on a test machine.
  std::string upload_host_down = environment_["REELPOST_CONNECT_TO"];
  const std::string upload_route = "127.0.0.1:" + std::to_string(emulator_->upload_port());
  upload_host_down.replace(upload_host_down.find(upload_route), upload_route.size(), "127.0.0.1:1");
  const std::vector<Failure> cases = {
      {"wrong password",
       {"upload", "--email", kEmail, "--category", "Film", file},
       "wrong",
       3,
       "sign-in refused for demo@reelpost.test"},
      {"deprecated category",
       {"upload", "--email", kEmail, "--category", "Shortmov", file},
       kPassword,
       4,
       "unknown category \"Shortmov\"; valid terms: Animals, Autos, Comedy"},
      {"missing file",
       {"upload", "--email", kEmail, "--category", "Film", missing},
       kPassword,
       9,
       missing + " not found"},
      {"no password anywhere",
       {"upload", "--email", kEmail, "--category", "Film", file},
       "",
       2,
       "no password"},
      {"no email", {"upload", "--category", "Film", file}, kPassword, 2, "--email is required"},
      {"upload host down",
       {"upload", "--email", kEmail, "--category", "Film", file},
       kPassword,
       6,
       "upload failed: 0x80072EFD (cannot connect)",
       {{"REELPOST_CONNECT_TO", upload_host_down}}},
      {"refused before the body was done",
       {"upload", "--email", kEmail, "--category", "Film", longer.string()},
       kPassword,
       6,
       "; the service answered 503",
       {},
       "upload status-after-kib=16 status=503"},
  };
  for (const Failure& failure : cases) {
    SCOPED_TRACE(failure.name);
    if (!failure.fault.empty()) emulator_->SetFault(failure.fault);
    const Outcome run = Run(failure.arguments, failure.password, failure.environment);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, failure.exit_code) << run.err;
    EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(StoredVideoCount(), 0u);
}

TEST_F(CliEndToEnd, InterruptCancelsAThrottledUploadWithStatus130) {
  // Far more than the loopback socket buffers hold, read slowly, so the
  // upload is still streaming when the interrupt arrives.
  const fs::path source = work_ / "long.mp4";
  WriteSampleFile(source, 48 * 1024 * 1024);
  emulator_->SetFault("upload read-kib-per-second=1024");

  ChildProcess child(REELPOST_CLI_PATH,
                     {"upload", "--email", kEmail, "--category", "Film", source.string()},
                     EnvironmentWithPassword(kPassword));
  ASSERT_TRUE(child.WaitForOutput("Uploading long.mp4", 60s)) << child.Stdout() << child.Stderr();
  std::this_thread::sleep_for(1500ms);
  child.Signal(SIGINT);
  const auto exit = child.Wait(90s);

  ASSERT_TRUE(exit.has_value()) << "the interrupt did not end the upload";
  EXPECT_TRUE(exit->exited) << "killed by signal " << exit->signal;
  EXPECT_EQ(exit->code, 130) << child.Stdout() << child.Stderr();
  EXPECT_EQ(child.Stderr(), "reelpost: upload cancelled\n");
  EXPECT_EQ(child.Stdout().find("Watch page:"), std::string::npos);
  EXPECT_EQ(StoredVideoCount(), 0u);
}

TEST_F(CliEndToEnd, CategoriesListsAssignableTermsWithLabelsAndCheckTellsReachability) {
  const Outcome categories = Run({"categories"});
  ASSERT_TRUE(categories.exit.exited && categories.exit.code == 0) << categories.err;
  EXPECT_NE(categories.out.find("Film\tFilm & Animation\n"), std::string::npos) << categories.out;
  EXPECT_EQ(categories.out.find("Shortmov"), std::string::npos) << categories.out;

  const fs::path language = work_ / "de.xml";
  std::ofstream(language) << "<Language><CATEGORY><L from='Film &amp; Animation' to='Filme'/>"
                             "</CATEGORY></Language>";
  const Outcome translated = Run({"categories", "--language", language.string()});
  EXPECT_EQ(translated.exit.code, 0) << translated.err;
  EXPECT_NE(translated.out.find("Film\tFilme\n"), std::string::npos) << translated.out;
  EXPECT_NE(translated.out.find("Music\tMusic\n"), std::string::npos) << translated.out;
  EXPECT_EQ(Run({"categories", "--language", (work_ / "none.xml").string()}).exit.code, 9);

  const std::string api = "http://127.0.0.1:" + std::to_string(emulator_->api_port()) + "/";
  const Outcome reachable = Run({"check", api});
  EXPECT_EQ(reachable.exit.code, 0) << reachable.err;
  EXPECT_EQ(reachable.out, api + " is reachable\n");

  const Outcome unreachable = Run({"check", "http://127.0.0.1:1/"});
  EXPECT_EQ(unreachable.exit.code, 5);
  EXPECT_EQ(unreachable.err, "reelpost: http://127.0.0.1:1/ is not reachable\n");
}

}  // namespace
}  // namespace reelpost::testing
