/*
 * Streams an upload into a temporary file while hashing it, then renames the file into place.
 * VideoStore picks both paths and hands out a writer; the caller passes the bytes to Write in
 * order and calls Commit once at the end. A writer destroyed before Commit has succeeded deletes
 * its temporary file.
 */
#include "emulator/video_store.h"

#include <stdexcept>
#include <system_error>

namespace reelpost::emulator {

// The x in the mode makes the open fail when the temporary file already exists, so two writers
// cannot share one.
VideoFileWriter::VideoFileWriter(std::filesystem::path temporary, std::filesystem::path final_path)
    : temporary_(std::move(temporary)),
      final_path_(std::move(final_path)),
      file_(std::fopen(temporary_.c_str(), "wbx")),
      digest_(EVP_MD_CTX_new()) {
  if (!file_) throw std::runtime_error("cannot create " + temporary_.string());
  if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

VideoFileWriter::~VideoFileWriter() {
  if (committed_) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

bool VideoFileWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return true;
  // After a short write the file may hold part of these bytes while digest and size do not, so a
  // writer that returned false must not be committed.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return false;
  if (EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size()) != 1) return false;
  size_ += bytes.size();
  return true;
}

StoredFile VideoFileWriter::Commit() {
  // release() gives up ownership before the close, so the destructor cannot close the file twice.
  // Closing before the rename lets a late write error keep the file out of its final place.
  if (std::fflush(file_.get()) != 0 || std::fclose(file_.release()) != 0) {
    throw std::runtime_error("cannot write " + temporary_.string());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest_.get(), digest, &length) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::filesystem::rename(temporary_, final_path_);
  committed_ = true;
  constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return StoredFile{final_path_, size_, hex};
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

}  // namespace reelpost::emulator
