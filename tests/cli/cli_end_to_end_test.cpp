// reelpost against the emulator through pipes: what reaches the service,
// and what stdout (results only), stderr and the exit status tell a script.
#include <signal.h>

#include <thread>

#include "cli_fixture.h"
#include "flat_json.h"
#include "support/loopback_server.h"
#include "tls/certificate_authority.h"

namespace reelpost::testing {
namespace {

std::ptrdiff_t CountOf(const std::string& text, const std::string& part) {
  std::ptrdiff_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines of `text` that reelpost's error report starts.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  // The position moves past one newline per turn, so an empty line is read and dropped and a text
  // that ends in a newline ends the loop.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    // Without a closing newline, end is npos and the length is huge; substr cuts it at the end of
    // the text, so a last line that was broken off still counts. The break below then stops before
    // npos + 1 wraps to 0 and starts the scan again.
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("reelpost: ")) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// One upload is followed from the command line to the emulator's disk: the id printed on stdout
// names the stored file and must also appear in the emulator's state, so the output is tied to
// what really arrived.
TEST_F(CliEndToEnd, UploadStoresTheExactFileAndAddsItToThePlaylist) {
  const fs::path source = work_ / "holiday.mp4";
  // The 17 bytes beyond 3 MiB keep the size off any round block boundary, so a lost or padded last
  // piece shows in the byte comparison. They are too few to change the 3.0 MiB in the progress
  // text.
  WriteSampleFile(source, 3 * 1024 * 1024 + 17);

  const Outcome run =
      Run({"upload", "--email", kEmail, "--title", "Holiday & friends", "--keywords", "sea, sun",
           "--category", "Travel", "--playlist", "Summer", source.string()});

  // These are assertions, not expectations, because everything below needs an id from a run that
  // succeeded.
  ASSERT_TRUE(run.exit.exited && run.exit.code == 0) << run.out << run.err;
  // stdout: the results and nothing else; progress went to stderr, in plain
  // lines since it is no terminal, ending with the complete count.
  const std::string id = VideoIdFrom(run.out);
  ASSERT_FALSE(id.empty()) << run.out;
  const size_t playlist_line = run.out.find("\nAdded to playlist Summer (");
  // The search finds the newline that ends the first line, and the + 1 keeps that newline in the
  // compared text. If the playlist line is absent, npos + 1 wraps to 0, the substring is empty and
  // the comparison fails, as it should.
  EXPECT_EQ(run.out.substr(0, playlist_line + 1),
            "Watch page: http://" + environment_["REELPOST_WATCH_HOST"] + "/watch?v=" + id + "\n");
  EXPECT_TRUE(run.out.ends_with(")\n")) << run.out;
  EXPECT_NE(run.err.find("Uploading holiday.mp4 (3.0 MiB)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Sent 100% (3.0 MiB of 3.0 MiB"), std::string::npos) << run.err;
  // Sent within the library's first rate period: the end shows a measured
  // rate, not the library's starting estimate.
  EXPECT_EQ(run.err.find("3.0 MiB, 10.9 KiB/s)"), std::string::npos) << run.err;
  // A carriage return would mean that a bar was being redrawn in place, which makes no sense in a
  // pipe or a log file.
  EXPECT_EQ(run.err.find('\r'), std::string::npos);
  EXPECT_TRUE(ErrorLines(run.err).empty()) << run.err;

  const fs::path stored = work_ / "emulator" / "videos" / (id + ".bin");
  // ReadFile gives an empty string for a file it cannot open, so existence is settled before the
  // contents are compared.
  ASSERT_TRUE(fs::exists(stored)) << stored;
  // EXPECT_TRUE on the comparison, since EXPECT_EQ would print megabytes of random bytes when it
  // fails.
  EXPECT_TRUE(ReadFile(stored) == ReadFile(source)) << "the stored bytes differ from the source";
  const std::string state = emulator_->StateJson();
  EXPECT_NE(state.find("\"Holiday & friends\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"Summer\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"" + id + "\""), std::string::npos) << state;
}

TEST_F(CliEndToEnd, MetadataOptionsReachTheService) {
  const fs::path source = work_ / "Cut 3.final.mp4";
  WriteSampleFile(source, 64 * 1024);
  const fs::path description = work_ / "description.txt";
  std::ofstream(description) << "From a file\n";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;     // stdin
    std::string expected;  // fragment of the video's entry in the emulator's state
  };
  const std::vector<Case> cases = {
      {"the title defaults to the name without its extension",
       {},
       "",
       "\"title\": \"Cut 3.final\""},
      {"--privacy private", {"--privacy", "private"}, "", "\"private\": true"},
      {"--private means the same", {"--private"}, "", "\"private\": true"},
      {"public by default", {}, "", "\"private\": false"},
      {"--tags is --keywords", {"--tags", "sea, sun"}, "", "\"keywords\": \"sea, sun\""},
      {"the description from stdin",
       {"--description-file", "-"},
       "Line one\nLine two\n",
       "\"description\": \"Line one\\nLine two\""},
      {"the description from a file",
       {"--description-file", description.string()},
       "",
       "\"description\": \"From a file\""},
      {"tabs and line ends are text like any other",
       {"--description-file", "-", "--title", "Tab\tstop"},
       "Line\tone\r\nLine two\n",
       "\"description\": \"Line\\tone\\nLine two\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"upload", "--email", kEmail, "--category", "Film"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(source.string());
    const Outcome run = Run(arguments, kPassword, {}, ChildSetup{.input = c.input});
    ASSERT_EQ(run.exit.code, 0) << run.err;
    const std::string id = VideoIdFrom(run.out);
    const std::string state = emulator_->StateJson();
    const size_t entry = state.find("\"id\": \"" + id + "\"");
    ASSERT_NE(entry, std::string::npos) << state;
    const std::string video = state.substr(entry, state.find('}', entry) - entry);
    EXPECT_NE(video.find(c.expected), std::string::npos) << video;
  }
}

struct Failure {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
  std::string message;  // part of the error line on stderr
  std::string password = kPassword;
  std::map<std::string, std::string> environment = {};
  std::string fault = {};  // armed on the emulator for this case's upload
  bool interrupt = false;  // Ctrl-C once the upload is under way
  bool publishes = false;  // the video is stored before the failure
};

TEST_F(CliEndToEnd, CategoryMatchesATermRegardlessOfCaseAndSaysSo) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 16 * 1024);
  const struct {
    const char* given;
    std::string note;  // empty: none
  } cases[] = {{"Film", ""}, {"film", "category \"film\" is taken as the term Film\n"},
               {"fILM", "category \"fILM\" is taken as the term Film\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const Outcome run =
        Run({"upload", "--email", kEmail, "--category", c.given, "--quiet", source.string()});
    ASSERT_EQ(run.exit.code, 0) << run.err;
    const std::string id = VideoIdFrom(run.out);
    const std::string state = emulator_->StateJson();
    const size_t entry = state.find("\"id\": \"" + id + "\"");
    ASSERT_NE(entry, std::string::npos) << state;
    const std::string video = state.substr(entry, state.find('}', entry) - entry);
    EXPECT_NE(video.find("\"category\": \"Film\""), std::string::npos) << video;
    // The note comes first, before the progress; --quiet drops it.
    const Outcome plain =
        Run({"upload", "--email", kEmail, "--category", c.given, source.string()});
    ASSERT_EQ(plain.exit.code, 0) << plain.err;
    if (c.note.empty()) {
      EXPECT_EQ(plain.err.find("is taken as the term"), std::string::npos) << plain.err;
    } else {
      EXPECT_TRUE(plain.err.starts_with(c.note)) << plain.err;
    }
  }
}

// The emulator serves watch pages on its API listener: with that as the
// watch host, the address printed opens in a browser on this machine.
TEST_F(CliEndToEnd, WatchHostMayCarryAPort) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 16 * 1024);
  const std::string watch_host = "127.0.0.1:" + std::to_string(emulator_->api_port());
  const Outcome run =
      Run({"upload", "--email", kEmail, "--category", "Film", "--quiet", source.string()},
          kPassword, {{"REELPOST_WATCH_HOST", watch_host}});
  ASSERT_EQ(run.exit.code, 0) << run.err;
  const std::string id = VideoIdFrom(run.out);
  ASSERT_FALSE(id.empty()) << run.out;
  EXPECT_EQ(run.out, emulator_->WatchPageAddress() + id + "\n");
  EXPECT_EQ(run.out, "http://" + watch_host + "/watch?v=" + id + "\n");
}

