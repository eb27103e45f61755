/*
 * Overrides one environment variable while a ScopedEnv lives and restores the earlier state when
 * it is destroyed. The constructor converts the name to UTF-16, saves the current value with
 * Current and then writes the new one with Set; the destructor runs Set again with the saved
 * value. An unset variable travels as nullopt the whole way, so restoring it removes the variable.
 */
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/loopback_server.h"

namespace reelpost::testing {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // This call only measures. MB_ERR_INVALID_CHARS makes malformed UTF-8 yield 0, so bad input is
  // rejected here and the second call needs no check.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) throw std::runtime_error("ScopedEnv: not UTF-8: " + utf8);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}

// The process environment, which the library reads with GetEnvironmentVariableW.
std::optional<std::string> Current(const std::wstring& name) {
  // Cleared first, so that a leftover ERROR_ENVVAR_NOT_FOUND cannot make a zero result look like
  // an unset variable.
  SetLastError(ERROR_SUCCESS);
  const DWORD units = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (units == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The measured size includes the terminating null, the copied count does not: "abc" gives units
  // 4 and copied 3.
  std::vector<wchar_t> value(units);
  const DWORD copied = GetEnvironmentVariableW(name.c_str(), value.data(), units);
  return Utf8(std::wstring(value.data(), copied));
}

bool Set(const std::wstring& name, const std::optional<std::wstring>& value) {
  // The C runtime's copy first: it drops empty values, and may take the
  // process environment's entry with it.
  _wputenv_s(name.c_str(), value ? value->c_str() : L"");
  // A removal counts as done whatever the call returns, since the entry may already be gone; only
  // a failed assignment yields false.
  return SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr) || !value;
}

std::optional<std::wstring> Wide(const std::optional<std::string>& utf8) {
  if (!utf8) return std::nullopt;
  return Wide(*utf8);
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  const std::wstring wide_name = Wide(name_);
  old_ = Current(wide_name);
  if (!Set(wide_name, Wide(value))) {
    throw std::runtime_error("ScopedEnv: cannot set " + name_);
  }
}

// Both texts were checked in the constructor.
ScopedEnv::~ScopedEnv() { Set(Wide(name_), Wide(old_)); }

}  // namespace reelpost::testing
