// The emulator test fixture: an emulator started in-process on a temporary
// data folder with a few extra accounts, and libcurl exchanges routed to it
// the way a host's are.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/emulator.h"

namespace reelpost::emulator_testing {

using reelpost::emulator::Emulator;
using namespace std::chrono_literals;

inline constexpr char kDeveloperKey[] = "Emulator-Test-Key_0123456789";
inline constexpr char kBoundary[] = "--5EC3A9F1";
inline constexpr char kCategoryScheme[] = "http://gdata.youtube.com/schemas/2007/categories.cat";

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "emulator-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string RandomBytes(std::size_t count) {
  std::mt19937 generator(static_cast<std::mt19937::result_type>(count));
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The Atom part of an upload, laid out the way the library writes it.
inline std::string AtomEntry(const std::string& title, const std::string& category = "Music",
                             bool with_title = true) {
  std::string entry =
      "<?xml version=\"1.0\"  encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
      "<entry xmlns=\"http://www.w3.org/2005/Atom\" "
      "\txmlns:media=\"http://search.yahoo.com/mrss/\" "
      "\txmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\r\n\t<media:group>\r\n";
  if (with_title) entry += "\t\t<media:title type=\"plain\">" + title + "</media:title>\r\n";
  entry += "\t\t<media:description type=\"plain\">Seen from the pier</media:description>\r\n";
  entry += std::string("\t\t<media:category scheme=\"") + kCategoryScheme + "\">" + category +
           "</media:category>\r\n";
  entry += "\t\t<media:keywords>sea, boats</media:keywords>\r\n";
  entry += "\t\t<yt:private/>\r\n\t</media:group>\r\n</entry>\r\n";
  return entry;
}

inline std::string UploadBody(const std::string& atom, const std::string& data) {
  const std::string boundary = kBoundary;
  return "--" + boundary + "\r\nContent-Type: application/atom+xml; charset=UTF-8\r\n\r\n" + atom +
         "\r\n--" + boundary +
         "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
         data + "\r\n\r\n--" + boundary + "--";
}

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body;
};