TEST_F(CliEndToEnd, EachFailureEndsWithItsStatusAndOneErrorLineAndStdoutStaysEmpty) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::string file = source.string();
  const std::string missing = (work_ / "missing.mp4").string();
  const fs::path empty = work_ / "empty.mp4";
  std::ofstream(empty).close();
  // Sent in paced chunks, so a refusal after 16 KiB comes long before its end.
  const fs::path longer = work_ / "longer.mp4";
  WriteSampleFile(longer, 1024 * 1024);
  // Far more than the loopback socket buffers hold, read slowly, so the
  // upload is still streaming when the interrupt arrives.
  const fs::path throttled = work_ / "long.mp4";
  WriteSampleFile(throttled, 48 * 1024 * 1024);
  const fs::path control_name = work_ /
                                "take\x1F"
                                "2.mp4";
  WriteSampleFile(control_name, 1024);
  const fs::path control_description = work_ / "escape.txt";
  std::ofstream(control_description) << "Clears the screen: \x1B[2J\n";
  const fs::path other_ca = work_ / "other-ca.pem";
  std::ofstream(other_ca) << tls::MakeServerCredentials({"elsewhere.test"}).ca_certificate_pem;
  const auto upload = [&](const std::string& email, const std::string& video) {
    return std::vector<std::string>{"upload", "--email", email, "--category", "Film", video};
  };
  // A resumable upload, the default, gets past a reset or a 503 by itself
  // and tries a host that is down for minutes (cli_resumable_test.cpp).
  const auto single_request = [&](const std::string& email, const std::string& video) {
    return std::vector<std::string>{
        "upload", "--single-request", "--email", email, "--category", "Film", video};
  };
  const std::string login = environment_["REELPOST_LOGIN_HOST"];
  const std::string uploads = environment_["REELPOST_UPLOAD_HOST"];
  // Port 1 is privileged; nothing listens there on a test machine.
  const std::string login_down = RoutesWith(login + ":443", "127.0.0.1:1");
  const std::string upload_down = RoutesWith(uploads + ":80", "127.0.0.1:1");
  const std::string api = environment_["REELPOST_API_HOST"];
  const std::string api_down = RoutesWith(api + ":80", "127.0.0.1:1");

  const std::vector<Failure> cases = {
      {"wrong password", upload(kEmail, file), 3,
       "sign-in refused for demo@reelpost.test: wrong e-mail address or password", "wrong"},
      {"address not verified", upload(kNotVerifiedEmail, file), 3,
       "the account's e-mail address is not verified", kOtherPassword},
      {"account disabled", upload(kDisabledEmail, file), 3, "the account is disabled",
       kOtherPassword},
      // A reply that is no HTTP: nothing wrong with what was sent.
      {"sign-in reply without a status line",
       upload(kEmail, file),
       3,
       "the sign-in reply was not understood",
       kPassword,
       {},
       "login reply-garbage-status"},
      // The service answered, but cannot serve now: the status to retry on.
      {"sign-in answered with a 503",
       upload(kEmail, file),
       5,
       "sign-in failed: the service is unavailable (HTTP 503); try again later",
       kPassword,
       {},
       "login status-after-kib=0 status=503"},
      {"catalogue answered with a 503",
       {"categories"},
       5,
       "could not download the category catalogue: the service is unavailable (HTTP 503); try "
       "again later",
       kPassword,
       {},
       "api status-after-kib=0 status=503"},
      {"catalogue host refuses the connection",
       {"categories"},
       5,
       "could not download the category catalogue: cannot connect to 127.0.0.1:1 for " + api +
           ":80",
       kPassword,
       {{"REELPOST_CONNECT_TO", api_down}}},
      {"catalogue refused",
       upload(kEmail, file),
       10,
       "could not download the category catalogue: " + api + " refused it (HTTP 403)",
       kPassword,
       {},
       "api status-after-kib=0 status=403"},
      {"catalogue reply not understood",
       {"categories"},
       10,
       "could not download the category catalogue: the reply was not understood (HTTP 200)",
       kPassword,
       {},
       "api reply-malformed"},
      // The video is out by then: running again would publish it twice.
      {"playlist answered with a 503",
       {"upload", "--email", kEmail, "--category", "Film", "--playlist", "Trips", file},
       8,
       "could not create or find playlist Trips: the service is unavailable (HTTP 503)",
       kPassword,
       {},
       "api method=POST status-after-kib=0 status=503",
       false,
       true},
      {"login host refuses the connection",
       upload(kEmail, file),
       5,
       "sign-in failed: cannot connect to 127.0.0.1:1 for " + login +
           ":443 (connection refused or host unreachable) (0x80072EFD): is the service or the "
           "emulator running?",
       kPassword,
       {{"REELPOST_CONNECT_TO", login_down}}},
      {"login certificate from another authority",
       upload(kEmail, file),
       5,
       "sign-in failed: " + login + ": certificate not trusted",
       kPassword,
       {{"REELPOST_CA_FILE", other_ca.string()}}},
      {"login certificate checked against the system's store",
       upload(kEmail, file),
       5,
       login + ": certificate not trusted",
       kPassword,
       {{"REELPOST_CA_FILE", ""}}},
      // A CA file that cannot be used is the setting's fault, not a TLS one.
      {"missing CA file",
       upload(kEmail, file),
       2,
       "REELPOST_CA_FILE holds a value that cannot be used: '" + missing +
           "' does not exist; give a PEM file of certificates",
       kPassword,
       {{"REELPOST_CA_FILE", missing}}},
      {"malformed REELPOST_CONNECT_TO",
       upload(kEmail, file),
       2,
       "REELPOST_CONNECT_TO holds a value that cannot be used: entry 'not a route' has 1 of 4 "
       "parts; give HOST:PORT:CONNECT_HOST:CONNECT_PORT entries separated by ','",
       kPassword,
       {{"REELPOST_CONNECT_TO", "not a route"}}},
      {"unusable API host for the catalogue",
       {"categories"},
       2,
       "REELPOST_API_HOST holds a value that cannot be used: 'api host/with a path' holds a "
       "space; give a host name, and use REELPOST_CONNECT_TO for a port",
       kPassword,
       {{"REELPOST_API_HOST", "api host/with a path"}}},
      {"unusable setting for a check",
       {"check", "http://127.0.0.1:1/"},
       2,
       "REELPOST_CONNECT_TO holds a value that cannot be used",
       kPassword,
       {{"REELPOST_CONNECT_TO", "x"}}},
      {"deprecated category",
       {"upload", "--email", kEmail, "--category", "Shortmov", file},
       4,
       "unknown category \"Shortmov\"; valid terms: Animals, Autos, Comedy"},
      {"upload host down for a single request",
       single_request(kEmail, file),
       6,
       "upload failed: cannot connect to 127.0.0.1:1 for " + uploads + ":80",
       kPassword,
       {{"REELPOST_CONNECT_TO", upload_down}}},
      {"connection reset during a single request",
       single_request(kEmail, longer.string()),
       6,
       "upload failed: " + uploads + ":80: connection reset (0x80072EFF)",
       kPassword,
       {},
       "upload reset-after-kib=64"},
      {"403 before the body was done",
       upload(kEmail, longer.string()),
       7,
       "the service refused the upload (HTTP 403)",
       kPassword,
       {},
       "upload status-after-kib=16 status=403"},
      {"503 before a single request's body was done",
       single_request(kEmail, longer.string()),
       7,
       "the service refused the upload (HTTP 503)",
       kPassword,
       {},
       "upload status-after-kib=16 status=503"},
      {"empty file", upload(kEmail, empty.string()), 9, "is empty and cannot be a video"},
      {"missing file", upload(kEmail, missing), 9, missing + " not found"},
      {"missing description file",
       {"upload", "--email", kEmail, "--category", "Film", "--description-file", missing, file},
       9,
       "description file " + missing + " not found"},
      {"missing language file",
       {"categories", "--language", missing},
       9,
       "language file " + missing + " not found"},
      // The wrong password shows that they fail before the sign-in.
      {"control character in --title",
       {"upload", "--email", kEmail, "--category", "Film", "--title", "Cut\a", file},
       2,
       "--title holds the control character U+0007, which cannot be sent",
       "wrong"},
      {"control character in the file name, the default title",
       upload(kEmail, control_name.string()), 2,
       "the title taken from the file name holds the control character U+001F", "wrong"},
      {"control character in the description file",
       {"upload", "--email", kEmail, "--category", "Film", "--description-file",
        control_description.string(), file},
       2,
       "the description file holds the control character U+001B",
       "wrong"},
      {"control character in --keywords",
       {"upload", "--email", kEmail, "--category", "Film", "--keywords", "a,\vb", file},
       2,
       "--keywords holds the control character U+000B",
       "wrong"},
      {"control character in --playlist",
       {"upload", "--email", kEmail, "--category", "Film", "--playlist", "\x01Trips", file},
       2,
       "--playlist holds the control character U+0001",
       "wrong"},
      {"empty --title",
       {"upload", "--email", kEmail, "--category", "Film", "--title", "", file},
       2,
       "--title is empty",
       "wrong"},
      {"empty --playlist",
       {"upload", "--email", kEmail, "--category", "Film", "--playlist", "", file},
       2,
       "--playlist is empty",
       "wrong"},
      {"blank --playlist",
       {"upload", "--email", kEmail, "--category", "Film", "--playlist", " \t", file},
       2,
       "--playlist is empty",
       "wrong"},
      {"no --category", {"upload", "--email", kEmail, file}, 2, "--category is required", "wrong"},
      {"empty --category",
       {"upload", "--email", kEmail, "--category", "", file},
       2,
       "--category is empty",
       "wrong"},
      {"check of no URL", {"check", "notaurl"}, 2, "notaurl is not an http:// or https:// URL"},
      {"no password anywhere", upload(kEmail, file), 2, "no password", ""},
      {"no email", {"upload", "--category", "Film", file}, 2, "--email is required"},
      {"unknown privacy",
       {"upload", "--email", kEmail, "--category", "Film", "--privacy", "secret", file},
       2,
       "--privacy"},
      {"unreachable URL",
       {"check", "http://127.0.0.1:1/"},
       5,
       "http://127.0.0.1:1/ is not reachable: cannot connect to 127.0.0.1:1"},
      {"Ctrl-C during the upload",
       upload(kEmail, throttled.string()),
       130,
       "upload cancelled",
       kPassword,
       {},
       // The PUT of the bytes, not the short POST that opens the session.
       "upload method=PUT read-kib-per-second=1024",
       true},
  };
  for (const Failure& failure : cases) {
    SCOPED_TRACE(failure.name);
    if (!failure.fault.empty()) emulator_->SetFault(failure.fault);
    ChildProcess child(REELPOST_CLI_PATH, failure.arguments,
                       EnvironmentWith(failure.password, failure.environment));
    if (failure.interrupt) {
      ASSERT_TRUE(child.WaitForOutput("Uploading long.mp4", 60s, Stream::kStderr))
          << child.Stderr();
      std::this_thread::sleep_for(1500ms);
      child.Signal(SIGINT);
    }
    const Outcome run = Finish(child);
    EXPECT_TRUE(run.exit.exited) << "killed by signal " << run.exit.signal;
    EXPECT_EQ(run.exit.code, failure.exit_code) << run.err;
    if (failure.publishes) {
      EXPECT_TRUE(run.out.starts_with("Watch page: ")) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    const std::vector<std::string> errors = ErrorLines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_NE(errors[0].find(failure.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with(errors[0] + "\n")) << "the error line is not the last";
  }
  emulator_->SetFault("off");
  EXPECT_EQ(StoredVideoCount(), static_cast<size_t>(std::count_if(
                                    cases.begin(), cases.end(),
                                    [](const Failure& failure) { return failure.publishes; })));
}

// The common mistakes in our words: the argument at fault named alone, and
// a password given as an option never repeated.
TEST_F(CliEndToEnd, ArgumentMistakesAreToldInOurWordsAlone) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 1024);
  const std::string file = source.string();
  const std::vector<std::string> upload = {"upload", "--email", kEmail, "--category", "Film"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = upload;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  constexpr char kPasswordWords[] =
      "reelpost: --password is not an option: the password is never taken as an argument; use "
      "REELPOST_PASSWORD or --password-file\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;  // the whole of stderr
  } cases[] = {
      {"an extra argument after the file", with({file, "extra"}),
       "reelpost: unexpected argument extra (see reelpost upload --help)\n"},
      {"--password with a value", with({"--password", "s3cret", file}), kPasswordWords},
      {"--password=value", with({"--password=s3cret", file}), kPasswordWords},
      // Its value was taken for FILE, which pushed the file among the extras.
      {"an unknown option with a value", with({"--colour", "red", file}),
       "reelpost: unknown option --colour (see reelpost upload --help)\n"},
      {"an unknown option of categories",
       {"categories", "--colour=red"},
       "reelpost: unknown option --colour (see reelpost categories --help)\n"},
      {"an unknown command",
       {"publish", file},
       "reelpost: unknown command publish (upload, categories or check)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.arguments);
    EXPECT_EQ(run.exit.code, 2);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
}

// An upload host that refuses in plain text: its first line, made safe for
// the terminal, follows the status on the error line, in both modes.
TEST_F(CliEndToEnd, ARefusalInPlainTextIsQuotedAfterItsStatus) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 16 * 1024);
  testing::LoopbackServer refusing;
  refusing.SetReply({.status = 400,
                     .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                     .body = "media:title is empty\x1b]0;owned\x07\nmore\n"});
  const std::string uploads = environment_["REELPOST_UPLOAD_HOST"];
  const std::map<std::string, std::string> to_it = {
      {"REELPOST_CONNECT_TO",
       RoutesWith(uploads + ":80", "127.0.0.1:" + std::to_string(refusing.port()))}};
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single request" : "resumable");
    std::vector<std::string> arguments = {"upload", "--email", kEmail, "--category", "Film"};
    if (single) arguments.push_back("--single-request");
    arguments.push_back(source.string());
    const Outcome run = Run(arguments, kPassword, to_it);
    EXPECT_EQ(run.exit.code, 7) << run.err;
    EXPECT_NE(run.err.find("reelpost: the service refused the upload (HTTP 400): media:title is "
                           "empty?]0;owned?\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
  }
}

