// Ownership of the library's objects, which are released only through
// their exported functions.
#ifndef REELPOST_CLI_LIBRARY_HANDLES_H
#define REELPOST_CLI_LIBRARY_HANDLES_H

#include <reelpost/reelpost.h>

#include <memory>

namespace reelpost::cli {

struct AccountRelease {
  void operator()(IYouTubeInfo* account) const { ReleaseYouTubeInfo(account); }
};
using Account = std::unique_ptr<IYouTubeInfo, AccountRelease>;

// An upload job may be released only once its worker has finished, so the
// owner waits first whenever it started one.
class UploadJob {
 public:
  explicit UploadJob(IGDataUploadThread* job) : job_(job) {}
  ~UploadJob() {
    if (job_ == nullptr) return;
    if (started_) job_->Wait();
    ReleaseGDataUploadThread(job_);
  }
  UploadJob(const UploadJob&) = delete;
  UploadJob& operator=(const UploadJob&) = delete;

  explicit operator bool() const { return job_ != nullptr; }
  bool Start() { return started_ = job_->Start(); }
  int32_t Wait() { return static_cast<int32_t>(job_->Wait()); }
  int32_t HttpStatus() { return job_->GetHttpStatus(); }
  IGDataUploadThread* get() { return job_; }

 private:
  IGDataUploadThread* job_;
  bool started_ = false;
};

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_LIBRARY_HANDLES_H
