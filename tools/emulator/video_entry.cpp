/*
 * Turns the Atom part of an upload into metadata, and a stored video into the entry document that
 * answers the upload. Parsing stops at the first thing wrong and returns it as the error, so the
 * order of the checks decides which fault a client hears of. The writing side builds the XML as
 * text and escapes the uploader's values before they go in. The category catalogue serves both
 * ways: to accept a term and to find its label.
 */
#include "emulator/video_entry.h"

#include <httplib.h>

#include "emulator/catalog_service.h"
#include "emulator/text.h"
#include "emulator/xml_reader.h"

namespace reelpost::emulator {
namespace {

// Fixed, whatever host the emulator runs on; the links and the author's address follow EntryHosts
// instead.
constexpr char kVideoIdPrefix[] = "http://gdata.youtube.com/feeds/api/videos/";
// Places in the entry as the error document names them; each of these three serves two refusals,
// which must agree.
constexpr char kTitleText[] = "media:group/media:title/text()";
constexpr char kCategoryText[] = "media:group/media:category/text()";
constexpr char kSchemeAttribute[] = "media:group/media:category/@scheme";

HttpError Required(std::string message, std::string location) {
  return ValidationError(std::move(message), "required", std::move(location));
}

HttpError NotAnEntry(std::string message) {
  return HttpError{400, std::move(message), ErrorDetail{"GData", "ParseException"}};
}

// A term the catalogue has, but for old videos only, is "deprecated".
HttpError UnassignableCategory(const std::string& term) {
  bool known = false;
  // The caller has already found the term not to be assignable, so its being in the catalogue at
  // all is what makes it deprecated rather than invalid.
  for (const Category& category : Categories()) known = known || category.term == term;
  return ValidationError("media:category " + QuoteValue(term) + " is not an assignable category",
                         known ? "deprecated" : "invalid_value", kCategoryText);
}

}  // namespace

std::variant<VideoMetadata, HttpError> ParseUploadEntry(std::string_view document) {
  std::string error;
  const auto parsed = XmlDocument::Parse(document, error);
  if (!parsed) return NotAnEntry("the Atom part does not parse: " + error);
  const XmlElement root = parsed->Root();
  if (!root.Is(kAtomNamespace, "entry")) {
    return NotAnEntry("the Atom part's root is not an Atom entry");
  }
  const auto group = root.Child(kMediaNamespace, "group");
  if (!group) return Required("the Atom entry has no media:group", "media:group");

  const auto title = group->Child(kMediaNamespace, "title");
  const auto description = group->Child(kMediaNamespace, "description");
  const auto category = group->Child(kMediaNamespace, "category");
  const auto keywords = group->Child(kMediaNamespace, "keywords");
  // All four elements must be there before any content is looked at: an entry with a blank title
  // and no keywords is refused for the keywords. Description and keywords may be empty.
  if (!title) return Required("media:group has no media:title", kTitleText);
  if (!description) {
    return Required("media:group has no media:description", "media:group/media:description/text()");
  }
  if (!category) return Required("media:group has no media:category", kCategoryText);
  if (!keywords) {
    return Required("media:group has no media:keywords", "media:group/media:keywords/text()");
  }

  VideoMetadata metadata;
  metadata.title = title->Text();
  // Trimmed for the test only: a title of two spaces is refused, but " Cats " is stored with its
  // spaces.
  if (TrimSpaces(metadata.title).empty()) return Required("media:title is empty", kTitleText);
  metadata.description = description->Text();
  metadata.keywords = keywords->Text();
  // Stored trimmed, unlike the title, because the term is looked up in the catalogue below.
  metadata.category = std::string(TrimSpaces(category->Text()));
  const auto scheme = category->Attribute("scheme");
  if (!scheme) return Required("media:category has no scheme attribute", kSchemeAttribute);
  if (!IsCategoryScheme(*scheme)) {
    return ValidationError("media:category scheme " + QuoteValue(*scheme) + " is not " +
                               kCategoryScheme,
                           "invalid_value", kSchemeAttribute);
  }
  metadata.category_scheme = *scheme;
  if (FindAssignableCategory(metadata.category) == nullptr) {
    return UnassignableCategory(metadata.category);
  }
  // The element's presence is the whole signal; its content isn't read.
  metadata.is_private = group->Child(kYouTubeNamespace, "private").has_value();
  return metadata;
}

std::string UploadedVideoEntry(const Video& video, const EntryHosts& hosts) {
  const VideoMetadata& metadata = video.metadata;
  // Looked up again for the label alone. A term that isn't assignable serves as its own label.
  const Category* category = FindAssignableCategory(metadata.category);
  const std::string label(category == nullptr ? metadata.category : category->label);
  const std::string id = EscapeMarkup(video.id);
  const std::string owner = EscapeMarkup(video.owner);
  const std::string api = "http://" + EscapeMarkup(hosts.api_host);

  std::string entry = "<?xml version='1.0' encoding='UTF-8'?>\n";
  entry += std::string("<entry xmlns='") + kAtomNamespace + "' xmlns:app='" + kAppNamespace +
           "' xmlns:media='" + kMediaNamespace + "' xmlns:gd='" + kGDataNamespace + "' xmlns:yt='" +
           kYouTubeNamespace + "'>\n";
  entry += "  <id>" + std::string(kVideoIdPrefix) + id + "</id>\n";
  // Written as it stands, so `published` must be a plain timestamp free of markup. It also serves
  // as the update time and as yt:uploaded.
  entry += "  <published>" + video.published + "</published>\n";
  entry += "  <updated>" + video.published + "</updated>\n";
  // Fixed text: the entry describes the moment of upload, when the video is still a draft being
  // processed.
  entry += "  <app:control><app:draft>yes</app:draft><yt:state name='processing'/></app:control>\n";
  entry +=
      "  <category scheme='http://schemas.google.com/g/2005#kind' "
      "term='http://gdata.youtube.com/schemas/2007#video'/>\n";
  entry += "  <category scheme='" + EscapeMarkup(metadata.category_scheme) + "' term='" +
           EscapeMarkup(metadata.category) + "' label='" + EscapeMarkup(label) + "'/>\n";
  entry += "  <title>" + EscapeMarkup(metadata.title) + "</title>\n";
  entry += "  <content type='text'>" + EscapeMarkup(metadata.description) + "</content>\n";
  entry += "  <link rel='alternate' type='text/html' href='http://" +
           EscapeMarkup(hosts.watch_host) + "/watch?v=" + id + "'/>\n";
  entry += "  <link rel='self' type='application/atom+xml' href='" + api + "/feeds/api/users/" +
           owner + "/uploads/" + id + "'/>\n";
  entry += "  <author><name>" + owner + "</name><uri>" + api + "/feeds/api/users/" + owner +
           "</uri></author>\n";
  entry += "  <media:group>\n";
  // Title, description and category appear twice, in Atom form above and in media form here, and
  // both must carry the same values.
  entry += "    <media:title type='plain'>" + EscapeMarkup(metadata.title) + "</media:title>\n";
  entry += "    <media:description type='plain'>" + EscapeMarkup(metadata.description) +
           "</media:description>\n";
  entry += "    <media:keywords>" + EscapeMarkup(metadata.keywords) + "</media:keywords>\n";
  entry += "    <media:category label='" + EscapeMarkup(label) + "' scheme='" +
           EscapeMarkup(metadata.category_scheme) + "'>" + EscapeMarkup(metadata.category) +
           "</media:category>\n";
  if (metadata.is_private) entry += "    <yt:private/>\n";
  entry += "    <yt:uploaded>" + video.published + "</yt:uploaded>\n";
  entry += "    <yt:videoid>" + id + "</yt:videoid>\n";
  entry += "  </media:group>\n";
  return entry + "</entry>\n";
}

void AnswerUploadedVideo(httplib::Response& response, const EntryHosts& hosts,
                         std::string_view owner, std::string_view video_id,
                         const std::string& entry) {
  response.status = 201;
  // The same address as the entry's rel='self' link, so the two must change together: owner "ann"
  // and id "x1" give the path "/feeds/api/users/ann/uploads/x1" in both. The values aren't
  // markup-escaped here, since a header isn't XML.
  response.set_header("Location", "http://" + hosts.api_host + "/feeds/api/users/" +
                                      std::string(owner) + "/uploads/" + std::string(video_id));
  response.set_content(entry, "application/atom+xml; charset=UTF-8");
}

}  // namespace reelpost::emulator