// A stalled exchange of the account (sign-in, catalogue, playlist, check):
// the first Ctrl-C says at once what it stops, even under --quiet, and the
// exchange ends long before its own time limits would.
TEST_F(CliEndToEnd, CtrlCStopsAStalledAccountExchangeAtOnce) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 1024);
  const std::string api = "http://127.0.0.1:" + std::to_string(emulator_->api_port()) + "/";
  const std::vector<std::string> upload = {"upload", "--email",    kEmail,  "--category",
                                           "Film",   "--playlist", "Summer"};
  const auto with = [](std::vector<std::string> arguments, std::vector<std::string> more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  struct Case {
    const char* fault;
    std::vector<std::string> arguments;
    const char* announced;
    std::string ready = {};       // on stdout before the stalled exchange; empty: none
    std::string out_prefix = {};  // stdout's start; empty: stdout stays empty
  };
  const Case cases[] = {
      {"login reply-stall-seconds=100",
       {"upload", "--email", kEmail, "--category", "Film", source.string()},
       "stopping the sign-in..."},
      {"api reply-stall-seconds=100", {"categories"}, "stopping the catalogue download..."},
      {"api method=POST path=/feeds/api/users/ reply-stall-seconds=100",
       with(upload, {source.string()}), "stopping the playlist...", "Watch page: ", "Watch page: "},
      {"api method=POST path=/feeds/api/playlists/ reply-stall-seconds=100",
       with(upload, {"--quiet", source.string()}), "stopping the playlist entry...",
       "/watch?v=", "http://"},
      {"api reply-stall-seconds=100",
       {"check", "--quiet", api},
       "stopping the connection check..."},
  };
  for (const Case& stalled : cases) {
    SCOPED_TRACE(stalled.announced);
    emulator_->SetFault(stalled.fault);
    ChildProcess child(REELPOST_CLI_PATH, stalled.arguments, EnvironmentWith(kPassword));
    if (!stalled.ready.empty()) {
      ASSERT_TRUE(child.WaitForOutput(stalled.ready, 60s)) << child.Stderr();
    }
    // Well into the exchange, which no answer ends for 100 s.
    std::this_thread::sleep_for(1500ms);
    child.Signal(SIGINT);
    EXPECT_TRUE(child.WaitForOutput(stalled.announced, 10s, Stream::kStderr)) << child.Stderr();
    const std::optional<ChildExit> exit = child.Wait(15s);
    ASSERT_TRUE(exit.has_value()) << "still running long after the Ctrl-C";
    EXPECT_TRUE(exit->exited) << "killed by signal " << exit->signal;
    EXPECT_EQ(exit->code, 130) << child.Stderr();
    EXPECT_NE(child.Stderr().find("reelpost: cancelled"), std::string::npos) << child.Stderr();
    if (stalled.out_prefix.empty()) {
      EXPECT_EQ(child.Stdout(), "");
    } else {
      EXPECT_TRUE(child.Stdout().starts_with(stalled.out_prefix)) << child.Stdout();
      EXPECT_EQ(child.Stdout().find("playlist"), std::string::npos) << child.Stdout();
    }
    emulator_->SetFault("off");
  }
}

