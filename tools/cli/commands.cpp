#include "commands.h"

#include <optional>
#include <string>
#include <vector>

#include "account_exchange.h"
#include "cancellation.h"
#include "catalogue.h"
#include "command_error.h"
#include "library_failure.h"
#include "library_handles.h"
#include "local_files.h"
#include "progress_status.h"
#include "service_endpoints.h"
#include "text_conversion.h"
#include "upload_run.h"

namespace reelpost::cli {
namespace {

// Announced to the service as the application name.
constexpr char kSourceName[] = "reelpost";
// Far beyond any description a service keeps; a mistaken device or an
// endless pipe is refused rather than read into memory.
constexpr size_t kLongestDescriptionFile = 1024 * 1024;

// The source name is set here so that every command's account has it before its first exchange.
Account CreateAccount() {
  Account account(CreateYouTubeInfo());
  if (!account) throw CommandError(ExitCode::kInternal, "out of memory creating the account");
  account->SetSourceName(kSourceName);
  return account;
}

// Turns the flag set by the Ctrl-C handler into an exception. It is polled between steps and has
// an effect only after WatchForInterrupt; in this file RunUpload alone calls that.
void ThrowIfInterrupted() {
  if (InterruptRequested()) throw CommandError(ExitCode::kCancelled, "cancelled");
}

// The endpoint's own address comes first, even when the connection goes elsewhere; a different
// route and a proxy are appended, and both can appear.
std::string RouteText(const Endpoint& endpoint) {
  const std::optional<std::string> route = ConnectToRoute(endpoint);
  std::string text = endpoint.scheme + "://" + endpoint.HostAndPort();
  if (route) text += " (connecting to " + *route + " for REELPOST_CONNECT_TO)";
  if (const std::optional<std::string> proxy = ProxyVariableFor(endpoint)) {
    text += " through the proxy in " + *proxy;
  }
  return text;
}

struct NamedEndpoint {
  // Borrowed, not copied: the callers pass string literals, which outlive the list.
  const char* role;
  Endpoint endpoint;
};

// --verbose: where each exchange goes, and whom TLS trusts.
void DescribeHosts(const Report& report, const std::vector<NamedEndpoint>& endpoints) {
  if (!report.verbose()) return;
  report.Detail(std::string("library: ") + ReelpostGetVersion());
  for (const auto& [role, endpoint] : endpoints) {
    report.Detail(std::string(role) + ": " + RouteText(endpoint));
  }
  const std::optional<std::string> authorities = TrustedAuthoritiesFile();
  report.Detail("trusted authorities: " +
                (authorities ? *authorities + " (REELPOST_CA_FILE)" : "the system's store"));
}

struct VideoText {
  std::string title;
  std::string description;
};

VideoText DescribeVideo(const UploadOptions& options) {
  // The fallback depends on presence, not content: a title given as empty text stays empty. A
  // description file, when named, replaces the description option.
  VideoText text{options.title.value_or(TitleFromFileName(options.file)), options.description};
  if (options.description_file) {
    text.description =
        ReadTextFile(*options.description_file, "description file", kLongestDescriptionFile);
  }
  return text;
}

// The library would refuse them; said here, before the sign-in, with the
// option that brought the text.
void RequireSendable(const std::string& text, const std::string& what,
                     const std::string& remedy = "") {
  if (const std::optional<char> control = FirstXmlForbiddenControl(text)) {
    throw CommandError(ExitCode::kUsage, what + " holds the control character " +
                                             CodePointName(static_cast<unsigned char>(*control)) +
                                             ", which cannot be sent (tabs and line ends can)" +
                                             remedy);
  }
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// What the service needs or would refuse, said before the sign-in rather
// than after the catalogue, or after the whole video for the playlist.
void RequireNeededTexts(const UploadOptions& options, const VideoText& text) {
  if (IsBlank(text.title)) {
    throw CommandError(ExitCode::kUsage, options.title
                                             ? "--title is empty"
                                             : "the title taken from the file name is empty; "
                                               "give --title");
  }
  if (!options.category) {
    throw CommandError(ExitCode::kUsage,
                       "--category is required (reelpost categories lists the terms)");
  }
  if (IsBlank(*options.category)) throw CommandError(ExitCode::kUsage, "--category is empty");
  if (options.playlist && IsBlank(*options.playlist)) {
    throw CommandError(ExitCode::kUsage, "--playlist is empty");
  }
}

void RequireSendableTexts(const UploadOptions& options, const VideoText& text) {
  if (options.title) {
    RequireSendable(text.title, "--title");
  } else {
    RequireSendable(text.title, "the title taken from the file name", "; give --title");
  }
  RequireSendable(text.description,
                  options.description_file ? "the description file" : "--description");
  RequireSendable(options.keywords, "--keywords");
  RequireSendable(*options.category, "--category");
  if (options.playlist) RequireSendable(*options.playlist, "--playlist");
}

std::string VideoIdOf(const std::string& watch_url) {
  const size_t marker = watch_url.find("v=");
  if (marker == std::string::npos) return {};
  const size_t start = marker + 2;
  // For "watch?v=abc&f=1" the marker is at 6, the start at 8 and the '&' at 11, so three
  // characters are taken. Without an '&' the length is far too large, and substr stops at the end
  // of the text.
  return watch_url.substr(start, watch_url.find('&', start) - start);
}

void AddToPlaylist(IYouTubeInfo& account, const std::string& title, const std::string& video_id,
                   Report& report) {
  const Endpoint api = ApiEndpoint();
  const ReelpostChar* id_text = nullptr;
  ExchangeClock clock;
  const int32_t created = RunCancellable(account, "playlist", [&] {
    return account.CreatePlaylist(ToWide(title).c_str(), ToWide("").c_str(), &id_text);
  });
  if (!created || id_text == nullptr || *id_text == 0) {
    report.Detail("playlist: " + api.HostAndPort() + " failed " + clock.Elapsed());
    // The service may have made the playlist all the same; the next run's
    // creation of that title finds it.
    if (InterruptRequested()) {
      throw CommandError(ExitCode::kCancelled,
                         "cancelled; the video was not added to playlist " + title);
    }
    throw OperationFailed(Operation::kPlaylist, "could not create or find playlist " + title,
                          LastFailure(account), api);
  }
  const WideString playlist_id = id_text;  // the account reuses that text on its next call
  const std::string id = Printable(ToUtf8(playlist_id));
  report.Detail("playlist: " + api.HostAndPort() + " ok " + clock.Elapsed() + " (" + id + ")");
  clock = ExchangeClock();
  if (!RunCancellable(account, "playlist entry", [&] {
        return account.AddVideoToPlaylist(ToWide(video_id).c_str(), playlist_id.c_str());
      })) {
    report.Detail("playlist entry: " + api.HostAndPort() + " failed " + clock.Elapsed());
    if (InterruptRequested()) {
      throw CommandError(ExitCode::kCancelled,
                         "cancelled; the video may not be in playlist " + title + " (" + id + ")");
    }
    throw OperationFailed(Operation::kPlaylist,
                          "could not add the video to playlist " + title + " (" + id + ")",
                          LastFailure(account), api);
  }
  report.Detail("playlist entry: " + api.HostAndPort() + " ok " + clock.Elapsed());
  report.AddedToPlaylist(title, id);
}

}  // namespace

ExitCode RunUpload(const UploadOptions& options, Report& report) {
  WatchForInterrupt();
  // Whatever is wrong on this machine shows before anything is sent.
  RequireVideoFile(options.file);
  if (options.language_file) RequireReadableFile(*options.language_file, "language file");
  const VideoText text = DescribeVideo(options);
  RequireNeededTexts(options, text);
  RequireSendableTexts(options, text);
  DescribeHosts(report, {{"sign-in host", LoginEndpoint()},
                         {"API host", ApiEndpoint()},
                         {"upload host", UploadEndpoint()}});

  Account account = CreateAccount();
  ShowStatus(report, "signing in as " + Printable(options.email) + "...");
  SignIn(*account, {options.email, options.password_file, options.captcha}, report);
  ShowStatus(report, "fetching categories...");
  std::vector<Category> categories = FetchCatalogue(*account, report);
  if (options.language_file) {
    categories = ApplyLanguageFile(*account, *options.language_file, categories, report);
  }
  const std::string category = RequireKnownCategory(*options.category, categories, report);
  ThrowIfInterrupted();

  if (!account->SetVideoInfo(ToWide(text.title).c_str(), ToWide(text.description).c_str(),
                             ToWide(options.keywords).c_str(), ToWide(category).c_str(),
                             ToWide(options.privacy).c_str())) {
    throw CommandError(ExitCode::kUsage,
                       "the library refused the title, description, keywords or category");
  }
  const std::string watch_url = RunUploadJob(*account, options.file, options.choice, report);
  report.Published(watch_url, VideoIdOf(watch_url));

  if (options.playlist) {
    ThrowIfInterrupted();
    ShowStatus(report, "creating playlist " + Printable(*options.playlist) + "...");
    AddToPlaylist(*account, *options.playlist, VideoIdOf(watch_url), report);
  }
  return ExitCode::kOk;
}

ExitCode RunCategories(const CategoriesOptions& options, Report& report) {
  if (options.language_file) RequireReadableFile(*options.language_file, "language file");
  DescribeHosts(report, {{"API host", ApiEndpoint()}});
  Account account = CreateAccount();
  std::vector<Category> categories = FetchCatalogue(*account, report);
  if (options.language_file) {
    categories = ApplyLanguageFile(*account, *options.language_file, categories, report);
  }
  for (const auto& category : categories) report.Category(category.term, category.label);
  return ExitCode::kOk;
}

ExitCode RunCheck(const CheckOptions& options, Report& report) {
  const std::optional<Endpoint> target = EndpointOfUrl(options.url);
  if (!target) {
    throw CommandError(ExitCode::kUsage,
                       Printable(options.url) + " is not an http:// or https:// URL with a host");
  }
  DescribeHosts(report, {{"checked host", *target}});
  Account account = CreateAccount();
  const ExchangeClock clock;
  const std::string shown = Printable(options.url);
  if (!RunCancellable(*account, "connection check",
                      [&] { return account->CheckConnection(ToWide(options.url).c_str()); })) {
    report.Detail("check: " + shown + " failed " + clock.Elapsed());
    ThrowIfInterrupted();
    throw OperationFailed(Operation::kCheck, shown + " is not reachable", LastFailure(*account),
                          target);
  }
  report.Detail("check: " + shown + " answered " + clock.Elapsed());
  report.Result(shown + " is reachable");
  return ExitCode::kOk;
}

}  // namespace reelpost::cli
