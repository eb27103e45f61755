// Runs an account's network operation (sign-in, catalogue, playlist, check)
// so that Ctrl-C can stop it: the call runs on a thread of its own while this
// one watches for the interrupt. The first Ctrl-C says what it is stopping
// and cancels the account's operation, which then returns 0 within a second;
// a second one ends the process at once, as everywhere else. The "stopping"
// line answers the user's key, so --quiet keeps it; it goes to stderr, so
// --json output stays clean.
#ifndef REELPOST_CLI_ACCOUNT_EXCHANGE_H
#define REELPOST_CLI_ACCOUNT_EXCHANGE_H

#include <cstdint>
#include <functional>
#include <string>

#include "reelpost/reelpost.h"

namespace reelpost::cli {

// `what` names the exchange for the message, e.g. "sign-in". The call's
// result; an interrupt that came before it is left to the caller to see
// through InterruptRequested.
int32_t RunCancellable(IYouTubeInfo& account, const std::string& what,
                       const std::function<int32_t()>& call);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_ACCOUNT_EXCHANGE_H
