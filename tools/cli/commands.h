// The three subcommands. Each returns the exit status of a success and
// throws CommandError for a failure.
#ifndef REELPOST_CLI_COMMANDS_H
#define REELPOST_CLI_COMMANDS_H

#include <optional>
#include <string>

#include "exit_codes.h"
#include "report.h"
#include "sign_in.h"
#include "upload_run.h"

namespace reelpost::cli {

struct UploadOptions {
  std::string file;
  std::string email;
  std::optional<std::string> password_file;
  std::optional<CaptchaAnswer> captcha;
  std::optional<std::string> title;  // the file's name without its extension when absent
  std::string description;
  std::optional<std::string> description_file;  // "-": standard input
  std::string keywords;
  std::optional<std::string> category;
  std::string privacy = "public";  // or "private"
  std::optional<std::string> playlist;
  std::optional<std::string> language_file;
  UploadChoice choice;
};

struct CategoriesOptions {
  std::optional<std::string> language_file;
};

struct CheckOptions {
  std::string url;
};

ExitCode RunUpload(const UploadOptions& options, Report& report);
ExitCode RunCategories(const CategoriesOptions& options, Report& report);
ExitCode RunCheck(const CheckOptions& options, Report& report);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_COMMANDS_H
