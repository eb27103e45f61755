#include "captcha.h"

#include <vector>

namespace reelpost::cli {
namespace {

bool IsSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme:" at the start of `url`, 0 without one.
size_t SchemeLength(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    // The colon is counted, so "https:" gives 6. A colon in first place has no name before it and
    // is no scheme.
    if (url[i] == ':') return i == 0 ? 0 : i + 1;
    if (!IsSchemeCharacter(url[i], i == 0)) return 0;
  }
  return 0;
}

// The five parts of RFC 3986, each with its delimiter, so an empty part is
// an absent one.
struct UrlParts {
  std::string_view scheme;     // "https:"
  std::string_view authority;  // "//host:port"
  std::string_view path;
  std::string_view query;     // "?..."
  std::string_view fragment;  // "#..."
};

UrlParts Split(std::string_view url) {
  UrlParts parts;
  // The fragment goes first because it may hold a '?', and the query next because it may hold a
  // '/'. With "//h?u=/a" the authority is then "//h", not "//h?u=".
  const size_t fragment = url.find('#');
  if (fragment != std::string_view::npos) {
    parts.fragment = url.substr(fragment);
    url = url.substr(0, fragment);
  }
  const size_t query = url.find('?');
  if (query != std::string_view::npos) {
    parts.query = url.substr(query);
    url = url.substr(0, query);
  }
  const size_t scheme = SchemeLength(url);
  parts.scheme = url.substr(0, scheme);
  url.remove_prefix(scheme);
  if (url.starts_with("//")) {
    // The search starts behind the authority's own two slashes. With no later slash it takes all
    // that is left, and the path stays empty.
    parts.authority = url.substr(0, url.find('/', 2));
    url.remove_prefix(parts.authority.size());
  }
  parts.path = url;
  return parts;
}

// RFC 3986, section 5.2.4: "." and ".." segments go.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  const bool absolute = path.starts_with("/");
  if (absolute) path.remove_prefix(1);
  bool ends_in_directory = false;
  for (;;) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      ends_in_directory = last;
    } else if (segment == ".") {
      ends_in_directory = last;
    } else {
      kept.push_back(segment);
      ends_in_directory = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // A path that ends in "." or ".." names a directory: "/a/b/.." keeps only "a" and comes out as
  // "/a/".
  if (ends_in_directory && !out.ends_with("/")) out += '/';
  return out;
}

// Section 5.2.3: the reference's path after the base's last "/".
std::string Merge(const UrlParts& base, std::string_view reference_path) {
  if (!base.authority.empty() && base.path.empty()) return "/" + std::string(reference_path);
  const size_t last_slash = base.path.rfind('/');
  if (last_slash == std::string_view::npos) return std::string(reference_path);
  return std::string(base.path.substr(0, last_slash + 1)) + std::string(reference_path);
}

// Section 5.3. Without an authority, a path that starts with "//" would
// read back as one (another host): a "/." in front keeps it a path.
std::string Recompose(std::string_view scheme, std::string_view authority, std::string path,
                      std::string_view tail) {
  if (authority.empty() && path.starts_with("//")) path.insert(0, "/.");
  return std::string(scheme) + std::string(authority) + path + std::string(tail);
}

}  // namespace

std::string ResolveUrlReference(std::string_view base, std::string_view reference) {
  const UrlParts ref = Split(reference);
  const std::string tail = std::string(ref.query) + std::string(ref.fragment);
  if (!ref.scheme.empty()) {
    return Recompose(ref.scheme, ref.authority, RemoveDotSegments(ref.path), tail);
  }
  const UrlParts from = Split(base);
  if (!ref.authority.empty()) {
    return Recompose(from.scheme, ref.authority, RemoveDotSegments(ref.path), tail);
  }
  if (ref.path.empty()) {
    return Recompose(
        from.scheme, from.authority, std::string(from.path),
        std::string(ref.query.empty() ? from.query : ref.query) + std::string(ref.fragment));
  }
  const std::string path =
      ref.path.starts_with("/") ? std::string(ref.path) : Merge(from, ref.path);
  return Recompose(from.scheme, from.authority, RemoveDotSegments(path), tail);
}

CaptchaChallenge ChallengeOf(const LibraryFailure& refusal, const Endpoint& login) {
  // Only an absolute Url can be a base: against a relative one, a
  // relative CaptchaUrl would resolve to no usable address.
  const std::string base = SchemeLength(refusal.service_url) == 0
                               ? "https://" + login.host + "/accounts/"
                               : refusal.service_url;
  return {refusal.captcha_token, refusal.captcha_url.empty()
                                     ? std::string()
                                     : ResolveUrlReference(base, refusal.captcha_url)};
}

}  // namespace reelpost::cli
