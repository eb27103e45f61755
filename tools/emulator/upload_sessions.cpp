/*
 * Keeps each session as a record file and a part file named after its id, with the live copy in
 * memory. A request finds a session, claims it, appends under the generation the claim gave out
 * and then completes it; a later claim or an expiry raises the generation, which shuts out the
 * older writer. The collection's mutex is taken before a session's own, so code that holds a
 * session's mutex must not call into the collection. Expiry is judged when a session is touched,
 * not by a timer.
 */
#include "emulator/upload_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "emulator/random_ids.h"

namespace reelpost::emulator {
namespace {

constexpr char kRecordSuffix[] = ".session";
constexpr char kPartSuffix[] = ".part";
constexpr char kTemporarySuffix[] = ".tmp";
// 192 random bits: a session's address is its only secret besides the token.
constexpr std::size_t kSessionIdBytes = 24;

bool WriteAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    // pwrite may take fewer bytes than asked: of 10 bytes for offset 100, a write of 6 leaves 4
    // for offset 106. An interrupted call is simply repeated.
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
  return true;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int64_t UnixNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// id_ is declared before record_, so it is copied before the record is moved from; the order of
// the two members must stay.
UploadSession::UploadSession(SessionRecord record, std::filesystem::path folder, uint64_t held,
                             uint64_t order)
    : id_(record.id),
      folder_(std::move(folder)),
      order_(order),
      record_(std::move(record)),
      held_(held) {}

SessionState UploadSession::Look() {
  std::lock_guard lock(mutex_);
  ExpireIfDue();
  SessionState state;
  switch (record_.phase) {
    case SessionRecord::Phase::kExpired:
      state.kind = SessionState::Kind::kExpired;
      break;
    case SessionRecord::Phase::kComplete:
      state.kind = SessionState::Kind::kComplete;
      state.video_id = record_.video_id;
      state.entry = record_.entry;
      break;
    case SessionRecord::Phase::kOpen:
      state.kind = SessionState::Kind::kOpen;
      break;
  }
  state.owner = record_.owner;
  state.total = record_.total;
  state.held = held_;
  return state;
}

SessionClaim UploadSession::Claim(std::optional<uint64_t> first, uint64_t total,
                                  const std::string& content_type) {
  std::lock_guard lock(mutex_);
  ExpireIfDue();
  SessionClaim claim;
  claim.held = held_;
  if (record_.phase != SessionRecord::Phase::kOpen) return claim;
  if (record_.total && *record_.total != total) {
    claim.outcome = SessionClaim::Outcome::kWrongTotal;
    return claim;
  }
  // With 500 bytes held, a PUT from 500 goes on, one from 400 is turned down and told 500, and one
  // without `first` cuts the file to nothing below.
  if (first && *first != held_) {
    claim.outcome = SessionClaim::Outcome::kNotAtFirst;
    return claim;
  }
  if (!OpenPart() || (!first && !Truncate(0))) {
    throw std::runtime_error("cannot write " + PartPath().string());
  }
  // Written before the claim is granted: after a restart Load counts held bytes only up to the
  // recorded total, so a record without one would lose them.
  if (record_.total != total || record_.content_type != content_type) {
    record_.total = total;
    record_.content_type = content_type;
    Persist();
  }
  claim.outcome = SessionClaim::Outcome::kClaimed;
  claim.held = held_;
  // Raised only for a granted claim, so a refused PUT leaves the current writer going.
  claim.generation = ++generation_;
  return claim;
}

UploadSession::AppendResult UploadSession::Append(uint64_t generation, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  ExpireIfDue();
  if (generation != generation_ || record_.phase != SessionRecord::Phase::kOpen) {
    return AppendResult::kSuperseded;
  }
  // The offset is held_, not the file's position, and held_ moves only once all the bytes are
  // written, so what a failed write left can be cut away.
  if (!WriteAt(part_.get(), bytes, held_)) {
    Truncate(held_);  // a short write counts for nothing
    return AppendResult::kFailed;
  }
  held_ += bytes.size();
  return AppendResult::kHeld;
}

void UploadSession::DropLast(uint64_t generation, uint64_t first, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || record_.phase != SessionRecord::Phase::kOpen) return;
  // The cut stops at `first`: with 100 held and `first` 90, dropping 4 leaves 96 and dropping 30
  // leaves 90. A `first` beyond held_ drops nothing.
  Truncate(held_ - std::min(bytes, held_ - std::min(first, held_)));
}

uint64_t UploadSession::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::optional<std::string> UploadSession::Complete(
    uint64_t generation,
    const std::function<PublishedVideo(const std::filesystem::path&, const SessionRecord&)>&
        publish) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || record_.phase != SessionRecord::Phase::kOpen || !record_.total ||
      held_ != *record_.total) {
    return std::nullopt;
  }
  // Closed before publishing, so an error that shows up at the close stops the video.
  if (!part_.Close()) {
    throw std::runtime_error("cannot write " + PartPath().string());
  }
  // `publish` runs under this session's mutex, which isn't recursive: it must not call back into
  // the session. If it throws, the phase is still open.
  PublishedVideo video = publish(PartPath(), record_);
  record_.phase = SessionRecord::Phase::kComplete;
  record_.video_id = std::move(video.video_id);
  record_.entry = std::move(video.entry);
  Persist();
  return record_.entry;
}

