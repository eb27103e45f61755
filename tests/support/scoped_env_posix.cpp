/*
 * Sets or unsets an environment variable while an object lives, then restores what was there
 * before.
 */
#include <cstdlib>

#include "support/loopback_server.h"

namespace reelpost::testing {
namespace {

void Set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Must come before Set. If the variable was absent, old_ stays empty and the destructor unsets
  // it.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Set(name_, value);
}

ScopedEnv::~ScopedEnv() { Set(name_, old_); }

}  // namespace reelpost::testing
