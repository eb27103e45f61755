#include "catalog/category_catalog.h"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "catalog/api_exchange.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/xml_document.h"
#include "reelpost/reelpost.h"

namespace reelpost::catalog {
namespace {

// Serves both as the request path and as the end of the default scheme, so a change here alters
// both.
constexpr char kCategoriesPath[] = "/schemas/2007/categories.cat";
constexpr std::chrono::milliseconds kCategoriesConnectTimeout{1000};
constexpr uintptr_t kCategoriesRequestContext = 1;

// A reply may carry a stray prefix before its document. When the whole reply
// does not parse, try once more from just after its first '>', so a prefix
// that ends in '>' is skipped; starting at the '>' itself could never parse.
ParsedReply ParseCategoryDocument(const ApiReply& reply, std::string_view reply_text,
                                  platform::XmlDocument& document) {
  const ParsedReply whole = ParseReply(reply, reply_text, document);
  if (whole != ParsedReply::kNotADocument) return whole;
  const std::size_t first_close = reply_text.find('>');
  if (first_close == std::string_view::npos) return whole;
  return ParseReply(reply, reply_text.substr(first_close + 1), document);
}

void AddAssignableCategories(const platform::XmlNode& root,
                             std::map<std::string, std::string>& categories) {
  for (auto child = root.first_child(); child; child = child.next_sibling()) {
    if (!child.SelectSingle(u"yt:assignable")) continue;
    const std::optional<std::u16string> term = child.attribute(u"term");
    const std::optional<std::u16string> label = child.attribute(u"label");
    if (!term || !label) continue;
    // Entries are handed out in buffers of fixed size; one that would not
    // fit is left out rather than cut short.
    if (!platform::FitsBuffer(*term, REELPOST_MAX_CATEGORY_TERM) ||
        !platform::FitsBuffer(*label, REELPOST_MAX_CATEGORY_LABEL)) {
      continue;
    }
    // emplace keeps an existing entry, so when a term occurs again, in this document or a later
    // one, its first label stays.
    categories.emplace(platform::WideToAnsi(*term), platform::WideToAnsi(*label));
  }
}

}  // namespace

// The API host is read once, at construction. This scheme gives uploads a value even before a
// category document has been fetched.
CategoryCatalog::CategoryCatalog() : scheme_("http://" + platform::ApiHost() + kCategoriesPath) {}

int32_t CategoryCatalog::Fetch(const std::string& agent, std::string& reply_text,
                               platform::Failure* failure, platform::OperationCancel* cancel) {
  ApiRequest request;
  request.agent = agent;
  request.verb = "GET";
  request.object = kCategoriesPath;
  request.connect_timeout = kCategoriesConnectTimeout;
  request.request_context = kCategoriesRequestContext;
  request.max_reply_bytes = kMaxDocumentReplyBytes;
  request.cancel = cancel;
  ApiReply reply = ExchangeWithApiHost(request);
  if (!reply.sent || reply.too_long || !reply.transport.ok()) {
    if (failure != nullptr) *failure = FailureOfReply(reply, platform::FailureKind::kNetwork);
    if (reply.too_long) reply_text.clear();
    return 0;
  }
  reply_text = std::move(reply.body);
  if (!merged_document_.empty() && reply_text == merged_document_) return 1;

  platform::XmlDocument document;
  platform::XmlNode root;
  const ParsedReply parsed = ParseCategoryDocument(reply, reply_text, document);
  if (parsed == ParsedReply::kDocument) root = document.SelectSingle(u"app:categories");
  if (!root) {
    if (failure != nullptr) {
      *failure = parsed == ParsedReply::kTooLate
                     ? LateReplyFailure(reply)
                     : FailureOfReply(reply, platform::FailureKind::kReplyNotUnderstood);
    }
    return 0;
  }
  if (const auto scheme = root.attribute(u"scheme")) scheme_ = platform::WideToAnsi(*scheme);
  AddAssignableCategories(root, categories_);
  RebuildIndex();
  merged_document_ = reply_text;
  return 1;
}

// Adding to a map does not move its entries, but it shifts their positions: with "Film" and
// "Music" stored, adding "Games" moves "Music" from 1 to 2. Hence the full rebuild after each
// merge, and hence an index held by a caller may mean another category after a new Fetch.
void CategoryCatalog::RebuildIndex() {
  index_.clear();
  index_.reserve(categories_.size());
  for (const auto& entry : categories_) index_.push_back(&entry);
}

int32_t CategoryCatalog::Count() const {
  if (categories_.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return -1;
  }
  return static_cast<int32_t>(categories_.size());
}

int32_t CategoryCatalog::Term(int32_t index, char16_t* out) const {
  if (out == nullptr || index < 0 || index >= Count()) return 0;
  const auto* entry = index_[static_cast<std::size_t>(index)];
  return platform::CopyToBuffer(platform::AnsiToWide(entry->first), out, REELPOST_MAX_CATEGORY_TERM)
             ? 1
             : 0;
}

int32_t CategoryCatalog::Label(int32_t index, char16_t* out) const {
  if (out == nullptr || index < 0 || index >= Count()) return 0;
  const auto* entry = index_[static_cast<std::size_t>(index)];
  std::u16string label = platform::AnsiToWide(entry->second);
  // The whole label must match a from-text exactly, including case; without a match the service's
  // own label is shown.
  if (const auto translated = translations_.find(label); translated != translations_.end()) {
    label = translated->second;
  }
  return platform::CopyToBuffer(label, out, REELPOST_MAX_CATEGORY_LABEL) ? 1 : 0;
}

}  // namespace reelpost::catalog
