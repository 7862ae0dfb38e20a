// HTTP-style digest authentication (RFC 2617) over MD5, as the endpoints
// use it for their UDP challenge ("CHAL"/"RESP") and the two-way TCP
// authentication (command 72).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnbridge {

// Fixed inputs of the endpoints' digest.
inline constexpr std::string_view kDigestAlgorithm = "md5";
inline constexpr std::string_view kDigestRealm = "KOVA";
inline constexpr std::string_view kDigestMethod = "AUTHENTICATE";
inline constexpr std::string_view kDigestUri = "";
inline constexpr std::string_view kDigestQop = "";
inline constexpr std::string_view kDigestNonceCount = "00000002";
inline constexpr std::string_view kDigestClientNonce = "6b1e04d9";

// Length of a nonce or response text on the wire (no terminator there).
inline constexpr size_t kDigestTextLength = 32;

// HA1 = MD5(user:realm:password); for "md5-sess" followed by
// MD5(HA1:nonce:cnonce). 32 lowercase hex characters.
std::string digestHA1(std::string_view algorithm, std::string_view user, std::string_view realm,
                      std::string_view password, std::string_view nonce, std::string_view clientNonce);

// Request digest from HA1 (RFC 2617 section 3.2.2.1). 32 lowercase hex.
std::string digestResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                           std::string_view clientNonce, std::string_view qop, std::string_view method,
                           std::string_view uri, std::string_view entityDigest);

// The endpoints' response with the fixed inputs above.
std::string endpointResponse(std::string_view user, std::string_view password, std::string_view nonce);

// A nonce or response field from the wire: at most 32 characters, ending
// early at a NUL (a field is never read past its 32 bytes).
std::string_view wireText(const uint8_t* field);

}  // namespace tarnbridge
