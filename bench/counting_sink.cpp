// The bench's HTTP/1.1 server on 127.0.0.1: it reads every request body
// without looking into it (multipart or not), only counting, and answers
// the way the service would: a sign-in with a token, the category document,
// a resumable session's start with the session's address (every PUT to it
// is taken whole), any other body with 201 and an Atom entry naming a
// video. Connections are
// kept alive. With --rate its reads are paced by a token bucket, as a link
// of that speed would deliver them; the kernel's receive buffer is left at
// its default. With --tls-ca it speaks TLS with a certificate from a fresh
// CA, whose PEM it writes to that file.
//
//   bench_sink [--rate BYTES_PER_SECOND] [--tls-ca FILE] [--name HOST] [--log]
//
// Prints "port N" once it listens, then serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sink_stream.h"
#include "tls/certificate_authority.h"
#include "tls/server_context.h"
#include "token_bucket.h"

namespace reelpost::bench {
namespace {

// The limit is tested before each read and only while no end of head has been found. A head may
// therefore pass it by one read of 16384 bytes, to 81920, before the connection is dropped.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kPlainReadBytes = 4u << 20;
// One burst is at most this: about 1 ms at 1 Gbit/s, 10 ms at 100 Mbit/s.
constexpr std::size_t kBurstBytes = 128 * 1024;

// The defaults are the plain, unpaced server: a rate of 0 turns pacing off and an empty
// tls_ca_file means no TLS. Connections keep a reference to this object, so it has to outlive
// every connection thread.
struct Options {
  uint64_t rate = 0;
  std::string tls_ca_file;
  std::string name = "accounts.reelpost.test";
  bool log = false;
};

// A header that is absent leaves its default, so a request without Content-Length counts as one
// with an empty body.
struct RequestHead {
  std::string method;
  std::string target;
  uint64_t content_length = 0;
  bool close = false;
  bool expect_continue = false;
  bool chunked = false;
};

// The sizes are compared first because std::equal takes b's length from a. The casts are needed
// because std::tolower is undefined for a negative char.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a view into the caller's text, valid only as long as that text is.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Expects a head as ReadHead delivers it, blank line included, and gives nullopt only when the
// request line has fewer than two spaces. In "PUT /a HTTP/1.1" the spaces are at 3 and 6, so the
// target is the 2 characters from 4, "/a".
std::optional<RequestHead> ParseHead(std::string_view head) {
  RequestHead parsed;
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  // If there was no first space, npos + 1 wraps to 0 and this search is still well defined; the
  // test below then rejects the line.
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::nullopt;
  }
  parsed.method = request_line.substr(0, first_space);
  parsed.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    // A last line without CRLF gives npos, which min turns into the end of the head; `at` then
    // lands past the end and the loop stops.
    const auto end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    const auto colon = line.find(':');
    // The empty line that closes the head also leaves through here.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Length")) {
      // strtoull needs a terminated string, which a view into the head is not, hence the copy. A
      // value that doesn't start with a number gives 0.
      parsed.content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (EqualsIgnoringCase(name, "Connection")) {
      parsed.close = EqualsIgnoringCase(value, "close");
    } else if (EqualsIgnoringCase(name, "Expect")) {
      parsed.expect_continue = EqualsIgnoringCase(value, "100-continue");
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      // Set for whatever coding is named: the body is then left unread, and the request gets a 400
      // and the end of its connection.
      parsed.chunked = true;
    }
  }
  return parsed;
}

// The labels are pasted into XML attributes as they stand, so an ampersand in the table must
// already be written as an entity.
std::string CategoryDocument() {
  static const char* const kTerms[][2] = {{"Film", "Film &amp; Animation"},
                                          {"Autos", "Autos &amp; Vehicles"},
                                          {"Music", "Music"},
                                          {"Animals", "Pets &amp; Animals"},
                                          {"Sports", "Sports"},
                                          {"Travel", "Travel &amp; Events"},
                                          {"Games", "Gaming"},
                                          {"People", "People &amp; Blogs"},
                                          {"Comedy", "Comedy"},
                                          {"Entertainment", "Entertainment"},
                                          {"News", "News &amp; Politics"},
                                          {"Howto", "Howto &amp; Style"},
                                          {"Education", "Education"},
                                          {"Tech", "Science &amp; Technology"},
                                          {"Nonprofit", "Nonprofits &amp; Activism"}};
  std::string document =
      "<?xml version='1.0' encoding='UTF-8'?>\n<app:categories "
      "xmlns:app='http://www.w3.org/2007/app' xmlns:atom='http://www.w3.org/2005/Atom' "
      "xmlns:yt='http://gdata.youtube.com/schemas/2007' fixed='yes' "
      "scheme='http://gdata.youtube.com/schemas/2007/categories.cat'>\n";
  for (const auto& term : kTerms) {
    document += std::string("  <atom:category term='") + term[0] + "' label='" + term[1] +
                "' xml:lang='en-US'><yt:assignable/><yt:browsable regions='AR AU BR CA CZ DE ES "
                "FR GB HK IE IL IN IT JP KR MX NL NZ PL RU SE TW US ZA'/></atom:category>\n";
  }
  return document + "</app:categories>\n";
}