// Three runs act out what a script would do: get the challenge, answer it wrongly, then answer the
// challenge from the second reply. Each run is a new process, so the token and the answer travel
// through its options alone.
TEST_F(CliEndToEnd, CaptchaAnswerGivenAsOptionsSignsIn) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::vector<std::string> upload = {"upload", "--email", kCaptchaEmail,  "--category",
                                           "Film",   "--json",  source.string()};
  // Collects the challenge from the JSON on stdout. Keys whose value is null are left out of the
  // map; a key that is absent altogether makes at() throw, which fails the test.
  const auto challenge = [&](const Outcome& run) {
    const auto json = ParseFlatJson(run.out);
    EXPECT_TRUE(json.has_value()) << run.out;
    std::map<std::string, std::string> texts;
    for (const char* key : {"captcha_token", "captcha_url", "service_error"}) {
      if (json && std::holds_alternative<std::string>(json->at(key))) {
        texts[key] = std::get<std::string>(json->at(key));
      }
    }
    return texts;
  };

  const Outcome asked = Run(upload, kOtherPassword);
  EXPECT_EQ(asked.exit.code, 3) << asked.err;
  // Not const, because the map's operator[] below inserts an empty string for a missing key; the
  // comparison then fails with a readable message instead of an exception.
  auto first = challenge(asked);
  EXPECT_EQ(first["service_error"], "CaptchaRequired");
  // The reply's CaptchaUrl is relative to its Url, which names the login host.
  EXPECT_TRUE(first["captcha_url"].starts_with("https://" + environment_["REELPOST_LOGIN_HOST"] +
                                               "/accounts/Captcha?ctoken="))
      << first["captcha_url"];
  // The hint on stderr must carry the same token as the JSON, so that a user can paste the options
  // into the next command.
  EXPECT_NE(asked.err.find("--captcha-token " + first["captcha_token"] + " --captcha-answer"),
            std::string::npos)
      << asked.err;

  std::vector<std::string> wrong = upload;
  // Inserted right after the subcommand, which leaves the video path as the last argument.
  wrong.insert(wrong.begin() + 1, {"--captcha-token", first["captcha_token"], "--captcha-answer",
                                   "not what it shows"});
  const Outcome mismatched = Run(wrong, kOtherPassword);
  EXPECT_EQ(mismatched.exit.code, 3);
  EXPECT_NE(mismatched.err.find("did not match the CAPTCHA picture"), std::string::npos)
      << mismatched.err;
  // The refusal of a wrong answer brings a challenge of its own, and the last run goes on from
  // that one and not from the first token.
  const auto second = challenge(mismatched);

  // The emulator is asked directly for the text in the picture, since the test cannot read an
  // image.
  const std::optional<std::string> answer = emulator_->CaptchaAnswer(second.at("captcha_token"));
  ASSERT_TRUE(answer.has_value());
  std::vector<std::string> answered = upload;
  answered.insert(answered.begin() + 1,
                  {"--captcha-token", second.at("captcha_token"), "--captcha-answer", *answer});
  const Outcome signed_in = Run(answered, kOtherPassword);
  EXPECT_EQ(signed_in.exit.code, 0) << signed_in.err;
  // Exactly one video after three runs: neither of the refused ones stored anything.
  EXPECT_EQ(StoredVideoCount(), 1u);
}

