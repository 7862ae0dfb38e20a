/*
 * Reads and writes the fields of an endpoint's configuration record, and converts typed addresses
 * to the stored form. Bounds-checked byte, bit, address, port and text accessors form the base,
 * and the long-text functions build on them to join a value split over two fields. The firmware
 * number held in the record itself decides whether the continuations and the external address are
 * used, so the version bytes must be in place before those are read or written. Address text is
 * first sorted by its form, and only a host name goes on to the resolver.
 */
#include "record/record_fields.h"

#include "complib/core/text_buffer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace mirevale {

namespace {

// Offsets past the record are never read or written: a caller's bad
// offset reads 0 and writes nothing.
bool inRecord(std::size_t off, std::size_t width) {
  // Checking off first keeps the subtraction from wrapping, and off + width is avoided because it
  // could overflow. Offset 1022 with width 4 has 2 bytes left and fails.
  return off <= kIcomConfigSize && width <= kIcomConfigSize - off;
}

}  // namespace

// ---- Firmware number --------------------------------------------------------

std::uint32_t firmwareNumber(const IcomConfig& rec) {
  return firmware(rec[field::kVersion], rec[field::kSubVersion], rec[field::kFirmware3],
                  rec[field::kFirmware4]);
}

FirmwareParts firmwareParts(const IcomConfig& rec) {
  return {rec[field::kVersion], rec[field::kSubVersion], rec[field::kFirmware3], rec[field::kFirmware4]};
}

std::string firmwareText(const IcomConfig& rec) {
  char buf[64];
  // At most 31 characters, from five decimal parts up to 255 and four hex bytes, so the buffer
  // never cuts the text.
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d.%d-%X.%X-%X.%X", rec[field::kVersion], rec[field::kSubVersion],
                rec[field::kFirmware3], rec[field::kFirmware4], rec[field::kFirmware5], rec[field::kFlags112],
                rec[field::kFlags113], rec[field::kFlags116], rec[field::kFlags137]);
  return buf;
}

// ---- Valid length -----------------------------------------------------------

int validLength(const IcomConfig& rec) { return validLength(rec[field::kVersion], rec[field::kSubVersion]); }

int validLength(const std::uint8_t* rec, std::size_t size) {
  // The sub-version byte follows the version byte, so a size that covers it covers both.
  if (!rec || size <= field::kSubVersion) return 0;
  return validLength(rec[field::kVersion], rec[field::kSubVersion]);
}

// ---- Integers -----------------------------------------------------------------

std::uint8_t readByte(const IcomConfig& rec, std::size_t off) { return off < kIcomConfigSize ? rec[off] : 0; }

bool readBit(const IcomConfig& rec, std::size_t off, int bit) {
  // The range test comes before the shift, since shifting by a negative count is undefined.
  return bit >= 0 && bit < 8 && ((readByte(rec, off) >> bit) & 1) != 0;
}

void writeBit(IcomConfig& rec, std::size_t off, int bit, bool on) {
  if (off >= kIcomConfigSize || bit < 0 || bit >= 8) return;
  if (on)
    rec[off] = std::uint8_t(rec[off] | (1u << bit));
  else
    rec[off] = std::uint8_t(rec[off] & ~(1u << bit));
}

std::uint32_t readAddress(const IcomConfig& rec, std::size_t off) {
  std::uint32_t v = 0;
  if (inRecord(off, 4)) std::memcpy(&v, rec.data() + off, 4);
  return v;
}

void writeAddress(IcomConfig& rec, std::size_t off, std::uint32_t netOrder) {
  if (inRecord(off, 4)) std::memcpy(rec.data() + off, &netOrder, 4);
}

std::uint16_t readPortLe(const IcomConfig& rec, std::size_t off) {
  if (!inRecord(off, 2)) return 0;
  // Port 5060 is 0x13C4: stored as C4 13 here, and as 13 C4 by the network-order pair below.
  return std::uint16_t(rec[off] | (rec[off + 1] << 8));
}

