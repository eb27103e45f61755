/*
 * Checks and stores the target, form fields, files and rate estimate of an upload behind one
 * mutex. Setters change the stored values and getters return copies, so no caller holds a
 * reference into data that another thread may change. A transaction that needs values belonging
 * together takes them through Snapshot, under a single lock.
 */
#include "upload/upload_request_configuration.h"

#include <algorithm>
#include <utility>

#include "platform/http_client.h"

namespace reelpost::upload {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

bool FitsComponent(const std::u16string& text) { return text.size() <= kMaxUrlComponentLength; }

// A blank or control character in the host or path would end up in the
// request line or the Host header.
bool IsPrintable(const std::u16string& text) {
  // An empty string passes, so an empty path is acceptable; the host has its own test for being
  // empty.
  return std::none_of(text.begin(), text.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

// The upload connects to the scheme's own port, so only that one may be named.
bool IsSchemeWithItsPort(const platform::UrlParts& parts) {
  // The comparison is exact, so the scheme must arrive in lower case. Port 0 passes like the
  // scheme's own port, while http with 443 is refused.
  if (parts.scheme == u"http") return parts.port == 0 || parts.port == kHttpPort;
  if (parts.scheme == u"https") return parts.port == 0 || parts.port == kHttpsPort;
  return false;
}

bool IsAcceptableTarget(const platform::UrlParts& parts) {
  const bool components_fit = FitsComponent(parts.scheme) && FitsComponent(parts.host) &&
                              FitsComponent(parts.user) && FitsComponent(parts.password) &&
                              FitsComponent(parts.path) && FitsComponent(parts.extra);
  return components_fit && IsSchemeWithItsPort(parts) && parts.user.empty() &&
         parts.password.empty() && parts.extra.empty() && !parts.host.empty() &&
         IsPrintable(parts.host) && IsPrintable(parts.path);
}

}  // namespace

UploadRequestConfiguration& UploadRequestConfiguration::Instance() {
  static UploadRequestConfiguration instance;
  return instance;
}

bool UploadRequestConfiguration::SetUploadTarget(std::u16string_view url) {
  platform::UrlParts parts;
  if (!platform::CrackUrl(url, parts) || !IsAcceptableTarget(parts)) return false;
  // The URL is parsed and judged in a local before the lock is taken, so a refused one touches no
  // member. Host, path and scheme then change under one lock, and no reader sees a new host with
  // an old path.
  std::lock_guard lock(mutex_);
  host_ = std::move(parts.host);
  path_ = std::move(parts.path);
  // Only http and https get past IsAcceptableTarget, so false here means http.
  secure_ = parts.scheme == u"https";
  return true;
}

void UploadRequestConfiguration::ClearFileParts() {
  std::lock_guard lock(mutex_);
  file_parts_.clear();
}

void UploadRequestConfiguration::AddFilePart(std::u16string field_name, std::u16string file_path,
                                             std::u16string content_type) {
  std::lock_guard lock(mutex_);
  file_parts_.push_back({std::move(field_name), std::move(file_path), std::move(content_type)});
}

void UploadRequestConfiguration::SetFormField(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  form_fields_.insert_or_assign(std::string(key), std::string(value));
}

std::u16string UploadRequestConfiguration::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

std::u16string UploadRequestConfiguration::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

bool UploadRequestConfiguration::secure() const {
  std::lock_guard lock(mutex_);
  return secure_;
}

FormFields UploadRequestConfiguration::form_fields() const {
  std::lock_guard lock(mutex_);
  return form_fields_;
}

std::vector<FilePart> UploadRequestConfiguration::file_parts() const {
  std::lock_guard lock(mutex_);
  return file_parts_;
}

UploadDescription UploadRequestConfiguration::Snapshot() const {
  // Five separate getter calls would let a writer in between them. The members are read directly
  // because std::mutex is not recursive, and a getter called here would lock it a second time.
  std::lock_guard lock(mutex_);
  return {host_, path_, secure_, form_fields_, file_parts_};
}

uint64_t UploadRequestConfiguration::rate_estimate() const {
  std::lock_guard lock(mutex_);
  return rate_estimate_;
}

void UploadRequestConfiguration::set_rate_estimate(uint64_t bytes_per_tick) {
  std::lock_guard lock(mutex_);
  rate_estimate_ = bytes_per_tick;
}

}  // namespace reelpost::upload
