// One forwarded progress call with copies of its arguments, run at once on
// the calling thread by the progress proxy. The sink therefore sees texts at
// addresses of the command's own, valid for the duration of the call.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "reelpost/reelpost.h"

namespace reelpost::jobs {

class Command {
 public:
  virtual ~Command() = default;
  virtual void Execute() = 0;
};

class UploadProgressCommand : public Command {
 public:
  explicit UploadProgressCommand(BackgroundUploadProgress* target) : target_(target) {}

 protected:
  BackgroundUploadProgress* target() const { return target_; }

 private:
  BackgroundUploadProgress* target_;
};

class VoidCommand : public UploadProgressCommand {
 public:
  using Operation = void (BackgroundUploadProgress::*)();
  VoidCommand(BackgroundUploadProgress* target, Operation operation)
      : UploadProgressCommand(target), operation_(operation) {}
  void Execute() override;

 private:
  Operation operation_;
};

class DwordCommand : public UploadProgressCommand {
 public:
  using Operation = void (BackgroundUploadProgress::*)(uint32_t);
  DwordCommand(BackgroundUploadProgress* target, Operation operation, uint32_t count)
      : UploadProgressCommand(target), operation_(operation), count_(count) {}
  void Execute() override;

 private:
  Operation operation_;
  uint32_t count_;
};

// One-text or two-text operation; a null text is copied as an empty one.
class StringCommand : public UploadProgressCommand {
 public:
  using OneTextOperation = void (BackgroundUploadProgress::*)(const ReelpostChar*);
  using TwoTextOperation = void (BackgroundUploadProgress::*)(const ReelpostChar*,
                                                              const ReelpostChar*);
  StringCommand(BackgroundUploadProgress* target, OneTextOperation operation,
                const ReelpostChar* text);
  StringCommand(BackgroundUploadProgress* target, TwoTextOperation operation,
                const ReelpostChar* first, const ReelpostChar* second);
  void Execute() override;

 private:
  OneTextOperation one_text_operation_ = nullptr;
  TwoTextOperation two_text_operation_ = nullptr;
  std::basic_string<ReelpostChar> first_;
  std::basic_string<ReelpostChar> second_;
};

class OnFileProgressCommand : public UploadProgressCommand {
 public:
  // fileBytesSent, fileBytes, fileTimeLeft, totalBytesSent, totalBytes,
  // totalTimeLeft, rate.
  using Counts = std::array<uint32_t, 7>;
  OnFileProgressCommand(BackgroundUploadProgress* target, const ReelpostChar* file_path,
                        const Counts& counts);
  void Execute() override;

 private:
  std::basic_string<ReelpostChar> file_path_;
  Counts counts_;
};

class OnFileCompleteCommand : public UploadProgressCommand {
 public:
  OnFileCompleteCommand(BackgroundUploadProgress* target, const ReelpostChar* file_path,
                        int32_t result);
  void Execute() override;

 private:
  std::basic_string<ReelpostChar> file_path_;
  int32_t result_;
};

}  // namespace reelpost::jobs