void writePortLe(IcomConfig& rec, std::size_t off, std::uint16_t port) {
  if (!inRecord(off, 2)) return;
  rec[off] = std::uint8_t(port & 0xFF);
  rec[off + 1] = std::uint8_t(port >> 8);
}

std::uint16_t readPortBe(const IcomConfig& rec, std::size_t off) {
  if (!inRecord(off, 2)) return 0;
  return std::uint16_t((rec[off] << 8) | rec[off + 1]);
}

void writePortBe(IcomConfig& rec, std::size_t off, std::uint16_t port) {
  if (!inRecord(off, 2)) return;
  rec[off] = std::uint8_t(port >> 8);
  rec[off + 1] = std::uint8_t(port & 0xFF);
}

namespace {
// Byte off + i for i 0 or 1, else 0.
std::uint8_t flagPair(const IcomConfig& rec, std::size_t off, int i) {
  // Only the index is checked here, so off must be a field constant that has a byte after it in
  // the record.
  return i == 0 || i == 1 ? rec[off + std::size_t(i)] : 0;
}
}  // namespace

std::uint8_t flags112(const IcomConfig& rec, int i) { return flagPair(rec, field::kFlags112, i); }
std::uint8_t flags139(const IcomConfig& rec, int i) { return flagPair(rec, field::kFlags139, i); }
std::uint8_t flags172(const IcomConfig& rec, int i) { return flagPair(rec, field::kFlags172, i); }
std::uint8_t flags192(const IcomConfig& rec, int i) { return flagPair(rec, field::kFlags192, i); }

std::uint8_t optionByte(const IcomConfig& rec, int selector) {
  if (selector == 0) return rec[field::kFlags116];
  if (selector == 1) return rec[field::kFlags137];
  return 0;
}

std::uint32_t externalAddress(const IcomConfig& rec) {
  if (firmwareNumber(rec) < firmware(7, 1, 0, 0)) return 0;
  return readAddress(rec, field::kExternalAddress);
}

// ---- Texts --------------------------------------------------------------------

std::string readText(const IcomConfig& rec, std::size_t off, std::size_t width) {
  if (off >= kIcomConfigSize) return {};
  // A width that runs past the record is cut to what is left, whereas writeText refuses such a
  // range and writes nothing.
  if (width > kIcomConfigSize - off) width = kIcomConfigSize - off;
  const char* p = reinterpret_cast<const char*>(rec.data() + off);
  const void* nul = std::memchr(p, 0, width);
  std::size_t n = nul ? std::size_t(static_cast<const char*>(nul) - p) : width;
  return std::string(p, n);
}

bool writeText(IcomConfig& rec, std::size_t off, std::size_t width, std::string_view text) {
  if (!inRecord(off, width)) return false;
  std::size_t n = text.size() < width ? text.size() : width;
  if (n) std::memcpy(rec.data() + off, text.data(), n);
  // A text that fills the field exactly gets no NUL and still counts as fitting; readText then
  // stops at the width.
  if (n < width) rec[off + n] = 0;
  return n == text.size();
}

std::string locationName(const IcomConfig& rec) { return readText(rec, field::kName, field::kNameSize); }

std::string doorCode(const IcomConfig& rec) { return readText(rec, field::kDoorCode, field::kDoorCodeSize); }

void writeDoorCode(IcomConfig& rec, std::string_view code) {
  // Clearing the whole field first leaves nothing of a longer old code: 12 written over 9876 gives
  // 12 and two NULs. A code beyond the field's size is cut without notice.
  std::memset(rec.data() + field::kDoorCode, 0, field::kDoorCodeSize);
  std::size_t n = code.size() < field::kDoorCodeSize ? code.size() : field::kDoorCodeSize;
  if (n) std::memcpy(rec.data() + field::kDoorCode, code.data(), n);
}

std::string recordText(std::string_view cp1252) {
  std::string out;
  // Only a starting size: a byte from 0x80 up grows in UTF-8, as the euro sign does from one byte
  // to three.
  out.reserve(cp1252.size());
  for (char c : cp1252) {
    auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80)
      out.push_back(c);
    else
      out += complib::TextBuffer::cp1252ToUtf8(b);
  }
  return out;
}

