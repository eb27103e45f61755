/*
 * Judges a server's certificate by building a fresh chain from its leaf and passing that through
 * two checks. ChainVerdict reads the error flags of the chain engine and, given a bundle, insists
 * that the chain ends in one of its certificates. PolicyVerdict then applies the system's SSL
 * policy, including the host name. CheckServerChain runs them in that order and returns the first
 * failure.
 */
#include "platform/windows/tls_chain_check.h"

#include <string>

#include "platform/result_codes.h"
#include "platform/text.h"

namespace reelpost::platform::windows {
namespace {

// Revocation is not asked for; its "unknown" flags say nothing.
constexpr DWORD kIgnoredTrustErrors =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
constexpr DWORD kAuthorityErrors =
    CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC;
constexpr DWORD kDateErrors = CERT_TRUST_IS_NOT_TIME_VALID;

// The first element of the first simple chain is the end certificate. The result is borrowed from
// the chain and must not outlive it.
PCCERT_CONTEXT LeafOf(PCCERT_CHAIN_CONTEXT chain) {
  if (chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return nullptr;
  return chain->rgpChain[0]->rgpElement[0]->pCertContext;
}

// Needs at least one element, which CheckServerChain makes sure of: with three elements the top is
// index 2, with none the index would wrap around.
PCCERT_CONTEXT TopOf(PCCERT_CHAIN_CONTEXT chain) {
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  return simple->rgpElement[simple->cElement - 1]->pCertContext;
}

ChainContext BuildChain(PCCERT_CONTEXT leaf, const CertificateBundle* authorities) {
  // The leaf's own store carries the other certificates that came with it. Being in this
  // collection only helps to find issuers; it does not make the bundle's certificates trusted.
  CertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!extra || !CertAddStoreToCollection(extra.get(), leaf->hCertStore, 0, 0)) return nullptr;
  if (authorities != nullptr &&
      !CertAddStoreToCollection(extra.get(), authorities->store(), 0, 0)) {
    return nullptr;
  }
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra.get(), &parameters,
                               CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
    return nullptr;
  }
  return ChainContext(chain);
}

// The chain engine's verdict. With a bundle, an untrusted root is what we
// expect, but only one of the bundle's own.
uint32_t ChainVerdict(PCCERT_CHAIN_CONTEXT chain, const CertificateBundle* authorities) {
  DWORD errors = chain->TrustStatus.dwErrorStatus & ~kIgnoredTrustErrors;
  if (authorities != nullptr) {
    // This must come before the untrusted-root flag is cleared, or a chain to an unknown root
    // would pass. A partial chain is still refused below, even if its top is in the bundle.
    if (!authorities->Contains(TopOf(chain))) return kErrorInternetInvalidCa;
    errors &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
  }
  // Authority errors win over date errors: a chain both untrusted and expired reports the invalid
  // authority.
  if ((errors & kAuthorityErrors) != 0) return kErrorInternetInvalidCa;
  if ((errors & kDateErrors) != 0) return kErrorInternetSecCertDateInvalid;
  return errors == 0 ? kErrorSuccess : kErrorInternetSecurityChannelError;
}

uint32_t PolicyVerdict(PCCERT_CHAIN_CONTEXT chain, const ServerChainPolicy& policy) {
  std::u16string name = Utf8ToUtf16(policy.host);
  // An IPv6 literal loses its URL brackets: "[::1]" has five units, so substr(1, 3) leaves "::1".
  if (name.size() > 2 && name.front() == u'[' && name.back() == u']') {
    name = name.substr(1, name.size() - 2);
  }
  std::wstring wide_name(name.begin(), name.end());
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = wide_name.data();
  CERT_CHAIN_POLICY_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  // The system still does not know the bundle's root, so the policy has to tolerate it;
  // ChainVerdict has already tied the chain to the bundle.
  if (policy.authorities != nullptr) parameters.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  parameters.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // A false return means the policy could not be checked at all. The verdict itself is in
  // status.dwError, even after a true return.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &parameters, &status)) {
    return kErrorInternetSecurityChannelError;
  }
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      return kErrorSuccess;
    case CERT_E_CN_NO_MATCH:
      return kErrorInternetSecCertCnInvalid;
    case CERT_E_EXPIRED:
    case CERT_E_VALIDITYPERIODNESTING:
      return kErrorInternetSecCertDateInvalid;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
      return kErrorInternetInvalidCa;
    default:
      return kErrorInternetSecurityChannelError;
  }
}

}  // namespace

uint32_t CheckServerChain(PCCERT_CHAIN_CONTEXT server_chain, const ServerChainPolicy& policy) {
  const PCCERT_CONTEXT leaf = LeafOf(server_chain);
  if (leaf == nullptr) return kErrorInternetSecurityChannelError;
  const ChainContext chain = BuildChain(leaf, policy.authorities);
  if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return kErrorInternetSecurityChannelError;
  }
  if (const uint32_t verdict = ChainVerdict(chain.get(), policy.authorities); verdict != 0) {
    return verdict;
  }
  return PolicyVerdict(chain.get(), policy);
}

}  // namespace reelpost::platform::windows
