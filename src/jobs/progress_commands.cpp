/*
 * Replays one progress call on the sink from arguments stored when the command was built.
 * Constructors copy texts through CopyOf, and Execute hands out pointers into those copies, so the
 * command must outlive the call it makes.
 */
#include "jobs/progress_commands.h"

namespace reelpost::jobs {
namespace {

// Building a string from a null pointer is undefined, hence the test; the sink then receives a
// pointer to an empty text, not null.
std::basic_string<ReelpostChar> CopyOf(const ReelpostChar* text) {
  return text == nullptr ? std::basic_string<ReelpostChar>()
                         : std::basic_string<ReelpostChar>(text);
}

}  // namespace

// `target()` must not be null here, since the member pointer is applied without a check.
void VoidCommand::Execute() { (target()->*operation_)(); }

void DwordCommand::Execute() { (target()->*operation_)(count_); }

StringCommand::StringCommand(BackgroundUploadProgress* target, OneTextOperation operation,
                             const ReelpostChar* text)
    : UploadProgressCommand(target), one_text_operation_(operation), first_(CopyOf(text)) {}

StringCommand::StringCommand(BackgroundUploadProgress* target, TwoTextOperation operation,
                             const ReelpostChar* first, const ReelpostChar* second)
    : UploadProgressCommand(target),
      two_text_operation_(operation),
      first_(CopyOf(first)),
      second_(CopyOf(second)) {}

void StringCommand::Execute() {
  // Each constructor sets one of the two pointers and the other keeps its null default, so this
  // test tells which form was built.
  if (two_text_operation_ != nullptr) {
    (target()->*two_text_operation_)(first_.c_str(), second_.c_str());
  } else {
    (target()->*one_text_operation_)(first_.c_str());
  }
}

OnFileProgressCommand::OnFileProgressCommand(BackgroundUploadProgress* target,
                                             const ReelpostChar* file_path, const Counts& counts)
    : UploadProgressCommand(target), file_path_(CopyOf(file_path)), counts_(counts) {}

void OnFileProgressCommand::Execute() {
  if (target() == nullptr) return;
  // The order must match Counts: index 0 is the file's bytes sent, index 6 the rate.
  target()->OnFileProgress(file_path_.c_str(), counts_[0], counts_[1], counts_[2], counts_[3],
                           counts_[4], counts_[5], counts_[6]);
}

OnFileCompleteCommand::OnFileCompleteCommand(BackgroundUploadProgress* target,
                                             const ReelpostChar* file_path, int32_t result)
    : UploadProgressCommand(target), file_path_(CopyOf(file_path)), result_(result) {}

void OnFileCompleteCommand::Execute() {
  if (target() != nullptr) target()->OnFileComplete(file_path_.c_str(), result_);
}

}  // namespace reelpost::jobs
