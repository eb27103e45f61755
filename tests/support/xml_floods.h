// Documents that cost a parser far more than their size suggests: one element
// with a flood of attributes, a flood of elements, deep nesting. They wear
// the shape of the replies the library reads, so a reader that copes with the
// one must also turn the other away. Each is built in place, so a caller
// measuring memory sees no copy of it come and go. Header-only: the tests,
// the benchmark and the fuzz harnesses all build them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace reelpost::testing {

// The head of a category document as the service sends it.
inline constexpr std::string_view kCategoryDocumentHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<app:categories xmlns:app='http://www.w3.org/2007/app' "
    "xmlns:atom='http://www.w3.org/2005/Atom' "
    "xmlns:yt='http://api.reelpost.test/schemas/2007' fixed='yes' "
    "scheme='http://api.reelpost.test/schemas/2007/categories.cat'>\n";
inline constexpr std::string_view kCategoryDocumentTail = "</app:categories>\n";

// About 6 KB in 33 elements of up to 3 attributes: 11 categories, each with
// two children.
inline std::string CategoryEntries() {
  std::string entries;
  for (int i = 0; i < 11; ++i) {
    const std::string term = "Term" + std::to_string(i);
    entries += "  <atom:category term='" + term + "' label='" + term +
               " &amp; More' xml:lang='en-US'><yt:assignable/><yt:browsable regions='";
    for (int region = 0; region < 5; ++region) {
      entries += "AR AU BR CA CZ DE ES FR GB HK IE IL IN IT JP KR MX NL NZ PL RU SE TW US ZA ";
    }
    entries += "'/></atom:category>\n";
  }
  return entries;
}

// A category document with `extra` after its categories.
inline std::string CategoryDocumentWith(std::string_view extra) {
  std::string document(kCategoryDocumentHead);
  document += CategoryEntries();
  document += extra;
  document += kCategoryDocumentTail;
  return document;
}

// " a0000000=''": a distinct name for each of ten million, of one width.
inline constexpr std::size_t kNumberedAttributeBytes = 12;
inline void AppendNumberedAttributes(std::string& out, std::size_t count) {
  char attribute[kNumberedAttributeBytes + 1];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(attribute, sizeof attribute, " a%07zu=''", i % 10'000'000);
    out += attribute;
  }
}

// `head`, one element opened by `open` and closed at once, with as many
// attributes as keep the whole within `bytes`, then `tail`.
inline std::string WithAttributeFlood(std::string_view head, std::string_view open,
                                      std::string_view tail, std::size_t bytes) {
  const std::size_t frame = head.size() + open.size() + 2 + tail.size();
  const std::size_t count = bytes > frame ? (bytes - frame) / kNumberedAttributeBytes : 0;
  std::string document;
  document.reserve(frame + count * kNumberedAttributeBytes);
  (document += head) += open;
  AppendNumberedAttributes(document, count);
  (document += "/>") += tail;
  return document;
}

// A category document of about `bytes` bytes whose one extra category
// carries the attributes that fill it.
inline std::string CategoryAttributeFlood(std::size_t bytes) {
  const std::string head = std::string(kCategoryDocumentHead) + CategoryEntries();
  return WithAttributeFlood(head, "<atom:category term='Flood' label='Flood'",
                            kCategoryDocumentTail, bytes);
}

// The entry of an uploaded video, naming it, of about `bytes` bytes.
inline std::string EntryAttributeFlood(std::size_t bytes) {
  return WithAttributeFlood(
      "<entry xmlns='http://www.w3.org/2005/Atom'><id>tag:x:videos/Qx7_-9aZ</id>",
      "<link rel='alternate'", "</entry>", bytes);
}

// `count` copies of `element` as the children of a root.
inline std::string Repeated(std::string_view element, std::size_t count) {
  std::string document;
  document.reserve(7 + element.size() * count);
  document += "<r>";
  for (std::size_t i = 0; i < count; ++i) document += element;
  document += "</r>";
  return document;
}

// <r><x/><x/>...</r> of about `bytes` bytes.
inline std::string ElementFlood(std::size_t bytes) {
  return Repeated("<x/>", bytes > 7 ? (bytes - 7) / 4 : 0);
}

// `depth` elements, each inside the one before.
inline std::string NestedElements(std::size_t depth) {
  std::string document;
  document.reserve(depth * 7);
  for (std::size_t i = 0; i < depth; ++i) document += "<d>";
  for (std::size_t i = 0; i < depth; ++i) document += "</d>";
  return document;
}

// A playlists feed of `entries` entries, each of 11 elements and 6
// attributes; the feed adds a declaration, 3 elements and 3 attributes.
inline constexpr std::size_t kPlaylistFeedNodes = 7;
inline constexpr std::size_t kPlaylistEntryNodes = 17;
inline std::string PlaylistFeed(std::size_t entries) {
  std::string feed;
  feed.reserve(300 + entries * 700);
  feed +=
      "<?xml version='1.0' encoding='UTF-8'?>\n<feed xmlns='http://www.w3.org/2005/Atom' "
      "xmlns:yt='http://api.reelpost.test/schemas/2007' "
      "xmlns:openSearch='http://api.reelpost.test/schemas/opensearch'>"
      "<id>playlists</id><title>Playlists</title>\n";
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    feed += "<entry><id>tag:reelpost.test,2008:playlist:PL" + n + "</id>";
    feed += "<updated>2009-01-01T00:00:00.000Z</updated>";
    feed += "<category scheme='http://api.reelpost.test/schemas/2005#kind' ";
    feed += "term='http://api.reelpost.test/schemas/2007#playlistLink'/>";
    feed += "<title>Playlist " + n + "</title><content type='text'>About " + n + "</content>";
    feed += "<link rel='self' type='application/atom+xml' href='http://api.reelpost.test/p/";
    feed += n + "'/><author><name>alice</name></author><yt:countHint>3</yt:countHint>";
    feed += "<yt:playlistId>PL" + n + "</yt:playlistId></entry>\n";
  }
  feed += "</feed>\n";
  return feed;
}

}  // namespace reelpost::testing
