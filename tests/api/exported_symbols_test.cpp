// The shared library exports the entry points and nothing else: no helper,
// no C++ runtime symbol (typeinfo, vtables, template instances).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Every exported symbol, all functions with C linkage: the five entry
// points and the documented extensions.
constexpr std::array<std::string_view, 13> kExportedFunctions = {
    "CreateYouTubeInfo",        "ReleaseYouTubeInfo",     "CreateGDataUploadThread",
    "CreateGDataUploadThread2", "ReleaseGDataUploadThread", "ReelpostGetVersion",
    "ReelpostGetLastFailure",   "ReelpostLoginWithCaptcha", "ReelpostGetUploadFailure",
    "ReelpostSetUploadMode",    "ReelpostResumeUploadSession", "ReelpostGetResumableProgress",
    "ReelpostCancelOperation",
};

// Defined by the toolchain in every shared object.
constexpr std::array<std::string_view, 5> kToolchainSymbols = {"_init", "_fini", "__bss_start",
                                                               "_edata", "_end"};

struct DynamicSymbol {
  char type;
  std::string name;
};

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// The defined symbols of the library's dynamic symbol table, as nm sees them.
std::vector<DynamicSymbol> DefinedDynamicSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) return {};
  std::string output;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), n);
  }
  std::vector<DynamicSymbol> symbols;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (!(fields >> value >> type >> name) || type.size() != 1) {
      ADD_FAILURE() << "unexpected nm output: " << line;
      continue;
    }
    name = name.substr(0, name.find('@'));  // drop a version suffix
    symbols.push_back({type[0], name});
  }
  return symbols;
}

TEST(ExportedSymbolsTest, OnlyTheEntryPointsAreExported) {
  const std::vector<DynamicSymbol> symbols = DefinedDynamicSymbols(REELPOST_SHARED_LIBRARY);
  ASSERT_FALSE(symbols.empty()) << "could not read " << REELPOST_SHARED_LIBRARY;

  std::set<std::string> exported;
  for (const DynamicSymbol& symbol : symbols) {
    if (std::ranges::find(kToolchainSymbols, symbol.name) != kToolchainSymbols.end()) continue;
    exported.insert(symbol.name);
    const bool expected =
        std::ranges::find(kExportedFunctions, symbol.name) != kExportedFunctions.end();
    if (expected) {
      EXPECT_EQ(symbol.type, 'T') << symbol.name << " is not a function in .text";
    }
  }
  const std::set<std::string> wanted(kExportedFunctions.begin(), kExportedFunctions.end());
  EXPECT_EQ(exported, wanted);
}

}  // namespace
