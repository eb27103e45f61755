// Hands a failure to the host in the public ReelpostFailure layout.
#pragma once

#include <cstdint>

#include "platform/failure.h"
#include "reelpost/reelpost.h"

namespace reelpost::account {

// Fills the fields of `out` that lie within out->size. 1 when `failure`
// is one and was written; 0 otherwise, or when out is null or too small for
// its first four fields (then nothing is written).
int32_t WriteHostFailure(const platform::Failure& failure, ReelpostFailure* out);

}  // namespace reelpost::account
