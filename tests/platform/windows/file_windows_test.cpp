// InputFile and paths on what only Windows has: long paths, backslashes,
// devices, pipes, share modes and sparse files.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/windows/win32_path.h"
#include "scratch_dir.h"

namespace reelpost::platform {
namespace {

using testing::Utf8Path;

std::u16string Utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// Closes a Win32 handle the test opened itself.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Adopt(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

class InputFileWindowsTest : public ::testing::Test {
 protected:
  // The scratch folder as an absolute Windows path with backslashes.
  std::wstring Folder() const { return Utf8Path(dir_.path()).make_preferred().wstring(); }

  testing::ScratchDir dir_;
};

// Six nested folders of 60 characters and a file in the deepest, made and
// removed through the "\\?\" form, which the file system calls take at any
// length on every Windows version (std::filesystem does not manage here).
class LongPathTree {
 public:
  explicit LongPathTree(std::wstring root) {
    for (wchar_t letter = L'a'; letter <= L'f'; ++letter) {
      root += L"\\" + std::wstring(60, letter);
      folders_.push_back(root);
      created_ += CreateDirectoryW(Extended(root).c_str(), nullptr) ? 1 : 0;
    }
  }
  ~LongPathTree() {
    DeleteFileW(Extended(file()).c_str());
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      RemoveDirectoryW(Extended(*folder).c_str());
    }
  }
  LongPathTree(const LongPathTree&) = delete;
  LongPathTree& operator=(const LongPathTree&) = delete;

  bool made() const { return created_ == folders_.size(); }
  const std::wstring& deepest() const { return folders_.back(); }
  std::wstring file() const { return deepest() + L"\\clip.mp4"; }

