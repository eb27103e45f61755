// reelpost: the reference host of libReelpost. It reaches the library only
// through reelpost/reelpost.h, exactly as a video editor would.
#include <CLI/CLI.hpp>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "command_error.h"
#include "commands.h"
#include "exit_codes.h"
#include "terminal.h"

namespace {

using reelpost::cli::ExitCode;

constexpr char kDescription[] =
    "Publish a video to the video service through libReelpost: sign in, check the\n"
    "category against the service's catalogue, upload with progress, and add the\n"
    "video to a playlist.";

constexpr char kPasswordHelp[] =
    "The password is read from --password-file, else from REELPOST_PASSWORD, else\n"
    "asked for on the terminal; it is never taken as an argument. The hosts, the\n"
    "developer key and the trusted certificate authorities come from the REELPOST_*\n"
    "environment variables (reelpost-emulator prints them for a local service).\n\n";

void AddUploadCommand(CLI::App& app, reelpost::cli::UploadOptions& options,
                      std::string& password_file, std::string& title, std::string& category,
                      std::string& playlist, std::string& language_file) {
  CLI::App* upload = app.add_subcommand("upload", "Sign in and upload a video file");
  upload->add_option("--email", options.email, "E-mail address of the account")->required();
  upload->add_option("--password-file", password_file, "File whose first line is the password");
  upload->add_option("--title", title, "Title (default: the file's name)");
  upload->add_option("--description", options.description, "Description");
  upload->add_option("--keywords", options.keywords, "Keywords, comma separated");
  upload->add_option("--category", category,
                     "Category term (needed; `reelpost categories` lists them)");
  upload->add_flag("--private", options.private_video, "Make the video private");
  upload->add_option("--playlist", playlist, "Add the video to this playlist (created if new)");
  upload->add_option("--language", language_file, "Language file for category labels");
  upload->add_option("FILE", options.file, "The video file")->required();
}

void ReportError(const std::string& message) {
  reelpost::cli::WriteText(reelpost::cli::StandardStream::kError, "reelpost: " + message + "\n");
}

template <typename Run>
int RunReportingFailure(Run run) {
  try {
    return reelpost::cli::ToInt(run());
  } catch (const reelpost::cli::CommandError& error) {
    ReportError(error.what());
    return reelpost::cli::ToInt(error.code());
  } catch (const std::exception& error) {
    ReportError(error.what());
    return reelpost::cli::ToInt(ExitCode::kInternal);
  }
}

std::optional<std::string> GivenOrNone(const CLI::App& command, const char* option,
                                       const std::string& value) {
  if (command.count(option) == 0) return std::nullopt;
  return value;
}

// CLI11 takes a vector of arguments last to first, without the program.
std::vector<std::string> ForParsing(std::vector<std::string> arguments) {
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return {arguments.rbegin(), arguments.rend()};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "reelpost");
  app.footer(std::string(kPasswordHelp) + std::string(reelpost::cli::kExitCodeHelp));
  app.set_version_flag("--version", "reelpost " REELPOST_VERSION);
  app.require_subcommand(1);

  reelpost::cli::UploadOptions upload_options;
  std::string password_file, title, category, playlist, upload_language;
  AddUploadCommand(app, upload_options, password_file, title, category, playlist, upload_language);

  std::string categories_language;
  CLI::App* categories = app.add_subcommand("categories", "List category terms and labels");
  categories->add_option("--language", categories_language, "Language file for the labels");

  reelpost::cli::CheckOptions check_options;
  CLI::App* check = app.add_subcommand("check", "Tell whether a URL answers within 5.5 s");
  check->add_option("URL", check_options.url, "The address to try")->required();

  try {
    app.parse(ForParsing(reelpost::cli::CommandLineArguments(argc, argv)));
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    ReportError(std::string(error.what()) + " (see reelpost --help)");
    return reelpost::cli::ToInt(ExitCode::kUsage);
  }

  if (CLI::App* upload = app.get_subcommand("upload"); upload->parsed()) {
    upload_options.password_file = GivenOrNone(*upload, "--password-file", password_file);
    upload_options.title = GivenOrNone(*upload, "--title", title);
    upload_options.category = GivenOrNone(*upload, "--category", category);
    upload_options.playlist = GivenOrNone(*upload, "--playlist", playlist);
    upload_options.language_file = GivenOrNone(*upload, "--language", upload_language);
    return RunReportingFailure([&] { return reelpost::cli::RunUpload(upload_options); });
  }
  if (categories->parsed()) {
    const reelpost::cli::CategoriesOptions options{
        GivenOrNone(*categories, "--language", categories_language)};
    return RunReportingFailure([&] { return reelpost::cli::RunCategories(options); });
  }
  return RunReportingFailure([&] { return reelpost::cli::RunCheck(check_options); });
}