TEST_F(CliEndToEnd, JsonReportsEveryKeyForSuccessAndFailure) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::string login = environment_["REELPOST_LOGIN_HOST"];
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string password;
    std::map<std::string, std::string> environment;
    FlatJson expected;  // besides: every key present
  };
  const std::vector<Case> cases = {
      {"success",
       {"--playlist", "Summer \"24\""},
       kPassword,
       {},
       {{"exit_status", int64_t{0}},
        {"playlist_title", std::string("Summer \"24\"")},
        {"http_status", int64_t{201}},
        {"result", std::string("0x00000000")},
        {"result_name", std::string("ok")},
        {"failure_kind", std::string("none")},
        {"service_error", nullptr},
        {"detail", nullptr},
        {"message", nullptr},
        {"attempts", int64_t{1}},
        {"bytes_resent", int64_t{0}},
        {"session_resumed", false}}},
      {"refused sign-in",
       {},
       "wrong",
       {},
       {{"exit_status", int64_t{3}},
        {"video_id", nullptr},
        {"watch_url", nullptr},
        {"http_status", int64_t{403}},
        {"failure_kind", std::string("service_refused")},
        {"service_error", std::string("BadAuthentication")},
        {"attempts", nullptr},
        {"bytes_resent", nullptr},
        {"session_resumed", nullptr}}},
      {"login host down",
       {},
       kPassword,
       {{"REELPOST_CONNECT_TO", RoutesWith(login + ":443", "127.0.0.1:1")}},
       {{"exit_status", int64_t{5}},
        {"http_status", nullptr},
        {"result", std::string("0x80072EFD")},
        {"result_name", std::string("cannot connect")},
        {"failure_kind", std::string("network")},
        {"detail", std::string("127.0.0.1:1")}}},
      // A bad setting has the library's result for it, not 0, and says why.
      {"bad setting",
       {},
       kPassword,
       {{"REELPOST_USE_HTTPS", "yes"}},
       {{"exit_status", int64_t{2}},
        {"result", std::string("0x8007064A")},
        {"result_name", std::string("a REELPOST_* setting holds a value that cannot be used")},
        {"failure_kind", std::string("bad_setting")},
        {"detail",
         std::string("'yes' is neither 0 nor 1; give 1 for HTTPS or 0 for plain HTTP")}}},
      {"bad arguments",
       {"--privacy", "secret"},
       kPassword,
       {},
       {{"exit_status", int64_t{2}}, {"failure_kind", std::string("bad_argument")}}},
  };
  const char* keys[] = {"exit_status",    "video_id",      "watch_url",    "playlist_id",
                        "playlist_title", "http_status",   "result",       "result_name",
                        "failure_kind",   "service_error", "captcha_url",  "captcha_token",
                        "detail",         "message",       "attempts",     "bytes_resent",
                        "session_resumed"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"upload", "--json",     "--email",
                                          kEmail,   "--category", "Film"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    arguments.push_back(source.string());
    const Outcome run = Run(arguments, c.password, c.environment);
    ASSERT_TRUE(run.out.ends_with("}\n") && run.out.find('\n') == run.out.size() - 1) << run.out;
    const std::optional<FlatJson> json = ParseFlatJson(run.out);
    ASSERT_TRUE(json.has_value()) << run.out;
    EXPECT_EQ(json->size(), std::size(keys));
    for (const char* key : keys) EXPECT_EQ(json->count(key), 1u) << key;
    for (const auto& [key, value] : c.expected) EXPECT_EQ(json->at(key), value) << key;
    EXPECT_EQ(std::get<int64_t>(json->at("exit_status")), run.exit.code);
    if (run.exit.code == 0) {
      const std::string id = std::get<std::string>(json->at("video_id"));
      EXPECT_EQ(std::get<std::string>(json->at("watch_url")),
                "http://" + environment_["REELPOST_WATCH_HOST"] + "/watch?v=" + id);
      EXPECT_NE(emulator_->StateJson().find("\"members\": [\"" + id + "\"]"), std::string::npos);
      EXPECT_FALSE(std::get<std::string>(json->at("playlist_id")).empty());
    } else {
      EXPECT_FALSE(std::get<std::string>(json->at("message")).empty());
    }
  }
}

