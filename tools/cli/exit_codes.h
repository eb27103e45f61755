// Exit statuses of reelpost. Scripts branch on these numbers, so a value
// never changes meaning once released; --help prints the same table.
#ifndef REELPOST_CLI_EXIT_CODES_H
#define REELPOST_CLI_EXIT_CODES_H

#include <string_view>

namespace reelpost::cli {

enum class ExitCode : int {
  kOk = 0,
  kInternal = 1,         // out of memory, or the upload thread did not start
  kUsage = 2,            // bad arguments, or no password available
  kSignInRefused = 3,    // the account-login host refused (or could not answer) Login
  kUnknownCategory = 4,  // --category is not a term of the catalogue
  kNetwork = 5,          // catalogue download or connectivity check failed
  kUploadFailed = 6,     // the upload ended with a non-zero result code
  kUploadRefused = 7,    // the service answered the upload with a non-2xx status
  kPlaylistFailed = 8,   // the playlist could not be created, found or extended
  kFileUnreadable = 9,   // video, password or language file missing or unreadable
  kCancelled = 130,      // interrupted (Ctrl-C); 128 + SIGINT as shells report it
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// The table shown at the end of --help.
constexpr std::string_view kExitCodeHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    internal failure (out of memory, no upload thread)\n"
    "  2    usage error, or no password available\n"
    "  3    sign-in refused\n"
    "  4    unknown category (the valid terms are listed)\n"
    "  5    network or connection failure (catalogue, check)\n"
    "  6    upload failed (result code shown)\n"
    "  7    service refused the upload (HTTP status shown)\n"
    "  8    playlist could not be created or extended\n"
    "  9    file not found or unreadable\n"
    "  130  cancelled (Ctrl-C)\n";

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_EXIT_CODES_H
