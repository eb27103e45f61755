/*
 * Serves a user's playlists as an Atom feed and takes Atom entries that create a playlist or add a
 * video to one. Each route runs a plain function with a shared context of accounts, state and
 * settings. The two changing operations first pass AuthorizeChange, then ReadEntry, and only then
 * touch the state. Both helpers write the refusal into the response themselves, so an empty result
 * means the caller must return without answering again.
 */
#include "emulator/playlist_service.h"

#include <httplib.h>

#include <variant>

#include "emulator/credentials.h"
#include "emulator/text.h"
#include "emulator/xml_reader.h"

namespace reelpost::emulator {
namespace {

constexpr char kAtomType[] = "application/atom+xml; charset=UTF-8";

// Accounts and State are held by reference and must outlive the server whose routes use them; the
// two strings are owned here.
struct PlaylistContext {
  Accounts& accounts;
  State& state;
  std::string developer_key;
  std::string api_host;
};

std::string Namespaces() {
  return std::string("xmlns='") + kAtomNamespace + "' xmlns:gd='" + kGDataNamespace +
         "' xmlns:yt='" + kYouTubeNamespace + "'";
}

// Adds a domain and a code to the plain status and text, for refusals a client tells apart by code
// rather than by status: a missing title and a duplicate title are both 400.
void AnswerGDataError(httplib::Response& response, int status, std::string_view domain,
                      std::string_view code, std::string_view text) {
  AnswerError(HttpError{status, std::string(text), ErrorDetail{std::string(domain), std::string(code)}},
              response);
}

// The entry of one playlist, as the feed and the creation reply give it.
std::string PlaylistEntry(const Playlist& playlist, const std::string& api_host,
                          bool with_declarations) {
  const std::string id = EscapeMarkup(playlist.id);
  // The creation reply is a document of its own and needs the XML declaration and the namespaces
  // on its <entry>. Inside a feed the entry inherits them from <feed>, and a second XML
  // declaration there would make the feed malformed.
  std::string entry = with_declarations ? "<?xml version='1.0' encoding='UTF-8'?>\n" : "";
  entry += with_declarations ? "<entry " + Namespaces() + ">\n" : "  <entry>\n";
  entry += "    <id>tag:youtube.com,2008:user:" + EscapeMarkup(playlist.owner) + ":playlist:" + id +
           "</id>\n";
  entry += "    <published>" + playlist.published + "</published>\n";
  entry +=
      "    <category scheme='http://schemas.google.com/g/2005#kind' "
      "term='http://gdata.youtube.com/schemas/2007#playlistLink'/>\n";
  entry += "    <title>" + EscapeMarkup(playlist.title) + "</title>\n";
  entry += "    <summary>" + EscapeMarkup(playlist.summary) + "</summary>\n";
  entry += "    <content type='application/atom+xml;type=feed' src='http://" +
           EscapeMarkup(api_host) + "/feeds/api/playlists/" + id + "?v=2'/>\n";
  entry += "    <author><name>" + EscapeMarkup(playlist.owner) + "</name></author>\n";
  // Counted from the member list at the moment of the reply, so a playlist just created without
  // videos shows 0.
  entry += "    <yt:countHint>" + std::to_string(playlist.members.size()) + "</yt:countHint>\n";
  entry += "    <yt:playlistId>" + id + "</yt:playlistId>\n";
  return entry + (with_declarations ? "</entry>\n" : "  </entry>\n");
}

std::string PlaylistFeed(const std::string& user, const std::vector<Playlist>& playlists,
                         const std::string& api_host) {
  std::string feed = "<?xml version='1.0' encoding='UTF-8'?>\n";
  feed += "<feed " + Namespaces() + ">\n";
  feed += "  <id>tag:youtube.com,2008:user:" + EscapeMarkup(user) + ":playlists</id>\n";
  feed += "  <updated>" + NowRfc3339() + "</updated>\n";
  feed +=
      "  <category scheme='http://schemas.google.com/g/2005#kind' "
      "term='http://gdata.youtube.com/schemas/2007#playlistLink'/>\n";
  feed += "  <title>Playlists of " + EscapeMarkup(user) + "</title>\n";
  feed += "  <author><name>" + EscapeMarkup(user) + "</name></author>\n";
  // false, because the <feed> element above has declared the gd and yt prefixes already.
  for (const Playlist& playlist : playlists) feed += PlaylistEntry(playlist, api_host, false);
  return feed + "</feed>\n";
}

// The signed-in user for a playlist change, or the refusal already answered.
std::optional<std::string> AuthorizeChange(const httplib::Request& request,
                                           httplib::Response& response,
                                           const PlaylistContext& context) {
  auto authorized = Authorize(request, context.accounts, context.developer_key);
  // The variant holds either the refusal or the user name, so once this branch is passed the get
  // at the end cannot throw.
  if (auto* error = std::get_if<HttpError>(&authorized)) {
    AnswerError(*error, response);
    return std::nullopt;
  }
  // Checked after the credentials, so a request that fails on both gets the credentials' refusal.
  // A missing header reads as empty and is refused as well.
  if (TrimSpaces(request.get_header_value("GData-Version")) != "2") {
    AnswerError(HttpError{400, "GData-Version: 2 is required"}, response);
    return std::nullopt;
  }
  return std::get<std::string>(authorized);
}

// The posted Atom entry, or nullptr with the refusal answered.
std::unique_ptr<XmlDocument> ReadEntry(const httplib::Request& request,
                                       httplib::Response& response) {
  // Lowered first, so the case of the header does not matter; testing only the start lets
  // parameters such as "; charset=UTF-8" through.
  const std::string type = ToLowerAscii(request.get_header_value("Content-Type"));
  if (!type.starts_with("application/atom+xml")) {
    AnswerError(HttpError{400, "Content-Type must be application/atom+xml"}, response);
    return nullptr;
  }
  std::string error;
  auto document = XmlDocument::Parse(request.body, error);
  if (!document) {
    AnswerError(HttpError{400, "the entry does not parse: " + error}, response);
  } else if (!document->Root().Is(kAtomNamespace, "entry")) {
    AnswerError(HttpError{400, "the body is not an Atom entry"}, response);
    // Dropping the parsed document makes the result null here too, so callers have a single test
    // for every refusal.
    document.reset();
  }
  return document;
}

void ListPlaylists(const httplib::Request& request, httplib::Response& response,
                   const PlaylistContext& context) {
  std::string user = request.matches[1];
  // "default" stands for the signed-in user and so needs credentials. A feed asked for by name is
  // answered without any.
  if (user == "default") {
    auto authorized = Authorize(request, context.accounts, context.developer_key);
    if (auto* error = std::get_if<HttpError>(&authorized)) return AnswerError(*error, response);
    user = std::get<std::string>(authorized);
  }
  // Tells an unknown user (404) from a known one without playlists, who gets a feed with no
  // entries.
  if (!context.accounts.HasUser(user)) {
    return AnswerGDataError(response, 404, "GData", "ResourceNotFoundException", "User not found");
  }
  response.set_content(PlaylistFeed(user, context.state.PlaylistsOf(user), context.api_host),
                       kAtomType);
}

void CreatePlaylist(const httplib::Request& request, httplib::Response& response,
                    const PlaylistContext& context) {
  const auto user = AuthorizeChange(request, response, context);
  if (!user) return;
  // The match converts to a temporary string, which this reference keeps alive to the end of the
  // function.
  const std::string& path_user = request.matches[1];
  // The path may say "default" or the user's own name; any other name is refused before the body
  // is looked at.
  if (path_user != "default" && path_user != *user) {
    return AnswerError(HttpError{403, "cannot create playlists for another user"}, response);
  }
  const auto document = ReadEntry(request, response);
  if (!document) return;
  const auto title = document->Root().Child(kAtomNamespace, "title");
  const auto summary = document->Root().Child(kAtomNamespace, "summary");
  // A title of spaces alone counts as missing. The trimming serves only this test: the title is
  // passed on as it was posted.
  if (!title || TrimSpaces(title->Text()).empty()) {
    return AnswerGDataError(response, 400, "yt:validation", "required", "the entry needs a title");
  }
  const auto created =
      context.state.CreatePlaylist(*user, title->Text(), summary ? summary->Text() : "");
  // An empty result means the user has a playlist with this title already; nothing was created.
  if (!created) {
    return AnswerGDataError(response, 400, "yt:service", "Playlist already exists",
                            "a playlist with this title exists already");
  }
  response.status = 201;
  response.set_header("Location",
                      "http://" + context.api_host + "/feeds/api/playlists/" + created->id);
  response.set_content(PlaylistEntry(*created, context.api_host, true), kAtomType);
}

void AddMember(const httplib::Request& request, httplib::Response& response,
               const PlaylistContext& context) {
  const auto user = AuthorizeChange(request, response, context);
  if (!user) return;
  const auto document = ReadEntry(request, response);
  if (!document) return;
  const auto id = document->Root().Child(kAtomNamespace, "id");
  // An entry without an id gives an empty video id, which goes to the state like any other and is
  // not refused here.
  const std::string video_id = id ? std::string(TrimSpaces(id->Text())) : "";
  const std::string& playlist_id = request.matches[1];
  // The state looks up the playlist, its owner and the video in one call, and each refusal returns
  // from its case. Only kAdded leaves the switch, so the code below runs for a video that was
  // added.
  switch (context.state.AddMember(playlist_id, *user, video_id)) {
    case AddMemberResult::kNoSuchPlaylist:
      return AnswerGDataError(response, 404, "GData", "ResourceNotFoundException",
                              "Playlist not found");
    case AddMemberResult::kNotOwner:
      return AnswerError(HttpError{403, "the playlist belongs to another user"}, response);
    case AddMemberResult::kNoSuchVideo:
      return AnswerGDataError(response, 400, "yt:validation", "invalid_value",
                              "the entry's id names no video");
    case AddMemberResult::kAdded:
      break;
  }
  // A separate lookup after the change, needed only for the title; if it finds nothing the reply
  // carries an empty title and still says 201.
  const auto video = context.state.FindVideo(video_id);
  std::string entry = "<?xml version='1.0' encoding='UTF-8'?>\n<entry " + Namespaces() + ">\n";
  entry += "  <id>tag:youtube.com,2008:playlist:" + EscapeMarkup(playlist_id) + ":" +
           EscapeMarkup(video_id) + "</id>\n";
  entry += "  <title>" + EscapeMarkup(video ? video->metadata.title : "") + "</title>\n";
  entry += "  <yt:videoid>" + EscapeMarkup(video_id) + "</yt:videoid>\n</entry>\n";
  response.status = 201;
  response.set_content(entry, kAtomType);
}

}  // namespace

void RegisterPlaylistRoutes(httplib::Server& server, Accounts& accounts, State& state,
                            std::string developer_key, std::string api_host) {
  // The handlers outlive this call, so each keeps a share of one context instead of pointing at
  // the parameters.
  const auto context = std::make_shared<PlaylistContext>(
      PlaylistContext{accounts, state, std::move(developer_key), std::move(api_host)});
  // Wraps an operation in the two-argument handler the server expects and supplies the context as
  // the third argument.
  const auto route = [context](auto operation) {
    return [context, operation](const httplib::Request& request, httplib::Response& response) {
      operation(request, response, *context);
    };
  };
  server.Get(R"(/feeds/api/users/([^/]+)/playlists)", route(ListPlaylists));
  server.Post(R"(/feeds/api/users/([^/]+)/playlists)", route(CreatePlaylist));
  // Unlike the user patterns above, this one accepts an empty id: a POST to
  // "/feeds/api/playlists/" reaches AddMember with "" as the playlist.
  server.Post(R"(/feeds/api/playlists/([^/]*))", route(AddMember));
}

}  // namespace reelpost::emulator
