// The endpoint configuration record as the program reads and writes it: the
// byte map, the firmware number that gates several fields, the record's
// valid length, bounded text fields, the long texts split over a 16-byte
// field and a 32-byte continuation, and address text conversion.
//
// Every reader and writer here stays inside its field and inside the
// 1024-byte record: a text read stops at the field's end even when the
// endpoint sent it unterminated, and a text write never spills into the
// next field.
//
// Record bytes are 8-bit text in code page 1252; recordText/recordBytes
// convert between that and the UTF-8 the dialog layer shows.
#pragma once

#include "TarnbridgeRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirevale {

inline constexpr std::size_t kIcomConfigSize = ZU_ICOM_CONFIG_MAX;
using IcomConfig = std::array<std::uint8_t, kIcomConfigSize>;

// Byte offsets (and widths where a field is wider than its type says), as
// the library's record header gives them; TarnbridgeRecords.h says what
// each field holds.
namespace field {
inline constexpr std::size_t kMac = ZU_REC_MAC;
inline constexpr std::size_t kMacSize = ZU_REC_MAC_SIZE;
inline constexpr std::size_t kSipMode = ZU_REC_SIP_MODE;
inline constexpr std::size_t kIpAddress = ZU_REC_IP_ADDRESS;
inline constexpr std::size_t kSubnetMask = ZU_REC_SUBNET_MASK;
inline constexpr std::size_t kGateway = ZU_REC_GATEWAY;
inline constexpr std::size_t kPort1 = ZU_REC_PORT1;
inline constexpr std::size_t kPort2 = ZU_REC_PORT2;
inline constexpr std::size_t kVersion = ZU_REC_VERSION;
inline constexpr std::size_t kSubVersion = ZU_REC_SUB_VERSION;
inline constexpr std::size_t kDhcp = ZU_REC_DHCP;
inline constexpr std::size_t kName = ZU_REC_NAME;
inline constexpr std::size_t kNameSize = ZU_REC_NAME_SIZE;
inline constexpr std::size_t kFlags112 = ZU_REC_FLAGS_112;
inline constexpr std::size_t kFlags113 = ZU_REC_FLAGS_113;
inline constexpr std::size_t kRelaySeconds = ZU_REC_RELAY_SECONDS;
inline constexpr std::size_t kFirmware3 = ZU_REC_FIRMWARE_THIRD;
inline constexpr std::size_t kFlags116 = ZU_REC_FLAGS_116;
inline constexpr std::size_t kDns = ZU_REC_DNS;
inline constexpr std::size_t kFirmware4 = ZU_REC_FIRMWARE_FOURTH;
inline constexpr std::size_t kTracking = ZU_REC_TRACKING;
inline constexpr std::size_t kTrackingAddress = ZU_REC_TRACKING_ADDRESS;
inline constexpr std::size_t kAudioCoding = ZU_REC_AUDIO_CODING;
inline constexpr std::size_t kFirmware5 = ZU_REC_FIRMWARE_FIFTH;  // shown in the firmware text
inline constexpr std::size_t kFlags137 = ZU_REC_FLAGS_137;
inline constexpr std::size_t kFlags139 = ZU_REC_FLAGS_139;
inline constexpr std::size_t kFlags140 = ZU_REC_FLAGS_140;
inline constexpr std::size_t kMicLevel = ZU_REC_MIC_LEVEL;
inline constexpr std::size_t kFlags172 = ZU_REC_FLAGS_172;
inline constexpr std::size_t kFlags173 = ZU_REC_FLAGS_173;
inline constexpr std::size_t kFlags192 = ZU_REC_FLAGS_192;
inline constexpr std::size_t kRegistrar1 = ZU_REC_REGISTRAR1;
inline constexpr std::size_t kRegistrar1Port = ZU_REC_REGISTRAR1_PORT;
inline constexpr std::size_t kServer1 = ZU_REC_SERVER1;
inline constexpr std::size_t kServer1Port = ZU_REC_SERVER1_PORT;
inline constexpr std::size_t kSipLocalPort = ZU_REC_SIP_LOCAL_PORT;
inline constexpr std::size_t kRtpPort = ZU_REC_RTP_PORT;
inline constexpr std::size_t kSipExtension = ZU_REC_SIP_EXTENSION;
inline constexpr std::size_t kSipPassword = ZU_REC_SIP_PASSWORD;
inline constexpr std::size_t kOutdial = ZU_REC_OUTDIAL;
inline constexpr std::size_t kRegistrar2 = ZU_REC_REGISTRAR2;
inline constexpr std::size_t kRegistrar2Port = ZU_REC_REGISTRAR2_PORT;
inline constexpr std::size_t kServer2 = ZU_REC_SERVER2;
inline constexpr std::size_t kServer2Port = ZU_REC_SERVER2_PORT;
inline constexpr std::size_t kDoorCode = ZU_REC_DOOR_CODE;
inline constexpr std::size_t kDoorCodeSize = ZU_REC_DOOR_CODE_SIZE;
inline constexpr std::size_t kCallTimeout = ZU_REC_CALL_TIMEOUT;
inline constexpr std::size_t kSipAuthentication = ZU_REC_SIP_AUTHENTICATION;
inline constexpr std::size_t kOutdialMore = ZU_REC_OUTDIAL_MORE;
inline constexpr std::size_t kKeepAlive = ZU_REC_KEEP_ALIVE;
inline constexpr std::size_t kRegisterRetry = ZU_REC_REGISTER_RETRY;
inline constexpr std::size_t kSipExtensionMore = ZU_REC_SIP_EXTENSION_MORE;
inline constexpr std::size_t kSipPasswordMore = ZU_REC_SIP_PASSWORD_MORE;
inline constexpr std::size_t kSipAuthenticationMore = ZU_REC_SIP_AUTHENTICATION_MORE;
inline constexpr std::size_t kExternalAddress = ZU_REC_EXTERNAL_ADDRESS;
inline constexpr std::size_t kAddressTextSize = ZU_REC_ADDRESS_TEXT_SIZE;
inline constexpr std::size_t kLongTextHead = ZU_REC_LONG_TEXT_HEAD;
inline constexpr std::size_t kLongTextMore = ZU_REC_LONG_TEXT_MORE;
}  // namespace field