struct Request {
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;  // POST when set
  std::string method;               // instead of GET or POST
  curl_off_t declared_length = -1;  // -1: the body's size
  bool chunked = false;
  bool trust_emulator = true;  // trust the emulator's ca.pem instead of the system store
  bool path_as_is = false;     // send "../" in the path as written
  long timeout_ms = 60'000;
  // The body is cut off (CURLE_WRITE_ERROR) once it grows past this.
  std::size_t max_body = std::string::npos;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto accounts = folder_.path() / "accounts.txt";
    std::ofstream(accounts) << "# test accounts\n"
                               "captcha@reelpost.test secret captchauser CaptchaRequired\n"
                               "second@reelpost.test other seconduser CaptchaRequired\n"
                               "fresh@reelpost.test secret freshuser NotVerified\n";
    options_.data_dir = folder_.path() / "data";
    options_.accounts_file = accounts;
    options_.developer_key = kDeveloperKey;
    options_.body_read_timeout = 2s;
    Restart();
  }

  // Stops the emulator, if one runs, and starts a new one with `options_`
  // on the same data folder.
  void Restart() {
    emulator_.reset();
    emulator_ = std::make_unique<Emulator>(options_);
    emulator_->Start();
    environment_.clear();
    for (const auto& [name, value] : emulator_->Environment()) environment_[name] = value;
  }

  std::string Host(const std::string& setting) { return environment_.at(setting); }
  std::string LoginUrl() {
    return "https://" + Host("REELPOST_LOGIN_HOST") + "/youtube/accounts/ClientLogin";
  }
  // Over TLS: what a host set to REELPOST_USE_HTTPS=1 reaches.
  std::string ApiUrl(const std::string& path, bool tls = false) {
    return (tls ? "https://" : "http://") + Host("REELPOST_API_HOST") + path;
  }
  std::string UploadUrl(const std::string& user = "demo", bool tls = false) {
    return (tls ? "https://" : "http://") + Host("REELPOST_UPLOAD_HOST") + "/feeds/users/" + user +
           "/uploads?client=emulator-test";
  }

  // One exchange with libcurl, routed to the emulator the way a host is.
  Reply Perform(const Request& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Reply reply;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> routes(nullptr,
                                                                       curl_slist_free_all);
    std::stringstream entries(environment_.at("REELPOST_CONNECT_TO"));
    for (std::string entry; std::getline(entries, entry, ',');) {
      routes.reset(curl_slist_append(routes.release(), entry.c_str()));
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);
    for (const std::string& header : request.headers) {
      headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, routes.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L);
    if (!request.method.empty()) {
      curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string ca_file = environment_.at("REELPOST_CA_FILE");
    if (request.trust_emulator) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
    Sink body{&reply.body, request.max_body};
    Sink headers_sink{&reply.headers, std::string::npos};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &headers_sink);
    BodySource source{request.body ? *request.body : std::string(), 0};
    if (request.body && request.chunked) {
      curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
      curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &ReadBody);
      curl_easy_setopt(curl.get(), CURLOPT_READDATA, &source);
    } else if (request.body) {
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                       request.declared_length >= 0
                           ? request.declared_length
                           : static_cast<curl_off_t>(request.body->size()));
    }
    reply.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }

  Reply SignInAs(const std::string& form) {
    return Perform({LoginUrl(), {"Content-Type: application/x-www-form-urlencoded"}, form});
  }

  std::string SignIn() {
    const Reply reply = Perform(
        {LoginUrl(),
         {"Content-Type: application/x-www-form-urlencoded"},
         "Email=demo%40reelpost.test&Passwd=demo-password&service=youtube&source=emulator-test"});
    const std::size_t at = reply.body.find("Auth=");
    if (reply.status != 200 || at == std::string::npos) return {};
    return reply.body.substr(at + 5, reply.body.find('\n', at) - at - 5);
  }

  std::vector<std::string> Credentials(const std::string& token) {
    return {"Authorization: GoogleLogin auth=" + token,
            std::string("X-GData-Key: key=") + kDeveloperKey};
  }

  Request Upload(const std::string& token, const std::string& body, bool tls = false) {
    Request request{UploadUrl("demo", tls), Credentials(token), body};
    request.headers.push_back("Slug: harbour at dusk.mp4");
    request.headers.push_back(std::string("Content-Type: multipart/related; boundary=") +
                              kBoundary);
    return request;
  }

  // A playlist creation; `title` is XML character data.
  Request NewPlaylist(const std::string& token, const std::string& title, bool tls = false) {
    std::vector<std::string> headers = Credentials(token);
    headers.push_back("GData-Version: 2");
    headers.push_back("Content-Type: application/atom+xml");
    const std::string entry =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry xmlns=\"http://www.w3.org/2005/Atom\"\n"
        "xmlns:yt=\"http://gdata.youtube.com/schemas/2007\">\n<title type=\"text\">" +
        title + "</title>\n<summary>Summer</summary>\n</entry>\n";
    return {ApiUrl("/feeds/api/users/default/playlists", tls), headers, entry};
  }

  Reply SetFault(const std::string& line) {
    return Perform({ApiUrl("/emulator/faults"), {"Content-Type: text/plain"}, line});
  }

  std::vector<std::filesystem::path> StoredFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(emulator_->data_dir() / "videos")) {
      files.push_back(entry.path());
    }
    return files;
  }

  TemporaryFolder folder_;
  Emulator::Options options_;
  std::unique_ptr<Emulator> emulator_;
  std::map<std::string, std::string> environment_;

 private:
  struct BodySource {
    std::string bytes;
    std::size_t offset;
  };

  struct Sink {
    std::string* text;
    std::size_t limit;
  };

  static size_t Append(char* data, size_t size, size_t count, void* target) {
    Sink& sink = *static_cast<Sink*>(target);
    sink.text->append(data, size * count);
    return sink.text->size() > sink.limit ? 0 : size * count;
  }

  static size_t ReadBody(char* buffer, size_t size, size_t count, void* source_pointer) {
    auto& source = *static_cast<BodySource*>(source_pointer);
    const size_t length = std::min(size * count, source.bytes.size() - source.offset);
    std::copy_n(source.bytes.data() + source.offset, length, buffer);
    source.offset += length;
    return length;
  }
};

inline std::string VideoIdOf(const std::string& entry) {
  const std::string marker = "<id>http://gdata.youtube.com/feeds/api/videos/";
  const std::size_t at = entry.find(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return entry.substr(start, entry.find('<', start) - start);
}

// The value of the reply line that starts with `name` and "=", or "".
inline std::string LineValue(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = std::min(body.find('\n', at), body.size());
    if (body.compare(at, key.size(), key) == 0) {
      return body.substr(at + key.size(), end - at - key.size());
    }
    at = end + 1;
  }
  return {};
}

// A sign-in form of the test accounts, with a CAPTCHA answer when `token` is set.
inline std::string LoginForm(const std::string& email, const std::string& password,
                             const std::string& token = {},
                             const std::string& encoded_answer = {}) {
  std::string form = "Email=" + email + "%40reelpost.test&Passwd=" + password +
                     "&service=youtube&source=emulator-test";
  if (!token.empty()) form += "&logintoken=" + token + "&logincaptcha=" + encoded_answer;
  return form;
}

}  // namespace reelpost::emulator_testing
