// The resumable upload sessions, kept in <data>/sessions/ (session_record.h)
// so that a new emulator on the same data folder carries on with them.
//
// A session holds the bytes it has written to its partial file. A PUT of
// bytes first claims the session, which supersedes any PUT still writing to
// it (a client that gave up on a connection the emulator has not yet seen
// end must not have the two interleave), then appends as the bytes arrive.
// A session expires a lifetime after it was opened: its bytes are removed
// and its record stays as a tombstone, so it answers "expired" rather than
// "unknown", until one more lifetime has passed. Each user has at most
// kMaxOpenPerUser open sessions (opening one more expires the oldest) and
// kMaxRecordsPerUser records in all (the oldest finished ones go first).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/session_record.h"
#include "emulator/state.h"
#include "emulator/unique_fd.h"

namespace reelpost::emulator {

// What a request learns of a session.
struct SessionState {
  enum class Kind { kUnknown, kExpired, kOpen, kComplete };
  Kind kind = Kind::kUnknown;
  std::string owner;
  std::optional<uint64_t> total;
  uint64_t held = 0;
  std::string video_id;  // kComplete: the stored video
  std::string entry;     // kComplete: the document that answers it
};

struct SessionClaim {
  enum class Outcome {
    kClaimed,     // the PUT may append from `held`
    kNotAtFirst,  // the PUT starts elsewhere than at `held`
    kWrongTotal,  // the PUT names another total than the session's
    kChanged,     // the session expired or completed meanwhile
  };
  Outcome outcome = Outcome::kChanged;
  uint64_t held = 0;
  uint64_t generation = 0;  // of a kClaimed PUT, for its appends
};

// A complete file made into a video: its id and the document that answers
// the session from now on.
struct PublishedVideo {
  std::string video_id;
  std::string entry;
};

class UploadSession {
 public:
  // `order` ranks sessions opened within the same millisecond.
  UploadSession(SessionRecord record, std::filesystem::path folder, uint64_t held, uint64_t order);

  SessionState Look();
  // For a PUT of bytes FIRST.. of `total`; `first` nullopt: the whole file
  // from byte 0, which starts the session over.
  SessionClaim Claim(std::optional<uint64_t> first, uint64_t total,
                     const std::string& content_type);
  enum class AppendResult { kHeld, kSuperseded, kFailed };
  // Appends to what the session holds. kSuperseded once another PUT claimed
  // it or it expired, kFailed when the bytes could not be written.
  AppendResult Append(uint64_t generation, std::string_view bytes);
  // Forgets the last `bytes` it holds, never those before `first`.
  void DropLast(uint64_t generation, uint64_t first, uint64_t bytes);
  uint64_t Held() const;
  // When the session holds its whole total: hands the partial file to
  // `publish` and records what that returns. nullopt while bytes are
  // missing or the PUT was superseded. Throws what `publish` or the file
  // system throws.
  std::optional<std::string> Complete(
      uint64_t generation,
      const std::function<PublishedVideo(const std::filesystem::path& part,
                                         const SessionRecord& record)>& publish);
  // False when it had expired already.
  bool Expire();

  SessionSummary Summary() const;
  const std::string& id() const { return id_; }
  std::string owner() const;
  // Sorts as the session's opening: earlier ones first.
  std::pair<int64_t, uint64_t> age() const;
  bool IsOpen() const;
  // A tombstone whose second lifetime has passed: its record can go.
  bool IsStale(int64_t now_ms, int64_t lifetime_ms) const;
  void RemoveFiles();

 private:
  void ExpireIfDue();
  void ExpireLocked();
  void Persist() const;
  std::filesystem::path PartPath() const;
  bool OpenPart();
  bool Truncate(uint64_t size);

  const std::string id_;
  const std::filesystem::path folder_;
  const uint64_t order_;
  mutable std::mutex mutex_;
  SessionRecord record_;
  uint64_t held_ = 0;
  uint64_t generation_ = 0;
  UniqueFd part_;
};

class UploadSessions {
 public:
  static constexpr std::size_t kMaxOpenPerUser = 32;
  static constexpr std::size_t kMaxRecordsPerUser = 128;

  // Reads the sessions left in `folder` by an earlier run, reporting the
  // records it cannot read to `log` (and leaving them alone).
  UploadSessions(std::filesystem::path folder, std::chrono::seconds lifetime,
                 const std::function<void(const std::string&)>& log);

  // A new session's id. Throws std::runtime_error when its record cannot
  // be written.
  std::string Open(const std::string& owner, const std::string& slug,
                   const VideoMetadata& metadata);
  // Null for an id that names no session.
  std::shared_ptr<UploadSession> Find(std::string_view id);
  // Expires every session that has not expired yet; how many.
  std::size_t ExpireAll();
  std::vector<SessionSummary> Summaries();

 private:
  void Load(const std::function<void(const std::string&)>& log);
  // Expires the sessions that are due and drops stale tombstones.
  void SweepLocked();
  void BoundOwnerLocked(const std::string& owner);
  void AddLocked(SessionRecord record, uint64_t held);

  const std::filesystem::path folder_;
  const int64_t lifetime_ms_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UploadSession>, std::less<>> sessions_;
  uint64_t next_order_ = 0;
};

// Milliseconds since 1970 on the system clock: sessions outlive the process.
int64_t UnixNowMs();

}  // namespace reelpost::emulator
