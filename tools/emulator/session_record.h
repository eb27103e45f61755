// The record of one resumable upload session, <data>/sessions/<id>.session:
// one "name=value" line per field, the value percent-encoded (FormEncode),
// so any title or file name fits on its line. Its bytes are <id>.part
// beside it; how many it holds is that file's size, so the record changes
// only when the session does (opened, its total fixed, complete, expired)
// and is replaced whole by a rename, never rewritten in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/state.h"

namespace reelpost::emulator {

struct SessionRecord {
  enum class Phase { kOpen, kComplete, kExpired };

  std::string id;
  std::string owner;
  std::string slug;
  VideoMetadata metadata;
  std::string content_type;       // of the file, as its PUTs name it
  std::optional<uint64_t> total;  // fixed by the first PUT of bytes
  int64_t created = 0;            // milliseconds since 1970, UTC
  int64_t expires = 0;
  Phase phase = Phase::kOpen;
  std::string video_id;  // once complete
  std::string entry;     // once complete: the document a status query answers with
};

// Whether `id` has the shape of a session id (so it is safe in a file name).
bool IsSessionId(std::string_view id);

std::string SerializeRecord(const SessionRecord& record);
// The record, or what is wrong with the text.
std::variant<SessionRecord, std::string> ParseRecord(std::string_view text);

// Replaces `path` with `text` through a flushed temporary file ("<path>.tmp")
// and a rename, so a crash leaves the old file or the new one, never a mix.
// Throws std::runtime_error when the file system refuses.
void ReplaceFile(const std::filesystem::path& path, std::string_view text);

}  // namespace reelpost::emulator
