// The exported account entry points.
#include <memory>
#include <new>

#include "account/host_failure.h"
#include "account/youtube_info.h"
#include "reelpost/reelpost.h"

IYouTubeInfo* REELPOST_CALL CreateYouTubeInfo() {
  try {
    return std::make_unique<reelpost::account::YouTubeInfo>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void REELPOST_CALL ReleaseYouTubeInfo(IYouTubeInfo* account) {
  std::unique_ptr<reelpost::account::YouTubeInfo> owned(
      reelpost::account::YouTubeInfo::FromInterface(account));
}

int32_t REELPOST_CALL ReelpostGetLastFailure(IYouTubeInfo* account, ReelpostFailure* failure) {
  if (account == nullptr) return 0;
  return reelpost::account::WriteHostFailure(
      reelpost::account::YouTubeInfo::FromInterface(account)->last_failure(), failure);
}

int32_t REELPOST_CALL ReelpostLoginWithCaptcha(IYouTubeInfo* account, const ReelpostChar* email,
                                               const ReelpostChar* password,
                                               const ReelpostChar* captchaToken,
                                               const ReelpostChar* captchaAnswer) {
  if (account == nullptr) return 0;
  return reelpost::account::YouTubeInfo::FromInterface(account)->LoginWithCaptcha(
      email, password, captchaToken, captchaAnswer);
}

int32_t REELPOST_CALL ReelpostCancelOperation(IYouTubeInfo* account) {
  if (account == nullptr) return 0;
  return reelpost::account::YouTubeInfo::FromInterface(account)->CancelOperation();
}

const char* REELPOST_CALL ReelpostGetVersion() {
#define REELPOST_STRINGIFY(x) #x
#define REELPOST_VERSION_TEXT(major, minor, patch) \
  REELPOST_STRINGIFY(major) "." REELPOST_STRINGIFY(minor) "." REELPOST_STRINGIFY(patch)
  return REELPOST_VERSION_TEXT(REELPOST_VERSION_MAJOR, REELPOST_VERSION_MINOR,
                               REELPOST_VERSION_PATCH);
#undef REELPOST_VERSION_TEXT
#undef REELPOST_STRINGIFY
}
