// The exported account entry points.
#include <memory>
#include <new>

#include "account/youtube_info.h"
#include "reelpost/reelpost.h"

IYouTubeInfo* CreateYouTubeInfo() {
  try {
    return std::make_unique<reelpost::account::YouTubeInfo>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ReleaseYouTubeInfo(IYouTubeInfo* account) {
  std::unique_ptr<reelpost::account::YouTubeInfo> owned(
      reelpost::account::YouTubeInfo::FromInterface(account));
}
