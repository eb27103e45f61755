/*
 * Builds the HTML pages for uploaded videos and registers the routes that serve them and the
 * stored files. Each handler reads from the shared State, then either renders a page as one string
 * or, for a file, hands the server a callback that reads it piece by piece. Text from an upload is
 * escaped where it is joined to markup, so the helpers differ in whether they take plain text or
 * finished markup.
 */
#include "emulator/watch_page.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "emulator/catalog_service.h"
#include "emulator/text.h"

namespace reelpost::emulator {
namespace {

constexpr char kHtmlType[] = "text/html; charset=utf-8";
constexpr char kStyle[] =
    "body{font-family:sans-serif;max-width:60rem;margin:2rem auto;padding:0 1rem}"
    "video{width:100%;background:#000}dt{font-weight:bold}dd{margin:0 0 .6rem 0}"
    "pre{white-space:pre-wrap;font-family:inherit;margin:0}";

// The title is plain text and is escaped here, so callers must not escape it first. The body goes
// in as it is and must already be markup.
std::string Page(std::string_view title, std::string_view body) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         EscapeMarkup(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n" +
         std::string(body) + "</body>\n</html>\n";
}

std::string SizeText(uint64_t bytes) {
  // The largest 64-bit count gives 17592186044416.0 MiB, 20 characters and the terminator, so 32
  // bytes are enough. 1572864 bytes read as 1.5 MiB.
  char mebibytes[32];
  std::snprintf(mebibytes, sizeof mebibytes, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return GroupDigits(bytes) + " bytes (" + mebibytes + ")";
}

// Returns plain text that the caller must escape. The label is put before the term only when the
// two differ; a term that is not found is shown alone.
std::string CategoryText(const VideoMetadata& metadata) {
  const Category* category = FindAssignableCategory(metadata.category);
  if (category == nullptr || category->label == metadata.category) return metadata.category;
  return std::string(category->label) + " (" + metadata.category + ")";
}

// Ids are only ever looked up in the state, never joined to a path; the
// check keeps odd text away from that lookup and from the page.
bool IsVideoId(std::string_view id) {
  return !id.empty() && id.size() <= 64 && IsAlphanumericOr(id, "-_");
}

void ServeFile(const Video& video, httplib::Response& response) {
  // The callback below runs after this function has returned and has to be copyable, so it shares
  // ownership of the open stream. It captures nothing of the video, which may be gone by then.
  auto file = std::make_shared<std::ifstream>(video.path, std::ios::binary);
  if (!*file) {
    response.status = 404;
    response.set_content("the stored file is gone\n", "text/plain; charset=utf-8");
    return;
  }
  // The file name wins over the declared type: clip.mp4 sent as application/octet-stream is served
  // as video/mp4. Other declared types are kept only when they start with video/, so a file
  // declared as text/html goes out as application/octet-stream and not as a page.
  const std::string type = video.slug.ends_with(".mp4") || video.slug.ends_with(".MP4")
                               ? "video/mp4"
                           : video.content_type.starts_with("video/") ? video.content_type
                                                                      : "application/octet-stream";
  // An empty file needs its own path, because the callback reports a read of zero bytes as a
  // failure.
  if (video.size == 0) {
    response.set_content("", type);
    return;
  }
  // The server calls back with the current offset and the bytes still due until all are sent. For
  // 100000 bytes the first call sends 65536 and the next the remaining 34464. Returning false ends
  // the transfer, as when the file has become shorter than the recorded size.
  response.set_content_provider(static_cast<size_t>(video.size), type,
                                [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                  char buffer[64 * 1024];
                                  // A read that hit the end leaves the stream in a failed state,
                                  // in which seekg does nothing. The seek is needed on each call
                                  // because a range request can start anywhere.
                                  file->clear();
                                  file->seekg(static_cast<std::streamoff>(offset));
                                  const auto wanted =
                                      static_cast<std::streamsize>(std::min(length, sizeof buffer));
                                  file->read(buffer, wanted);
                                  const std::streamsize got = file->gcount();
                                  return got > 0 && sink.write(buffer, static_cast<size_t>(got));
                                });
}

}  // namespace

std::string WatchPageHtml(const Video& video) {
  const VideoMetadata& metadata = video.metadata;
  std::string body = "<h1>" + EscapeMarkup(metadata.title) + "</h1>\n";
  body += "<video controls preload=\"metadata\" src=\"/videos/" + EscapeMarkup(video.id) +
          "\"></video>\n<dl>\n";
  // Values are inserted as markup, so each caller escapes its own text. The size and the privacy
  // word go in unescaped because they are built from digits and fixed words.
  const auto row = [&body](std::string_view name, const std::string& value) {
    body += "<dt>" + std::string(name) + "</dt><dd>" + value + "</dd>\n";
  };
  row("Description", "<pre>" + EscapeMarkup(metadata.description) + "</pre>");
  row("Keywords", EscapeMarkup(metadata.keywords));
  row("Category", EscapeMarkup(CategoryText(metadata)));
  row("Privacy", metadata.is_private ? "Private" : "Public");
  row("Size", SizeText(video.size));
  row("File", EscapeMarkup(video.slug));
  row("Uploaded by", EscapeMarkup(video.owner) + " at " + EscapeMarkup(video.published));
  row("SHA-256", "<code>" + EscapeMarkup(video.sha256) + "</code>");
  body += "</dl>\n<p><a href=\"/\">All uploads</a></p>\n";
  return Page(metadata.title, body);
}

std::string UploadsIndexHtml(const std::vector<Video>& videos) {
  std::string body = "<h1>Uploads</h1>\n";
  if (videos.empty()) body += "<p>Nothing has been uploaded yet.</p>\n";
  body += "<ul>\n";
  for (const Video& video : videos) {
    body += "<li><a href=\"/watch?v=" + EscapeMarkup(video.id) + "\">" +
            EscapeMarkup(video.metadata.title) + "</a> (" + EscapeMarkup(video.owner) + ", " +
            SizeText(video.size) + ")</li>\n";
  }
  return Page("Uploads", body + "</ul>\n");
}

// The handlers keep a reference to the state, so it must outlive the server.
void RegisterWatchRoutes(httplib::Server& server, State& state) {
  server.Get("/", [&state](const httplib::Request&, httplib::Response& response) {
    response.set_content(UploadsIndexHtml(state.Videos()), kHtmlType);
  });
  server.Get("/watch", [&state](const httplib::Request& request, httplib::Response& response) {
    const auto video = state.FindVideo(request.get_param_value("v"));
    if (!video) {
      response.status = 404;
      response.set_content(Page("Not found",
                                "<h1>No such video</h1>\n<p><a href=\"/\">All "
                                "uploads</a></p>\n"),
                           kHtmlType);
      return;
    }
    response.set_content(WatchPageHtml(*video), kHtmlType);
  });
  server.Get(R"(/videos/([^/]+))",
             [&state](const httplib::Request& request, httplib::Response& response) {
               // The match converts to a temporary string, and binding it to this const reference
               // keeps it alive to the end of the handler.
               const std::string& id = request.matches[1];
               const auto video = IsVideoId(id) ? state.FindVideo(id) : std::nullopt;
               if (!video) {
                 response.status = 404;
                 response.set_content("no such video\n", "text/plain; charset=utf-8");
                 return;
               }
               ServeFile(*video, response);
             });
}

}  // namespace reelpost::emulator
