/*
 * Creates a throwaway P-256 certificate authority, uses it to sign one server certificate, and
 * turns the results into PEM text that can be written to a folder. Both certificates take the same
 * path: a key and a name, then MakeCertificate for the basic fields, then the extensions, and Sign
 * last because the signature covers everything before it. The CA must be complete before the
 * server certificate, which takes its issuer name and key identifier from it. OpenSSL failures end
 * in Fail, which throws.
 */
#include "tls/certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "tls/openssl_handles.h"

namespace reelpost::tls {
namespace {

using detail::BioPtr;
using detail::CertificatePtr;
using detail::Deleter;
using detail::KeyPtr;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

constexpr long kOneHourSeconds = 60L * 60L;
// 31,536,000 seconds; twice that, as used for an expired certificate, still fits a 32-bit long.
constexpr long kOneYearSeconds = 365L * 24L * kOneHourSeconds;

[[noreturn]] void Fail(const std::string& what) {
  std::string message = "certificate authority: " + what;
  // ERR_get_error takes the oldest queued error, usually the closest to the cause. The rest are
  // cleared below so that a later failure does not report them.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

// Success is any positive result and not just 1, because X509_sign returns the length of the
// signature.
void Check(int result, const std::string& what) {
  if (result <= 0) Fail(what);
}

KeyPtr MakeKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) Fail("key generation");
  return key;
}

// Whether both numbers of an ECDSA signature fill all 32 bytes. Some
// verifiers (Wine's crypt32 among them) refuse a valid P-256 signature whose
// r or s is shorter, about one certificate in a hundred.
bool HasFullLengthSignature(const X509* certificate) {
  // Points into the certificate and must not be freed. The parser advances the pointer it is
  // given, which is why a separate one is passed.
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  if (signature == nullptr) return false;
  const unsigned char* der = signature->data;
  std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>> parsed(
      d2i_ECDSA_SIG(nullptr, &der, signature->length));
  if (!parsed) return false;
  // BN_num_bytes leaves out leading zero bytes: a number below 2^248 needs at most 31 bytes and is
  // turned down.
  return BN_num_bytes(ECDSA_SIG_get0_r(parsed.get())) == 32 &&
         BN_num_bytes(ECDSA_SIG_get0_s(parsed.get())) == 32;
}

// Signs again with a fresh nonce until every peer can check the signature.
void Sign(X509* certificate, EVP_PKEY* key, const std::string& what) {
  // Each number is short about once in 256 tries, so a retry is needed for roughly one signature
  // in 128. The limit only keeps a persistent problem from looping forever.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Check(X509_sign(certificate, key, EVP_sha256()), what);
    if (HasFullLengthSignature(certificate)) return;
  }
  Fail(what + ": no full-length signature");
}

// Issuer and serial together identify a certificate. Both certificates name the same issuer, and
// so do those of other runs, so the random serial is what tells them apart.
void SetRandomSerial(X509* certificate) {
  unsigned char bytes[16];
  Check(RAND_bytes(bytes, sizeof bytes), "random serial");
  // With the top bit clear, 0xff becoming 0x7f for example, the number also encodes in 16 bytes
  // without a leading zero byte.
  bytes[0] &= 0x7f;  // positive, as RFC 5280 requires
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!serial) Fail("serial");
  // Writes into the serial the certificate already owns, so there is nothing extra to free.
  if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) == nullptr) {
    Fail("serial");
  }
}

// In both calls the first -1 measures the text up to its terminator, the second appends the entry
// at the end, and 0 starts a new name component. OpenSSL refuses a common name of more than 64
// characters, which limits the first DNS name passed to MakeServerCredentials.
NamePtr MakeName(const std::string& common_name) {
  NamePtr name(X509_NAME_new());
  if (!name) Fail("name");
  Check(X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Reelpost loopback"), -1,
                                   -1, 0),
        "name");
  Check(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0),
        "name");
  return name;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the data for computed values: hash reads the subject's public key and
  // keyid reads the issuer's key identifier. Both must be set before the extension that uses them
  // is added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension) Fail("extension " + value);
  // The certificate stores its own copy, so the local extension is still freed here.
  Check(X509_add_ext(certificate, extension.get(), -1), "extension " + value);
}

