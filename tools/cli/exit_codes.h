// Exit statuses of reelpost. Scripts branch on these numbers, so a value
// never changes meaning once released; --help prints the same table.
#ifndef REELPOST_CLI_EXIT_CODES_H
#define REELPOST_CLI_EXIT_CODES_H

#include <string_view>

namespace reelpost::cli {

enum class ExitCode : int {
  kOk = 0,
  kInternal = 1,  // out of memory, or the upload thread did not start
  // Bad arguments, no password available, or a REELPOST_* variable that
  // holds a value the library cannot use.
  kUsage = 2,
  // The service refused the sign-in or answered it with something else than
  // a sign-in reply. Earlier versions also gave it for a sign-in that never
  // reached the service or was answered with a 5xx: kNetwork now.
  kSignInRefused = 3,
  kUnknownCategory = 4,  // --category is not a term of the catalogue
  // The network, a proxy, TLS or a time-out failed the sign-in, the
  // catalogue download or the connectivity check, or the service answered
  // the sign-in or the catalogue with a 5xx: worth trying again later.
  kNetwork = 5,
  kUploadFailed = 6,    // the upload did not complete, or its reply named no video
  kUploadRefused = 7,   // the service answered the upload with a refusal (4xx/5xx)
  kPlaylistFailed = 8,  // the playlist could not be created, found or extended
  kFileUnreadable = 9,  // video, description, password or language file unusable
  // The service refused the catalogue download (4xx) or sent a catalogue
  // that could not be read.
  kCatalogueUnusable = 10,
  kCancelled = 130,  // interrupted (Ctrl-C); 128 + SIGINT as shells report it
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// The table shown at the end of --help.
constexpr std::string_view kExitCodeHelp =
    "Exit status:\n"
    "  0    success\n"
    "  1    internal failure (out of memory, no upload thread)\n"
    "  2    usage error, no password available, or an unusable REELPOST_* setting\n"
    "  3    sign-in refused by the service (or its reply not understood)\n"
    "  4    unknown category (the valid terms are listed)\n"
    "  5    network, proxy, TLS, time-out, or the service unavailable (5xx) for the\n"
    "       sign-in, the catalogue or check: worth trying again later\n"
    "  6    upload failed (the cause is shown)\n"
    "  7    service refused the upload (HTTP status shown)\n"
    "  8    playlist could not be created or extended\n"
    "  9    file not found, unreadable or empty\n"
    "  10   catalogue refused by the service (4xx) or its reply not understood\n"
    "  130  cancelled (Ctrl-C)\n";

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_EXIT_CODES_H
