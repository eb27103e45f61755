// Reelpost.dll as the Windows loader sees it: the entry points by their
// undecorated names, nothing of the C++ inside, and its version resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// No folder is given, so the loader's search order decides which copy is tested.
constexpr wchar_t kLibrary[] = L"Reelpost.dll";

// The five entry points and the documented extensions.
constexpr std::array<const char*, 13> kEntryPoints = {
    "CreateYouTubeInfo",        "ReleaseYouTubeInfo",       "CreateGDataUploadThread",
    "CreateGDataUploadThread2", "ReleaseGDataUploadThread", "ReelpostGetVersion",
    "ReelpostGetLastFailure",   "ReelpostLoginWithCaptcha", "ReelpostGetUploadFailure",
    "ReelpostSetUploadMode",    "ReelpostResumeUploadSession", "ReelpostGetResumableProgress",
    "ReelpostCancelOperation",
};

// Holds one reference on the DLL for the length of a test. Copying is ruled out because two owners
// would each call FreeLibrary for a single load.
class LoadedLibrary {
 public:
  // A failed load leaves null here without a report, so each test asserts on get() before using
  // it.
  LoadedLibrary() : module_(LoadLibraryW(kLibrary)) {}
  ~LoadedLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// The names in the loaded image's export directory.
std::vector<std::string> ExportedNames(HMODULE module) {
  // A module handle is the address at which the image is mapped, so the relative addresses in its
  // headers become pointers by adding them to this base.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // Zero means the image has no export directory; going on would read the image's own first bytes
  // as one.
  if (entry.VirtualAddress == 0) return {};
  const auto* directory =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  // An array of 32-bit relative addresses, one for each name, in x64 images as well. Exports that
  // have only an ordinal are not in it.
  const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  std::vector<std::string> exported;
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    // Copied into a string, so the list stays valid after the library is unloaded.
    exported.emplace_back(reinterpret_cast<const char*>(base + names[i]));
  }
  return exported;
}

TEST(DllExportsTest, LoaderFindsExactlyTheEntryPoints) {
  const LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr) << "LoadLibraryW error " << GetLastError();
  for (const char* name : kEntryPoints) {
    EXPECT_NE(GetProcAddress(library.get(), name), nullptr) << name;
  }
  // Export directories are sorted by name, which kEntryPoints is not.
  std::vector<std::string> expected(kEntryPoints.begin(), kEntryPoints.end());
  // The comparison covers order and count, so one extra, missing or repeated name fails it.
  // Sorting puts CreateGDataUploadThread first, CreateGDataUploadThread2 next and
  // CreateYouTubeInfo third.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ExportedNames(library.get()), expected);
  // Neither a decorated form nor an internal function is reachable.
  for (const char* name :
       {"_CreateYouTubeInfo", "CreateYouTubeInfo@0",
        "_ZN8reelpost8platform11Utf16ToUtf8ESt17basic_string_viewIDsSt11char_traitsIDsEE"}) {
    EXPECT_EQ(GetProcAddress(library.get(), name), nullptr) << name;
  }
}

TEST(DllExportsTest, CreatesAndReleasesThroughTheLoadedLibrary) {
  const LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr);
  using Create = void* (*)();
  using Release = void (*)(void*);
  // The cast goes through void (*)() because g++ warns about a direct cast between unlike function
  // types and accepts this one as neutral.
  const auto create = reinterpret_cast<Create>(
      reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "CreateYouTubeInfo")));
  const auto release = reinterpret_cast<Release>(
      reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "ReleaseYouTubeInfo")));
  ASSERT_TRUE(create && release);
  void* account = create();
  EXPECT_NE(account, nullptr);
  release(account);
  // Releasing null has to be harmless; the test passes if the call returns.
  release(nullptr);
}

TEST(DllExportsTest, CarriesTheProjectVersion) {
  wchar_t path[MAX_PATH];
  const LoadedLibrary library;
  ASSERT_NE(library.get(), nullptr);
  // Asks for the path of the module actually loaded, so the version is read from the same file the
  // loader picked.
  ASSERT_GT(GetModuleFileNameW(library.get(), path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query returns a pointer into block, not a copy, so block has to outlive fixed; the
  // same holds for text below.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each 32-bit half packs two 16-bit numbers: 0x00010002 and 0x00030000 give "1.2.3". The fourth
  // number, the low word of dwFileVersionLS, is not compared.
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, REELPOST_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  wchar_t* text = nullptr;
  // The path names one particular string table, so a resource that carries its strings under
  // another language or code page fails here.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  // Narrowed character by character below, which is enough for a version made of ASCII digits and
  // dots.
  const std::wstring product(text);
  EXPECT_EQ(std::string(product.begin(), product.end()), REELPOST_VERSION);
}

}  // namespace
