// reelpost: the reference host of libReelpost. It reaches the library only
// through reelpost/reelpost.h, exactly as a video editor would.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "command_error.h"
#include "commands.h"
#include "exit_codes.h"
#include "report.h"
#include "terminal.h"

namespace {

using reelpost::cli::ExitCode;
using reelpost::cli::JsonShape;
using reelpost::cli::OutputOptions;
using reelpost::cli::Report;
using reelpost::cli::Verbosity;

// Turns the command line into one run of a subcommand and one exit status. main registers upload,
// categories and check on a CLI11 app, whose parsing writes straight into option structs that live
// in main and so must outlast it. After a good parse, the chosen Run function is called through
// RunReportingFailure, which hands its result or its exception to the Report. A failed parse never
// gets that far: it is worded by UsageWords and finished by a Report of its own, since the flags
// may be only half filled by then.
constexpr char kDescription[] =
    "Publish a video to the video service through libReelpost: sign in, check the\n"
    "category against the service's catalogue, upload with progress, and add the\n"
    "video to a playlist.";

// Ends with a blank line because main appends kExitCodeHelp to it in the footer.
constexpr char kPasswordHelp[] =
    "The password is read from --password-file, else from REELPOST_PASSWORD, else\n"
    "asked for on the terminal; it is never taken as an argument. The hosts, the\n"
    "developer key and the trusted certificate authorities come from the REELPOST_*\n"
    "environment variables (reelpost-emulator prints them for a local service).\n"
    "Results go to stdout; progress, notes and errors to stderr.\n\n";

// One instance is bound to all three subcommands, which works because a run takes exactly one of
// them. For check, json stays false, as that command registers no --json.
struct OutputFlags {
  bool quiet = false;
  bool verbose = false;
  bool json = false;