// ---- Firmware number --------------------------------------------------------
// (byte 40 << 24) | (byte 41 << 16) | (byte 115 << 8) | byte 122.
std::uint32_t firmwareNumber(const IcomConfig& rec);
// The number a.b.c.d stands for, for comparing against firmwareNumber.
constexpr std::uint32_t firmware(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}
struct FirmwareParts {
  int major, minor, third, fourth;
};
FirmwareParts firmwareParts(const IcomConfig& rec);
// The General page's firmware text: "%d.%d.%d.%d.%d-%X.%X-%X.%X" of bytes
// 40, 41, 115, 122, 136 and (hex) 112, 113, 116, 137.
std::string firmwareText(const IcomConfig& rec);

// ---- Valid length -----------------------------------------------------------
// The number of meaningful bytes of a record of version v, sub-version s:
// the library's rule (ZuIcomConfigLength), the length it accepts from
// ZuSetIntercom and sends, so what the program copies, compares and sends
// is exactly what the library takes.
inline int validLength(std::uint8_t version, std::uint8_t subVersion) {
  return ZuIcomConfigLength(version, subVersion);
}
int validLength(const IcomConfig& rec);
// The same for a record of unknown size; 0 when it is too short to hold
// its version bytes.
int validLength(const std::uint8_t* rec, std::size_t size);

// ---- Integers -----------------------------------------------------------------
std::uint8_t readByte(const IcomConfig& rec, std::size_t off);
// Bit b of byte off.
bool readBit(const IcomConfig& rec, std::size_t off, int bit);
void writeBit(IcomConfig& rec, std::size_t off, int bit, bool on);
// An IPv4 address as stored (network order in memory, as in in_addr).
std::uint32_t readAddress(const IcomConfig& rec, std::size_t off);
void writeAddress(IcomConfig& rec, std::size_t off, std::uint32_t netOrder);
// The little-endian 16-bit SIP ports.
std::uint16_t readPortLe(const IcomConfig& rec, std::size_t off);
void writePortLe(IcomConfig& rec, std::size_t off, std::uint16_t port);
// The network-order 16-bit ports (19, 25).
std::uint16_t readPortBe(const IcomConfig& rec, std::size_t off);
void writePortBe(IcomConfig& rec, std::size_t off, std::uint16_t port);

// Byte readers the pages share (the selectors are the pages' own).
std::uint8_t flags112(const IcomConfig& rec, int i);  // byte 112 + i, i 0 or 1
std::uint8_t flags139(const IcomConfig& rec, int i);  // byte 139 + i
std::uint8_t flags172(const IcomConfig& rec, int i);  // byte 172 + i
std::uint8_t flags192(const IcomConfig& rec, int i);  // byte 192 + i
// Byte 116 for selector 0, byte 137 for selector 1, else 0.
std::uint8_t optionByte(const IcomConfig& rec, int selector);
// The external address: 0 below firmware 7.1.0.0, else the dword at 659.
std::uint32_t externalAddress(const IcomConfig& rec);

