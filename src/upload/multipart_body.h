// The bytes of one upload request apart from the file content: the boundary,
// the four request headers, the Atom entry part, the file part headers and
// the closing delimiter, and the body length announced before sending.
//
// Body layout (B is the boundary, itself "--" and 8 hex digits, so every
// delimiter line starts with four dashes):
//   Atom part      "--" B CRLF, content type, CRLF CRLF, the entry, CRLF
//   per file       "--" B CRLF "Content-Type: " type CRLF
//                  "Content-Transfer-Encoding: binary" CRLF CRLF, bytes, CRLF
//   closing        CRLF "--" B "--"
// Every builder is a pure function of its inputs, so measuring the body and
// sending it later produce the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random.h"
#include "platform/result_codes.h"
#include "upload/upload_request_configuration.h"

namespace reelpost::upload {

inline constexpr std::string_view kAtomNamespace = "http://www.w3.org/2005/Atom";
inline constexpr std::string_view kMediaRssNamespace = "http://search.yahoo.com/mrss/";
inline constexpr std::string_view kYouTubeSchemaNamespace = "http://gdata.youtube.com/schemas/2007";

// Written after each file's bytes.
inline constexpr std::string_view kPartEnd = "\r\n";

// Where a boundary's random bits come from: the system's generator, unless
// a test brings its own.
using RandomFill = std::function<platform::Status(std::span<std::byte>)>;

// A boundary whose every draw the request's texts hold means a broken
// source, not bad luck: the upload fails instead of drawing forever.
inline constexpr int kMaxBoundaryDraws = 16;

// "--" and 8 upper-case hex digits of 32 random bits, first byte first,
// drawn again while a text of the request holds it: a form field, a file
// name as the Slug header writes it, a part's content type. The files'
// bytes are not searched, which would mean reading every video twice: a
// boundary-like text inside a file matches a fresh 32-bit draw one time in
// four billion. Fails with the source's error, or once kMaxBoundaryDraws
// draws were all held.
platform::Status MakeBoundary(const UploadDescription& description, std::string& boundary,
                              const RandomFill& fill = platform::FillRandom);

// True when the form fields hold auth_token and developer_key and there is
// at least one file part; an upload that is not described sends nothing.
bool DescribesUpload(const FormFields& fields, const std::vector<FilePart>& file_parts);

// True when auth_token and developer_key each stay on their own header line:
// the header block is split into lines at LF, so a CR, LF or NUL inside a
// credential would end its line early and add header lines of its own.
bool CredentialsAreSafeHeaderValues(const FormFields& fields);

// Real tokens and keys are a few hundred bytes; anything past this cannot be
// meant as one, and sending it would only make the peer refuse the head.
inline constexpr std::size_t kMaxCredentialBytes = 8192;
bool CredentialsFitTheirHeaders(const FormFields& fields);

// The last path component in UTF-8 with control characters written as "%"
// and two hex digits, so a file name can never add a header line.
std::string SlugFileName(std::u16string_view file_path);

// The four header lines joined by CR LF, with none after the last.
// Empty when the upload is not described or a credential is unsafe.
std::optional<std::string> BuildRequestHeaders(const FormFields& fields,
                                               const std::vector<FilePart>& file_parts,
                                               std::string_view boundary);

// The first body part. Values are inserted byte for byte (title,
// description and keywords are stored escaped already); a missing key is
// written as an empty value.
std::string BuildAtomPart(const FormFields& fields, std::string_view boundary);
// The entry document alone, as the first part carries it (its last line
// ends with CR LF); a resumable session is opened with it.
std::string BuildAtomEntry(const FormFields& fields);

// False when a value the Atom part carries holds a control character that
// XML forbids: the entry would be a document no parser reads.
bool AtomFieldsAreXmlText(const FormFields& fields);

std::string BuildFilePartHeader(std::string_view boundary, std::string_view content_type);
std::string BuildClosingDelimiter(std::string_view boundary);

struct BodyLength {
  uint64_t body_bytes = 0;  // the Content-Length of the request
  uint64_t file_bytes = 0;  // the sum of the file sizes: totalBytes of the progress reports
};

// A file that cannot be opened counts 0 bytes; its part fails when sent.
BodyLength ComputeBodyLength(const UploadDescription& description, std::string_view boundary);

}  // namespace reelpost::upload