  OutputOptions Options(JsonShape shape) const {
    return {quiet ? Verbosity::kQuiet : verbose ? Verbosity::kVerbose : Verbosity::kNormal, json,
            shape};
  }
};

// A null json_help leaves --json out, so that the command rejects it as an unknown option. CLI11
// keeps references to the fields of `flags`, which must therefore still exist when the arguments
// are parsed.
void AddOutputFlags(CLI::App& command, OutputFlags& flags, const char* json_help = nullptr) {
  CLI::Option* quiet = command.add_flag("-q,--quiet", flags.quiet, "Print only the result");
  CLI::Option* verbose =
      command.add_flag("-v,--verbose", flags.verbose,
                       "Also show the hosts in use and each exchange's outcome and time (stderr)");
  // Exclusion in CLI11 works both ways, so one call is enough to refuse -q with -v in either
  // order.
  quiet->excludes(verbose);
  if (json_help != nullptr) command.add_flag("--json", flags.json, json_help);
}

// Texts given as options, kept apart so that "given" can be told from empty.
struct UploadTexts {
  std::string password_file, captcha_token, captcha_answer, title, description_file, category,
      privacy, playlist, language;
  // A bare flag needs no count: false already means it was not given.
  bool private_video = false;
};

// Options whose absence matters, or whose text needs more work, are bound to `texts` and reach
// `options` only through TakeUploadTexts; the others are bound to `options` directly. All three
// structs must outlive the parse. The returned pointer belongs to `app`.
CLI::App* AddUploadCommand(CLI::App& app, reelpost::cli::UploadOptions& options, UploadTexts& texts,
                           OutputFlags& flags) {
  CLI::App* upload = app.add_subcommand("upload", "Sign in and upload a video file");
  upload->add_option("--email", options.email, "E-mail address of the account")->required();
  upload->add_option("--password-file", texts.password_file,
                     "File whose first line is the password");
  CLI::Option* token =
      upload->add_option("--captcha-token", texts.captcha_token,
                         "Token of the CAPTCHA a refused sign-in named (with --captcha-answer)");
  CLI::Option* answer = upload->add_option("--captcha-answer", texts.captcha_answer,
                                           "The characters its picture shows");
  // Unlike an exclusion, needs() works one way only, hence both calls. TakeUploadTexts relies on
  // the pair and looks only for the token.
  token->needs(answer);
  answer->needs(token);
  upload->add_option("--title", texts.title, "Title (default: the file's name without extension)");
  CLI::Option* description =
      upload->add_option("--description", options.description, "Description");
  upload
      ->add_option("--description-file", texts.description_file,
                   "Read the description from this file (- for stdin)")
      ->excludes(description);
  upload->add_option("--keywords,--tags", options.keywords, "Keywords, comma separated");
  // Not marked required here: a missing category passes the parse and reaches RunUpload as
  // nullopt.
  upload->add_option("--category", texts.category,
                     "Category term (needed; `reelpost categories` lists them)");
  // The check accepts any letter case but leaves the text as typed, so PRIVATE is still PRIVATE
  // until TakeUploadTexts lowers it.
  CLI::Option* privacy =
      upload->add_option("--privacy", texts.privacy, "public (the default) or private")
          ->check(CLI::IsMember({"public", "private"}, CLI::ignore_case));
  upload->add_flag("--private", texts.private_video, "The same as --privacy private")
      ->excludes(privacy);
  upload->add_option("--playlist", texts.playlist,
                     "Add the video to this playlist (created if new)");
  upload->add_option("--language", texts.language, "Language file for category labels");
  CLI::Option* single =
      upload->add_flag("--single-request", options.choice.single_request,
                       "Send the file in one request, which a lost connection loses whole "
                       "(by default the upload resumes where the service stands)");
  upload
      ->add_flag("--restart", options.choice.restart,
                 "Forget an unfinished upload of this file and start it anew")
      ->excludes(single);
  upload->add_option("FILE", options.file, "The video file")->required();
  AddOutputFlags(*upload, flags,
                 "Print one JSON object with the outcome on stdout, also for a failure");
  return upload;
}

// Goes by the option's count, not by its text: --title "" gives an empty string, while no --title
// gives nullopt. CLI11 throws for a name that was never registered, so `option` must match the
// spelling used at registration.
std::optional<std::string> GivenOrNone(const CLI::App& command, const char* option,
                                       const std::string& value) {
  if (command.count(option) == 0) return std::nullopt;
  return value;
}

// Call it only after a successful parse; before that every count is 0 and `texts` is empty.
void TakeUploadTexts(const CLI::App& upload, const UploadTexts& texts,
                     reelpost::cli::UploadOptions& options) {
  options.password_file = GivenOrNone(upload, "--password-file", texts.password_file);
  if (upload.count("--captcha-token") > 0) {
    options.captcha = reelpost::cli::CaptchaAnswer{texts.captcha_token, texts.captcha_answer};
  }
  options.title = GivenOrNone(upload, "--title", texts.title);
  options.description_file = GivenOrNone(upload, "--description-file", texts.description_file);
  options.category = GivenOrNone(upload, "--category", texts.category);
  // Without the option, the default already in options.privacy stays.
  if (upload.count("--privacy") > 0) {
    options.privacy = texts.privacy;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(options.privacy.begin(), options.privacy.end(), options.privacy.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Cannot override a differing --privacy, since the parser refuses the two together.
  if (texts.private_video) options.privacy = "private";
  options.playlist = GivenOrNone(upload, "--playlist", texts.playlist);
  options.language_file = GivenOrNone(upload, "--language", texts.language);
}

// A CommandError keeps its own exit code; any other standard exception ends as kInternal with its
// what() as the message. Both go through the same Report, so a failure follows the output options
// just as a result does.
template <typename Run>
int RunReportingFailure(Report& report, Run run) {
  try {
    return report.Finish(run());
  } catch (const reelpost::cli::CommandError& error) {
    return report.Finish(error.code(), &error);
  } catch (const std::exception& error) {
    const reelpost::cli::CommandError internal(ExitCode::kInternal, error.what());
    return report.Finish(ExitCode::kInternal, &internal);
  }
}

// The subcommand given, else the program itself.
const CLI::App& CommandOf(const CLI::App& app) {
  // Without arguments, get_subcommands lists only those found in the parse. The loop takes the
  // first, or falls through when the parse met none.
  for (const CLI::App* command : app.get_subcommands()) return *command;
  return app;
}

// Gives " (see reelpost upload --help)" once upload was reached, and " (see reelpost --help)" when
// CommandOf returns the program itself.
std::string HelpHint(const CLI::App& app) {
  const CLI::App& command = CommandOf(app);
  return " (see reelpost " + (&command == &app ? "" : command.get_name() + " ") + "--help)";
}

// Matches the bare name or the name with "=", so --password-file is not caught.
bool IsPasswordOption(const std::string& argument) {
  return argument == "--password" || argument.starts_with("--password=");
}

// Our words for the arguments CLI11 found no place for: the first option it
// does not know, else the first extra argument, each named alone (CLI11
// lists them all, a value taken for FILE pushing the file itself among
// them). A password given as an option is never repeated.
std::string ExtrasWords(const std::vector<std::string>& extras, const CLI::App& app) {
  // Looks through all the extras before anything is quoted, so this answer wins even when another
  // unknown option comes first.
  if (std::any_of(extras.begin(), extras.end(), IsPasswordOption)) {
    return "--password is not an option: the password is never taken as an argument; use "
           "REELPOST_PASSWORD or --password-file";
  }
  // A lone "-" is the name for standard input, not an option, hence the size test.
  const auto option = std::find_if(extras.begin(), extras.end(), [](const std::string& argument) {
    return argument.size() > 1 && argument.starts_with('-');
  });
  if (option != extras.end()) {
    // Cuts at the "=": --titel=Holiday is named as --titel. Without one, find gives npos and
    // substr keeps the whole argument.
    return "unknown option " + option->substr(0, option->find('=')) + HelpHint(app);
  }
  // front() needs at least one extra, which UsageWords checks before it calls this.
  return "unexpected argument " + extras.front() + HelpHint(app);
}

std::string UsageWords(const CLI::ParseError& error, const CLI::App& app) {
  const std::vector<std::string> extras = app.remaining(true);
  // Tried whatever the error's type. For "reelpost uplod a.mp4" no subcommand was reached and the
  // first extra is uplod, so the words name it instead of only saying that a subcommand is
  // missing.
  if (&CommandOf(app) == &app && !extras.empty() && !extras.front().starts_with('-')) {
    return "unknown command " + extras.front() + " (upload, categories or check)";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && !extras.empty()) {
    return ExtrasWords(extras, app);
  }
  return std::string(error.what()) + HelpHint(app);
}

// Options start with - on every platform: a Windows path such as /videos/a.mp4
// is a FILE, never an option.
void TakeNoWindowsStyleOptions(CLI::App& app) {
  app.allow_windows_style_options(false);
  // The empty filter lists every registered subcommand, parsed or not. Each copied the program's
  // setting when it was created, so changing `app` alone would not reach them.
  for (CLI::App* command : app.get_subcommands({})) command->allow_windows_style_options(false);
}

// CLI11 takes a vector of arguments last to first, without the program.
std::vector<std::string> ForParsing(std::vector<std::string> arguments) {
  // The program's name is dropped first, then the rest reversed: {reelpost, upload, a.mp4} becomes
  // {a.mp4, upload}. The guard matters because erasing from an empty vector is undefined.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return {arguments.rbegin(), arguments.rend()};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "reelpost");
  app.footer(std::string(kPasswordHelp) + std::string(reelpost::cli::kExitCodeHelp));
  app.set_version_flag("--version", "reelpost " REELPOST_VERSION);
  // Exactly one subcommand must be given; the end of main depends on it when it takes check for
  // granted.
  app.require_subcommand(1);

  OutputFlags flags;
  reelpost::cli::UploadOptions upload_options;
  UploadTexts upload_texts;
  CLI::App* upload = AddUploadCommand(app, upload_options, upload_texts, flags);

  std::string categories_language;
  CLI::App* categories = app.add_subcommand("categories", "List category terms and labels");
  categories->add_option("--language", categories_language, "Language file for the labels");
  AddOutputFlags(*categories, flags,
                 "Print the categories as one JSON array of objects with term and label (a "
                 "failure: one object)");

  reelpost::cli::CheckOptions check_options;
  CLI::App* check = app.add_subcommand("check", "Tell whether a URL answers within 5.5 s");
  check->add_option("URL", check_options.url, "The address to try")->required();
  AddOutputFlags(*check, flags);
  TakeNoWindowsStyleOptions(app);

  const std::vector<std::string> arguments = reelpost::cli::CommandLineArguments(argc, argv);
  try {
    app.parse(ForParsing(arguments));
  } catch (const CLI::ParseError& error) {
    // CLI11 also throws for --help and --version, with a success code; app.exit prints their text
    // and returns 0.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    // A script that asked for JSON gets it for a mistake in its arguments too.
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    // parsed() already holds for a subcommand the parser entered before it failed. Everything
    // else, a missing subcommand included, gets the upload shape.
    const JsonShape shape = categories->parsed() ? JsonShape::kCategories : JsonShape::kUpload;
    const reelpost::cli::CommandError usage(ExitCode::kUsage, UsageWords(error, app));
    return Report({Verbosity::kNormal, json, shape}).Finish(ExitCode::kUsage, &usage);
  }

  // check gets the upload shape too, which has no effect on it because its json flag cannot be
  // set.
  Report report(flags.Options(categories->parsed() ? JsonShape::kCategories : JsonShape::kUpload));
  if (upload->parsed()) {
    TakeUploadTexts(*upload, upload_texts, upload_options);
    return RunReportingFailure(report,
                               [&] { return reelpost::cli::RunUpload(upload_options, report); });
  }
  if (categories->parsed()) {
    const reelpost::cli::CategoriesOptions options{
        GivenOrNone(*categories, "--language", categories_language)};
    return RunReportingFailure(report,
                               [&] { return reelpost::cli::RunCategories(options, report); });
  }
  // Neither upload nor categories was parsed, so the one required subcommand is check.
  return RunReportingFailure(report,
                             [&] { return reelpost::cli::RunCheck(check_options, report); });
}
