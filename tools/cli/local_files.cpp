/*
 * Checks and reads local input files, turning failures into a CommandError with kFileUnreadable.
 * RequireVideoFile and ReadTextFile both go through RequireReadableFile first, except that "-"
 * reads standard input without that check. ReadUpTo bounds how much text is collected, and
 * ReadTextFile then refuses what is over the limit.
 */
#include "local_files.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "command_error.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

CommandError FileError(const std::string& message) {
  return CommandError(ExitCode::kFileUnreadable, message);
}

// Reads at most one byte past `limit`, so that an endless input (a device,
// a pipe that never closes) is refused instead of filling memory.
std::string ReadUpTo(std::istream& in, size_t limit) {
  std::string text;
  char buffer[16 * 1024];
  // A short last block makes read() fail but still sets gcount(), so its bytes are kept; the
  // following read gives 0 and ends the loop.
  while (text.size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

}  // namespace

void RequireReadableFile(const std::string& name, const char* what) {
  const std::filesystem::path path = PathFromUtf8(name);
  // With an error_code these calls return false instead of throwing, so a path that cannot be
  // examined is reported as not found.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw FileError(std::string(what) + " " + name + " not found");
  }
  if (!std::filesystem::is_regular_file(path, error)) {
    throw FileError(std::string(what) + " " + name + " is not a regular file");
  }
  if (!std::ifstream(path, std::ios::binary)) {
    throw FileError("cannot read " + std::string(what) + " " + name + ": " + strerror(errno));
  }
}

void RequireVideoFile(const std::string& name) {
  RequireReadableFile(name, "video file");
  std::error_code error;
  const auto size = std::filesystem::file_size(PathFromUtf8(name), error);
  if (!error && size == 0) {
    throw FileError("video file " + name + " is empty and cannot be a video");
  }
}

std::string ReadTextFile(const std::string& name, const char* what, size_t limit) {
  std::string text;
  if (name == "-") {
    text = ReadUpTo(std::cin, limit);
    // Reaching the end of input sets eofbit and failbit, so bad() is the test that singles out a
    // real read error.
    if (std::cin.bad()) throw FileError(std::string("cannot read the ") + what + " from stdin");
  } else {
    RequireReadableFile(name, what);
    std::ifstream file(PathFromUtf8(name), std::ios::binary);
    text = ReadUpTo(file, limit);
    if (file.bad()) {
      throw FileError("cannot read " + std::string(what) + " " + name + ": " + strerror(errno));
    }
  }
  if (text.size() > limit) {
    throw FileError(std::string(what) + " " + name + " is longer than " + std::to_string(limit) +
                    " bytes");
  }
  // The order matters: "abc\r\n" loses "\n", then "\r". One line end goes, so "abc\n\n" keeps its
  // first "\n". The limit was tested before this, so the line end counts towards it.
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  return text;
}

std::string TitleFromFileName(const std::string& name) { return Utf8Of(PathFromUtf8(name).stem()); }

}  // namespace reelpost::cli
