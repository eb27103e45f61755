// The Windows backend's reading of a CA bundle (REELPOST_CA_FILE) up to the
// DER bytes CryptoAPI decodes, built here from its portable source. The
// input is read both as a bundle and as the bytes of one certificate.
// Promises: what is read writes out as a bundle that reads back the same;
// any bytes written as a bundle, however its lines are cut, read back whole;
// a bundle with a damaged block is refused whole, never half-used, and
// nothing before a sound block hides it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/windows/pem_certificates.h"

namespace {

namespace windows = reelpost::platform::windows;
using reelpost::fuzz::Require;
using windows::DerBytes;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";

std::string Base64(const DerBytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    uint32_t bits = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) bits |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) bits |= bytes[i + 2];
    text += kAlphabet[(bits >> 18) & 63];
    text += kAlphabet[(bits >> 12) & 63];
    text += left > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

// A bundle as tools write them: text around the blocks, lines of `width`
// characters ended by `line_end`.
std::string Bundle(const std::vector<DerBytes>& blocks, std::size_t width,
                   std::string_view line_end) {
  std::string pem = "Subject: a trusted authority" + std::string(line_end);
  for (const DerBytes& der : blocks) {
    pem += std::string(kBegin) + std::string(line_end);
    const std::string body = Base64(der);
    for (std::size_t at = 0; at < body.size(); at += width) {
      pem += body.substr(at, width) + std::string(line_end);
    }
    pem += "-----END CERTIFICATE-----" + std::string(line_end);
  }
  return pem;
}

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string sound = Bundle({{0x30, 0x03, 0x02, 0x01, 0x01}}, 64, "\n");
  const std::string cut_short = std::string(kBegin) + "\nMIIB\n";
  if (const auto blocks = windows::CertificateBlocks(text)) {
    Require(blocks->size() <= Occurrences(text, kBegin), "every certificate comes from a block");
    for (const DerBytes& der : *blocks) Require(!der.empty(), "no certificate is empty");
    Require(windows::CertificateBlocks(Bundle(*blocks, 64, "\n")) == blocks,
            "what is read writes out and reads back the same");
    auto with_sound = *blocks;
    with_sound.push_back({0x30, 0x03, 0x02, 0x01, 0x01});
    Require(windows::CertificateBlocks(std::string(text) + "\n" + sound) == with_sound,
            "nothing before a sound block hides it");
  }
  Require(!windows::CertificateBlocks(std::string(text) + "\n" + cut_short + sound) &&
              !windows::CertificateBlocks(std::string(text) + "\n" + sound + cut_short),
          "a bundle with a block cut short is refused whole");

  if (size < 2) return 0;
  const DerBytes der(data + 1, data + size);
  const std::size_t width = 1 + data[0] % 80;
  const std::string_view line_end = (data[0] & 0x80) != 0 ? "\r\n" : "\n";
  Require(windows::CertificateBlocks(Bundle({der, der}, width, line_end)) ==
              std::vector<DerBytes>{der, der},
          "bytes written as a bundle read back whole");
  return 0;
}
