// The accounts the emulator signs in, and the tokens it has handed out. The
// built-in demo account is always there; a file adds more, one per line:
//   email password username [NotVerified|AccountDisabled|CaptchaRequired]
// Blank lines and lines starting with "#" are skipped. Passwords cannot hold
// spaces.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::emulator {

// How an account answers a sign-in with the right password.
enum class Refusal { kNone, kNotVerified, kAccountDisabled, kCaptchaRequired };

std::string_view RefusalName(Refusal refusal);  // "" for kNone
std::optional<Refusal> ParseRefusal(std::string_view name);

struct Account {
  std::string email;
  std::string password;
  std::string user_name;
  Refusal refusal = Refusal::kNone;
};

inline constexpr char kDemoEmail[] = "demo@reelpost.test";
inline constexpr char kDemoPassword[] = "demo-password";
inline constexpr char kDemoUserName[] = "demo";

class Accounts {
 public:
  Accounts();  // the demo account only

  // Throws std::runtime_error naming the file and line of a malformed entry.
  void LoadFile(const std::filesystem::path& path);
  // Replaces an account with the same e-mail address (compared without case).
  void Add(Account account);

  std::optional<Account> FindByEmail(std::string_view email) const;
  bool HasUser(std::string_view user_name) const;
  std::vector<Account> List() const;

  // A new token that authorizes requests as `user_name`.
  std::string IssueToken(const std::string& user_name);
  std::optional<std::string> UserForToken(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::map<std::string, std::string, std::less<>> users_by_token_;
};

}  // namespace reelpost::emulator