bool UploadSession::Expire() {
  std::lock_guard lock(mutex_);
  if (record_.phase == SessionRecord::Phase::kExpired) return false;
  ExpireLocked();
  return true;
}

SessionSummary UploadSession::Summary() const {
  std::lock_guard lock(mutex_);
  return SessionSummary{id_,
                        record_.owner,
                        held_,
                        record_.total,
                        record_.phase == SessionRecord::Phase::kExpired,
                        record_.video_id};
}

std::string UploadSession::owner() const {
  std::lock_guard lock(mutex_);
  return record_.owner;
}

std::pair<int64_t, uint64_t> UploadSession::age() const {
  std::lock_guard lock(mutex_);
  return {record_.created, order_};
}

bool UploadSession::IsOpen() const {
  std::lock_guard lock(mutex_);
  return record_.phase == SessionRecord::Phase::kOpen;
}

bool UploadSession::IsStale(int64_t now_ms, int64_t lifetime_ms) const {
  std::lock_guard lock(mutex_);
  // A tombstone's `expires` is when it expired: with a lifetime of 10000 ms, one stamped 5000 is
  // stale from 15000.
  return record_.phase == SessionRecord::Phase::kExpired && now_ms - record_.expires >= lifetime_ms;
}

void UploadSession::RemoveFiles() {
  std::lock_guard lock(mutex_);
  part_.Close();
  std::error_code ignored;
  std::filesystem::remove(PartPath(), ignored);
  std::filesystem::remove(folder_ / (id_ + kRecordSuffix), ignored);
}

void UploadSession::ExpireIfDue() {
  // Complete sessions expire too, after which Look no longer gives out their stored answer.
  if (record_.phase != SessionRecord::Phase::kExpired && UnixNowMs() >= record_.expires) {
    ExpireLocked();
  }
}

// An expired session keeps its record, so it answers "expired"; it is
// stamped with the moment, from which its tombstone's lifetime counts.
void UploadSession::ExpireLocked() {
  part_.Close();
  std::error_code ignored;
  std::filesystem::remove(PartPath(), ignored);
  held_ = 0;
  ++generation_;
  record_.phase = SessionRecord::Phase::kExpired;
  // The earlier time wins: a session due at 5000 but expired at 3000 is stamped 3000, while one
  // first looked at by 9000 keeps 5000, so a late look doesn't lengthen the tombstone's life.
  record_.expires = std::min(record_.expires, UnixNowMs());
  try {
    Persist();
  } catch (const std::runtime_error&) {
    // The record on disk may still say "open"; a later run expires it again.
  }
}

void UploadSession::Persist() const {
  ReplaceFile(folder_ / (id_ + kRecordSuffix), SerializeRecord(record_));
}

std::filesystem::path UploadSession::PartPath() const { return folder_ / (id_ + kPartSuffix); }

