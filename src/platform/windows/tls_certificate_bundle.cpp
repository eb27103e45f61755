/*
 * Turns PEM text into an in-memory certificate store that chain checks can search. Load reads a
 * file within a size limit and passes its text to FromPem, which cuts out each block between the
 * begin and end markers and has AddPemBlock decode it into the store. Contains then looks a
 * certificate up in that store.
 */
#include "platform/windows/tls_certificate_bundle.h"

#include <cstddef>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"

namespace reelpost::platform::windows {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
// A CA bundle is a few hundred kilobytes; a larger file is not one.
constexpr uint64_t kMaxBundleBytes = 16u << 20;

bool AddPemBlock(HCERTSTORE store, std::string_view block) {
  // The first call, without a buffer, only reports the decoded size; the second fills a buffer of
  // that size.
  DWORD size = 0;
  const auto length = static_cast<DWORD>(block.size());
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return false;
  }
  // With this disposition a certificate already in the store counts as success, so a bundle that
  // repeats one still loads.
  return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                          CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  Status status;
  InputFile file = InputFile::Open(Utf8ToUtf16(path), status);
  if (!file.is_open() || file.Size() > kMaxBundleBytes) return false;
  std::vector<std::byte> buffer(64u << 10);
  // Checked again while reading, because the file may yield more than the size it reported.
  // Content can pass the limit by at most one 64 KiB buffer before the read is given up.
  while (content.size() <= kMaxBundleBytes) {
    std::size_t read = 0;
    if (!file.Read(buffer, read).ok()) return false;
    if (read == 0) return true;
    content.append(reinterpret_cast<const char*>(buffer.data()), read);
  }
  return false;
}

}  // namespace

std::unique_ptr<CertificateBundle> CertificateBundle::FromPem(std::string_view pem) {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return nullptr;
  std::size_t added = 0;
  std::size_t position = 0;
  while (true) {
    const auto begin = pem.find(kBegin, position);
    if (begin == std::string_view::npos) break;
    // Searching from the begin marker skips a stray end marker before it. A block without an end
    // marker stops the loop, but the certificates already added stay.
    const auto end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    position = end + kEnd.size();
    // A block that does not decode is passed over; it fails the bundle only when no other block
    // could be added.
    if (AddPemBlock(store.get(), pem.substr(begin, position - begin))) ++added;
  }
  if (added == 0) return nullptr;
  return std::unique_ptr<CertificateBundle>(new CertificateBundle(std::move(store)));
}

std::unique_ptr<CertificateBundle> CertificateBundle::Load(const std::string& path) {
  std::string content;
  if (!ReadWholeFile(path, content)) return nullptr;
  return FromPem(content);
}

bool CertificateBundle::Contains(PCCERT_CONTEXT certificate) const {
  const CertContext found(CertFindCertificateInStore(store_.get(), X509_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, certificate, nullptr));
  return found != nullptr;
}

}  // namespace reelpost::platform::windows
