/*
 * Puts one network exchange of the library under a fault and reports what came of it. The
 * constructor starts an emulator, creates an account object and lets Prepare carry it cleanly to
 * the point just before that exchange. A test can then arm a fault or divert the exchange to
 * another port, and Run performs the operation, using the titles, ids and file path that Prepare
 * left behind. The outcome joins the return value and the failure record with a check of the
 * handed-out data against the emulator's state.
 */
#include "faults/exchange_rig.h"

#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>

#include "account/youtube_info.h"
#include "support/host_text.h"
#include "support/recording_sink.h"

namespace reelpost::testing {
namespace {

constexpr char16_t kEmail[] = u"demo@reelpost.test";
constexpr char16_t kPassword[] = u"demo-password";
constexpr char kUserName[] = "demo";
// Made cleanly before the lookup cells, so the creation POST is refused as a
// duplicate and CreatePlaylist falls back to the feed.
constexpr char kExistingPlaylist[] = "Harbour";
// Prepare leaves this title unmade, so the creation cell's POST is not refused as a duplicate.
constexpr char kNewPlaylist[] = "Lighthouse";
// More than the loopback socket buffers take, so a listener that stops
// reading holds the library's writes.
constexpr std::size_t kBodyCellFileBytes = 32u << 20;
constexpr std::size_t kSmallFileBytes = 256u << 10;

// Both conversions copy unit by unit without decoding, so the text must be ASCII; Narrow would
// drop the high byte of a wider character.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The emulator's watch host is its own page server, so the address opens.
std::u16string WatchPrefix(const EmulatorService& emulator) {
  return Wide(emulator.WatchPageAddress());
}

// A shared emulator keeps the playlists of earlier cells: a title of this
// rig's own keeps a duplicate or an extra member from meeting it.
std::u16string TitleOfItsOwn(std::string_view title) {
  // Gives a title such as "Harbour 2718281828", with no character that would need escaping in the
  // JSON searches below.
  std::random_device random;
  return Wide(std::string(title) + " " + std::to_string(random()));
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

const char* Name(Exchange exchange) {
  switch (exchange) {
    case Exchange::kSignIn:
      return "SignIn";
    case Exchange::kCategories:
      return "Categories";
    case Exchange::kPlaylistLookup:
      return "PlaylistLookup";
    case Exchange::kPlaylistCreation:
      return "PlaylistCreation";
    case Exchange::kPlaylistMember:
      return "PlaylistMember";
    case Exchange::kConnectivityCheck:
      return "ConnectivityCheck";
    case Exchange::kUploadBody:
      return "UploadBody";
    case Exchange::kUploadReply:
      return "UploadReply";
  }
  // Reached only by a value outside the enumerators; with no default above, a compiler can warn
  // when a new one lacks its case.
  return "";
}

std::string Describe(const Outcome& outcome) {
  // "0x", eight digits and the terminator take 11 of the 16 characters. The unsigned cast shows a
  // result of -1 as 0xFFFFFFFF.
  char result[16];
  std::snprintf(result, sizeof result, "0x%08X", static_cast<unsigned>(outcome.result));
  std::string text = "returned " + std::to_string(outcome.returned) + ", kind " +
                     std::to_string(outcome.kind) + ", result " + result + ", HTTP status " +
                     std::to_string(outcome.http_status);
  if (!outcome.wrong_data.empty()) text += ", handed out " + outcome.wrong_data;
  return text;
}

// Keeping the socket as a member holds the port for the object's lifetime. The port is read from
// the socket, so socket_ must be declared before port_.
UnlistenedPort::UnlistenedPort()
    : socket_(net::BindOnLoopback()), port_(net::LocalPort(socket_.get())) {}

// The titles are drawn once, because Prepare makes the existing playlist and Run must later ask
// for the very same text.
ExchangeRig::ExchangeRig(Exchange exchange)
    : exchange_(exchange),
      existing_playlist_(TitleOfItsOwn(kExistingPlaylist)),
      new_playlist_(TitleOfItsOwn(kNewPlaylist)) {
  std::string why_not;
  emulator_ = EmulatorService::Start(folder_.path() + "/emulator", why_not);
  if (!emulator_) throw std::runtime_error("no emulator: " + why_not);
  account_.reset(CreateYouTubeInfo());
  if (!account_) throw std::runtime_error("no account object");
  Prepare();
}

// Goes to the emulator directly, since the rig's own SetFault throws on a refusal and an exception
// leaving a destructor ends the program. The account is released while the emulator still runs;
// left to member destruction, it would outlive Stop.
ExchangeRig::~ExchangeRig() {
  account_.reset();
  // A fault the cell armed and no request met would meet the next cell's.
  emulator_->SetFault("off");
  emulator_->Stop();
}

// Throws on a refused line, so a cell cannot go on as if its fault were armed.
void ExchangeRig::SetFault(const std::string& line) {
  if (!emulator_->SetFault(line)) throw std::runtime_error("the emulator refused " + line);
}

void ExchangeRig::Prepare() {
  switch (exchange_) {
    case Exchange::kCategories:
    case Exchange::kConnectivityCheck:
      return;
    case Exchange::kSignIn:
      SignInAndDescribeTheVideo();
      // Measured while the reply is still that of the clean sign-in; Run signs in again, under
      // whatever fault is set.
      sign_in_reply_bytes_ =
          account::YouTubeInfo::FromInterface(account_.get())->reply_text().size();
      return;
    case Exchange::kPlaylistCreation:
      SignInAndDescribeTheVideo();
      return;
    case Exchange::kPlaylistLookup: {
      SignInAndDescribeTheVideo();
      const ReelpostChar* id = nullptr;
      if (account_->CreatePlaylist(HostText(existing_playlist_), HostText(u""), &id) != 1) {
        throw std::runtime_error("the playlist of the lookup cells cannot be made");
      }
      // Kept as the expected answer: CheckHandedOut compares the id from the faulted lookup with
      // this one.
      playlist_id_ = FromHost(id);
      return;
    }
    case Exchange::kPlaylistMember: {
      SignInAndDescribeTheVideo();
      video_id_ =
          Wide(UploadVideo(folder_.WriteFile("member.mp4", std::string(kSmallFileBytes, 'm'))));
      const ReelpostChar* id = nullptr;
      // An empty id means the clean upload failed, and the test order then skips making the
      // playlist.
      if (video_id_.empty() || account_->CreatePlaylist(HostText(existing_playlist_), HostText(u""), &id) != 1) {
        throw std::runtime_error("the video and playlist of the member cells cannot be made");
      }
      playlist_id_ = FromHost(id);
      return;
    }
    case Exchange::kUploadBody:
    case Exchange::kUploadReply: {
      SignInAndDescribeTheVideo();
      // The body cell gets 33,554,432 bytes so that sending can stall; the reply cell needs just
      // enough to reach the reply, 262,144 bytes.
      const std::size_t size =
          exchange_ == Exchange::kUploadBody ? kBodyCellFileBytes : kSmallFileBytes;
      video_path_ = folder_.WriteFile("cell.mp4", std::string(size, 'v'));
      return;
    }
  }
}

void ExchangeRig::SignInAndDescribeTheVideo() {
  if (account_->Login(HostText(kEmail), HostText(kPassword)) != 1 ||
      account_->SetVideoInfo(HostText(u"Cell"), HostText(u""), HostText(u"faults"),
                              HostText(u"Film"), HostText(u"public")) != 1) {
    throw std::runtime_error("the clean sign-in before the cell failed");
  }
}

// The id of the video, or empty when the clean upload failed.
std::string ExchangeRig::UploadVideo(const std::string& path) {
  // The job is given a pointer to this sink, so the sink has to outlive it; the job is released
  // before the function returns.
  RecordingSink sink;
  const std::u16string wide_path = Wide(path);
  IGDataUploadThread* job = CreateGDataUploadThread(&sink, account_.get(), HostText(wide_path));
  if (job == nullptr) return {};
  std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> url{};
  // Wait gives 0 on success. After a failure the zeroed buffer reads as empty text, and the result
  // is empty too.
  if (job->Start() && job->Wait() == 0) job->GetWatchUrl(url.data());
  ReleaseGDataUploadThread(job);
  const std::u16string watch = FromHost(url.data());
  const std::u16string prefix = WatchPrefix(*emulator_);
  return watch.starts_with(prefix) ? Narrow(watch.substr(prefix.size())) : std::string();
}

// The pair must match where the library really connects for the exchange, or the route would
// divert nothing: sign-in uses port 443, the others port 80.
std::string ExchangeRig::ExchangeHostAndPort() const {
  switch (exchange_) {
    case Exchange::kSignIn:
      return emulator_->Setting("REELPOST_LOGIN_HOST") + ":443";
    case Exchange::kUploadBody:
    case Exchange::kUploadReply:
      return emulator_->Setting("REELPOST_UPLOAD_HOST") + ":80";
    default:
      return emulator_->Setting("REELPOST_API_HOST") + ":80";
  }
}

// Puts one entry, the exchange's host and port followed by the loopback target, ahead of the
// emulator's own list. That list stays in place, so other hosts still reach the emulator.
void ExchangeRig::RouteExchangeTo(uint16_t port) {
  // The first entry for a host and port wins.
  route_ = std::make_unique<ScopedEnv>(
      "REELPOST_CONNECT_TO", ExchangeHostAndPort() + ":127.0.0.1:" + std::to_string(port) + "," +
                                 emulator_->Setting("REELPOST_CONNECT_TO"));
}

// Uploads run on a job with a failure record of its own, while the other operations leave theirs
// on the account.
Outcome ExchangeRig::Run() {
  return exchange_ == Exchange::kUploadBody || exchange_ == Exchange::kUploadReply
             ? RunUpload()
             : RunAccountOperation();
}

Outcome ExchangeRig::RunAccountOperation() {
  Outcome outcome;
  switch (exchange_) {
    case Exchange::kSignIn:
      outcome.returned = account_->Login(HostText(kEmail), HostText(kPassword));
      break;
    case Exchange::kCategories:
      outcome.returned = account_->FetchCategories();
      break;
    case Exchange::kPlaylistLookup:
      outcome.returned = account_->CreatePlaylist(HostText(existing_playlist_), HostText(u""), &handed_out_playlist_id_);
      break;
    case Exchange::kPlaylistCreation:
      outcome.returned = account_->CreatePlaylist(HostText(new_playlist_), HostText(u""), &handed_out_playlist_id_);
      break;
    case Exchange::kPlaylistMember:
      outcome.returned = account_->AddVideoToPlaylist(HostText(video_id_), HostText(playlist_id_));
      break;
    case Exchange::kConnectivityCheck: {
      // Uses the API host over plain http, the pair ExchangeHostAndPort names for this exchange,
      // so a diverted route catches the check.
      const std::u16string url = Wide("http://" + emulator_->Setting("REELPOST_API_HOST") +
                                      "/schemas/2007/categories.cat");
      outcome.returned = account_->CheckConnection(HostText(url));
      break;
    }
    // Run sends these two to RunUpload; they stand here to keep the switch complete.
    case Exchange::kUploadBody:
    case Exchange::kUploadReply:
      break;
  }
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  // Read before CheckHandedOut, whose further calls on the account could replace the last failure.
  ReelpostGetLastFailure(account_.get(), &failure);
  outcome.kind = failure.kind;
  outcome.result = failure.result;
  outcome.http_status = failure.httpStatus;
  outcome.wrong_data = CheckHandedOut(outcome.returned);
  return outcome;
}

Outcome ExchangeRig::RunUpload() {
  // The optional lets the constructor be chosen at run time and builds the sink in place, so the
  // pointer given to the job stays valid.
  std::optional<RecordingSink> sink;
  if (cancel_after_body_) {
    sink.emplace(RecordingSink::CancelAfterFiles{});
  } else {
    sink.emplace();
  }
  const std::u16string wide_path = Wide(video_path_);
  IGDataUploadThread* job = CreateGDataUploadThread(&*sink, account_.get(), HostText(wide_path));
  if (job == nullptr || !job->Start()) {
    ReleaseGDataUploadThread(job);
    throw std::runtime_error("the upload job did not start");
  }
  Outcome outcome;
  // Here 0 means success, whereas the account operations return 1.
  outcome.returned = static_cast<int32_t>(job->Wait());
  ReelpostFailure failure{};
  failure.size = sizeof failure;
  ReelpostGetUploadFailure(job, &failure);
  outcome.kind = failure.kind;
  outcome.result = failure.result;
  outcome.http_status = failure.httpStatus;
  std::array<ReelpostChar, REELPOST_MAX_WATCH_URL> url{};
  // Asked for whatever Wait returned, so an address handed out by a failed or cancelled upload is
  // checked as well. This and the failure record must be read before the job is released.
  job->GetWatchUrl(url.data());
  ReleaseGDataUploadThread(job);
  const std::u16string watch = FromHost(url.data());
  if (!watch.empty()) {
    const std::u16string prefix = WatchPrefix(*emulator_);
    const std::string id =
        watch.starts_with(prefix) ? Narrow(watch.substr(prefix.size())) : std::string();
    // For an address ending in "abc123" the state must contain {"id": "abc123", "owner": "demo".
    // The search is textual and depends on the emulator's key order and spacing.
    if (id.empty() ||
        !Holds(emulator_->StateJson(), "{\"id\": \"" + id + "\", \"owner\": \"demo\"")) {
      outcome.wrong_data = "the watch page " + Narrow(watch) + ", of no stored video";
    }
  }
  return outcome;
}

// A success must hand out what the emulator holds, never a part of it.
std::string ExchangeRig::CheckHandedOut(int32_t returned) {
  // Other return values claim no success, so there is nothing to compare and the outcome shows no
  // wrong data.
  if (returned != 1) return {};
  const std::string state = emulator_->StateJson();
  switch (exchange_) {
    case Exchange::kSignIn: {
      std::array<ReelpostChar, REELPOST_MAX_USER_NAME> user{};
      account_->GetUserName(user.data());
      const std::string name = Narrow(FromHost(user.data()));
      return name == kUserName ? std::string() : "the user name '" + name + "'";
    }
    case Exchange::kCategories:
      return account_->GetCategoryCount() > 0 ? std::string() : "no category";
    case Exchange::kPlaylistLookup: {
      const std::u16string id = FromHost(handed_out_playlist_id_);
      return id == playlist_id_ ? std::string() : "the playlist id '" + Narrow(id) + "'";
    }
    case Exchange::kPlaylistCreation: {
      const std::string id = Narrow(FromHost(handed_out_playlist_id_));
      // The closing quote matters: without it "Lighthouse 12" would also match a stored
      // "Lighthouse 123".
      const bool stored = !id.empty() && Holds(state, "{\"id\": \"" + id +
                                                          "\", \"owner\": \"demo\", \"title\": \"" +
                                                          Narrow(new_playlist_) + "\"");
      return stored ? std::string() : "the playlist id '" + id + "'";
    }
    case Exchange::kPlaylistMember:
      // Both brackets are part of the search, so the video must be the sole member; a list holding
      // it twice would not match.
      return Holds(state, "\"members\": [\"" + Narrow(video_id_) + "\"]")
                 ? std::string()
                 : "a member the playlist lacks";
    // The connectivity check hands out no data, and RunUpload checks uploads itself.
    default:
      return {};
  }
}

}  // namespace reelpost::testing
