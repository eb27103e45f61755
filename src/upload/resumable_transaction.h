// One resumable upload, run synchronously for its engine on the calling
// thread: the session, the sends of the file's bytes and the questions where
// the service stands (resumable_protocol.h), tried again under the rules of
// resume_policy.h. The file is streamed by the same engine as a
// single-request upload: chunk sizes, pauses, progress ticks and cancel
// queries are the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.h"
#include "upload/file_streamer.h"
#include "upload/resumable_protocol.h"
#include "upload/resume_policy.h"

namespace reelpost::upload {

class GDataUploader;

class ResumableTransaction {
 public:
  explicit ResumableTransaction(GDataUploader& engine);
  ResumableTransaction(const ResumableTransaction&) = delete;
  ResumableTransaction& operator=(const ResumableTransaction&) = delete;

  // The upload's result, as GDataUploader::Upload gives it.
  int32_t Run();

 private:
  // What one exchange came to: a transport result (0 once a reply head
  // arrived) and what the reply head said.
  struct Outcome {
    int32_t result = 0;
    std::optional<int32_t> status;
    std::optional<std::string> location;
    std::optional<std::string> range;
  };
  enum class Step { kOpenSession, kAskWhereItStands, kSend };
  // Where a step leads: on to another step, or to the end with a result.
  struct Next {
    std::optional<Step> step;
    int32_t result = 0;
  };

  int32_t OpenFile();
  Next Take(Step step);
  Next AfterOpenSession(const Outcome& outcome);
  Next AfterReply(const Outcome& outcome, uint64_t held_before);
  Next AfterLoss(const Outcome& outcome, Step retry);
  Next Renewed(const Outcome& outcome);
  int32_t Finished(int32_t result);

  Outcome OpenSession();
  Outcome AskWhereItStands();
  Outcome Send(uint64_t first_byte);
  int32_t StreamFrom(platform::HttpRequest& request, uint64_t first_byte);
  void Conclude(platform::HttpRequest& request, int32_t transport_result, Outcome& outcome);
  platform::StatusCallback StatusRelay() const;
  platform::PollHook CancelQuery() const;

  bool FileUnchanged() const;
  int32_t WaitBeforeNextAttempt();
  void Held(uint64_t bytes);
  void CountAttempt();
  template <typename Change>
  void UpdateProgress(Change change);

  GDataUploader& engine_;
  const FilePart& part_;
  ResumePolicy policy_;
  platform::InputFile file_;
  uint64_t file_size_ = 0;
  std::optional<platform::FileTime> file_time_;
  std::optional<SessionAddress> address_;
  uint64_t held_ = 0;  // bytes the service last said it holds
  uint64_t held_at_last_attempt_ = 0;  // held_ when the last attempt was counted
  Step step_ = Step::kOpenSession;  // the one being taken
  bool session_renewed_ = false;    // one new session after an expiry, no more
  bool file_started_ = false;       // OnFileStart was called
  int32_t last_loss_ = 0;           // the transport result of the last lost exchange
  TransferTotals totals_;
};

}  // namespace reelpost::upload