std::string recordBytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<std::uint8_t>(utf8[i]);
    if (b < 0x80) {
      out.push_back(char(b));
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence. A stray continuation byte counts as 1, so
    // the loop moves on and that byte becomes a '?' of its own.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is taken as far as it goes, which keeps i within
    // the text.
    if (i + len > utf8.size()) len = utf8.size() - i;
    std::string_view seq = utf8.substr(i, len);
    char found = '?';
    // Inverts cp1252ToUtf8 by trying the 128 upper bytes, so both directions rest on one table. E2
    // 82 AC, the euro sign, matches at 0x80; without a match the '?' stays.
    for (int c = 0x80; c <= 0xFF; ++c) {
      if (seq == complib::TextBuffer::cp1252ToUtf8(std::uint8_t(c))) {
        found = char(c);
        break;
      }
    }
    out.push_back(found);
    i += len;
  }
  return out;
}

// ---- Long texts -----------------------------------------------------------------

LongTextField longTextField(LongText which) {
  switch (which) {
    case LongText::SipExtension:
      return {field::kSipExtension, field::kSipExtensionMore};
    case LongText::SipPassword:
      return {field::kSipPassword, field::kSipPasswordMore};
    case LongText::SipAuthentication:
      return {field::kSipAuthentication, field::kSipAuthenticationMore};
    case LongText::Outdial:
      // Leaves the switch for the final return, which also gives a value outside the enum a real
      // pair of offsets.
      break;
  }
  return {field::kOutdial, field::kOutdialMore};
}

bool hasContinuation(const IcomConfig& rec, LongText which) {
  std::uint32_t gate = which == LongText::Outdial ? firmware(6, 3, 2, 0) : firmware(7, 1, 0, 0);
  if (firmwareNumber(rec) < gate) return false;
  // The continuation must lie inside the record's valid length, or it would
  // be neither sent nor kept.
  return longTextField(which).more + field::kLongTextMore <= std::size_t(validLength(rec));
}

std::size_t longTextCapacity(const IcomConfig& rec, LongText which) {
  return hasContinuation(rec, which) ? field::kLongTextHead + field::kLongTextMore : field::kLongTextHead;
}

std::string readLongText(const IcomConfig& rec, LongText which) {
  LongTextField f = longTextField(which);
  std::string value = readText(rec, f.head, field::kLongTextHead);
  // A NUL within the head ends the value, so old bytes in the continuation are not picked up.
  if (value.size() == field::kLongTextHead && hasContinuation(rec, which))
    value += readText(rec, f.more, field::kLongTextMore);
  return value;
}

bool writeLongText(IcomConfig& rec, LongText which, std::string_view value) {
  LongTextField f = longTextField(which);
  bool fits = writeText(rec, f.head, field::kLongTextHead, value);
  if (!hasContinuation(rec, which)) return fits;
  std::string_view rest = value.size() > field::kLongTextHead ? value.substr(field::kLongTextHead) : std::string_view{};
  // Written even when rest is empty: a value of exactly 16 bytes fills the head, so readLongText
  // goes on into the continuation and must find a NUL there. A 20-byte value leaves 4 bytes and a
  // NUL here. The head's own result is dropped, as it is false for a value that merely continues.
  return writeText(rec, f.more, field::kLongTextMore, rest);
}

// ---- Addresses ------------------------------------------------------------------

