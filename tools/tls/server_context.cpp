/*
 * Turns PEM credentials into an OpenSSL server context. The certificate and key are parsed from
 * memory, installed and checked against each other, and any failure throws. The CA certificate is
 * not loaded, so peers must already have it to verify the server.
 */
#include "tls/server_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "tls/openssl_handles.h"

namespace reelpost::tls {
namespace {

using detail::BioPtr;
using detail::CertificatePtr;
using detail::KeyPtr;

// The BIO reads the string in place without copying it, so the string must outlive the BIO.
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
  // The null checks come first because the later calls use all three objects. The context takes
  // its own references to the certificate and key, so the local handles can be freed on return.
  if (!context || !certificate || !key ||
      SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1) {
    // The error queue is per thread, and leftovers could be mistaken for errors of a later TLS
    // call.
    ERR_clear_error();
    throw std::runtime_error("TLS server: cannot set up the TLS context");
  }
  return context;
}

}  // namespace reelpost::tls
