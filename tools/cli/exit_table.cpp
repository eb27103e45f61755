#include "exit_table.h"

#include <reelpost/reelpost.h>

#include <array>

namespace reelpost::cli {
namespace {

using enum Operation;
using enum FailureGroup;
using enum StatusClass;

// The upload's statuses (6, 7, 9) also depend on its result code and its
// reply's watch address; they are decided where the upload ends.
constexpr std::array kRules = {
    ExitRule{kAnyOperation, kBadSetting, kAnyStatus, ExitCode::kUsage},
    ExitRule{kAnyOperation, kCancelled, kAnyStatus, ExitCode::kCancelled},
    // A 5xx is the service saying it cannot answer now: the status scripts
    // retry on. Not so for the playlist: the video is published by then,
    // and running the command again would publish it twice.
    ExitRule{kSignIn, kAnswer, kServerError, ExitCode::kNetwork},
    ExitRule{kCatalogue, kAnswer, kServerError, ExitCode::kNetwork},
    ExitRule{kSignIn, kTransport, kAnyStatus, ExitCode::kNetwork},
    ExitRule{kSignIn, kBadArgument, kAnyStatus, ExitCode::kUsage},
    ExitRule{kSignIn, kAnyKind, kAnyStatus, ExitCode::kSignInRefused},
    ExitRule{kCatalogue, kTransport, kAnyStatus, ExitCode::kNetwork},
    ExitRule{kCatalogue, kAnyKind, kAnyStatus, ExitCode::kCatalogueUnusable},
    ExitRule{kCheck, kAnyKind, kAnyStatus, ExitCode::kNetwork},
    ExitRule{kPlaylist, kAnyKind, kAnyStatus, ExitCode::kPlaylistFailed},
};

template <typename T>
bool Fits(T rule, T actual, T any) {
  return rule == any || rule == actual;
}

}  // namespace

std::span<const ExitRule> ExitRules() { return kRules; }

FailureGroup GroupOf(int32_t failure_kind) {
  switch (failure_kind) {
    case REELPOST_FAILURE_NETWORK:
    case REELPOST_FAILURE_TLS:
    case REELPOST_FAILURE_TIMEOUT:
      return kTransport;
    case REELPOST_FAILURE_SERVICE_REFUSED:
    case REELPOST_FAILURE_REPLY_NOT_UNDERSTOOD:
      return kAnswer;
    case REELPOST_FAILURE_BAD_ARGUMENT:
      return kBadArgument;
    case REELPOST_FAILURE_BAD_SETTING:
      return kBadSetting;
    case REELPOST_FAILURE_CANCELLED:
      return kCancelled;
    default:
      return kOther;
  }
}

StatusClass ClassOf(int32_t http_status) {
  if (http_status < 0) return kNone;
  return http_status >= 500 && http_status <= 599 ? kServerError : kOtherStatus;
}

ExitCode ExitFor(Operation operation, int32_t failure_kind, int32_t http_status) {
  const FailureGroup group = GroupOf(failure_kind);
  const StatusClass status = ClassOf(http_status);
  for (const ExitRule& rule : kRules) {
    if (Fits(rule.operation, operation, kAnyOperation) && Fits(rule.group, group, kAnyKind) &&
        Fits(rule.status, status, kAnyStatus)) {
      return rule.code;
    }
  }
  return ExitCode::kInternal;
}

std::optional<std::string> UnavailableWords(Operation operation, int32_t failure_kind,
                                            int32_t http_status) {
  if (GroupOf(failure_kind) != kAnswer || ClassOf(http_status) != kServerError) return std::nullopt;
  const bool retry = ExitFor(operation, failure_kind, http_status) == ExitCode::kNetwork;
  return "the service is unavailable (HTTP " + std::to_string(http_status) + ")" +
         (retry ? "; try again later" : "");
}

}  // namespace reelpost::cli
