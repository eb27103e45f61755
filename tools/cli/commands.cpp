#include "commands.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cancellation.h"
#include "command_error.h"
#include "credentials.h"
#include "library_handles.h"
#include "progress_display.h"
#include "result_names.h"
#include "terminal.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// Announced to the service as the application name.
constexpr char kSourceName[] = "reelpost";

struct Category {
  std::string term;
  std::string label;
};

Account CreateAccount() {
  Account account(CreateYouTubeInfo());
  if (!account) throw CommandError(ExitCode::kInternal, "out of memory creating the account");
  account->SetSourceName(kSourceName);
  return account;
}

void RequireReadableFile(const std::string& name, const char* what) {
  const std::filesystem::path path = PathFromUtf8(name);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw CommandError(ExitCode::kFileUnreadable, std::string(what) + " " + name + " not found");
  }
  if (!std::filesystem::is_regular_file(path, error)) {
    throw CommandError(ExitCode::kFileUnreadable,
                       std::string(what) + " " + name + " is not a regular file");
  }
  if (!std::ifstream(path, std::ios::binary)) {
    throw CommandError(ExitCode::kFileUnreadable,
                       "cannot read " + std::string(what) + " " + name + ": " + strerror(errno));
  }
}

void LoadLanguageFile(IYouTubeInfo& account, const std::optional<std::string>& path) {
  if (!path) return;
  RequireReadableFile(*path, "language file");
  if (!account.LoadCategoryLanguage(ToWide(*path).c_str())) {
    throw CommandError(ExitCode::kFileUnreadable, "language file " + *path + " not found");
  }
}

std::vector<Category> FetchCatalogue(IYouTubeInfo& account) {
  if (!account.FetchCategories()) {
    throw CommandError(ExitCode::kNetwork, "could not download the category catalogue");
  }
  std::vector<Category> categories;
  const int32_t count = account.GetCategoryCount();
  for (int32_t i = 0; i < count; ++i) {
    ReelpostChar term[REELPOST_MAX_CATEGORY_TERM] = {};
    ReelpostChar label[REELPOST_MAX_CATEGORY_LABEL] = {};
    if (account.GetCategoryTerm(i, term) && account.GetCategoryLabel(i, label)) {
      categories.push_back({ToUtf8(term), ToUtf8(label)});
    }
  }
  return categories;
}

std::string ListTerms(const std::vector<Category>& categories) {
  std::string list;
  for (const auto& category : categories) list += (list.empty() ? "" : ", ") + category.term;
  return list.empty() ? "none (the catalogue is empty)" : list;
}

void RequireKnownCategory(const std::optional<std::string>& term,
                          const std::vector<Category>& categories) {
  if (!term) {
    throw CommandError(ExitCode::kUnknownCategory,
                       "no category given; use --category with one of: " + ListTerms(categories));
  }
  const bool known = std::any_of(categories.begin(), categories.end(),
                                 [&](const Category& c) { return c.term == *term; });
  if (!known) {
    throw CommandError(ExitCode::kUnknownCategory,
                       "unknown category \"" + *term + "\"; valid terms: " + ListTerms(categories));
  }
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw CommandError(ExitCode::kCancelled, "cancelled");
}

void SignIn(IYouTubeInfo& account, const UploadOptions& options) {
  const Secret password = ReadPassword({options.password_file, options.email});
  WideString wide_password = ToWide(password.text());
  const int32_t signed_in = account.Login(ToWide(options.email).c_str(), wide_password.c_str());
  WipeMemory(wide_password.data(), wide_password.size() * sizeof(ReelpostChar));
  ThrowIfInterrupted();
  if (!signed_in) {
    throw CommandError(ExitCode::kSignInRefused, "sign-in refused for " + options.email);
  }
}

std::string WatchUrl(UploadJob& job) {
  ReelpostChar url[REELPOST_MAX_WATCH_URL] = {};
  job.get()->GetWatchUrl(url);
  return ToUtf8(url);
}

