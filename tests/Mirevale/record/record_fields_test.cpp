// The configuration record as the program reads and writes it.
#include "record/record_fields.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mirevale;

namespace {

IcomConfig recordOf(int v, int s, int third = 0, int fourth = 0) {
  IcomConfig r{};
  r[field::kVersion] = std::uint8_t(v);
  r[field::kSubVersion] = std::uint8_t(s);
  r[field::kFirmware3] = std::uint8_t(third);
  r[field::kFirmware4] = std::uint8_t(fourth);
  return r;
}

std::uint32_t inetAddr(const char* text) { return inet_addr(text); }

}  // namespace

TEST(RecordLength, Table) {
  struct Case {
    int v, s, len;
  } cases[] = {
      {3, 66, 117}, {3, 68, 117}, {3, 255, 117}, {3, 4, 44}, {3, 67, 44}, {3, 65, 42}, {3, 0, 42},
      {4, 9, 144},  {5, 2, 144},  {5, 3, 192},   {6, 0, 512}, {7, 0, 512}, {7, 1, 1024}, {8, 0, 1024},
      {9, 0, 42},   {0, 0, 42},   {255, 255, 42},
  };
  for (auto& c : cases) {
    EXPECT_EQ(validLength(recordOf(c.v, c.s)), c.len) << c.v << "." << c.s;
  }
  // A block too short to hold its version bytes has no valid length.
  IcomConfig r = recordOf(6, 0);
  EXPECT_EQ(validLength(r.data(), 41), 0);
  EXPECT_EQ(validLength(r.data(), 42), 512);
  EXPECT_EQ(validLength(nullptr, 1024), 0);
}

TEST(Firmware, NumberPartsAndText) {
  IcomConfig r = recordOf(6, 3, 2, 9);
  EXPECT_EQ(firmwareNumber(r), 0x06030209u);
  EXPECT_EQ(firmwareNumber(r), firmware(6, 3, 2, 9));
  EXPECT_GE(firmwareNumber(r), firmware(6, 3, 2, 0));
  EXPECT_LT(firmwareNumber(r), firmware(6, 3, 4, 0));
  FirmwareParts p = firmwareParts(r);
  EXPECT_EQ(p.major, 6);
  EXPECT_EQ(p.minor, 3);
  EXPECT_EQ(p.third, 2);
  EXPECT_EQ(p.fourth, 9);
  // Top byte set: the number is unsigned.
  EXPECT_GT(firmwareNumber(recordOf(200, 0)), firmware(7, 1, 0, 0));

  r[field::kFirmware5] = 17;
  r[field::kFlags112] = 0x0a;
  r[field::kFlags113] = 0xff;
  r[field::kFlags116] = 0x00;
  r[field::kFlags137] = 0x80;
  EXPECT_EQ(firmwareText(r), "6.3.2.9.17-A.FF-0.80");
  EXPECT_EQ(firmwareText(recordOf(255, 255, 255, 255)), "255.255.255.255.0-0.0-0.0");
}

