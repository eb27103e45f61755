#include "emulator/video_store.h"

#include <stdexcept>
#include <system_error>

namespace reelpost::emulator {

VideoFileWriter::VideoFileWriter(std::filesystem::path temporary, std::filesystem::path final_path)
    : temporary_(std::move(temporary)),
      final_path_(std::move(final_path)),
      file_(std::fopen(temporary_.c_str(), "wbx")) {
  if (!file_) throw std::runtime_error("cannot create " + temporary_.string());
}

VideoFileWriter::~VideoFileWriter() {
  if (committed_) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

bool VideoFileWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return false;
  if (!digest_.Update(bytes)) return false;
  size_ += bytes.size();
  return true;
}

StoredFile VideoFileWriter::Commit() {
  if (std::fflush(file_.get()) != 0 || std::fclose(file_.release()) != 0) {
    throw std::runtime_error("cannot write " + temporary_.string());
  }
  std::string hex = digest_.Hex();
  std::filesystem::rename(temporary_, final_path_);
  committed_ = true;
  return StoredFile{final_path_, size_, std::move(hex)};
}

VideoStore::VideoStore(std::filesystem::path folder)
    : folder_(std::move(folder)), incoming_(folder_.parent_path() / "incoming") {
  std::filesystem::create_directories(folder_);
  std::filesystem::create_directories(incoming_);
}

std::unique_ptr<VideoFileWriter> VideoStore::Begin(std::string_view video_id) const {
  const std::string name(video_id);
  return std::make_unique<VideoFileWriter>(incoming_ / (name + ".part"), PathOf(video_id));
}

std::filesystem::path VideoStore::PathOf(std::string_view video_id) const {
  return folder_ / (std::string(video_id) + ".bin");
}

StoredFile VideoStore::Adopt(const std::filesystem::path& file, std::string_view video_id) const {
  const std::unique_ptr<std::FILE, FileCloser> input(std::fopen(file.c_str(), "rb"));
  if (!input) throw std::runtime_error("cannot read " + file.string());
  Sha256Digest digest;
  uint64_t size = 0;
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.get());
    if (got > 0 && !digest.Update(std::string_view(buffer.data(), got))) {
      throw std::runtime_error("SHA-256 failed");
    }
    size += got;
    if (got < buffer.size()) break;
  }
  if (std::ferror(input.get())) throw std::runtime_error("cannot read " + file.string());
  const std::filesystem::path final_path = PathOf(video_id);
  std::filesystem::rename(file, final_path);
  return StoredFile{final_path, size, digest.Hex()};
}

}  // namespace reelpost::emulator
