/*
 * Turns a session record into lines of text and back, and replaces a file on disk in one step.
 * SerializeRecord and ParseRecord must agree on the field names, since a missing line is an error
 * for every field but the total. Parsing first collects the lines in a map, then checks that the
 * required names are there, and only then converts values. Problems in the text come back as a
 * message, while failures of the file system are thrown.
 */
#include "emulator/session_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "emulator/text.h"
#include "emulator/unique_fd.h"

namespace reelpost::emulator {
namespace {

constexpr std::size_t kMaxSessionIdLength = 64;

// Expired breaks out to the final return, which also gives the function a result for a value
// outside the enum.
const char* PhaseName(SessionRecord::Phase phase) {
  switch (phase) {
    case SessionRecord::Phase::kOpen:
      return "open";
    case SessionRecord::Phase::kComplete:
      return "complete";
    case SessionRecord::Phase::kExpired:
      break;
  }
  return "expired";
}

// Compares against PhaseName, so the spelling of each phase is kept in one place for writing and
// reading.
std::optional<SessionRecord::Phase> ParsePhase(std::string_view name) {
  for (const auto phase : {SessionRecord::Phase::kOpen, SessionRecord::Phase::kComplete,
                           SessionRecord::Phase::kExpired}) {
    if (name == PhaseName(phase)) return phase;
  }
  return std::nullopt;
}

// The fields by name; nullopt when a line is not "name=value" or does not
// decode.
std::optional<std::map<std::string, std::string, std::less<>>> ParseLines(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto value = FormDecode(line.substr(equals + 1));
    if (!value) return std::nullopt;
    fields.emplace(std::string(line.substr(0, equals)), std::move(*value));
  }
  return fields;
}

std::optional<int64_t> ParseMilliseconds(std::string_view text) {
  const auto value = ParseDecimal(text);
  // ParseDecimal yields an unsigned number; anything above INT64_MAX would not fit the signed
  // result.
  if (!value || *value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*value);
}

// One write may take only part of the text, so the rest is sent again. An interrupted call is
// retried, and a result of zero counts as failure, which keeps the loop from running forever.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool IsSessionId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxSessionIdLength && IsAlphanumericOr(id, "-_");
}

std::string SerializeRecord(const SessionRecord& record) {
  std::string text;
  const auto line = [&text](std::string_view name, std::string_view value) {
    text.append(name).append("=").append(FormEncode(value)).append("\n");
  };
  line("id", record.id);
  line("owner", record.owner);
  line("phase", PhaseName(record.phase));
  line("created-ms", std::to_string(record.created));
  line("expires-ms", std::to_string(record.expires));
  // The line is left out while no total is fixed; ParseRecord reads its absence as just that.
  if (record.total) line("total", std::to_string(*record.total));
  line("slug", record.slug);
  line("content-type", record.content_type);
  line("title", record.metadata.title);
  line("description", record.metadata.description);
  line("keywords", record.metadata.keywords);
  line("category", record.metadata.category);
  line("category-scheme", record.metadata.category_scheme);
  line("private", record.metadata.is_private ? "1" : "0");
  line("video", record.video_id);
  line("entry", record.entry);
  return text;
}

std::variant<SessionRecord, std::string> ParseRecord(std::string_view text) {
  const auto fields = ParseLines(text);
  if (!fields) return "a line is not name=value with a percent-encoded value";
  // The pointer leads into the fields map and is null when the name is missing.
  const auto field = [&fields](std::string_view name) -> const std::string* {
    const auto found = fields->find(name);
    return found == fields->end() ? nullptr : &found->second;
  };
  // Checking all required names here is what allows the plain dereferences below. "total" is not
  // among them because it is optional.
  for (const char* name :
       {"id", "owner", "phase", "created-ms", "expires-ms", "slug", "content-type", "title",
        "description", "keywords", "category", "category-scheme", "private", "video", "entry"}) {
    if (field(name) == nullptr) return std::string("no ") + name + "= line";
  }
  SessionRecord record;
  record.id = *field("id");
  record.owner = *field("owner");
  if (!IsSessionId(record.id)) return "id= is not a session id";
  if (record.owner.empty()) return "owner= is empty";
  const auto phase = ParsePhase(*field("phase"));
  const auto created = ParseMilliseconds(*field("created-ms"));
  const auto expires = ParseMilliseconds(*field("expires-ms"));
  if (!phase) return "phase= is not open, complete or expired";
  if (!created || !expires) return "created-ms= and expires-ms= must be milliseconds";
  record.phase = *phase;
  record.created = *created;
  record.expires = *expires;
  if (const std::string* total = field("total")) {
    record.total = ParseDecimal(*total);
    if (!record.total) return "total= is not a number";
  }
  record.slug = *field("slug");
  record.content_type = *field("content-type");
  record.metadata.title = *field("title");
  record.metadata.description = *field("description");
  record.metadata.keywords = *field("keywords");
  record.metadata.category = *field("category");
  record.metadata.category_scheme = *field("category-scheme");
  record.metadata.is_private = *field("private") == "1";
  record.video_id = *field("video");
  record.entry = *field("entry");
  // A status query on a finished session is answered with the stored entry, so a record without
  // one is of no use.
  if (record.phase == SessionRecord::Phase::kComplete && record.entry.empty()) {
    return "a complete session has no entry=";
  }
  return record;
}

void ReplaceFile(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) throw std::runtime_error("cannot create " + temporary.string());
  // The order carries the guarantee: contents are flushed and the file closed before the rename
  // makes them visible. The first failing step skips the rest, so the old file stays in place. The
  // temporary file sits in the same directory, as a rename cannot cross file systems.
  const bool written = WriteAll(file.get(), text) && ::fsync(file.get()) == 0 && file.Close() &&
                       ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace reelpost::emulator