// ---- Texts --------------------------------------------------------------------
// The raw bytes of a text field: up to its first NUL, at most width bytes.
std::string readText(const IcomConfig& rec, std::size_t off, std::size_t width);
// Writes up to width bytes of text and, when shorter than the field, one
// terminating NUL; bytes after the terminator stay as they were. Never
// writes outside [off, off + width). True when the whole text fitted.
bool writeText(IcomConfig& rec, std::size_t off, std::size_t width, std::string_view text);

// The location name (raw bytes, at most 48).
std::string locationName(const IcomConfig& rec);
// The door code: the 4 bytes at 446 up to the first NUL.
std::string doorCode(const IcomConfig& rec);
// Zeroes the 4 bytes at 446 and copies in up to 4 bytes of code.
void writeDoorCode(IcomConfig& rec, std::string_view code);

// Code page 1252 bytes to UTF-8 and back (characters 1252 lacks become '?').
std::string recordText(std::string_view cp1252);
std::string recordBytes(std::string_view utf8);

// ---- Long texts -----------------------------------------------------------------
// A value of up to 48 characters kept as its first 16 bytes in a 16-byte
// field (unterminated when 16 or longer) and the rest, up to 32 bytes and
// terminated only when shorter, in a continuation field.
enum class LongText { SipExtension, SipPassword, SipAuthentication, Outdial };
struct LongTextField {
  std::size_t head;  // 16 bytes
  std::size_t more;  // 32 bytes
};
LongTextField longTextField(LongText which);
// Whether this record carries the continuation: the outdial extension from
// firmware 6.3.2.0 (its continuation lies inside a version-6 record), the
// others from 7.1.0.0 (theirs lie beyond byte 512). Load and store use the
// same gate, so a value read is the value written back.
bool hasContinuation(const IcomConfig& rec, LongText which);
// 48 with the continuation, else 16.
std::size_t longTextCapacity(const IcomConfig& rec, LongText which);
// The whole value (raw bytes): the head and, when the head is full and the
// record has the continuation, the continuation.
std::string readLongText(const IcomConfig& rec, LongText which);
// Writes the value through the split; without the continuation only the
// 16-byte field is written. False (and the value cut) when it does not fit.
bool writeLongText(IcomConfig& rec, LongText which, std::string_view value);
// The outdial text shown on the SIP page.
inline std::string outdialText(const IcomConfig& rec) { return readLongText(rec, LongText::Outdial); }

// ---- Addresses ------------------------------------------------------------------
// Dotted text of a stored address.
std::string addressText(std::uint32_t netOrder);
// Strict dotted-quad parse ("a.b.c.d", each 0-255, decimal, no leading
// zeros); nullopt otherwise.
std::optional<std::uint32_t> parseDottedAddress(std::string_view text);

// How a typed address text is taken.
enum class AddressForm {
  Empty,     // "": the address 0
  Dotted,    // a strict dotted quad, converted directly ("0.0.0.0" and
             // "255.255.255.255" included)
  Numeric,   // digits, dots and hex prefixes in any other arrangement
             // ("10.1.2", "010.077.002.002", "0x0a000001", "999.1.1.1"):
             // refused, as a name lookup would read it as another address
  HostName,  // letters, digits, '-', '_' and dots as host names have them:
             // looked up
  Invalid,   // anything else (blanks, other signs): refused
};
AddressForm addressForm(std::string_view text);

// What looking a host name up found.
struct Lookup {
  enum class Outcome {
    Found,     // address holds its first IPv4 address
    Unknown,   // the name servers (or the hosts file) do not know the name
    NoAnswer,  // no name server answered (in time)
  };
  Outcome outcome = Outcome::Unknown;
  std::uint32_t address = 0;  // network order
};
using HostResolver = std::function<Lookup(const std::string& name)>;
// The system's resolver (getaddrinfo, IPv4 only). Blocks for as long as the
// system's resolver takes: call it off the UI thread.
Lookup resolveHostIpv4(const std::string& name);

struct AddressResult {
  enum class Status { Ok, NotAnAddress, UnknownName, NoAnswer };
  Status status = Status::NotAnAddress;
  std::uint32_t address = 0;  // network order, when Ok
  bool ok() const { return status == Status::Ok; }
};
// Text the user typed to an address, by its form: "" gives 0, a dotted quad
// converts directly, a host name goes to the resolver (none given: the name
// counts as unknown), every other text is not an address. Only real host
// names ever reach the resolver.
AddressResult nameToAddress(std::string_view text, const HostResolver& resolve = resolveHostIpv4);

}  // namespace mirevale