TEST(Integers, BytesBitsPortsAndAddresses) {
  IcomConfig r{};
  writeBit(r, field::kFlags192, 3, true);
  writeBit(r, field::kFlags192, 0, true);
  writeBit(r, field::kFlags192, 0, false);
  EXPECT_EQ(r[192], 0x08);
  EXPECT_TRUE(readBit(r, 192, 3));
  EXPECT_FALSE(readBit(r, 192, 8));  // no bit 8
  writeBit(r, 2000, 1, true);        // outside: nothing happens
  EXPECT_EQ(readByte(r, 2000), 0);

  writePortLe(r, field::kSipLocalPort, 5060);
  EXPECT_EQ(r[294], 0xC4);
  EXPECT_EQ(r[295], 0x13);
  EXPECT_EQ(readPortLe(r, field::kSipLocalPort), 5060);
  writePortBe(r, field::kPort1, 3000);
  EXPECT_EQ(r[19], 0x0B);
  EXPECT_EQ(r[20], 0xB8);
  EXPECT_EQ(readPortBe(r, field::kPort1), 3000);

  writeAddress(r, field::kIpAddress, inetAddr("192.168.1.20"));
  EXPECT_EQ(r[7], 192);
  EXPECT_EQ(r[10], 20);
  EXPECT_EQ(addressText(readAddress(r, field::kIpAddress)), "192.168.1.20");
  writeAddress(r, 1022, 0xffffffff);  // would cross the end: refused
  EXPECT_EQ(r[1022], 0);
  EXPECT_EQ(readAddress(r, 1021), 0u);

  r[112] = 1, r[113] = 2, r[139] = 3, r[140] = 4, r[172] = 5, r[173] = 6, r[192] = 7, r[193] = 8;
  r[116] = 9, r[137] = 10;
  EXPECT_EQ(flags112(r, 1), 2);
  EXPECT_EQ(flags139(r, 0), 3);
  EXPECT_EQ(flags172(r, 1), 6);
  EXPECT_EQ(flags192(r, 1), 8);
  EXPECT_EQ(flags192(r, 2), 0);
  EXPECT_EQ(optionByte(r, 0), 9);
  EXPECT_EQ(optionByte(r, 1), 10);
  EXPECT_EQ(optionByte(r, 2), 0);
}

TEST(Integers, ExternalAddressOnlyFrom71) {
  IcomConfig r = recordOf(7, 0, 255, 255);
  writeAddress(r, field::kExternalAddress, inetAddr("10.0.0.1"));
  EXPECT_EQ(externalAddress(r), 0u);
  r[field::kSubVersion] = 1;
  r[field::kFirmware3] = 0;
  r[field::kFirmware4] = 0;
  EXPECT_EQ(addressText(externalAddress(r)), "10.0.0.1");
}

// Network text is bounded by its field: a 48-byte name without terminator
// is read as 48 characters, never into the bytes after it.
TEST(Texts, ReadsStopAtTheFieldEnd) {
  IcomConfig r{};
  std::string name(48, 'N');
  std::memcpy(r.data() + field::kName, name.data(), 48);
  std::memset(r.data() + field::kName + 48, 'X', 40);  // the bytes after the field
  EXPECT_EQ(locationName(r), name);

  std::memcpy(r.data() + field::kDoorCode, "1234", 4);
  r[field::kCallTimeout] = '9';
  EXPECT_EQ(doorCode(r), "1234");

  // A field running past the record's end is cut at the end.
  std::memset(r.data() + 1020, 'Z', 4);
  EXPECT_EQ(readText(r, 1020, 48), "ZZZZ");
  EXPECT_EQ(readText(r, 1024, 8), "");
}

TEST(Texts, WritesNeverLeaveTheField) {
  IcomConfig r{};
  r.fill(0xEE);
  // Shorter than the field: text, one NUL, the rest untouched.
  EXPECT_TRUE(writeText(r, field::kRegistrar1, 48, "sip.example"));
  EXPECT_EQ(readText(r, field::kRegistrar1, 48), "sip.example");
  EXPECT_EQ(r[field::kRegistrar1 + 11], 0);
  EXPECT_EQ(r[field::kRegistrar1 + 12], 0xEE);
  // Exactly the field: filled, unterminated, the port after it untouched.
  std::string full(48, 'a');
  EXPECT_TRUE(writeText(r, field::kRegistrar1, 48, full));
  EXPECT_EQ(r[field::kRegistrar1Port], 0xEE);
  EXPECT_EQ(readText(r, field::kRegistrar1, 48), full);
  // Longer: cut to the field, reported.
  EXPECT_FALSE(writeText(r, field::kRegistrar1, 48, full + "b"));
  EXPECT_EQ(r[field::kRegistrar1Port], 0xEE);
  EXPECT_FALSE(writeText(r, 1020, 8, "x"));  // crosses the record's end

  writeDoorCode(r, "12");
  EXPECT_EQ(r[446], '1');
  EXPECT_EQ(r[448], 0);
  EXPECT_EQ(r[449], 0);
  writeDoorCode(r, "123456");
  EXPECT_EQ(doorCode(r), "1234");
  EXPECT_EQ(r[field::kCallTimeout], 0xEE);
}

