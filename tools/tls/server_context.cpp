#include "tls/server_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace reelpost::tls {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

BioPtr MemoryBio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("TLS server: BIO_new_mem_buf");
  return bio;
}

}  // namespace

SslContextPtr MakeServerContext(const ServerCredentials& credentials) {
  SslContextPtr context(SSL_CTX_new(TLS_server_method()));
  CertificatePtr certificate(PEM_read_bio_X509(MemoryBio(credentials.server_certificate_pem).get(),
                                               nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(MemoryBio(credentials.server_private_key_pem).get(), nullptr,
                                     nullptr, nullptr));
  if (!context || !certificate || !key ||
      SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("TLS server: cannot set up the TLS context");
  }
  return context;
}

}  // namespace reelpost::tls
