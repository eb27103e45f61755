// A private temporary folder per test, removed with everything in it. Paths
// are UTF-8 text, as the library's own conversions take them.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelpost::platform::testing {

// A UTF-8 path as the file system's path type (a wide one on Windows, where
// the narrow form would go through the ANSI code page).
inline std::filesystem::path Utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class ScratchDir {
 public:
  ScratchDir() {
    const std::filesystem::path root = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory is false when the folder exists already: someone
    // else's, so another name.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate =
          root / ("reelpost-platform-" + std::to_string(random() % 1'000'000'000));
      if (std::filesystem::create_directory(candidate)) {
        path_ = Utf8Of(candidate);
        return;
      }
    }
    throw std::runtime_error("no fresh folder under " + Utf8Of(root));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Utf8Path(path_), ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = PathOf(name);
    std::ofstream out(Utf8Path(file), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + file);
    return file;
  }

 private:
  std::string path_;
};

}  // namespace reelpost::platform::testing
