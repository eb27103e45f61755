// A description of an upload: where it goes, the form fields that carry its
// metadata and credentials and the files it sends; and the transfer rate
// measured by the last file sent to its end.
//
// The upload entry points fill a configuration of the job's own and hand its
// Snapshot to the engine, which sends exactly that copy: jobs running at once
// never see each other's target, fields or files. The process-wide instance
// keeps only what jobs share on purpose, the rate estimate that seeds the
// next file's time estimates. A mutex guards every access.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::upload {

struct FilePart {
  std::u16string field_name;  // kept, never written into the request
  std::u16string file_path;
  std::u16string content_type;
};

// Narrow key to narrow value, keys in byte order.
using FormFields = std::map<std::string, std::string>;

// Bytes per 500-ms tick assumed before any file has been measured.
inline constexpr uint64_t kInitialRateEstimate = 5600;

// Longest URL component SetUploadTarget accepts, in UTF-16 units.
inline constexpr std::size_t kMaxUrlComponentLength = 259;

struct UploadDescription {
  std::u16string host;
  std::u16string path;
  bool secure = false;  // the target is https (port 443), else http (port 80)
  FormFields form_fields;
  std::vector<FilePart> file_parts;
  std::u16string user_name;  // the account's; names a resumable session's feed
};

class UploadRequestConfiguration {
 public:
  // The process-wide instance whose rate estimate every engine made by the
  // entry points reads and leaves.
  static UploadRequestConfiguration& Instance();

  UploadRequestConfiguration() = default;
  UploadRequestConfiguration(const UploadRequestConfiguration&) = delete;
  UploadRequestConfiguration& operator=(const UploadRequestConfiguration&) = delete;

  // Accepts only an absolute "http" URL on port 80 or "https" URL on port
  // 443, with no user name, password, query or fragment, every component
  // shorter than 260 units and no blank or control character in host or
  // path. On refusal the previous target stays.
  bool SetUploadTarget(std::u16string_view url);
  void ClearFileParts();
  void AddFilePart(std::u16string field_name, std::u16string file_path,
                   std::u16string content_type);
  // Inserts or overwrites; keys are never removed.
  void SetFormField(std::string_view key, std::string_view value);

  std::u16string host() const;
  std::u16string path() const;
  bool secure() const;
  FormFields form_fields() const;
  std::vector<FilePart> file_parts() const;
  UploadDescription Snapshot() const;

  uint64_t rate_estimate() const;
  void set_rate_estimate(uint64_t bytes_per_tick);

 private:
  mutable std::mutex mutex_;
  std::u16string host_;
  std::u16string path_;
  bool secure_ = false;
  FormFields form_fields_;
  std::vector<FilePart> file_parts_;
  uint64_t rate_estimate_ = kInitialRateEstimate;
};

}  // namespace reelpost::upload
