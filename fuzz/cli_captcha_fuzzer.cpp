// The command-line host's resolution of a CAPTCHA picture's address (the
// refusal's CaptchaUrl against its Url), built here from its source. The
// input is the base address, a line feed, then the reference. Promises, as
// RFC 3986 section 5.2.2 has them: each part of the result comes from the
// reference or the base as the reference's form says, so a relative
// reference stays on the base's host; no dot segment is left; an absolute
// result resolves to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "captcha.h"
#include "fuzz_check.h"

namespace {

using reelpost::fuzz::Require;

// The five parts of Appendix B, each absent or present (maybe empty), with
// the scheme as section 3.1 spells it.
struct Parts {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

bool IsSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeCharacter(char c) {
  return IsSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Parts Parse(std::string_view url) {
  Parts parts;
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (const auto mark = url.find('?'); mark != std::string_view::npos) {
    parts.query = url.substr(mark + 1);
    url = url.substr(0, mark);
  }
  const auto colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && IsSchemeStart(url[0])) {
    const std::string_view scheme = url.substr(0, colon);
    bool valid = true;
    for (const char c : scheme) valid = valid && IsSchemeCharacter(c);
    if (valid) {
      parts.scheme = scheme;
      url.remove_prefix(colon + 1);
    }
  }
  if (url.starts_with("//")) {
    const auto slash = url.find('/', 2);
    parts.authority = url.substr(2, slash == std::string_view::npos ? url.size() - 2 : slash - 2);
    url.remove_prefix(2 + parts.authority->size());
  }
  parts.path = url;
  return parts;
}

bool HasDotSegment(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

void CheckResolved(std::string_view base_text, std::string_view reference_text,
                   const std::string& resolved_text) {
  const Parts base = Parse(base_text);
  const Parts reference = Parse(reference_text);
  const Parts resolved = Parse(resolved_text);
  Require(resolved.fragment == reference.fragment, "the fragment is the reference's");
  if (reference.scheme) {
    Require(resolved.scheme == reference.scheme && resolved.authority == reference.authority &&
                resolved.query == reference.query,
            "an absolute reference keeps its scheme, host and query");
  } else if (reference.authority) {
    Require(resolved.scheme == base.scheme && resolved.authority == reference.authority &&
                resolved.query == reference.query,
            "a network-path reference takes only the base's scheme");
  } else {
    Require(resolved.scheme == base.scheme && resolved.authority == base.authority,
            "a relative reference stays on the base's host");
    const bool keeps_base_query = reference.path.empty() && !reference.query;
    Require(resolved.query == (keeps_base_query ? base.query : reference.query),
            "the query is the reference's, or the base's for a same-document reference");
    if (reference.path.empty()) {
      Require(resolved.path == base.path, "an empty reference path keeps the base's");
    }
  }
  // A base path of its own may hold dot segments that a same-document
  // reference keeps; every merged path is free of them.
  // Without an authority, "/." keeps a path starting with "//" from
  // reading as one.
  std::string_view merged_path = resolved.path;
  if (!resolved.authority && merged_path.starts_with("/.//")) merged_path.remove_prefix(2);
  if (reference.scheme || reference.authority || !reference.path.empty()) {
    Require(!HasDotSegment(merged_path), "no dot segment is left");
  }
  if (resolved.scheme && !HasDotSegment(merged_path)) {
    Require(reelpost::cli::ResolveUrlReference(base_text, resolved_text) == resolved_text,
            "an absolute result resolves to itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_feed = input.find('\n');
  if (line_feed == std::string_view::npos) return 0;
  const std::string_view base = input.substr(0, line_feed);
  const std::string_view reference = input.substr(line_feed + 1);
  // Resolution is defined against an absolute base only.
  if (Parse(base).scheme) {
    CheckResolved(base, reference, reelpost::cli::ResolveUrlReference(base, reference));
  }

  reelpost::cli::LibraryFailure refusal;
  refusal.service_url = std::string(base);
  refusal.captcha_token = "token";
  refusal.captcha_url = std::string(reference);
  const auto challenge = reelpost::cli::ChallengeOf(refusal, {"https", "accounts.example", 443});
  Require(challenge.token == "token", "the token is passed on");
  if (reference.empty()) {
    Require(challenge.picture_url.empty(), "no picture address without a CaptchaUrl");
    return 0;
  }
  const Parts picture = Parse(challenge.picture_url);
  Require(picture.scheme.has_value(), "a picture address is absolute");
  if (!Parse(base).scheme && !Parse(reference).scheme && !Parse(reference).authority) {
    Require(picture.authority == "accounts.example",
            "a relative CaptchaUrl without a usable Url is on the login host");
  }
  return 0;
}