  bool WriteFile(std::string_view bytes) const {
    const UniqueHandle out = Adopt(CreateFileW(Extended(file()).c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return out &&
           ::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
  }

 private:
  static std::wstring Extended(const std::wstring& path) { return L"\\\\?\\" + path; }

  std::vector<std::wstring> folders_;
  std::size_t created_ = 0;
};

TEST_F(InputFileWindowsTest, OpensPathsLongerThanMaxPath) {
  const LongPathTree tree(Folder());
  ASSERT_TRUE(tree.made()) << GetLastError();
  ASSERT_TRUE(tree.WriteFile("long")) << GetLastError();
  ASSERT_GT(tree.file().size(), static_cast<std::size_t>(MAX_PATH));

  // As a host would write it: forward slashes and a detour through "..".
  std::u16string as_written = Utf16(tree.file());
  std::replace(as_written.begin(), as_written.end(), u'\\', u'/');
  as_written.insert(as_written.rfind(u'/'), u"/../" + std::u16string(60, u'f'));

  for (const std::u16string& path : {Utf16(tree.file()), as_written}) {
    Status status;
    InputFile opened = InputFile::Open(path, status);
    ASSERT_TRUE(status.ok()) << Win32ErrorName(status.win32_error());
    EXPECT_EQ(opened.Size(), 4u);
    std::array<std::byte, 16> buffer;
    std::size_t got = 0;
    ASSERT_TRUE(opened.Read(buffer, got).ok());
    EXPECT_EQ(got, 4u);
    EXPECT_TRUE(PathExists(path));
  }
  Status status;
  InputFile missing = InputFile::Open(Utf16(tree.deepest() + L"\\missing.mp4"), status);
  EXPECT_EQ(status.win32_error(), kErrorFileNotFound);
}

TEST(Win32Path, GivesLongPathsTheirFullExtendedForm) {
  const std::wstring segment(100, L's');
  const std::wstring tail = segment + L"\\" + segment + L"\\" + segment;
  EXPECT_EQ(windows::Win32Path(Utf16(L"C:/videos/../" + tail + L"/./clip.mp4")),
            L"\\\\?\\C:\\" + tail + L"\\clip.mp4");
  EXPECT_EQ(windows::Win32Path(Utf16(L"\\\\server\\share\\" + tail)),
            L"\\\\?\\UNC\\server\\share\\" + tail);
  // Short paths and paths in an extended form already are left as written.
  for (const std::wstring& path :
       {std::wstring(L"C:/videos/../clip.mp4"), std::wstring(L"clip.mp4"),
        L"\\\\?\\C:\\" + tail + L"\\..\\x", std::wstring(L"\\\\.\\pipe\\name")}) {
    EXPECT_EQ(windows::Win32Path(Utf16(path)), path);
  }
}

TEST(FileNameOf, HonoursBackslashesAndSlashes) {
  const struct {
    std::u16string path;
    std::u16string name;
  } cases[] = {
      {u"C:\\Users\\me\\Videos\\Cut 3.mp4", u"Cut 3.mp4"},
      {u"C:\\Users\\me/Videos\\clip.avi", u"clip.avi"},
      {u"C:/Users\\me/clip.mov", u"clip.mov"},
      {u"\\\\server\\share\\film.mkv", u"film.mkv"},
      {u"C:\\Videos\\", u""},
      {u"C:clip.mp4", u"C:clip.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameOf(c.path), c.name) << Utf16ToUtf8(c.path);
}

TEST_F(InputFileWindowsTest, RefusesDevicesAndPipesAsAccessDenied) {
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\reelpost-test-" + std::to_wstring(GetCurrentProcessId());
  const UniqueHandle pipe =
      Adopt(CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                             4096, 4096, 0, nullptr));
  ASSERT_TRUE(pipe) << GetLastError();
  for (const std::wstring& path : {std::wstring(L"NUL"), std::wstring(L"\\\\.\\NUL"), pipe_name}) {
    Status status;
    InputFile opened = InputFile::Open(Utf16(path), status);
    EXPECT_EQ(status.win32_error(), kErrorAccessDenied) << Utf16ToUtf8(Utf16(path));
    EXPECT_FALSE(opened.is_open());
  }
}

TEST_F(InputFileWindowsTest, SharesTheFileButReportsAnExclusiveHolder) {
  const std::wstring file = Utf8Path(dir_.Write("held.mp4", "abc")).wstring();
  {
    // An editor still writing the file does not keep it from being read.
    const UniqueHandle writer =
        Adopt(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    Status status;
    InputFile opened = InputFile::Open(Utf16(file), status);
    EXPECT_TRUE(status.ok()) << Win32ErrorName(status.win32_error());
  }
  const UniqueHandle exclusive = Adopt(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(exclusive);
  Status status;
  InputFile opened = InputFile::Open(Utf16(file), status);
  EXPECT_EQ(status.win32_error(), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(opened.is_open());
}

TEST_F(InputFileWindowsTest, ReportsSizesBeyondFourGibibytes) {
  const std::wstring file = Utf8Path(dir_.PathOf("huge.bin")).wstring();
  constexpr int64_t kSize = (int64_t{5} << 30) + 3;
  {
    const UniqueHandle out = Adopt(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(out) << GetLastError();
    DWORD returned = 0;
    if (!DeviceIoControl(out.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr)) {
      GTEST_SKIP() << "the file system holds no sparse files (error " << GetLastError() << ")";
    }
    LARGE_INTEGER end{};
    end.QuadPart = kSize;
    ASSERT_TRUE(SetFilePointerEx(out.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(out.get())) << GetLastError();
  }
  Status status;
  InputFile opened = InputFile::Open(Utf16(file), status);
  ASSERT_TRUE(status.ok()) << Win32ErrorName(status.win32_error());
  EXPECT_EQ(opened.Size(), static_cast<uint64_t>(kSize));
  std::array<std::byte, 4096> buffer;
  std::size_t got = 0;
  ASSERT_TRUE(opened.Read(buffer, got).ok());
  EXPECT_EQ(got, buffer.size());
}

// 100-ns units as the file system keeps them, counted from 1601, and times
// before 1970.
TEST_F(InputFileWindowsTest, ModificationTimeKeepsHundredsOfNanosecondsAndEarlyDates) {
  const std::wstring path = Utf8Path(dir_.Write("clip.mp4", "abc")).wstring();
  Status status;
  InputFile file = InputFile::Open(Utf16(path), status);
  ASSERT_TRUE(status.ok());
  constexpr uint64_t kUnitsTo1970 = 11'644'473'600ull * 10'000'000;
  const struct {
    uint64_t units;
    FileTime expected;
  } cases[] = {
      {kUnitsTo1970 + 1'000'000'000ull * 10'000'000 + 1'234'567, {1'000'000'000, 123'456'700}},
      {kUnitsTo1970 - 10'000'000 + 5, {-1, 500}},
  };
  for (const auto& c : cases) {
    {
      const UniqueHandle writer =
          Adopt(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(writer) << GetLastError();
      const FILETIME time{static_cast<DWORD>(c.units), static_cast<DWORD>(c.units >> 32)};
      ASSERT_TRUE(SetFileTime(writer.get(), nullptr, nullptr, &time)) << GetLastError();
    }
    const std::optional<FileTime> read = file.ModificationTime();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->seconds, c.expected.seconds);
    EXPECT_EQ(read->nanoseconds, c.expected.nanoseconds);
  }
}

}  // namespace
}  // namespace reelpost::platform