// Runs the upload on the library's worker thread and returns the watch
// page address; every way it can end short of that throws.
std::string Upload(IYouTubeInfo& account, const std::string& file) {
  const std::optional<size_t> columns = TerminalColumns();
  const ProgressStyle style = IsTerminal(StandardStream::kOutput) ? ProgressStyle::kTerminalBar
                                                                  : ProgressStyle::kPlainLines;
  ProgressDisplay display(StandardStream::kOutput, style, InterruptRequested, columns.value_or(0));
  UploadJob job(CreateGDataUploadThread2(&display, &account, ToWide(file).c_str()));
  if (!job) throw CommandError(ExitCode::kInternal, "out of memory creating the upload");
  {
    InterruptsHeldFromNewThreads hold;
    if (!job.Start()) throw CommandError(ExitCode::kInternal, "could not start the upload");
  }
  const int32_t result = job.Wait();
  if (result == E_UPLOAD_CANCELLED) throw CommandError(ExitCode::kCancelled, "upload cancelled");
  if (IsFileResult(result)) {
    throw CommandError(ExitCode::kFileUnreadable,
                       "cannot read " + file + ": " + DescribeResult(result));
  }
  const int32_t status = job.HttpStatus();
  if (result != REELPOST_OK) {
    // A service that answers before the body is done has usually said why.
    const std::string answered =
        status > 0 ? "; the service answered " + std::to_string(status) : std::string();
    throw CommandError(ExitCode::kUploadFailed,
                       "upload failed: " + DescribeResult(result) + answered);
  }
  if (status < 200 || status > 299) {
    throw CommandError(
        ExitCode::kUploadRefused,
        status < 0 ? std::string("the service sent no reply to the upload")
                   : "the service refused the upload (HTTP " + std::to_string(status) + ")");
  }
  std::string url = WatchUrl(job);
  if (url.empty()) {
    throw CommandError(ExitCode::kUploadFailed, "the service accepted the upload (HTTP " +
                                                    std::to_string(status) +
                                                    ") but its reply names no video");
  }
  return url;
}

std::string VideoIdOf(const std::string& watch_url) {
  const size_t marker = watch_url.find("v=");
  if (marker == std::string::npos) return {};
  const size_t start = marker + 2;
  return watch_url.substr(start, watch_url.find('&', start) - start);
}

void AddToPlaylist(IYouTubeInfo& account, const std::string& title, const std::string& video_id) {
  const ReelpostChar* id_text = nullptr;
  if (!account.CreatePlaylist(ToWide(title).c_str(), ToWide("").c_str(), &id_text) ||
      id_text == nullptr || *id_text == 0) {
    throw CommandError(ExitCode::kPlaylistFailed, "could not create or find playlist " + title);
  }
  const WideString playlist_id = id_text;  // the account reuses that text on its next call
  if (!account.AddVideoToPlaylist(ToWide(video_id).c_str(), playlist_id.c_str())) {
    throw CommandError(ExitCode::kPlaylistFailed, "could not add the video to playlist " + title +
                                                      " (" + ToUtf8(playlist_id) + ")");
  }
  WriteText(StandardStream::kOutput,
            "Added to playlist " + title + " (" + ToUtf8(playlist_id) + ")\n");
}

}  // namespace

ExitCode RunUpload(const UploadOptions& options) {
  WatchForInterrupt();
  RequireReadableFile(options.file, "video file");
  Account account = CreateAccount();
  SignIn(*account, options);
  LoadLanguageFile(*account, options.language_file);
  const std::vector<Category> categories = FetchCatalogue(*account);
  RequireKnownCategory(options.category, categories);
  ThrowIfInterrupted();

  const std::string title = options.title.value_or(Utf8Of(PathFromUtf8(options.file).filename()));
  account->SetVideoInfo(ToWide(title).c_str(), ToWide(options.description).c_str(),
                        ToWide(options.keywords).c_str(), ToWide(*options.category).c_str(),
                        ToWide(options.private_video ? "private" : "public").c_str());
  const std::string watch_url = Upload(*account, options.file);
  WriteText(StandardStream::kOutput, "Watch page: " + watch_url + "\n");

  if (options.playlist) {
    ThrowIfInterrupted();
    AddToPlaylist(*account, *options.playlist, VideoIdOf(watch_url));
  }
  return ExitCode::kOk;
}

ExitCode RunCategories(const CategoriesOptions& options) {
  Account account = CreateAccount();
  LoadLanguageFile(*account, options.language_file);
  for (const auto& category : FetchCatalogue(*account)) {
    WriteText(StandardStream::kOutput, category.term + "\t" + category.label + "\n");
  }
  return ExitCode::kOk;
}

ExitCode RunCheck(const CheckOptions& options) {
  Account account = CreateAccount();
  if (!account->CheckConnection(ToWide(options.url).c_str())) {
    throw CommandError(ExitCode::kNetwork, options.url + " is not reachable");
  }
  WriteText(StandardStream::kOutput, options.url + " is reachable\n");
  return ExitCode::kOk;
}

}  // namespace reelpost::cli
