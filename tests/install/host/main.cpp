// The smallest host: what a video editor's first integration step compiles.
#include <reelpost/reelpost.h>

#include <cstdio>

int main() {
  IYouTubeInfo* account = CreateYouTubeInfo();
  if (account == nullptr) return 1;
  std::printf("categories: %d\n", account->GetCategoryCount());
  ReleaseYouTubeInfo(account);
  return 0;
}
