/*
 * Takes the password from the first source that applies and hands it on in a Secret, which
 * overwrites its buffer when it is destroyed or moved from. A named password file settles the
 * choice: if it is unreadable or empty, the call throws and tries no other source.
 */
#include "credentials.h"

#include <errno.h>
#include <string.h>

#include <fstream>

#include "command_error.h"
#include "terminal.h"
#include "terminal_prompt.h"
#include "text_conversion.h"

namespace reelpost::cli {
namespace {

// The file is read in binary, so a "\r\n" ending leaves a '\r' after getline. Spaces are kept as
// part of the password.
void StripLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

Secret ReadPasswordFile(const std::string& path) {
  std::ifstream file(PathFromUtf8(path), std::ios::binary);
  if (!file) {
    throw CommandError(ExitCode::kFileUnreadable,
                       "cannot read password file " + path + ": " + strerror(errno));
  }
  std::string text;
  std::getline(file, text);
  StripLineEnd(text);
  if (text.empty()) {
    throw CommandError(ExitCode::kFileUnreadable, "password file " + path + " is empty");
  }
  return Secret(std::move(text));
}

Secret PromptForPassword(const std::string& email) {
  std::string text;
  // Room up front keeps typing from reallocating the text, which would leave unwiped copies
  // behind.
  text.reserve(256);
  try {
    AskOnTerminal("Password for " + email + ": ", text, Echo::kOff);
  } catch (...) {
    // Takes over what was typed so far, so that it is wiped before the exception travels on.
    Secret wipe(std::move(text));
    throw;
  }
  return Secret(std::move(text));
}

}  // namespace

// A short text lives inside the string object and is copied by a move, so the source is wiped as
// well.
Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

// Moves and growth leave bytes behind in the spare capacity; filling it up
// to the capacity makes all of it part of the text that gets wiped.
void Secret::Wipe() {
  text_.resize(text_.capacity());
  WipeMemory(text_.data(), text_.size());
  text_.clear();
}

Secret ReadPassword(const PasswordSources& sources) {
  if (sources.password_file) return ReadPasswordFile(*sources.password_file);
  if (std::optional<std::string> from_environment = EnvironmentVariable("REELPOST_PASSWORD")) {
    Secret password(std::move(*from_environment));
    if (!password.text().empty()) return password;
  }
  if (IsTerminal(StandardStream::kInput)) return PromptForPassword(sources.email);
  throw CommandError(ExitCode::kUsage,
                     "no password: set REELPOST_PASSWORD, use --password-file, or run on a "
                     "terminal to be asked");
}

}  // namespace reelpost::cli
