/*
 * Gives the calling thread a name through pthreads, ignoring failure.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace reelpost::platform {

void SetCurrentThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace reelpost::platform
