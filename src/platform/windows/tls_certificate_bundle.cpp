#include "platform/windows/tls_certificate_bundle.h"

#include "platform/pem_certificates.h"

namespace reelpost::platform::windows {

std::unique_ptr<CertificateBundle> CertificateBundle::FromPem(std::string_view pem) {
  const auto blocks = CertificateBlocks(pem);
  if (!blocks || blocks->empty()) return nullptr;
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) return nullptr;
  for (const DerBytes& der : *blocks) {
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return nullptr;
    }
  }
  return std::unique_ptr<CertificateBundle>(new CertificateBundle(std::move(store)));
}

std::unique_ptr<CertificateBundle> CertificateBundle::Load(const std::string& path) {
  const auto content = ReadPemFile(path);
  return content ? FromPem(*content) : nullptr;
}

bool CertificateBundle::Contains(PCCERT_CONTEXT certificate) const {
  const CertContext found(CertFindCertificateInStore(store_.get(), X509_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, certificate, nullptr));
  return found != nullptr;
}

}  // namespace reelpost::platform::windows
