// The certificates of a PEM bundle (REELPOST_CA_FILE) as DER bytes: the
// text half of the bundle reader, free of the system's calls, so that every
// backend refuses the same files. CryptoAPI decodes what it yields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelpost::platform {

using DerBytes = std::vector<unsigned char>;

// The whole file at a UTF-8 path; nothing when it cannot be read or is
// too large to be a bundle.
std::optional<std::string> ReadPemFile(const std::string& path);

// The body of every "-----BEGIN CERTIFICATE-----" ... "-----END
// CERTIFICATE-----" block, decoded, in order; text between blocks is
// ignored. Nothing when any block is damaged (no END, a body that is empty,
// not base64, or not shaped as a certificate: a DER SEQUENCE of two
// SEQUENCEs and a BIT STRING): the Linux backend refuses such a bundle
// whole, and a bundle is never half-used.
std::optional<std::vector<DerBytes>> CertificateBlocks(std::string_view pem);

// Why the file at a UTF-8 path is no usable bundle ("does not exist",
// "holds no PEM certificate"); empty when it is one.
std::string PemBundleProblem(const std::string& path);

}  // namespace reelpost::platform