bool UploadSession::OpenPart() {
  // An open descriptor is kept for the next claim. A fresh one is cut to held_, which drops bytes
  // an earlier run wrote but Load didn't count.
  if (part_.valid()) return true;
  part_ = UniqueFd(::open(PartPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return part_.valid() && Truncate(held_);
}

bool UploadSession::Truncate(uint64_t size) {
  if (!part_.valid() || ::ftruncate(part_.get(), static_cast<off_t>(size)) != 0) return false;
  held_ = size;
  return true;
}

UploadSessions::UploadSessions(std::filesystem::path folder, std::chrono::seconds lifetime,
                               const std::function<void(const std::string&)>& log)
    : folder_(std::move(folder)),
      lifetime_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count()) {
  std::filesystem::create_directories(folder_);
  Load(log);
}

void UploadSessions::Load(const std::function<void(const std::string&)>& log) {
  for (const auto& item : std::filesystem::directory_iterator(folder_)) {
    const std::filesystem::path& path = item.path();
    std::error_code ignored;
    if (path.extension() == kTemporarySuffix) {
      std::filesystem::remove(path, ignored);  // a write that a crash cut short
      continue;
    }
    if (path.extension() != kRecordSuffix) continue;
    const auto text = ReadSmallFile(path);
    auto parsed = text ? ParseRecord(*text) : std::string("cannot be read");
    if (auto* error = std::get_if<std::string>(&parsed)) {
      if (log) log("sessions: skipping " + path.string() + ": " + *error);
      continue;
    }
    SessionRecord record = std::get<SessionRecord>(std::move(parsed));
    // File paths are built from the id inside the record, so a copied or renamed record would
    // otherwise read and write another session's files.
    if (record.id != path.stem().string()) {
      if (log) log("sessions: skipping " + path.string() + ": its id= names another file");
      continue;
    }
    // What the part file holds counts, up to the total; a longer file is
    // cut back on the next claim.
    const auto size = std::filesystem::file_size(folder_ / (record.id + kPartSuffix), ignored);
    // Without a recorded total nothing is counted; with a total of 1000, a part file of 1200 bytes
    // counts as 1000. A missing part file sets the error code and counts as 0.
    const uint64_t held = ignored || record.phase != SessionRecord::Phase::kOpen
                              ? 0
                              : std::min<uint64_t>(size, record.total.value_or(0));
    std::lock_guard lock(mutex_);
    AddLocked(std::move(record), held);
  }
  std::lock_guard lock(mutex_);
  SweepLocked();
}

std::string UploadSessions::Open(const std::string& owner, const std::string& slug,
                                 const VideoMetadata& metadata) {
  std::lock_guard lock(mutex_);
  // Due sessions expire first, so they don't take up one of the owner's open places when room is
  // made.
  SweepLocked();
  BoundOwnerLocked(owner);
  SessionRecord record;
  record.id = RandomToken(kSessionIdBytes);
  record.owner = owner;
  record.slug = slug;
  record.metadata = metadata;
  record.created = UnixNowMs();
  record.expires = record.created + lifetime_ms_;
  // On disk before it is in the map: if the write throws, no session without a record is left in
  // memory.
  ReplaceFile(folder_ / (record.id + kRecordSuffix), SerializeRecord(record));
  std::string id = record.id;
  AddLocked(std::move(record), 0);
  return id;
}

void UploadSessions::AddLocked(SessionRecord record, uint64_t held) {
  // Copied first, since emplace's arguments may be evaluated in any order and one of them moves
  // the record.
  std::string id = record.id;
  sessions_.emplace(std::move(id), std::make_shared<UploadSession>(std::move(record), folder_, held,
                                                                   next_order_++));
}

// Expires nothing; the caller learns the phase from the session itself. The shared pointer keeps
// the session alive even if a sweep erases it meanwhile.
std::shared_ptr<UploadSession> UploadSessions::Find(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second;
}

std::size_t UploadSessions::ExpireAll() {
  std::lock_guard lock(mutex_);
  std::size_t expired = 0;
  for (const auto& [id, session] : sessions_) expired += session->Expire() ? 1 : 0;
  return expired;
}

std::vector<SessionSummary> UploadSessions::Summaries() {
  std::lock_guard lock(mutex_);
  SweepLocked();
  std::vector<SessionSummary> summaries;
  for (const auto& [id, session] : sessions_) summaries.push_back(session->Summary());
  return summaries;
}

void UploadSessions::SweepLocked() {
  const int64_t now_ms = UnixNowMs();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it->second->Look();  // expires it when due
    // A session long overdue goes in a single pass: with a lifetime of 10 s, one opened at 0 and
    // first swept at 25 s is stamped 10 s and is already stale.
    if (it->second->IsStale(now_ms, lifetime_ms_)) {
      it->second->RemoveFiles();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

// Makes room for one more session of `owner`.
void UploadSessions::BoundOwnerLocked(const std::string& owner) {
  std::vector<std::shared_ptr<UploadSession>> open;
  std::vector<std::shared_ptr<UploadSession>> finished;
  for (const auto& [id, session] : sessions_) {
    if (session->owner() != owner) continue;
    (session->IsOpen() ? open : finished).push_back(session);
  }
  const auto oldest_first = [](const auto& a, const auto& b) { return a->age() < b->age(); };
  std::sort(open.begin(), open.end(), oldest_first);
  // One place must be left for the newcomer: with 32 open, the oldest expires and 31 remain; with
  // 31, none expires.
  for (std::size_t i = 0; i + kMaxOpenPerUser <= open.size(); ++i) {
    open[i]->Expire();
    finished.push_back(open[i]);
  }
  const std::size_t still_open = std::min(open.size(), kMaxOpenPerUser - 1);
  std::sort(finished.begin(), finished.end(), oldest_first);
  // The new record counts too: 31 open and 97 finished make 128, so the oldest finished one goes
  // and the newcomer brings the total back to 128.
  for (std::size_t i = 0;
       i < finished.size() && still_open + finished.size() - i >= kMaxRecordsPerUser; ++i) {
    // `finished` still holds the session, so the id reference given to erase stays valid while the
    // map drops its own pointer.
    finished[i]->RemoveFiles();
    sessions_.erase(finished[i]->id());
  }
}

}  // namespace reelpost::emulator
