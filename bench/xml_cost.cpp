// What one reply document costs to parse: the time of XmlDocument's
// LoadXmlBytes, as the catalogue and the upload read a reply, and the growth
// of the process's peak resident memory over what it held with the reply
// already in memory. One case per process, so each peak is its own.
//
//   bench_xml_cost CASE      prints "xml case=CASE bytes=N verdict=accepted|refused:WHY
//                            seconds=S rss_before_kib=N rss_peak_before_kib=N
//                            rss_peak_kib=N growth_mib=M"
//   bench_xml_cost --list    the cases, one a line
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <fstream>
#endif

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "platform/xml_document.h"
#include "platform/xml_limits.h"
#include "support/xml_floods.h"

namespace {

namespace floods = reelpost::testing;
using reelpost::platform::kMaxXmlAttributesPerElement;
using reelpost::platform::kMaxXmlDepth;
using reelpost::platform::kMaxXmlNodes;

constexpr std::size_t kMiB = 1u << 20;

// `references` references to an entity of 1 MiB, after 14 MiB of comments:
// 140 is about what ten times the text would allow, 3 what the expansion
// bound does.
std::string EntityFlood(int references) {
  std::string document;
  document.reserve(15 * kMiB);
  document += "<!DOCTYPE r [<!ENTITY e '";
  document.append(kMiB, 'e');
  document += "'>]><r>";
  while (document.size() < 14 * kMiB) (document += "<!--").append(kMiB, ' ') += "-->";
  for (int i = 0; i < references; ++i) document += "&e;";
  document += "</r>";
  return document;
}

struct Case {
  const char* name;
  std::function<std::string()> build;
};

// One element with as many attributes as the bound allows, as often as the
// node bound allows.
std::string AttributesAtBound() {
  std::string element = "<e";
  floods::AppendNumberedAttributes(element, kMaxXmlAttributesPerElement);
  element += "/>";
  return floods::Repeated(element, (kMaxXmlNodes - 1) / (kMaxXmlAttributesPerElement + 1));
}

// As many elements as the node bound allows, each with text, filling the
// reply limit.
std::string TextAndNodes() {
  const std::size_t elements = kMaxXmlNodes - 1;
  const std::size_t each = (16 * kMiB - 7) / elements;
  return floods::Repeated("<x>" + std::string(each - 7, 't') + "</x>", elements);
}

const Case kCases[] = {
    {"category", [] { return floods::CategoryDocumentWith(""); }},
    {"attributes-1MiB", [] { return floods::CategoryAttributeFlood(1 * kMiB); }},
    {"attributes-2MiB", [] { return floods::CategoryAttributeFlood(2 * kMiB); }},
    {"attributes-4MiB", [] { return floods::CategoryAttributeFlood(4 * kMiB); }},
    {"attributes-15MiB", [] { return floods::CategoryAttributeFlood(15 * kMiB); }},
    {"elements-16MiB", [] { return floods::ElementFlood(16 * kMiB); }},
    {"entities-14MiB", [] { return EntityFlood(140); }},
    // The largest documents the bounds let through.
    {"nodes-at-bound", [] { return floods::Repeated("<x/>\n", kMaxXmlNodes - 1); }},
    {"attributes-at-bound", AttributesAtBound},
    {"depth-at-bound", [] { return floods::NestedElements(kMaxXmlDepth); }},
    {"feed-at-bound",
     [] {
       return floods::PlaylistFeed((kMaxXmlNodes - floods::kPlaylistFeedNodes) /
                                   floods::kPlaylistEntryNodes);
     }},
    {"entities-at-bound", [] { return EntityFlood(3); }},
    {"text-and-nodes-16MiB", TextAndNodes},
};

#ifdef _WIN32
// The working set's peak cannot be restarted: the start-up's may hide a
// smaller growth, never a larger one.
void RestartPeak() {}
void ReadResident(long& current_kib, long& peak_kib) {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  current_kib = static_cast<long>(counters.WorkingSetSize / 1024);
  peak_kib = static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
#else
// Writing 5 restarts the peak (VmHWM) at the current resident size.
void RestartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
void ReadResident(long& current_kib, long& peak_kib) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) current_kib = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) peak_kib = std::stol(line.substr(6));
  }
}
#endif

const char* Verdict(reelpost::platform::XmlRefusal refusal) {
  using reelpost::platform::XmlRefusal;
  switch (refusal) {
    case XmlRefusal::kNone:
      return "accepted";
    case XmlRefusal::kUnreadable:
      return "refused:unreadable";
    case XmlRefusal::kMalformed:
      return "refused:malformed";
    case XmlRefusal::kUnsupported:
      return "refused:unsupported";
    case XmlRefusal::kEntityExpansion:
      return "refused:entity-expansion";
    case XmlRefusal::kTooManyAttributes:
      return "refused:attributes";
    case XmlRefusal::kTooManyNodes:
      return "refused:nodes";
    case XmlRefusal::kTooDeep:
      return "refused:depth";
  }
  return "refused";
}

int RunCase(const Case& c) {
  const std::string document = c.build();
  RestartPeak();
  long before_kib = 0;
  long peak_before_kib = 0;
  ReadResident(before_kib, peak_before_kib);

  const auto start = std::chrono::steady_clock::now();
  reelpost::platform::XmlRefusal refusal;
  {
    reelpost::platform::XmlDocument parsed;
    parsed.LoadXmlBytes(document);
    refusal = parsed.refusal();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  long current_kib = 0;
  long peak_kib = 0;
  ReadResident(current_kib, peak_kib);
  std::printf(
      "xml case=%s bytes=%zu verdict=%s seconds=%.4f rss_before_kib=%ld "
      "rss_peak_before_kib=%ld rss_peak_kib=%ld growth_mib=%.1f\n",
      c.name, document.size(), Verdict(refusal), seconds, before_kib, peak_before_kib, peak_kib,
      static_cast<double>(peak_kib - before_kib) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view wanted = argc == 2 ? argv[1] : "";
  for (const Case& c : kCases) {
    if (wanted == "--list") {
      std::printf("%s\n", c.name);
    } else if (wanted == c.name) {
      return RunCase(c);
    }
  }
  if (wanted == "--list") return 0;
  std::fprintf(stderr, "usage: bench_xml_cost CASE | --list\n");
  return 2;
}
