/*
 * Builds the Atom bodies for creating a playlist and for adding a video to one, and the header
 * block that goes with them. The bodies are UTF-16 here but declare UTF-8, so they must be
 * converted before they are sent and before their length is taken for the headers.
 */
#include "catalog/playlist_entry.h"

#include "platform/settings.h"
#include "platform/text.h"

namespace reelpost::catalog {
namespace {

// Protocol constants the service speaks.
constexpr char16_t kEntryHead[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    u"<entry xmlns=\"http://www.w3.org/2005/Atom\"\n"
    u"xmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\n";
constexpr char16_t kEntryTail[] = u"</entry>\n";

}  // namespace

std::u16string BuildPlaylistEntry(const char16_t* title, const char16_t* summary) {
  std::u16string entry = kEntryHead;
  entry += u"<title type=\"text\">";
  entry += platform::EscapeXmlText(title);
  entry += u"</title>\n<summary>";
  entry += platform::EscapeXmlText(summary);
  entry += u"</summary>\n";
  entry += kEntryTail;
  return entry;
}

std::u16string BuildPlaylistMemberEntry(const char16_t* video_id) {
  std::u16string entry = kEntryHead;
  entry += u"<id>";
  // Ids are letters, digits, "-" and "_"; escaping keeps any other text from
  // changing the document.
  entry += platform::EscapeXmlText(video_id);
  entry += u"</id>\n";
  entry += kEntryTail;
  return entry;
}

// The length must count the bytes sent, not UTF-16 units: an accented "é" is one unit but two
// bytes in UTF-8. An empty token still produces an Authorization line.
std::string BuildPlaylistRequestHeaders(std::size_t body_length, std::string_view auth_token) {
  std::string block = "Content-Type: application/atom+xml\nContent-Length: ";
  block += std::to_string(body_length);
  block += "\nAuthorization: GoogleLogin auth=";
  block += auth_token;
  block += "\nGData-Version: 2\nX-GData-Key: key=";
  block += platform::DeveloperKey();
  // Lines are separated by a single "\n", and the last one has no line ending.
  return block;
}

}  // namespace reelpost::catalog
