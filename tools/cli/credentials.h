// Where the password comes from. Never from the command line, where every
// user on the machine can read it in the process list: a file, the
// REELPOST_PASSWORD variable, or a prompt on the terminal without echo.
#ifndef REELPOST_CLI_CREDENTIALS_H
#define REELPOST_CLI_CREDENTIALS_H

#include <optional>
#include <string>

namespace reelpost::cli {

// A text that is wiped from memory when it goes away.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  const std::string& text() const { return text_; }

 private:
  void Wipe();
  std::string text_;
};

struct PasswordSources {
  std::optional<std::string> password_file;  // --password-file
  std::string email;                         // named in the prompt
};

// In order: --password-file (its first line), REELPOST_PASSWORD when not
// empty, then a prompt when stdin is a terminal. Throws CommandError: no
// source (usage), an unreadable file, or Ctrl-C at the prompt.
Secret ReadPassword(const PasswordSources& sources);

}  // namespace reelpost::cli

#endif  // REELPOST_CLI_CREDENTIALS_H
