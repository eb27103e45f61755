// The folder of uploaded files, <data>/videos/<id>.bin. A file is written
// into the sibling folder incoming/ while it arrives and renamed into place
// only when the whole request checked out, so videos/ never shows a partial
// or cut-off upload, not even while its handler is still cleaning up.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace reelpost::emulator {

struct StoredFile {
  std::filesystem::path path;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

class VideoFileWriter {
 public:
  VideoFileWriter(std::filesystem::path temporary, std::filesystem::path final_path);
  ~VideoFileWriter();  // removes the temporary file unless committed
  VideoFileWriter(const VideoFileWriter&) = delete;
  VideoFileWriter& operator=(const VideoFileWriter&) = delete;

  bool Write(std::string_view bytes);
  // Flushes, renames into place and returns what was stored; throws
  // std::runtime_error when the file system refuses.
  StoredFile Commit();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };

  std::filesystem::path temporary_;
  std::filesystem::path final_path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

class VideoStore {
 public:
  explicit VideoStore(std::filesystem::path folder);  // creates it and incoming/

  // Throws std::runtime_error when the file cannot be created.
  std::unique_ptr<VideoFileWriter> Begin(std::string_view video_id) const;
  std::filesystem::path PathOf(std::string_view video_id) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path incoming_;  // same file system, so the rename is atomic
};

}  // namespace reelpost::emulator
