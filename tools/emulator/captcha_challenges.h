// The CAPTCHA challenges handed out with CaptchaRequired refusals, until each
// is answered. Bounded: past the capacity the oldest challenge is dropped, so
// a client that keeps getting refused cannot make the emulator hold more.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace reelpost::emulator {

struct CaptchaChallenge {
  std::string token;     // the reply's CaptchaToken=, sent back as logintoken
  std::string answer;    // what the picture shows
  std::string email;     // the account it was issued to
  std::string image_id;  // names the picture in CaptchaUrl=
};

// Letters only, without I, O and Q, which a reader can take for others.
inline constexpr char kCaptchaAlphabet[] = "ABCDEFGHJKLMNPRSTUVWXYZ";
inline constexpr std::size_t kCaptchaAnswerLength = 6;

class CaptchaChallenges {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  explicit CaptchaChallenges(std::size_t capacity = kDefaultCapacity);

  // A fresh challenge for `email`, with random token, answer and image id.
  CaptchaChallenge Issue(const std::string& email);
  // Whether `token` was issued to `email` and `answer` is its answer (case
  // and surrounding white space ignored). Any answer uses the challenge up;
  // a token of another account is left alone for its owner.
  bool Redeem(std::string_view token, std::string_view email, std::string_view answer);

  std::optional<std::string> AnswerForToken(std::string_view token) const;
  std::optional<std::string> AnswerForImage(std::string_view image_id) const;
  std::size_t size() const;

 private:
  using Entries = std::list<CaptchaChallenge>;  // oldest first

  void Erase(Entries::iterator entry);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::map<std::string, Entries::iterator, std::less<>> by_token_;
  std::map<std::string, Entries::iterator, std::less<>> by_image_;
};

}  // namespace reelpost::emulator