// The Content-Length is taken from the body itself; on a connection that stays open it is what
// tells the client where the reply ends.
std::string Reply(int status, std::string_view reason, std::string_view type, std::string_view body,
                  bool close) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: " + std::string(type) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) reply += "Connection: close\r\n";
  return reply + "\r\n" + std::string(body);
}

// The first match wins, so the order matters: a sign-in has a body too and would get the 201 meant
// for uploads if the test on content_length came first.
std::string ReplyTo(const RequestHead& head, uint64_t body_bytes) {
  // Built once, by the first request; the language makes that initialisation safe between
  // connection threads, and afterwards they only read it.
  static const std::string categories = CategoryDocument();
  if (head.chunked || body_bytes != head.content_length) {
    return Reply(400, "Bad Request", "text/plain", "bench sink: need a Content-Length body\n",
                 true);
  }
  if (head.target.ends_with("/accounts/ClientLogin")) {
    return Reply(200, "OK", "text/plain",
                 "SID=bench-sid\nLSID=bench-lsid\nAuth=bench-auth-token\nYouTubeUser=bench\n",
                 head.close);
  }
  if (head.target.starts_with("/schemas/2007/categories.cat")) {
    return Reply(200, "OK", "application/atomcat+xml; charset=UTF-8", categories, head.close);
  }
  // Only the POST that opens a session matches. A PUT to the session's address falls through to
  // the 201 below when it carries a body.
  if (head.method == "POST" && head.target.starts_with("/resumable/feeds/api/users/")) {
    std::string reply = Reply(200, "OK", "text/plain", "", head.close);
    // Puts the header right after the status line: in "HTTP/1.1 200 OK" the CRLF is at 15, so the
    // insertion is at 17.
    reply.insert(reply.find("\r\n") + 2,
                 "Location: http://uploads.reelpost.test/resumable/sessions/bench\r\n");
    return reply;
  }
  if (head.content_length > 0) {
    return Reply(201, "Created", "application/atom+xml; charset=UTF-8",
                 "<?xml version='1.0' encoding='UTF-8'?><entry "
                 "xmlns='http://www.w3.org/2005/Atom'><id>tag:youtube.com,2008:video:videos/"
                 "BenchVideo01</id><title>Bench</title></entry>",
                 head.close);
  }
  return Reply(200, "OK", "text/plain", "", head.close);
}

// Lives on a single thread, which is why its bucket and buffers have no lock. When paced, the
// buffer is one burst long, so a body read never asks for more than the bucket can grant at once.
class Connection {
 public:
  Connection(int fd, SSL_CTX* tls, const Options& options)
      : stream_(fd, tls),
        options_(options),
        bucket_(options.rate, kBurstBytes),
        buffer_(options.rate > 0 ? kBurstBytes : kPlainReadBytes) {}

