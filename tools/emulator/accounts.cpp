/*
 * Keeps the emulator's accounts and the tokens issued to users, both in memory under one mutex.
 * The list starts with a demo account, and LoadFile brings in more through Add, which replaces an
 * entry with the same email. Lookups return copies, so a caller's result stays valid after the
 * lock is released. A token maps to a user name and not to an account, so replacing an account
 * leaves issued tokens as they were.
 */
#include "emulator/accounts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "emulator/random_ids.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

constexpr std::size_t kTokenBytes = 96;

std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

}  // namespace

std::string_view RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "";
    case Refusal::kNotVerified:
      return "NotVerified";
    case Refusal::kAccountDisabled:
      return "AccountDisabled";
    case Refusal::kCaptchaRequired:
      return "CaptchaRequired";
  }
  return "";
}

// The match is exact, case included. kNone is not tried, so an empty name gives nullopt; an
// accounts line gets kNone by leaving the fourth word out.
std::optional<Refusal> ParseRefusal(std::string_view name) {
  for (Refusal refusal :
       {Refusal::kNotVerified, Refusal::kAccountDisabled, Refusal::kCaptchaRequired}) {
    if (name == RefusalName(refusal)) return refusal;
  }
  return std::nullopt;
}

Accounts::Accounts() {
  // An accounts line with this email replaces the entry, password included.
  accounts_.push_back(Account{kDemoEmail, kDemoPassword, kDemoUserName, Refusal::kNone});
}

// Each good line takes effect as it is read, so when a later line throws, the accounts before it
// stay.
void Accounts::LoadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read accounts file " + path.string());
  int line_number = 0;
  for (std::string line; std::getline(file, line);) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> words = SplitWords(line);
    // A '#' starts a comment only at the first word: 'mail pw bob # x' counts five words and is
    // rejected.
    if (words.empty() || words.front().starts_with('#')) continue;
    const std::string where = path.string() + ":" + std::to_string(line_number) + ": ";
    if (words.size() < 3 || words.size() > 4) {
      throw std::runtime_error(where + "expected 'email password username [refusal]'");
    }
    Account account{words[0], words[1], words[2], Refusal::kNone};
    if (words.size() == 4) {
      const auto refusal = ParseRefusal(words[3]);
      if (!refusal) {
        throw std::runtime_error(where + "unknown refusal '" + words[3] +
                                 "' (NotVerified, AccountDisabled or CaptchaRequired)");
      }
      account.refusal = *refusal;
    }
    Add(std::move(account));
  }
  // A folder opens as a file but fails at the first read: no silent empty list.
  if (file.bad()) throw std::runtime_error("cannot read accounts file " + path.string());
}

void Accounts::Add(Account account) {
  std::lock_guard lock(mutex_);
  for (Account& existing : accounts_) {
    // Case is ignored, so the list holds one entry per email; the later one wins and keeps the
    // earlier one's place.
    if (EqualsIgnoreCase(existing.email, account.email)) {
      existing = std::move(account);
      return;
    }
  }
  accounts_.push_back(std::move(account));
}

std::optional<Account> Accounts::FindByEmail(std::string_view email) const {
  std::lock_guard lock(mutex_);
  for (const Account& account : accounts_) {
    if (EqualsIgnoreCase(account.email, email)) return account;
  }
  return std::nullopt;
}

bool Accounts::HasUser(std::string_view user_name) const {
  std::lock_guard lock(mutex_);
  for (const Account& account : accounts_) {
    // Case matters here, unlike for emails.
    if (account.user_name == user_name) return true;
  }
  return false;
}

std::vector<Account> Accounts::List() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::string Accounts::IssueToken(const std::string& user_name) {
  // Made before locking, so the lock covers only the insertion. Tokens issued earlier to the same
  // user stay valid.
  std::string token = RandomToken(kTokenBytes);
  std::lock_guard lock(mutex_);
  users_by_token_[token] = user_name;
  return token;
}

std::optional<std::string> Accounts::UserForToken(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto found = users_by_token_.find(token);
  if (found == users_by_token_.end()) return std::nullopt;
  return found->second;
}

}  // namespace reelpost::emulator