std::string addressText(std::uint32_t netOrder) {
  in_addr a{};
  a.s_addr = netOrder;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::optional<std::uint32_t> parseDottedAddress(std::string_view text) {
  // inet_pton takes exactly four decimal parts of 0-255 (no octal, no short
  // forms), which is what a technician types.
  if (text.empty() || text.size() > 15) return std::nullopt;
  // A string_view need not be terminated, but inet_pton needs a NUL. At most 15 bytes are copied,
  // so the last one stays 0.
  char buf[16] = {};
  std::memcpy(buf, text.data(), text.size());
  in_addr a{};
  if (inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
  return a.s_addr;
}

namespace {

// Plain range tests: the locale plays no part, and bytes from 0x80 up match none of the three.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A dot-separated part of a numeric form: empty, decimal digits, or a hex
// prefix with hex digits.
bool numericPart(std::string_view p) {
  // A bare "0x" passes, and so does an empty part further down, so "1..2" is classed as numeric
  // before the host name rules see it.
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    for (char c : p.substr(2))
      if (!isHexDigit(c)) return false;
    return true;
  }
  for (char c : p)
    if (!isDigit(c)) return false;
  return true;
}

bool hostName(std::string_view t) {
  // t must not be empty, since front and back read it; addressForm has dealt with that case before
  // calling.
  if (t.size() > 253 || t.front() == '.') return false;
  if (t.back() == '.') t.remove_suffix(1);  // a fully qualified name's root
  std::size_t label = 0;
  for (char c : t) {
    if (c == '.') {
      if (label == 0) return false;  // "a..b"
      label = 0;
      continue;
    }
    if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  // A zero here means the text still ends in a dot after one was removed, as "a.." does.
  return label > 0;
}

}  // namespace

AddressForm addressForm(std::string_view text) {
  if (text.empty()) return AddressForm::Empty;
  // Tested before the numeric form, because a strict quad would pass that test too and be refused.
  if (parseDottedAddress(text)) return AddressForm::Dotted;
  bool numeric = true;
  // Stops at the first part that is not numeric or after the last one: "10.1.2" passes with three
  // parts, "10.example" fails at its second.
  for (std::size_t start = 0; numeric;) {
    std::size_t dot = text.find('.', start);
    numeric = numericPart(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numeric) return AddressForm::Numeric;
  if (!hostName(text)) return AddressForm::Invalid;
  // The system's own reading of numbers (inet_aton) takes forms this check
  // may not foresee; whatever it reads as a number is not a name.
  std::string z(text);
  in_addr a{};
  if (inet_aton(z.c_str(), &a) != 0) return AddressForm::Numeric;
  return AddressForm::HostName;
}

Lookup resolveHostIpv4(const std::string& name) {
  // Repeated here for direct callers: getaddrinfo would turn a numeric text into an address
  // without any lookup.
  if (addressForm(name) != AddressForm::HostName) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // A temporary failure is kept apart, so the user can be told that no server answered; other
  // errors count as an unknown name.
  if (rc == EAI_AGAIN) return {Lookup::Outcome::NoAnswer, 0};
  if (rc != 0 || !res) return {};
  // Frees the list on each return below; the address is copied into the result before that
  // happens.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr && p->ai_addrlen >= sizeof(sockaddr_in))
      return {Lookup::Outcome::Found, reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr};
  }
  return {};
}

AddressResult nameToAddress(std::string_view text, const HostResolver& resolve) {
  using S = AddressResult::Status;
  switch (addressForm(text)) {
    case AddressForm::Empty: return {S::Ok, 0};
    // The dereference holds because addressForm gives Dotted only after this same parse succeeded.
    case AddressForm::Dotted: return {S::Ok, *parseDottedAddress(text)};
    case AddressForm::Numeric:
    case AddressForm::Invalid: return {S::NotAnAddress, 0};
    case AddressForm::HostName: break;
  }
  // Calling an empty std::function would throw, so a missing resolver is caught first.
  if (!resolve) return {S::UnknownName, 0};
  // Runs on the caller's thread and blocks it for as long as the resolver takes; the other forms
  // have returned by now.
  Lookup found = resolve(std::string(text));
  switch (found.outcome) {
    case Lookup::Outcome::Found: return {S::Ok, found.address};
    case Lookup::Outcome::NoAnswer: return {S::NoAnswer, 0};
    case Lookup::Outcome::Unknown: break;
  }
  return {S::UnknownName, 0};
}

}  // namespace mirevale
