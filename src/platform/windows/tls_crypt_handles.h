// Owners of the CryptoAPI objects the certificate checks hold.
#pragma once

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>
#include <type_traits>

namespace reelpost::platform::windows {

// Flag 0 gives up this handle without forcing the store away from certificate contexts still in
// use.
struct CertStoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertStore = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, CertStoreCloser>;

// Certificates reached through the chain, as by LeafOf and TopOf, are borrowed from it and go with
// it.
struct ChainContextFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ChainContext = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainContextFreer>;

// CertFindCertificateInStore returns a context the caller must free, even when only its presence
// matters.
struct CertContextFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFreer>;

}  // namespace reelpost::platform::windows
