// Which exit status each failure of each operation ends with: one table,
// so --help, the README and the code cannot drift apart row by row.
#ifndef REELPOST_CLI_EXIT_TABLE_H
#define REELPOST_CLI_EXIT_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "exit_codes.h"

namespace reelpost::cli {

enum class Operation { kAnyOperation, kSignIn, kCatalogue, kCheck, kPlaylist };

// The library's failure kinds as far as the exit status tells them apart.
enum class FailureGroup {
  kAnyKind,
  kTransport,  // network, proxy, TLS, time-out
  kAnswer,     // the service answered: a refusal, or a reply not understood
  kBadArgument,
  kBadSetting,
  kCancelled,
  kOther,  // none, file, or a kind this program does not know
};

enum class StatusClass { kAnyStatus, kNone, kServerError, kOtherStatus };

struct ExitRule {
  Operation operation;
  FailureGroup group;
  StatusClass status;
  ExitCode code;
};

// First match wins.
std::span<const ExitRule> ExitRules();

FailureGroup GroupOf(int32_t failure_kind);
StatusClass ClassOf(int32_t http_status);
ExitCode ExitFor(Operation operation, int32_t failure_kind, int32_t http_status);

// "the service is unavailable (HTTP 503)" for an answer with a 5xx status,
// with "; try again later" where its exit status is the one to retry on.
std::optional<std::string> UnavailableWords(Operation operation, int32_t failure_kind,
                                            int32_t http_status);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_EXIT_TABLE_H
