#include "platform/http_client.h"

namespace reelpost::platform {

// Each exchange opens and closes its own WinInet session: the library keeps
// no connection between exchanges here, so there is nothing of its own to
// close. WinInet's pool is its own.
void FlushSharedConnections() {}

}  // namespace reelpost::platform
