// The endpoints' UDP datagrams: the classifier of incoming ones (every
// length checked before a field is read) and the builders of outgoing ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnbridge {

inline constexpr uint16_t kEndpointPort = 1459;
inline constexpr uint16_t kCommandPort = 5001;
inline constexpr uint16_t kAudioPort = 5002;
inline constexpr char kEndpointGroup[] = "224.0.23.59";
inline constexpr size_t kUdpReceiveMax = 4096;

inline constexpr int EVENT_IMIN_CODE = 40;
inline constexpr int EVENT_SETC_CODE = 41;
inline constexpr int EVENT_IMIA_CODE = 43;
inline constexpr int EVENT_IMI2_CODE = 44;
inline constexpr int EVENT_IMIW_CODE = 46;
inline constexpr int kChallengeCode = 255;

enum class UdpKind { Imin, Setc, Imia, Imi2, Chal, Imiw };

// "CHAL" payload: MAC (6), command to repeat (1), nonce (32).
inline constexpr size_t kChalPayloadSize = 39;
inline constexpr size_t kChalSize = 4 + kChalPayloadSize;  // also the "RESP" size
enum ChallengedCommand : uint8_t { kRepeatFind = 1, kRepeatSett = 3, kRepeatFirm = 7, kRepeatFwrd = 11 };

struct UdpClassified {
  bool accepted = false;
  UdpKind kind = UdpKind::Imin;
  int eventCode = 0;
  size_t payloadSize = 0;  // bytes of payload the handler may read (after the type)
  size_t extraBytes = 0;   // bytes beyond the payload, ignored
  // Debug lines for the host (why a datagram was dropped, trailing bytes).
  std::vector<std::string> lines;
};

// Classify one received datagram. Never reads past `length`.
UdpClassified classifyDatagram(const uint8_t* data, size_t length);

// The receive log line of an accepted datagram ("ProcessUDPRecv loop=...").
std::string describeDatagram(const UdpClassified& c, const uint8_t* data, size_t length, int loop);
// The same line written into out (at most size bytes with the NUL); the
// length written.
constexpr size_t kDatagramLineMax = 512;
size_t describeDatagram(char* out, size_t size, const UdpClassified& c, const uint8_t* data, size_t length,
                        int loop);

// Outgoing datagrams.
std::vector<uint8_t> buildFind();                                              // 8 bytes
std::vector<uint8_t> buildSett(const uint8_t* record, size_t n);               // "SETT" + n
std::vector<uint8_t> buildSeta(const uint8_t* block462);                       // 466 bytes
std::vector<uint8_t> buildMacCommand(const char type[4], const uint8_t* mac);  // 10 bytes
// "FWRD" (16 bytes): MAC, then the target IPv4 address and port, both as
// stored (network order).
std::vector<uint8_t> buildForward(const uint8_t* mac, uint32_t addressNet, uint16_t portNet);
// "RESP": the challenge with its type replaced and bytes 11-42 the response.
std::vector<uint8_t> buildResp(const uint8_t* chal43, const std::string& response32);

// Text safe to print from a field of the network: at most `limit` bytes,
// ending at a NUL, with bytes outside printable ASCII shown as '.'.
std::string printableField(const uint8_t* field, size_t limit);

}  // namespace tarnbridge
