// The three subcommands. Each returns the exit status of a success and
// throws CommandError for a failure.
#ifndef REELPOST_CLI_COMMANDS_H
#define REELPOST_CLI_COMMANDS_H

#include <optional>
#include <string>

#include "exit_codes.h"

namespace reelpost::cli {

struct UploadOptions {
  std::string file;
  std::string email;
  std::optional<std::string> password_file;
  std::optional<std::string> title;  // the file's name when absent
  std::string description;
  std::string keywords;
  std::optional<std::string> category;
  bool private_video = false;
  std::optional<std::string> playlist;
  std::optional<std::string> language_file;
};

struct CategoriesOptions {
  std::optional<std::string> language_file;
};

struct CheckOptions {
  std::string url;
};

ExitCode RunUpload(const UploadOptions& options);
ExitCode RunCategories(const CategoriesOptions& options);
ExitCode RunCheck(const CheckOptions& options);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_COMMANDS_H
