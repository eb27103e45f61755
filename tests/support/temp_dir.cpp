#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/loopback_server.h"

namespace reelpost::testing {
namespace {

namespace fs = std::filesystem;

// UTF-8 both ways, whatever the system's narrow code page.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

TempDir::TempDir() {
  // temp_directory_path follows TMPDIR on Linux and GetTempPathW on Windows.
  const fs::path root = fs::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = root / ("reelpost-test-" + std::to_string(random() % 1000000000));
    // Creating is the claim: a folder that already exists is someone else's.
    if (fs::create_directory(candidate)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace);
      path_ = Utf8(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder under " + Utf8(root));
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(FromUtf8(path_), ignored);
}

std::string TempDir::WriteFile(const std::string& name, std::string_view content) const {
  const fs::path path = FromUtf8(path_) / FromUtf8(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + Utf8(path));
  return Utf8(path);
}

}  // namespace reelpost::testing