// The same upload is run at both ends of the scale: --quiet cuts the output to what a script would
// capture, while --verbose adds details on stderr and leaves the results on stdout.
TEST_F(CliEndToEnd, QuietPrintsOnlyTheAddressAndVerboseTimesEachExchange) {
  const fs::path source = work_ / "clip.mp4";
  WriteSampleFile(source, 64 * 1024);
  const std::vector<std::string> upload = {"upload", "--email",    kEmail, "--category",
                                           "Film",   "--playlist", "Logs", source.string()};

  std::vector<std::string> quiet = upload;
  quiet.insert(quiet.begin() + 1, "--quiet");
  const Outcome silent = Run(quiet);
  EXPECT_EQ(silent.exit.code, 0) << silent.err;
  EXPECT_EQ(silent.err, "");
  // The whole of stdout is compared, so the "Watch page: " label and the playlist line must be
  // gone although a playlist was asked for.
  EXPECT_EQ(silent.out, "http://" + environment_["REELPOST_WATCH_HOST"] +
                            "/watch?v=" + VideoIdFrom(silent.out) + "\n");

  std::vector<std::string> verbose = upload;
  verbose.insert(verbose.begin() + 1, "--verbose");
  const Outcome chatty = Run(verbose);
  EXPECT_EQ(chatty.exit.code, 0) << chatty.err;
  const std::string login = environment_["REELPOST_LOGIN_HOST"];
  const std::string api = environment_["REELPOST_API_HOST"];
  // Each entry is a prefix that stops before the part that changes from run to run, the port or
  // the time taken. The newline put in front in the loop body makes it match at the start of a
  // line only.
  for (const std::string& line : {
           "sign-in host: https://" + login + ":443 (connecting to 127.0.0.1:",
           "sign-in: " + login + ":443 ok (signed in as demo) in ",
           "catalogue: " + api + ":80 ok in ",
           "upload: " + environment_["REELPOST_UPLOAD_HOST"] + ":80 HTTP 201 in ",
           "playlist: " + api + ":80 ok in ",
           "playlist entry: " + api + ":80 ok in ",
       }) {
    EXPECT_NE(chatty.err.find("\n" + line), std::string::npos) << line << "\n" << chatty.err;
  }
  // Verbose output tends to be pasted into reports, so neither the password nor anything that
  // looks like an authorization header or token name may be in it.
  EXPECT_EQ(chatty.err.find(kPassword), std::string::npos) << chatty.err;
  EXPECT_EQ(chatty.err.find("Auth"), std::string::npos) << chatty.err;
  EXPECT_EQ(chatty.out.find("Watch page: "), 0u) << chatty.out;
}

