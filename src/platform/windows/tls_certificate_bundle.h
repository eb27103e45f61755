// The certificates of a PEM bundle (REELPOST_CA_FILE), held in a memory
// store: the authorities trusted instead of the system's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/tls_crypt_handles.h"

namespace reelpost::platform::windows {

class CertificateBundle {
 public:
  // Every "CERTIFICATE" block of the PEM text. Fails (null) when there is
  // none, or when any block does not decode into a certificate.
  static std::unique_ptr<CertificateBundle> FromPem(std::string_view pem);
  // The bundle in the file at a UTF-8 path; null when it cannot be read or
  // holds no certificate.
  static std::unique_ptr<CertificateBundle> Load(const std::string& path);

  HCERTSTORE store() const { return store_.get(); }
  bool Contains(PCCERT_CONTEXT certificate) const;

 private:
  explicit CertificateBundle(CertStore store) : store_(std::move(store)) {}
  CertStore store_;
};

}  // namespace reelpost::platform::windows
