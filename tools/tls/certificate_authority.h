// A certificate authority made on the spot, for loopback TLS: a self-signed
// CA and one server certificate it signs for a list of DNS names (plus
// 127.0.0.1). Used by the test servers and by reelpost-emulator.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace reelpost::tls {

struct ServerCredentials {
  std::string ca_certificate_pem;      // trust this (REELPOST_CA_FILE)
  std::string server_certificate_pem;  // present this
  std::string server_private_key_pem;
};

// When the server certificate is valid: now, or only in the past (so peers
// can be shown refusing an expired one).
enum class Validity { kCurrent, kExpired };

// Generates a fresh CA and a server certificate valid for `dns_names`.
// Throws std::runtime_error when OpenSSL fails.
ServerCredentials MakeServerCredentials(const std::vector<std::string>& dns_names,
                                        Validity server_validity = Validity::kCurrent);

// Writes the three PEM texts as ca.pem, server.pem and server.key in `folder`
// (created when missing; the key file readable by the owner only).
void WriteCredentials(const ServerCredentials& credentials, const std::filesystem::path& folder);

}  // namespace reelpost::tls