TEST(Texts, CodePage1252AndUtf8) {
  // Python: bytes([0x80, 0xe9, 0x41, 0x9f]).decode("cp1252") == "€éAŸ".
  EXPECT_EQ(recordText("\x80\xe9" "A\x9f"), "\xE2\x82\xAC\xC3\xA9" "A\xC5\xB8");
  EXPECT_EQ(recordBytes("\xE2\x82\xAC\xC3\xA9" "A\xC5\xB8"), "\x80\xe9" "A\x9f");
  // Not in the code page: a question mark per character.
  EXPECT_EQ(recordBytes("a\xE4\xB8\xAD" "b"), "a?b");
  EXPECT_EQ(recordBytes("\xC3"), "?");  // cut sequence
}

// The 16 + 32 split, read and written under the same gate.
TEST(LongTexts, SplitAndReadBack) {
  struct Case {
    LongText which;
    int v, s, c;
    std::size_t capacity;
  } cases[] = {
      {LongText::Outdial, 6, 3, 2, 48},        {LongText::Outdial, 6, 3, 1, 16},
      {LongText::Outdial, 7, 1, 0, 48},        {LongText::SipExtension, 7, 1, 0, 48},
      {LongText::SipPassword, 8, 0, 0, 48},       {LongText::SipAuthentication, 7, 1, 0, 48},
      {LongText::SipAuthentication, 7, 0, 9, 16},  // 512-byte record: no room for 576
      {LongText::SipExtension, 6, 3, 4, 16},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.which));
    IcomConfig r = recordOf(c.v, c.s, c.c);
    EXPECT_EQ(longTextCapacity(r, c.which), c.capacity);
    LongTextField f = longTextField(c.which);
    std::string twenty = "12345678901234567890";
    bool whole = writeLongText(r, c.which, twenty);
    if (c.capacity == 48) {
      EXPECT_TRUE(whole);
      EXPECT_EQ(readText(r, f.head, 16), twenty.substr(0, 16));
      EXPECT_EQ(readText(r, f.more, 32), "7890");
      EXPECT_EQ(readLongText(r, c.which), twenty);
      // 48 characters fill both fields without a terminator and without
      // touching the byte after the continuation.
      r[f.more + 32] = 0x5A;
      std::string max(48, 'q');
      EXPECT_TRUE(writeLongText(r, c.which, max));
      EXPECT_EQ(r[f.more + 32], 0x5A);
      EXPECT_EQ(readLongText(r, c.which), max);
      EXPECT_FALSE(writeLongText(r, c.which, max + "x"));
    } else {
      EXPECT_FALSE(whole);
      EXPECT_EQ(readLongText(r, c.which), twenty.substr(0, 16));
      EXPECT_EQ(r[f.more], 0);  // continuation not written
    }
    // A short value goes whole into the head and ends the continuation.
    EXPECT_TRUE(writeLongText(r, c.which, "701"));
    EXPECT_EQ(readLongText(r, c.which), "701");
    if (c.capacity == 48) {
      EXPECT_EQ(r[f.more], 0);
    }
  }
}

// The outdial continuation ends at 498: byte 499 (keep-alive) survives a
// full-length outdial text.
TEST(LongTexts, OutdialKeepsKeepAlive) {
  IcomConfig r = recordOf(6, 3, 4);
  r[field::kKeepAlive] = 30;
  EXPECT_TRUE(writeLongText(r, LongText::Outdial, std::string(48, '5')));
  EXPECT_EQ(r[field::kKeepAlive], 30);
  EXPECT_EQ(outdialText(r), std::string(48, '5'));
}

// A head shorter than 16 ends the value even if the continuation holds
// old text.
TEST(LongTexts, ShortHeadIgnoresStaleContinuation) {
  IcomConfig r = recordOf(7, 1);
  std::memcpy(r.data() + field::kSipExtensionMore, "stale", 5);
  std::memcpy(r.data() + field::kSipExtension, "100", 4);
  EXPECT_EQ(readLongText(r, LongText::SipExtension), "100");
}

