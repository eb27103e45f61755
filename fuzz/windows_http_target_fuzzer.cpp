// The Windows backend's reading of a transfer's address and of the
// REELPOST_CONNECT_TO entries, built here from its portable source. The
// input is a REELPOST_CONNECT_TO value, a line feed, then the address.
// Promises: an accepted address reads back from its own parts; it is taken
// exactly when the Linux backend takes it, with the same host, port and
// path; a mapping moves only the connection, never the request.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/http_transfer.h"
#include "platform/settings.h"
#include "platform/windows/http_target.h"

namespace {

namespace platform = reelpost::platform;
using platform::windows::HttpTarget;
using reelpost::fuzz::Require;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool HasBlankOrControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Names compare without case; IPv6 literals by their address, since
// libcurl shortens some ("[0::1]" is "[::1]") and not others.
bool SameHost(const std::string& a, const std::string& b) {
  if (!a.starts_with('[') || !b.starts_with('[')) return Lower(a) == Lower(b);
  unsigned char address_a[16];
  unsigned char address_b[16];
  return inet_pton(AF_INET6, a.substr(1, a.size() - 2).c_str(), address_a) == 1 &&
         inet_pton(AF_INET6, b.substr(1, b.size() - 2).c_str(), address_b) == 1 &&
         std::memcmp(address_a, address_b, sizeof address_a) == 0;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlView {
  uint16_t port = 0;
  std::string object;  // path and query, as the request line carries them
};

std::optional<std::string> CurlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

// The port and object libcurl sends for an address the Linux backend took,
// read as its transfers read it (paths as they are).
std::optional<CurlView> LinuxView(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto port = CurlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = CurlPart(parsed.get(), CURLUPART_PATH, 0);
  if (!port || !path) return std::nullopt;
  CurlView view;
  view.port = static_cast<uint16_t>(std::stoul(*port));
  view.object = *path;
  if (const auto query = CurlPart(parsed.get(), CURLUPART_QUERY, 0)) view.object += "?" + *query;
  return view;
}

void CheckAgainstLinux(const std::string& url, const platform::Status& windows_status,
                       const HttpTarget& target) {
  std::string linux_host;
  const platform::Status linux_status = platform::detail::HttpTransfer::CheckUrl(url, linux_host);
  Require(windows_status.ok() == linux_status.ok(), "both backends take the same addresses");
  if (!windows_status.ok()) return;
  Require(SameHost(target.host, linux_host), "both backends read the same host");
  const auto view = LinuxView(url);
  Require(view.has_value(), "libcurl reads what the Linux backend took");
  Require(target.port == view->port, "both backends read the same port");
  Require(target.object == view->object, "both backends send the same path and query");
}

void CheckTarget(const HttpTarget& target) {
  Require(!target.host.empty() && !target.connect_host.empty(), "a target has a host");
  Require(target.object.starts_with('/'), "the object starts with /");
  Require(target.object.find('#') == std::string::npos && !HasBlankOrControl(target.object),
          "the object holds no fragment, blank or control");
  Require(target.HostHeader().find_first_of("/?#@\\") == std::string::npos &&
              !HasBlankOrControl(target.HostHeader()),
          "the Host header is a host and a port only");
  Require(!target.remapped && target.connect_port == target.port &&
              target.connect_host.find_first_of("[]") == std::string::npos,
          "an unmapped target connects where it names");

  // A decoded name may look like a number ("%31" is the name "1") or hold
  // a "%" ("%2541"): written out, it reads as something else.
  if (target.host.find('%') != std::string::npos ||
      target.host.find_first_not_of("0123456789abcdefABCDEFxX.") == std::string::npos) {
    return;
  }
  HttpTarget again;
  const std::string rebuilt =
      (target.secure ? "https://" : "http://") + target.HostHeader() + target.object;
  Require(platform::windows::ParseHttpTarget(rebuilt, again).ok(), "a target's own address parses");
  Require(again.secure == target.secure && again.host == target.host && again.port == target.port &&
              again.object == target.object && again.connect_host == target.connect_host,
          "a target's own address reads back the same");
}

void CheckConnectTo(const std::vector<std::string>& entries, const HttpTarget& before) {
  HttpTarget target = before;
  platform::windows::ApplyConnectTo(entries, target);
  Require(target.secure == before.secure && target.host == before.host &&
              target.port == before.port && target.object == before.object &&
              target.HostHeader() == before.HostHeader(),
          "a mapping leaves the request as it was");
  for (const std::string& entry : entries) {
    const std::string_view text = entry;
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    const auto third = text.find(':', second + 1);
    const std::string_view host = text.substr(0, first);
    const unsigned long port = std::stoul(std::string(text.substr(first + 1, second - first - 1)));
    if (Lower(host) != Lower(before.host) || port != before.port) continue;
    Require(target.remapped, "an entry for the host and port applies");
    Require(target.connect_host == text.substr(second + 1, third - second - 1) &&
                target.connect_port == std::stoul(std::string(text.substr(third + 1))),
            "the first entry for the host and port decides");
    return;
  }
  Require(!target.remapped && target.connect_host == before.connect_host &&
              target.connect_port == before.connect_port,
          "no entry for the host and port leaves the connection as it was");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_feed = input.find('\n');
  const std::string_view mapping =
      line_feed == std::string_view::npos ? "" : input.substr(0, line_feed);
  const std::string url(line_feed == std::string_view::npos ? input : input.substr(line_feed + 1));

  HttpTarget target;
  const platform::Status status = platform::windows::ParseHttpTarget(url, target);
  CheckAgainstLinux(url, status, target);
  if (!status.ok()) return 0;
  CheckTarget(target);
  if (const auto entries = platform::ParseConnectTo(mapping)) CheckConnectTo(*entries, target);
  return 0;
}