  void Serve() {
    if (!stream_.Handshake()) return;
    for (;;) {
      std::string head;
      if (!ReadHead(head)) return;
      const auto parsed = ParseHead(head);
      if (!parsed) return;
      // Has to go out before the body is read: a client that sent Expect may hold its body back
      // until this arrives, and both sides would wait.
      if (parsed->expect_continue && !stream_.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return;
      const uint64_t body_bytes = parsed->chunked ? 0 : ReadBody(parsed->content_length);
      if (options_.log) {
        std::fprintf(stderr, "sink: %s %s body %llu of %llu\n", parsed->method.c_str(),
                     parsed->target.c_str(), static_cast<unsigned long long>(body_bytes),
                     static_cast<unsigned long long>(parsed->content_length));
      }
      const std::string reply = ReplyTo(*parsed, body_bytes);
      if (!stream_.WriteAll(reply)) return;
      // After a short or unread body the position in the stream is unknown, and leftover body
      // bytes would be taken for the next request's head.
      if (parsed->close || body_bytes != parsed->content_length || parsed->chunked) return;
    }
  }

 private:
  // Fills `pending_` until it holds a whole head; what follows stays there.
  bool ReadHead(std::string& head) {
    for (;;) {
      // Searches all of pending_ each time, since the four bytes may be split between two reads.
      const auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        return true;
      }
      if (pending_.size() > kMaxHeadBytes) return false;
      // Head reads don't go through the bucket; the smaller size limits how much of the body can
      // arrive with them unpaced.
      const long got = stream_.Read(buffer_.data(), std::min<std::size_t>(buffer_.size(), 16384));
      if (got <= 0) return false;
      pending_.append(buffer_.data(), static_cast<std::size_t>(got));
    }
  }

  uint64_t ReadBody(uint64_t length) {
    // Part of the body may have come in with the head: with 1000 bytes pending and a length of
    // 5000, 4000 are left to read. Pending bytes beyond the length stay for the next request.
    uint64_t received = std::min<uint64_t>(pending_.size(), length);
    pending_.erase(0, static_cast<std::size_t>(received));
    while (received < length) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), length - received));
      const std::size_t granted = bucket_.Take(wanted);
      const long got = stream_.Read(buffer_.data(), granted);
      // The short count tells ReplyTo to answer 400 and Serve to stop.
      if (got <= 0) return received;
      // A read often returns less than was granted. If 131072 bytes were granted and 50000 came,
      // 81072 go back; otherwise the pace would drop below the rate.
      bucket_.Refund(granted - static_cast<std::size_t>(got));
      received += static_cast<uint64_t>(got);
    }
    return received;
  }

  SinkStream stream_;
  const Options& options_;
  TokenBucket bucket_;
  std::vector<char> buffer_;
  // Bytes received but not yet consumed; they carry over from one request to the next.
  std::string pending_;
};

// Writes the fresh CA's certificate where the clients will look for it.
tls::SslContextPtr MakeTlsContext(const Options& options) {
  const tls::ServerCredentials credentials = tls::MakeServerCredentials({options.name});
  // Written before main listens and prints the port, so a client that waits for that line finds
  // the file in place.
  std::ofstream(options.tls_ca_file) << credentials.ca_certificate_pem;
  try {
    return tls::MakeServerContext(credentials);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_sink: %s\n", error.what());
    std::exit(1);
  }
}

int Listen(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below replaces it with
  // the port chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("bench_sink: listen");
    std::exit(1);
  }
  port = ntohs(address.sin_port);
  return fd;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that lacks its value as the last argument matches none of the branches needing one
    // and ends in the usage message.
    const bool has_value = i + 1 < argc;
    if (arg == "--rate" && has_value) {
      options.rate = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--tls-ca" && has_value) {
      options.tls_ca_file = argv[++i];
    } else if (arg == "--name" && has_value) {
      options.name = argv[++i];
    } else if (arg == "--log") {
      options.log = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_sink [--rate BYTES_PER_SECOND] [--tls-ca FILE] [--name HOST] "
                   "[--log]\n");
      std::exit(2);
    }
  }
  return options;
}

}  // namespace
}  // namespace reelpost::bench

int main(int argc, char** argv) {
  using namespace reelpost::bench;
  // Writing to a connection the client has closed would otherwise kill the whole server; now the
  // write fails and just that connection ends.
  std::signal(SIGPIPE, SIG_IGN);
  // Static, like the context below, so the detached threads can use both without capturing them.
  static const Options options = ParseOptions(argc, argv);
  static reelpost::tls::SslContextPtr tls_context;
  if (!options.tls_ca_file.empty()) tls_context = MakeTlsContext(options);
  uint16_t port = 0;
  const int listener = Listen(port);
  std::printf("port %u\n", port);
  // Standard output to a pipe is buffered in full, and the loop below never ends, so without the
  // flush a waiting script would not see the port.
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Replies go out at once, as a real server's do, not after a delayed ACK.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // The Connection is a temporary inside the thread, destroyed when Serve returns. Without
    // --tls-ca the context pointer is null, which makes the stream plain.
    std::thread([fd] { Connection(fd, tls_context.get(), options).Serve(); }).detach();
  }
}
