#include "upload/multipart_body.h"

#include <array>
#include <utility>

#include "platform/file.h"
#include "platform/text.h"

namespace reelpost::upload {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& text, unsigned char byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

// Looks the key up with find, so a missing key gives an empty string where at() would throw.
std::string FieldOrEmpty(const FormFields& fields, const std::string& key) {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

std::string Delimiter(std::string_view boundary) {
  std::string line = "--";
  line += boundary;
  line += kCrLf;
  return line;
}

// Every text of the request other than the files' bytes, as it is sent.
bool TextsHold(const UploadDescription& description, std::string_view boundary) {
  const auto holds = [boundary](std::string_view text) { return text.find(boundary) != text.npos; };
  for (const auto& [key, value] : description.form_fields) {
    if (holds(value)) return true;
  }
  for (const FilePart& part : description.file_parts) {
    if (holds(SlugFileName(part.file_path)) || holds(platform::WideToAnsi(part.content_type))) {
      return true;
    }
  }
  return false;
}

}  // namespace

platform::Status MakeBoundary(const UploadDescription& description, std::string& boundary,
                              const RandomFill& fill) {
  boundary.clear();
  for (int draw = 0; draw < kMaxBoundaryDraws; ++draw) {
    std::array<std::byte, 4> bits{};
    if (const platform::Status status = fill(bits); !status.ok()) return status;
    std::string candidate = "--";
    for (const std::byte byte : bits) AppendHex(candidate, std::to_integer<unsigned char>(byte));
    if (!TextsHold(description, candidate)) {
      boundary = std::move(candidate);
      return platform::Status::Ok();
    }
  }
  return platform::Status(platform::kErrorInternetInternalError);
}

bool DescribesUpload(const FormFields& fields, const std::vector<FilePart>& file_parts) {
  return fields.contains("auth_token") && fields.contains("developer_key") && !file_parts.empty();
}

bool CredentialsAreSafeHeaderValues(const FormFields& fields) {
  return platform::IsSafeHeaderValue(FieldOrEmpty(fields, "auth_token")) &&
         platform::IsSafeHeaderValue(FieldOrEmpty(fields, "developer_key"));
}

bool CredentialsFitTheirHeaders(const FormFields& fields) {
  return FieldOrEmpty(fields, "auth_token").size() <= kMaxCredentialBytes &&
         FieldOrEmpty(fields, "developer_key").size() <= kMaxCredentialBytes;
}

std::string SlugFileName(std::u16string_view file_path) {
  const std::string name = platform::Utf16ToUtf8(platform::FileNameOf(file_path));
  std::string escaped;
  escaped.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      escaped += '%';
      AppendHex(escaped, byte);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> BuildRequestHeaders(const FormFields& fields,
                                               const std::vector<FilePart>& file_parts,
                                               std::string_view boundary) {
  // This check also guards the code below it: at() cannot throw and front() has an element once
  // both keys and a file are known to be present.
  if (!DescribesUpload(fields, file_parts) || !CredentialsAreSafeHeaderValues(fields)) {
    return std::nullopt;
  }
  std::string block;
  block += "Authorization: GoogleLogin auth=";
  block += fields.at("auth_token");
  block += kCrLf;
  block += "X-GData-Key: key=";
  block += fields.at("developer_key");
  block += kCrLf;
  block += "Slug: ";
  // Only the first file gives its name to the request, however many parts follow.
  block += SlugFileName(file_parts.front().file_path);
  block += kCrLf;
  block += "Content-Type: multipart/related; boundary=";
  block += boundary;
  return block;
}

std::string BuildAtomPart(const FormFields& fields, std::string_view boundary) {
  std::string part = Delimiter(boundary);
  part += "Content-Type: application/atom+xml; charset=UTF-8\r\n\r\n";
  part += BuildAtomEntry(fields);
  part += kCrLf;
  return part;
}

std::string BuildAtomEntry(const FormFields& fields) {
  std::string part = "<?xml version=\"1.0\"  encoding=\"UTF-8\" standalone=\"no\"?>\r\n";
  part += "<entry xmlns=\"";
  part += kAtomNamespace;
  part += "\" \txmlns:media=\"";
  part += kMediaRssNamespace;
  part += "\" \txmlns:yt=\"";
  part += kYouTubeSchemaNamespace;
  part += "\">\r\n";
  part += "\t<media:group>\r\n";
  part += "\t\t<media:title type=\"plain\">" + FieldOrEmpty(fields, "video_title") +
          "</media:title>\r\n";
  part += "\t\t<media:description type=\"plain\">" + FieldOrEmpty(fields, "video_description") +
          "</media:description>\r\n";
  part += "\t\t<media:category scheme=\"" + FieldOrEmpty(fields, "category_scheme") + "\">" +
          FieldOrEmpty(fields, "video_category") + "</media:category>\r\n";
  part += "\t\t<media:keywords>" + FieldOrEmpty(fields, "video_tags") + "</media:keywords>\r\n";
  if (FieldOrEmpty(fields, "privacy") == "true") part += "\t\t<yt:private/>\r\n";
  part += "\t</media:group>\r\n";
  part += "</entry>\r\n";
  return part;
}

bool AtomFieldsAreXmlText(const FormFields& fields) {
  for (const char* key :
       {"video_title", "video_description", "video_tags", "video_category", "category_scheme"}) {
    if (platform::HoldsXmlForbiddenControl(std::string_view(FieldOrEmpty(fields, key)))) {
      return false;
    }
  }
  return true;
}

std::string BuildFilePartHeader(std::string_view boundary, std::string_view content_type) {
  std::string header = Delimiter(boundary);
  header += "Content-Type: ";
  header += content_type;
  header += kCrLf;
  header += "Content-Transfer-Encoding: binary\r\n\r\n";
  return header;
}

// The last file part has already written kPartEnd, so a blank line comes before this delimiter.
// With a 10-character boundary the result is 2 + 2 + 10 + 2 = 16 bytes.
std::string BuildClosingDelimiter(std::string_view boundary) {
  std::string closing(kCrLf);
  closing += "--";
  closing += boundary;
  closing += "--";
  return closing;
}

BodyLength ComputeBodyLength(const UploadDescription& description, std::string_view boundary) {
  BodyLength length;
  length.body_bytes = BuildAtomPart(description.form_fields, boundary).size();
  for (const FilePart& part : description.file_parts) {
    platform::Status status;
    const platform::InputFile file = platform::InputFile::Open(part.file_path, status);
    const uint64_t file_size = file.is_open() ? file.Size() : 0;
    // Counts a part as header, content and line end. With a 10-character boundary, a 1000-byte
    // file of type "video/mp4" adds 76 + 2 + 1000 = 1078 bytes here but only 1000 to file_bytes.
    length.body_bytes +=
        BuildFilePartHeader(boundary, platform::WideToAnsi(part.content_type)).size() +
        kPartEnd.size() + file_size;
    length.file_bytes += file_size;
  }
  length.body_bytes += BuildClosingDelimiter(boundary).size();
  return length;
}

}  // namespace reelpost::upload