// A certificate with everything but the extensions and the signature.
CertificatePtr MakeCertificate(EVP_PKEY* subject_key, const X509_NAME* subject,
                               const X509_NAME* issuer, Validity validity = Validity::kCurrent) {
  CertificatePtr certificate(X509_new());
  if (!certificate) Fail("certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  Check(X509_set_version(certificate.get(), 2), "version");
  SetRandomSerial(certificate.get());
  const bool expired = validity == Validity::kExpired;
  // Offsets from the current time. A current certificate starts an hour ago, so a peer whose clock
  // is slightly behind accepts it, and ends in a year. An expired one ran from two years ago to
  // one year ago.
  const long not_before = expired ? -2 * kOneYearSeconds : -kOneHourSeconds;
  const long not_after = expired ? -kOneYearSeconds : kOneYearSeconds;
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), not_before) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), not_after) == nullptr) {
    Fail("validity");
  }
  Check(X509_set_subject_name(certificate.get(), subject), "subject");
  Check(X509_set_issuer_name(certificate.get(), issuer), "issuer");
  Check(X509_set_pubkey(certificate.get(), subject_key), "public key");
  return certificate;
}

std::string SubjectAltNames(const std::vector<std::string>& dns_names) {
  std::string names;
  for (const std::string& dns_name : dns_names) {
    // The comma separates entries in the OpenSSL value, so a name such as a.test,DNS:b.test would
    // otherwise add a second entry.
    if (dns_name.empty() || dns_name.find_first_of(",\r\n") != std::string::npos) {
      throw std::runtime_error("certificate authority: invalid DNS name '" + dns_name + "'");
    }
    // Each name brings its own trailing comma, which the loopback entry appended at the end relies
    // on: a.test and b.test become DNS:a.test,DNS:b.test, before it.
    names += "DNS:" + dns_name + ",";
  }
  return names + "IP:127.0.0.1";
}

template <typename WriteFunction>
std::string ToPem(WriteFunction write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) Fail("memory BIO");
  Check(write(bio.get()), "PEM encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  if (size < 0 || data == nullptr) Fail("PEM encoding");
  // The bytes belong to the BIO and have no terminator, so they are copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string CertificatePem(X509* certificate) {
  return ToPem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  return ToPem([key](BIO* bio) {
    // No cipher or passphrase is given, so the key text is unencrypted and its protection rests on
    // the permissions WriteCredentials sets.
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

void WriteFile(const std::filesystem::path& path, const std::string& content,
               std::filesystem::perms permissions) {
  {
    // Create empty and restrict first, so a key is never readable by others.
    std::ofstream create(path, std::ios::binary | std::ios::trunc);
    if (!create) throw std::runtime_error("cannot write " + path.string());
  }
  std::filesystem::permissions(path, permissions);
  // Opening the file again empties it but keeps the permissions just set.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The explicit flush reports errors that the destructor would swallow. It also catches a failed
  // second open, since the stream is then already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

ServerCredentials MakeServerCredentials(const std::vector<std::string>& dns_names,
                                        Validity server_validity) {
  // The first name becomes the common name below, so the list must have one.
  if (dns_names.empty()) throw std::runtime_error("certificate authority: no DNS names");
  const std::string alt_names = SubjectAltNames(dns_names);

  // The CA key is not part of the result and is freed on return, so no further certificate can be
  // signed by this CA.
  KeyPtr ca_key = MakeKey();
  NamePtr ca_name = MakeName("Reelpost loopback CA");
  // Subject and issuer are the same name, which makes this certificate self-issued.
  CertificatePtr ca = MakeCertificate(ca_key.get(), ca_name.get(), ca_name.get());
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server's authority key identifier is copied from this one, so it has to be added first.
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Sign(ca.get(), ca_key.get(), "signing the CA");

  KeyPtr server_key = MakeKey();
  NamePtr server_name = MakeName(dns_names.front());
  // The requested validity applies to the server certificate alone. The CA stays current, so a
  // peer that refuses an expired chain does so because of the server certificate.
  CertificatePtr server =
      MakeCertificate(server_key.get(), server_name.get(), ca_name.get(), server_validity);
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, alt_names);
  AddExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not the server's own; this is what links the two certificates.
  Sign(server.get(), ca_key.get(), "signing the server certificate");

  return ServerCredentials{.ca_certificate_pem = CertificatePem(ca.get()),
                           .server_certificate_pem = CertificatePem(server.get()),
                           .server_private_key_pem = PrivateKeyPem(server_key.get())};
}

void WriteCredentials(const ServerCredentials& credentials, const std::filesystem::path& folder) {
  using std::filesystem::perms;
  std::filesystem::create_directories(folder);
  const perms readable =
      perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
  // The files are written one after another, so a failure can leave new files beside old ones that
  // do not match them.
  WriteFile(folder / "ca.pem", credentials.ca_certificate_pem, readable);
  WriteFile(folder / "server.pem", credentials.server_certificate_pem, readable);
  WriteFile(folder / "server.key", credentials.server_private_key_pem,
            perms::owner_read | perms::owner_write);
}

}  // namespace reelpost::tls
