/*
 * Turns raw UDP bytes into a checked verdict and builds the datagrams that go the other way. An
 * incoming datagram goes through classifyDatagram first; once it is accepted, describeDatagram can
 * format its log line, relying on the lengths already checked. The builders return byte vectors
 * that start with a four-letter type and leave the sending to the caller. Nothing here keeps state
 * between calls.
 */
#include "discovery/udp_protocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "records/config_record.h"

namespace tarnbridge {
namespace {

struct TypeInfo {
  const char* name;
  UdpKind kind;
  int code;
};
// The first four bytes of a datagram are compared with these names, case included; the code
// becomes the eventCode of the result.
constexpr TypeInfo kTypes[] = {
    {"IMIN", UdpKind::Imin, EVENT_IMIN_CODE}, {"SETC", UdpKind::Setc, EVENT_SETC_CODE},
    {"IMIA", UdpKind::Imia, EVENT_IMIA_CODE}, {"IMI2", UdpKind::Imi2, EVENT_IMI2_CODE},
    {"CHAL", UdpKind::Chal, kChallengeCode},  {"IMIW", UdpKind::Imiw, EVENT_IMIW_CODE},
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 511 characters and still terminated.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  return line;
}

}  // namespace

std::string printableField(const uint8_t* field, size_t limit) {
  std::string s;
  // The limit is tested before the byte is read, so a field that fills its whole space without a
  // NUL is not overrun.
  for (size_t i = 0; i < limit && field[i] != 0; ++i)
    s.push_back(field[i] >= 0x20 && field[i] < 0x7f ? char(field[i]) : '.');
  return s;
}

// Each drop returns with accepted still false and a line that tells why. A known type has its kind
// and eventCode set even when its length is then refused, so callers must go by accepted and not
// by those two.
UdpClassified classifyDatagram(const uint8_t* data, size_t length) {
  UdpClassified c;
  if (length < 4) {
    c.lines.push_back(format("ProcessUDPRecv: Datagram of %zu bytes has no type, dropped", length));
    return c;
  }
  const TypeInfo* type = nullptr;
  for (const TypeInfo& t : kTypes)
    if (std::memcmp(data, t.name, 4) == 0) type = &t;
  if (!type) {
    bool alnum = true;
    // The bytes are unsigned, which keeps the argument within the 0 to 255 that isalnum allows.
    for (int i = 0; i < 4; ++i) alnum = alnum && std::isalnum(data[i]);
    if (alnum)
      c.lines.push_back(format("ProcessUDPRecv: Unknown packet type %.4s, unable to process",
                               reinterpret_cast<const char*>(data)));
    else
      c.lines.push_back(
          format("ProcessUDPRecv: Did not find valid type...  non-alnum in 'kind' 0x%x, 0x%x, 0x%x, 0x%x",
                 data[0], data[1], data[2], data[3]));
    return c;
  }
  c.kind = type->kind;
  c.eventCode = type->code;
  // A complete CHAL is 43 bytes (4 + 39), so without its exemption this test would drop it. For
  // the other types 46 bytes are dropped and 47 go on to the check of their own size.
  if (length <= 46 && type->kind != UdpKind::Chal) {
    c.lines.push_back(format("ProcessUDPRecv: Buflen is still %zu, ZERO'ing value", length));
    return c;
  }
  // The payload without the type. The length is at least 4 here, so the subtraction cannot wrap.
  size_t have = length - 4;
  size_t need = 0;
  switch (type->kind) {
    case UdpKind::Imin:
    case UdpKind::Setc:
      // length > 46, so the version bytes 40 and 41 of the payload are there.
      need = size_t(icomConfigLength(data + 4));
      break;
    case UdpKind::Imia:
      need = ZU_AUDIO_PROFILE_SIZE;
      break;
    case UdpKind::Imi2:
      need = ZU_IMI2_PAYLOAD_SIZE;
      break;
    case UdpKind::Chal:
      need = kChalPayloadSize;
      break;
    case UdpKind::Imiw:
      need = ZU_IMIW_PAYLOAD_SIZE;
      break;
  }
  if (have < need) {
    if (type->kind == UdpKind::Imin)
      c.lines.push_back(format("ProcessUDPRecv: Exitting loop with %zu bytes to wait for more data", length));
    else
      c.lines.push_back(format("ProcessUDPRecv: %s of %zu bytes is short of its %zu, dropped", type->name,
                               length, need + 4));
    return c;
  }
  // Trailing bytes do not cause a drop. A CHAL of 50 bytes has 46 of payload and needs 39, so it
  // is accepted with payloadSize 39 and extraBytes 7.
  c.accepted = true;
  c.payloadSize = need;
  c.extraBytes = have - need;
  if (c.extraBytes)
    c.lines.push_back(format("ProcessUDPRecv: Buflen is still %zu, ZERO'ing value", c.extraBytes));
  return c;
}

namespace {

// Writes a line into a bounded buffer as snprintf would (cut at size - 1,
// always terminated), without parsing a format: a receive loop writes one
// per datagram.
class LineWriter {
 public:
  LineWriter(char* out, size_t size) : out_(out), size_(size) {}
  LineWriter& text(const char* t) {
    while (*t) put(*t++);
    return *this;
  }
  LineWriter& put(char c) {
    // One place is kept back for the NUL: with a size of 8, seven characters are stored. used_
    // goes on counting past the end, and finish() brings it back into range.
    if (used_ + 1 < size_) out_[used_] = c;
    ++used_;
    return *this;
  }
  LineWriter& dec(long long v) {
    // The longest long long takes 20 characters with its sign. to_chars writes no NUL, so the loop
    // stops at r.ptr.
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    for (char* c = digits; c != r.ptr; ++c) put(*c);
    return *this;
  }
  LineWriter& hex2(uint8_t v) {
    // High half first and always two digits, so 0x0a becomes "0a".
    static const char kHex[] = "0123456789abcdef";
    return put(kHex[v >> 4]).put(kHex[v & 15]);
  }
  LineWriter& mac(const uint8_t* m) {
    for (int i = 0; i < 6; ++i) {
      if (i) put(':');
      hex2(m[i]);
    }
    return *this;
  }
  // Up to limit bytes of a field, up to its first NUL; other bytes outside
  // printable ASCII as '.'.
  LineWriter& printable(const uint8_t* field, size_t limit) {
    for (size_t i = 0; i < limit && field[i] != 0; ++i)
      put(field[i] >= 0x20 && field[i] < 0x7f ? char(field[i]) : '.');
    return *this;
  }
  // Terminates the line; the length of what was kept.
  size_t finish() {
    // A buffer of size 0 has no room even for the NUL, and size_ - 1 would wrap.
    if (size_ == 0) return 0;
    size_t n = std::min(used_, size_ - 1);
    out_[n] = 0;
    return n;
  }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

}  // namespace

// Call it only for an accepted datagram: the type, the MAC and the fields of the kind are read
// with no check that length covers them, except for the IMIN name. length counts the four type
// bytes too.
size_t describeDatagram(char* out, size_t size, const UdpClassified& c, const uint8_t* d, size_t length,
                        int loop) {
  const uint8_t* p = d + 4;
  LineWriter w(out, size);
  w.text("ProcessUDPRecv loop=").dec(loop).text(", buflen=").dec((long long)length).text(", ");
  // The type's four bytes as they came (%c of each).
  w.put(char(d[0])).put(char(d[1])).put(char(d[2])).put(char(d[3])).text(" MAC=").mac(p);
  if (c.kind == UdpKind::Imin) {
    // A small record (version 3: 42 bytes) ends before its name field does.
    size_t payload = length - 4;
    // The comparison comes first because the unsigned subtraction would wrap for a record that
    // ends before the name. Such a record gets an empty name; one that ends inside the name shows
    // the part that arrived.
    size_t nameRoom = payload > ZU_REC_NAME ? payload - ZU_REC_NAME : 0;
    if (nameRoom > ZU_REC_NAME_SIZE) nameRoom = ZU_REC_NAME_SIZE;
    w.text(" Ver=").dec(p[ZU_REC_VERSION]).put('.').dec(p[ZU_REC_SUB_VERSION]).text(" Name='");
    w.printable(p + ZU_REC_NAME, nameRoom).put('\'');
  } else if (c.kind == UdpKind::Imia) {
    // The number is stored low byte first: bytes 0x02 and 0x01 give 258. The shift binds tighter
    // than the |, so only the second byte is moved.
    w.text(" Number=").dec(p[ZU_PROFILE_NUMBER] | p[ZU_PROFILE_NUMBER + 1] << 8).text(" Name='");
    w.printable(p + ZU_PROFILE_NAME, ZU_PROFILE_NAME_SIZE).put('\'');
  }
  return w.finish();
}

std::string describeDatagram(const UdpClassified& c, const uint8_t* d, size_t length, int loop) {
  char line[kDatagramLineMax];
  size_t n = describeDatagram(line, sizeof line, c, d, length, loop);
  return std::string(line, n);
}

// Carries no MAC, so the same eight bytes serve for one endpoint or for all; the destination
// address decides who is asked.
std::vector<uint8_t> buildFind() {
  return {'F', 'I', 'N', 'D', 0x23, 0x45, 0x01, 0x18};
}

// Copies n bytes unchecked, so the record must hold at least that many.
std::vector<uint8_t> buildSett(const uint8_t* record, size_t n) {
  std::vector<uint8_t> v{'S', 'E', 'T', 'T'};
  v.insert(v.end(), record, record + n);
  return v;
}

std::vector<uint8_t> buildSeta(const uint8_t* block) {
  std::vector<uint8_t> v{'S', 'E', 'T', 'A'};
  v.insert(v.end(), block, block + ZU_AUDIO_PROFILE_SIZE);
  return v;
}

// Takes exactly four characters of type, which needs no NUL at its end.
std::vector<uint8_t> buildMacCommand(const char type[4], const uint8_t* mac) {
  std::vector<uint8_t> v(type, type + 4);
  v.insert(v.end(), mac, mac + 6);
  return v;
}

std::vector<uint8_t> buildForward(const uint8_t* mac, uint32_t addressNet, uint16_t portNet) {
  std::vector<uint8_t> v = buildMacCommand("FWRD", mac);
  // Both values are copied byte by byte as they lie in memory, which keeps their network order
  // whatever the host's own order is.
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&addressNet);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&portNet);
  v.insert(v.end(), a, a + 4);
  v.insert(v.end(), p, p + 2);
  return v;
}

// chal must point at the whole 43-byte datagram, its type included. The MAC (bytes 4 to 9) and the
// command (byte 10) are sent back unchanged, which leaves the 32 bytes from 11 for the response.
std::vector<uint8_t> buildResp(const uint8_t* chal, const std::string& response) {
  std::vector<uint8_t> v(chal, chal + kChalSize);
  std::memcpy(v.data(), "RESP", 4);
  // Clearing first removes the nonce, so a response shorter than 32 bytes is padded with zeros and
  // not with what is left of the challenge. A longer one is cut at 32, which keeps the copy inside
  // the vector.
  std::memset(v.data() + 11, 0, 32);
  std::memcpy(v.data() + 11, response.data(), response.size() < 32 ? response.size() : 32);
  return v;
}

}  // namespace tarnbridge