TEST_F(CliEndToEnd, CategoriesListsTermsWithLabelsAndCountsWhatTheLanguageFileReplaced) {
  const Outcome categories = Run({"categories"});
  ASSERT_TRUE(categories.exit.exited && categories.exit.code == 0) << categories.err;
  EXPECT_NE(categories.out.find("Film\tFilm & Animation\n"), std::string::npos) << categories.out;
  EXPECT_EQ(categories.out.find("Shortmov"), std::string::npos) << categories.out;
  const auto count = std::count(categories.out.begin(), categories.out.end(), '\n');
  EXPECT_EQ(categories.err, "");

  // The same list for a script: one array on one line, in the same order.
  const Outcome json = Run({"categories", "--json"});
  EXPECT_EQ(json.exit.code, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("[{\"term\":\"") && json.out.ends_with("}]\n")) << json.out;
  EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
  EXPECT_NE(json.out.find("{\"term\":\"Film\",\"label\":\"Film & Animation\"}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(CountOf(json.out, "{\"term\":"), count) << json.out;
  EXPECT_EQ(CountOf(json.out, "\"label\":"), count) << json.out;
  const Outcome json_failure =
      Run({"categories", "--json"}, kPassword, {{"REELPOST_API_HOST", "api host/with a path"}});
  EXPECT_EQ(json_failure.exit.code, 2);
  const std::optional<FlatJson> failure = ParseFlatJson(json_failure.out);
  ASSERT_TRUE(failure.has_value()) << json_failure.out;
  EXPECT_EQ(failure->at("exit_status"), JsonValue(int64_t{2}));
  EXPECT_EQ(failure->count("video_id"), 0u) << json_failure.out;

  const fs::path language = work_ / "de.xml";
  std::ofstream(language) << "<Language><CATEGORY><L from='Film &amp; Animation' to='Filme'/>"
                             "<L from='Music' to='Musik'/><L from='No such label' to='x'/>"
                             "</CATEGORY></Language>";
  const Outcome translated = Run({"categories", "--language", language.string()});
  EXPECT_EQ(translated.exit.code, 0) << translated.err;
  EXPECT_NE(translated.out.find("Film\tFilme\n"), std::string::npos) << translated.out;
  EXPECT_NE(translated.out.find("Music\tMusik\n"), std::string::npos) << translated.out;
  EXPECT_NE(translated.out.find("Comedy\tComedy\n"), std::string::npos) << translated.out;
  EXPECT_EQ(translated.err,
            "the language file replaced 2 of " + std::to_string(count) + " labels\n");

  const fs::path unrelated = work_ / "other.xml";
  std::ofstream(unrelated) << "<Language><OTHER><L from='Music' to='Musik'/></OTHER></Language>";
  const Outcome useless = Run({"categories", "--language", unrelated.string()});
  EXPECT_EQ(useless.exit.code, 0) << useless.err;
  EXPECT_TRUE(useless.err.starts_with("warning: the language file " + unrelated.string() +
                                      " replaced none of " + std::to_string(count) + " labels"))
      << useless.err;

  const std::string api = "http://127.0.0.1:" + std::to_string(emulator_->api_port()) + "/";
  const Outcome reachable = Run({"check", api});
  EXPECT_EQ(reachable.exit.code, 0) << reachable.err;
  EXPECT_EQ(reachable.out, api + " is reachable\n");
}

}  // namespace
}  // namespace reelpost::testing
