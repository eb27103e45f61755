// The folder of uploaded files, <data>/videos/<id>.bin. A file is written
// into the sibling folder incoming/ while it arrives (a resumable session
// into its own folder) and renamed into place only when the whole upload
// checked out, so videos/ never shows a partial or cut-off upload, not even
// while its handler is still cleaning up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "emulator/sha256_digest.h"

namespace reelpost::emulator {

struct StoredFile {
  std::filesystem::path path;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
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
  std::filesystem::path temporary_;
  std::filesystem::path final_path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  Sha256Digest digest_;
  uint64_t size_ = 0;
  bool committed_ = false;
};

class VideoStore {
 public:
  explicit VideoStore(std::filesystem::path folder);  // creates it and incoming/

  // Throws std::runtime_error when the file cannot be created.
  std::unique_ptr<VideoFileWriter> Begin(std::string_view video_id) const;
  std::filesystem::path PathOf(std::string_view video_id) const;
  // Moves a complete file of the same file system into place as the video
  // `video_id`, with its digest read back from the file. Throws
  // std::runtime_error when it cannot be read or moved.
  StoredFile Adopt(const std::filesystem::path& file, std::string_view video_id) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path incoming_;  // same file system, so the rename is atomic
};

}  // namespace reelpost::emulator
