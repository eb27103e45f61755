// The account object behind IYouTubeInfo: the identity presented to the
// service, the result of sign-in, the upload parameter set, the category
// catalogue, the last playlist id and the connectivity check. It takes no
// lock; the host calls one object from one thread at a time, except for
// CancelOperation, which any thread may call.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "account/connectivity_check.h"
#include "account/upload_parameters.h"
#include "catalog/category_catalog.h"
#include "catalog/playlists.h"
#include "platform/failure.h"
#include "platform/operation_cancel.h"
#include "platform/settings.h"
#include "reelpost/reelpost.h"

namespace reelpost::account {

inline constexpr char kDefaultSourceName[] = "Clipwright";
inline constexpr char kDefaultClientId[] = "defae-xdxpwnelav-pncxjpuhkf";

class YouTubeInfo final : public IYouTubeInfo {
 public:
  YouTubeInfo();
  ~YouTubeInfo();
  YouTubeInfo(const YouTubeInfo&) = delete;
  YouTubeInfo& operator=(const YouTubeInfo&) = delete;

  // The object behind an interface pointer that CreateYouTubeInfo returned.
  static YouTubeInfo* FromInterface(IYouTubeInfo* account);

  // Read access for the upload entry points.
  const std::string& upload_url() const { return upload_url_; }
  const std::u16string& user_name() const { return user_name_; }
  const UploadParameters& upload_parameters() const { return upload_parameters_; }

  // Read access for the catalogue and for diagnostics.
  bool signed_in() const { return auth_token_.has_value(); }
  const std::string& source_name() const { return source_name_; }
  const std::string& client_id() const { return client_id_; }
  const std::string& developer_key() const { return developer_key_; }
  const std::string& reply_text() const { return reply_text_; }
  const catalog::CategoryCatalog& category_catalog() const { return catalog_; }
  const ConnectivityCheck& connectivity_check() const { return connectivity_check_; }
  // Why the last Login, FetchCategories, CreatePlaylist, AddVideoToPlaylist
  // or CheckConnection failed; each of them resets it when it starts. A
  // SetVideoInfo that refuses its texts sets it too.
  const platform::Failure& last_failure() const { return last_failure_; }

  // From any thread: stops the network operation in flight (1), or keeps
  // the cancel for the next one to start (0).
  int32_t CancelOperation() { return cancel_.Cancel() ? 1 : 0; }

  // Login with the answer to the CAPTCHA a refused sign-in asked for.
  int32_t LoginWithCaptcha(const ReelpostChar* email, const ReelpostChar* password,
                           const ReelpostChar* captcha_token, const ReelpostChar* captcha_answer);

  // IYouTubeInfo, in slot order.
  int32_t LoadCategoryLanguage(const ReelpostChar* path) override;
  int32_t SetSourceName(const char* name) override;
  int32_t SetClientId(const char* id) override;
  int32_t SetDeveloperKey(const char* key) override;
  int32_t Login(const ReelpostChar* email, const ReelpostChar* password) override;
  int32_t GetAuthToken(ReelpostChar* out) override;
  int32_t GetUserName(ReelpostChar* out) override;
  int32_t FetchCategories() override;
  int32_t SetVideoInfo(const ReelpostChar* title, const ReelpostChar* description,
                       const ReelpostChar* keywords, const ReelpostChar* category,
                       const ReelpostChar* privacy) override;
  int32_t CheckConnection(const ReelpostChar* url) override;
  int32_t GetCategoryCount() override;
  int32_t GetCategoryTerm(int32_t index, ReelpostChar* out) override;
  int32_t GetCategoryLabel(int32_t index, ReelpostChar* out) override;
  int32_t CreatePlaylist(const ReelpostChar* title, const ReelpostChar* summary,
                         const ReelpostChar** idOut) override;
  int32_t AddVideoToPlaylist(const ReelpostChar* videoId, const ReelpostChar* playlistId) override;

 private:
  catalog::PlaylistCredentials playlist_credentials() const;
  int32_t SignIn(const ReelpostChar* email, const ReelpostChar* password,
                 const ReelpostChar* captcha_token, const ReelpostChar* captcha_answer);
  // Starts an operation: resets the last failure, then records a bad
  // setting among `needed`. False when one was found.
  bool BeginOperation(std::initializer_list<platform::Setting> needed);
  bool IsValidIndex(int32_t index);

  std::string upload_url_;
  UploadParameters upload_parameters_;
  std::optional<std::string> auth_token_;  // none while signed out
  std::string source_name_ = kDefaultSourceName;
  std::u16string user_name_;
  std::u16string playlist_id_;
  std::string reply_text_;  // body of the last sign-in or category download
  std::string client_id_ = kDefaultClientId;
  std::string developer_key_;
  catalog::CategoryCatalog catalog_;  // table, scheme and label translations
  ConnectivityCheck connectivity_check_;
  platform::Failure last_failure_;
  platform::OperationCancel cancel_;  // the one member another thread may use
};

}  // namespace reelpost::account