// What a typed address text becomes: stored directly, looked up, or
// refused. Only real host names reach the resolver; every other form a
// system resolver would read as some number is refused, not sent as a
// different address.
TEST(Addresses, TypedTextsAreStoredOrRefusedByTheirForm) {
  using S = AddressResult::Status;
  std::vector<std::string> asked;
  auto resolver = [&](const std::string& name) -> Lookup {
    asked.push_back(name);
    if (name == "pbx.site") return {Lookup::Outcome::Found, inetAddr("10.9.8.7")};
    if (name == "slow.site") return {Lookup::Outcome::NoAnswer, 0};
    return {};
  };
  struct Case {
    const char* text;
    AddressForm form;
    S status;
    const char* stored;  // dotted, when stored
  } cases[] = {
      {"", AddressForm::Empty, S::Ok, "0.0.0.0"},
      {"0.0.0.0", AddressForm::Dotted, S::Ok, "0.0.0.0"},
      {"255.255.255.255", AddressForm::Dotted, S::Ok, "255.255.255.255"},
      {"10.1.2.3", AddressForm::Dotted, S::Ok, "10.1.2.3"},
      // Forms a system resolver reads as another address: 10.1.0.2,
      // 8.63.2.2 (octal), 10.0.0.1 (hex), 1.2.0.3 ...
      {"10.1.2", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"010.077.002.002", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"0x0a000001", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"0X0A.0x1.2.3", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"167837953", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"1.2.3.4.5", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"999.1.1.1", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"1.2.3.256", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"10.1.2.", AddressForm::Numeric, S::NotAnAddress, nullptr},
      {"0x", AddressForm::Numeric, S::NotAnAddress, nullptr},
      // Not host names either: blanks (the system would read "10.1.2.3 x"
      // as 10.1.2.3), other signs, empty labels.
      {"10.1.2.3 x", AddressForm::Invalid, S::NotAnAddress, nullptr},
      {" 10.1.2.3", AddressForm::Invalid, S::NotAnAddress, nullptr},
      {"pbx site", AddressForm::Invalid, S::NotAnAddress, nullptr},
      {"pbx..site", AddressForm::Invalid, S::NotAnAddress, nullptr},
      {".site", AddressForm::Invalid, S::NotAnAddress, nullptr},
      {"10.1.2.3/24", AddressForm::Invalid, S::NotAnAddress, nullptr},
      // Host names, looked up.
      {"pbx.site", AddressForm::HostName, S::Ok, "10.9.8.7"},
      {"no-such-host", AddressForm::HostName, S::UnknownName, nullptr},
      {"slow.site", AddressForm::HostName, S::NoAnswer, nullptr},
      {"face.cafe", AddressForm::HostName, S::UnknownName, nullptr},
      {"0x1.example", AddressForm::HostName, S::UnknownName, nullptr},
      {"1.2.3.4a", AddressForm::HostName, S::UnknownName, nullptr},
      {"gw_2.site.", AddressForm::HostName, S::UnknownName, nullptr},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(addressForm(c.text), c.form);
    AddressResult r = nameToAddress(c.text, resolver);
    EXPECT_EQ(r.status, c.status);
    if (c.stored) { EXPECT_EQ(addressText(r.address), c.stored); }
    if (c.form == AddressForm::HostName) names.push_back(c.text);
  }
  EXPECT_EQ(asked, names);
  // Without a resolver a name counts as unknown.
  EXPECT_EQ(nameToAddress("host", HostResolver{}).status, S::UnknownName);
  EXPECT_EQ(parseDottedAddress("010.1.1.1"), std::nullopt);
  EXPECT_EQ(addressText(0xFFFFFFFFu), "255.255.255.255");
}

// The system resolver is never asked about numbers, whatever it is given.
TEST(Addresses, TheSystemResolverTakesOnlyHostNames) {
  for (const char* text : {"10.1.2", "0x0a000001", "010.077.002.002", "10.1.2.3 x", ""})
    EXPECT_EQ(resolveHostIpv4(text).outcome, Lookup::Outcome::Unknown) << text;
}
