/*
 * Computes MD5 digest answers by joining text fields with colons and hashing the result.
 * endpointResponse runs the two stages in order: digestHA1 hashes the credentials, then
 * digestResponse hashes that value with the nonce and a hash of method and URI. Both ends must
 * join exactly the same bytes, so changing the order of an append changes the answer. No state is
 * kept between calls.
 */
#include "auth/digest.h"

#include <cstring>

#include "auth/md5.h"

namespace tarnbridge {

namespace {
// ASCII letters compared without case, as the protocol's keywords are.
bool sameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::string digestHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view clientNonce) {
  std::string a1;
  a1.append(user).append(":").append(realm).append(":").append(password);
  std::string ha1 = md5Hex(a1);
  if (sameKeyword(algorithm, "md5-sess")) {
    std::string s = ha1;
    s.append(":").append(nonce).append(":").append(clientNonce);
    ha1 = md5Hex(s);
  }
  return ha1;
}

std::string digestResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view clientNonce, std::string_view qop, std::string_view method,
                           std::string_view uri, std::string_view entityDigest) {
  std::string a2;
  a2.append(method).append(":").append(uri);
  if (sameKeyword(qop, "auth-int")) a2.append(":").append(entityDigest);
  std::string ha2 = md5Hex(a2);

  std::string kd(ha1);
  kd.append(":").append(nonce).append(":");
  // An empty qop drops all three fields and their colons, leaving HA1:nonce:HA2, so nonceCount and
  // clientNonce then have no effect here.
  if (!qop.empty()) kd.append(nonceCount).append(":").append(clientNonce).append(":").append(qop).append(":");
  kd.append(ha2);
  return md5Hex(kd);
}

std::string endpointResponse(std::string_view user, std::string_view password, std::string_view nonce) {
  std::string ha1 = digestHA1(kDigestAlgorithm, user, kDigestRealm, password, nonce, kDigestClientNonce);
  return digestResponse(ha1, nonce, kDigestNonceCount, kDigestClientNonce, kDigestQop, kDigestMethod,
                        kDigestUri, "");
}

std::string_view wireText(const uint8_t* field) {
  const char* p = reinterpret_cast<const char*>(field);
  // The view points into field without copying, so it lasts only as long as those bytes do.
  return std::string_view(p, strnlen(p, kDigestTextLength));
}

}  // namespace tarnbridge
