/*
 * Holds the challenges in a list ordered by age, with two maps that point into it by token and by
 * image id. Issue adds to all three containers and Erase removes from all three, while one mutex
 * covers each lookup or change, so the maps and the list agree whenever the lock is free. List
 * iterators stay valid while other entries come and go, which is what lets the maps keep them.
 */
#include "emulator/captcha_challenges.h"

#include <stdexcept>

#include "emulator/random_ids.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

constexpr std::size_t kTokenBytes = 48;
constexpr std::size_t kImageIdBytes = 24;

// A typed answer may carry a line break as well as spaces.
std::string_view TrimWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

CaptchaChallenges::CaptchaChallenges(std::size_t capacity) : capacity_(capacity) {
  // With a capacity of 0 the eviction loop in Issue would erase from an empty list.
  if (capacity_ == 0) throw std::invalid_argument("a challenge store must hold at least one");
}

CaptchaChallenge CaptchaChallenges::Issue(const std::string& email) {
  CaptchaChallenge challenge{RandomToken(kTokenBytes),
                             RandomCharactersFrom(kCaptchaAlphabet, kCaptchaAnswerLength), email,
                             RandomToken(kImageIdBytes)};
  // Room is made before the insert: with 1000 of 1000 held, the front entry goes and the new one
  // brings the count back to 1000.
  std::lock_guard lock(mutex_);
  while (entries_.size() >= capacity_) Erase(entries_.begin());
  const auto entry = entries_.insert(entries_.end(), challenge);
  by_token_.emplace(entry->token, entry);
  by_image_.emplace(entry->image_id, entry);
  return challenge;
}

bool CaptchaChallenges::Redeem(std::string_view token, std::string_view email,
                               std::string_view answer) {
  std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end() || !EqualsIgnoreCase(found->second->email, email)) return false;
  // Compared before Erase, which destroys the stored answer.
  const bool right = EqualsIgnoreCase(TrimWhiteSpace(answer), found->second->answer);
  Erase(found->second);
  return right;
}

std::optional<std::string> CaptchaChallenges::AnswerForToken(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end()) return std::nullopt;
  return found->second->answer;
}

std::optional<std::string> CaptchaChallenges::AnswerForImage(std::string_view image_id) const {
  std::lock_guard lock(mutex_);
  const auto found = by_image_.find(image_id);
  if (found == by_image_.end()) return std::nullopt;
  return found->second->answer;
}

std::size_t CaptchaChallenges::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The caller holds mutex_. The list node goes last, because both map erasures read their keys from
// it.
void CaptchaChallenges::Erase(Entries::iterator entry) {
  by_token_.erase(entry->token);
  by_image_.erase(entry->image_id);
  entries_.erase(entry);
}

}  // namespace reelpost::emulator
