// The save step through the pages: what a technician's edit sends, byte for
// byte; that a record loaded and saved unedited sends nothing; refusals;
// "No"; a library refusal; the factory reset.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <utility>

#include "pages_fixture.h"

namespace pagetest {
namespace {

// Parentheses matter here: braces would pick std::string's initializer-list constructor and give
// two characters instead of n copies. The count must not be negative, since the cast would turn it
// into a huge size and the constructor would throw.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// ---- A save without an edit --------------------------------------------------

struct Unedited {
  // Goes into SCOPED_TRACE, so a failure inside the shared loop names its row.
  const char* what;
  // A function rather than a finished record, so that a row can fill byte ranges with memset and
  // the record is built only when the row runs.
  std::function<IcomConfig()> record;
};

// Takes the record by value and returns the changed copy, so a base record can be reused for
// several variants. The pairs are applied in order; if an offset is given twice, the later value
// stays.
IcomConfig withBytes(IcomConfig r, std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  for (auto [off, v] : bytes) r[off] = v;
  return r;
}

// Records whose bytes the controls cannot all show one to one. A page that rebuilt its bytes from
// the controls would normalise them, and the save would then see a change nobody made. Call end is
// an example: the combo's choices write 0x08 or 0x10, while the row holds 0x18, both at once.
const Unedited kUnedited[] = {
    // DHCP endpoint: no gateway, no DNS.
    {"dhcp zero addresses", [] { return withBytes(makeRecord(7, 1), {{field::kDhcp, 1}}); }},
    {"dhcp byte 2", [] { return withBytes(makeRecord(7, 1), {{field::kDhcp, 2}}); }},
    {"all-ones addresses",
     [] {
       IcomConfig r = makeRecord(7, 1);
       std::memset(r.data() + field::kGateway, 0xFF, 4);
       std::memset(r.data() + field::kDns, 0xFF, 4);
       return r;
     }},
    // Firmware-gated bits the pages do not offer on this firmware.
    {"gated bits on 6.3.1.0",
     [] {
       // Each of these bits has to come back from the stored record, since no control on this
       // firmware can supply it.
       return withBytes(makeRecord(6, 3, 1, 0),
                        {{field::kFlags172, 0x21}, {field::kFlags173, 0x81}, {field::kFlags140, 0x81},
                         {field::kFlags116, 0x04}});
     }},
    {"name with bytes above 0x7f",
     [] {
       IcomConfig r = makeRecord(7, 1);
       // 0x81 and 0x8D have no character in code page 1252, so a conversion to UTF-8 and back
       // could lose them. The array's size counts its terminator: ten characters and a zero, 11
       // bytes, exactly covering the "Front Door" that makeRecord puts there.
       const char name[] = "Caf\xe9 \x80\x81\x8d\x9f\xff";
       std::memcpy(r.data() + field::kName, name, sizeof name);
       return r;
     }},
    {"48-character name, unterminated",
     [] {
       IcomConfig r = makeRecord(7, 1);
       std::memset(r.data() + field::kName, 'N', 48);
       // The name field starts at byte 46 and holds 48 bytes, so 94 is the first byte after it. A
       // non-zero value there exposes a reader that runs on past an unterminated name: it would
       // show a 49th character, Z.
       r[94] = 0x5A;
       return r;
     }},
    {"bytes after a name's terminator",
     [] { return withBytes(makeRecord(7, 1), {{field::kName + 11, 'x'}, {field::kName + 20, 'y'}}); }},
    {"audio coding 3", [] { return withBytes(makeRecord(7, 1), {{field::kAudioCoding, 3}}); }},
    {"tracking on without an address", [] { return withBytes(makeRecord(7, 1), {{field::kTracking, 1}}); }},
    {"mic level 200 and relay on both",
     [] {
       // A microphone level of 200 lies outside the 0 to 63 the control accepts when edited, and
       // the relay bits are combined with a time of 0, while choosing the relay output on the page
       // gives 5. Neither may be corrected unless the technician edits it.
       return withBytes(makeRecord(7, 1), {{field::kMicLevel, 200},
                                           {field::kFlags112, 0x30},
                                           {field::kFlags113, 0x09},
                                           {field::kRelaySeconds, 0}});
     }},
    {"call end both bits", [] { return withBytes(makeRecord(7, 1), {{field::kFlags139, 0x18}}); }},
    {"door code with bytes after its end",
     [] {
       // The field reads 1, 2, 0, X: the shown code is "12" and the X behind the zero is invisible
       // on the page. Writing the shown text back over a cleared field would lose it.
       return withBytes(makeRecord(7, 1), {{field::kDoorCode, '1'}, {field::kDoorCode + 1, '2'},
                                           {field::kDoorCode + 3, 'X'}});
     }},
    {"non-digit door code", [] { return withBytes(makeRecord(7, 1), {{field::kDoorCode, 'A'}}); }},
    {"sip mode byte 4 without SIP", [] { return withBytes(makeRecord(7, 1), {{field::kSipMode, 4}}); }},
    {"sip mode byte 3 with SIP",
     [] { return withBytes(makeRecord(7, 1), {{field::kSipMode, 3}, {field::kFlags192, 0x01}}); }},
    {"long texts of 48 characters",
     [] {
       IcomConfig r = makeRecord(7, 1);
       // These texts are split in the record: the first 16 characters in one field, the other 32
       // in a second one. Different letters for the two parts make a swap or a wrong split
       // visible, which one repeated letter would hide.
       for (std::size_t off : {field::kSipExtension, field::kSipPassword, field::kSipAuthentication, field::kOutdial})
         std::memset(r.data() + off, 'a', 16);
       for (std::size_t off : {field::kSipExtensionMore, field::kSipPasswordMore, field::kSipAuthenticationMore,
                               field::kOutdialMore})
         std::memset(r.data() + off, 'b', 32);
       return r;
     }},
    {"16-character extension below 7.1",
     [] {
       IcomConfig r = makeRecord(6, 3, 2, 0);
       // All 16 bytes are used and there is no terminator. An edited extension on this firmware
       // may have only 15 characters, so this value may be kept but could not be typed.
       std::memset(r.data() + field::kSipExtension, '7', 16);
       std::memset(r.data() + field::kSipPassword, 'p', 16);
       return r;
     }},
    {"48-byte address texts",
     [] {
       IcomConfig r = makeRecord(7, 1);
       // Fills the registrar's 48 bytes without a terminator, so the reader has to stop at the
       // field's size.
       std::memset(r.data() + field::kRegistrar1, 'r', 48);
       return r;
     }},
    {"version 3 sub-version 4", [] { return makeRecord(3, 4); }},
};

// No answer is queued for any row, so the save has to reach its result without a question. Loading
// and saving both run the real page code; only the comparison of the two records decides
// Unchanged.
TEST_F(PagesTest, SavingWithoutAnEditAsksNothingAndSendsNothing) {
  for (const Unedited& c : kUnedited) {
    SCOPED_TRACE(c.what);
    host.select(c.record());
    EXPECT_EQ(save(), SaveResult::Unchanged);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(dns.asked.empty());
    // Taken in every row, so that an error is reported under the row that caused it and does not
    // carry over to the next.
    EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{});
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// Whatever the bytes, on every firmware the gates tell apart.
TEST_F(PagesTest, RandomRecordsComeBackUnchanged) {
  const std::uint8_t versions[][4] = {{3, 66, 0, 0}, {4, 0, 9, 9},  {5, 3, 1, 1}, {6, 3, 1, 0},
                                      {6, 3, 2, 0},  {6, 3, 4, 0}, {7, 0, 5, 5}, {7, 1, 0, 0},
                                      {8, 0, 1, 1},  {200, 7, 7, 7}};
  // A fixed seed makes the 250 records (ten versions, 25 each) the same on every run, so the
  // version and number in a failure's trace are enough to find the record again.
  std::mt19937 rng(2104);
  for (const auto& v : versions) {
    for (int n = 0; n < 25; ++n) {
      IcomConfig r;
      for (auto& b : r) b = static_cast<std::uint8_t>(rng());
      // The address and the version bytes are set after the random fill, which would otherwise
      // overwrite them and leave the firmware under test to chance.
      std::memcpy(r.data(), kMac, 6);
      r[field::kVersion] = v[0];
      r[field::kSubVersion] = v[1];
      r[field::kFirmware3] = v[2];
      r[field::kFirmware4] = v[3];
      SCOPED_TRACE(::testing::Message() << int(v[0]) << "." << int(v[1]) << " #" << n);
      host.select(r);
      // Each page stores into the same copy, one after another, as part of one record. Checking
      // this before the save gives the numbers of the bytes a page disturbed; the save alone would
      // only say that something differed.
      IcomConfig stored = r;
      for (RecordPage* p : host.recordPages()) ASSERT_TRUE(p->storeRecord(stored));
      std::vector<std::uint8_t> bytes(stored.begin(), stored.end());
      // The ASSERTs end the test at the first bad record. With random bytes one broken field would
      // fail nearly every round and bury the useful message.
      ASSERT_EQ(diff(bytes, r), std::vector<int>{});
      ASSERT_EQ(save(), SaveResult::Unchanged);
      ASSERT_TRUE(host.sent.empty());
    }
  }
  // Checked once after all the records: random address bytes are still numbers, and loading or
  // storing them must never start a host-name lookup.
  EXPECT_TRUE(dns.asked.empty());
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- One edit, exactly its bytes ---------------------------------------------

struct Edit {
  const char* what;
  // The record selected before the edit, and also the base of the expected one, so every byte that
  // expect does not touch has to come back as it was.
  IcomConfig record;
  std::function<void(ui::TestDriver&)> edit;
  std::function<void(IcomConfig&)> expect;  // applied to the stored record
};

// Writes only the text and, if asked, one zero; the bytes behind stay, as the pages leave them.
// "Gate" over "Front Door" gives "Gate", a zero and then " Door". Pass false when the text fills
// its field, or the zero would land in the first byte of whatever follows.
void putText(IcomConfig& r, std::size_t off, const std::string& t, bool terminate = true) {
  std::memcpy(r.data() + off, t.data(), t.size());
  if (terminate) r[off + t.size()] = 0;
}
void putAddr(IcomConfig& r, std::size_t off, const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  std::memcpy(r.data() + off, &a, 4);
}

// Builds the table of single edits. Each row pairs what a technician does on the pages with the
// only bytes that may change for it; side effects of an edit, such as a default filled in, are
// spelled out in the row's expect function.
std::vector<Edit> edits() {
  IcomConfig v71 = makeRecord(7, 1);
  IcomConfig v632 = makeRecord(6, 3, 2, 0);
  IcomConfig v631 = makeRecord(6, 3, 1, 0);
  IcomConfig v4 = makeRecord(4, 0);
  IcomConfig sip = withBytes(v71, {{field::kFlags192, 0x01}});
  // Stand-alone needs both parts: the SIP bit in the flags and 4 in the mode byte. A 4 without the
  // bit is one of the records that must merely be kept.
  IcomConfig standAlone = withBytes(v71, {{field::kFlags192, 0x01}, {field::kSipMode, 4}});
  // 7 is the value the uLaw choice stores. Starting from it lets the PCM row show that going back
  // writes 1.
  IcomConfig ulaw = withBytes(v71, {{field::kAudioCoding, 7}});
  // A recognisable value in the keep-alive byte; the row with the 48-character outdial expects it
  // to be still there after the long text is stored.
  IcomConfig keepAliveSet = withBytes(v632, {{field::kKeepAlive, 0x55}});
  // Controls take UTF-8 while the record holds code page 1252: in the third row the two bytes C3
  // A9 become E9 and the three bytes E2 82 AC become 80. The 47-character row puts an x in the
  // name's last byte first, so it passes only if the terminator is really written there.
  return {
      {"rename", v71, [](ui::TestDriver& d) { d.setText("132/1006", "Back Door"); },
       [](IcomConfig& r) { putText(r, field::kName, "Back Door"); }},
      {"47-character name keeps its terminator", withBytes(v71, {{field::kName + 47, 'x'}}),
       [](ui::TestDriver& d) { d.setText("132/1006", repeat('L', 47)); },
       [](IcomConfig& r) { putText(r, field::kName, repeat('L', 47)); }},
      {"name in code page 1252", v71, [](ui::TestDriver& d) { d.setText("132/1006", "Caf\xc3\xa9 \xe2\x82\xac"); },
       [](IcomConfig& r) { putText(r, field::kName, "Caf\xe9 \x80"); }},
      {"DHCP on", v71, [](ui::TestDriver& d) { d.check("132/1007", 1); }, [](IcomConfig& r) { r[field::kDhcp] = 1; }},
      {"gateway", v71, [](ui::TestDriver& d) { d.setText("132/1010", "10.77.1.254"); },
       [](IcomConfig& r) { putAddr(r, field::kGateway, "10.77.1.254"); }},
      {"DNS by host name", v71, [](ui::TestDriver& d) { d.setText("132/1011", "dns.site"); },
       [](IcomConfig& r) { putAddr(r, field::kDns, "10.77.1.53"); }},
      // With DHCP on the endpoint takes none of the four; an empty one is
      // 0.0.0.0. Gateway and DNS may be empty with DHCP off as well (none).
      {"subnet mask emptied with DHCP on", withBytes(v71, {{field::kDhcp, 1}}),
       [](ui::TestDriver& d) {
         // With DHCP on the address controls are greyed, so the box is cleared, the mask emptied
         // and the box set again. DHCP ends as it began and only the mask's four bytes may differ.
         d.check("132/1007", 0);
         d.setText("132/1009", "");
         d.check("132/1007", 1);
       },
       [](IcomConfig& r) { std::memset(r.data() + field::kSubnetMask, 0, 4); }},
      {"IP address emptied with DHCP on", withBytes(v71, {{field::kDhcp, 1}}),
       [](ui::TestDriver& d) {
         d.check("132/1007", 0);
         d.setText("132/1008", "");
         // DHCP has to be on again before the save: an empty IP address with DHCP off is refused,
         // as the refusal table shows.
         d.check("132/1007", 1);
       },
       [](IcomConfig& r) { std::memset(r.data() + field::kIpAddress, 0, 4); }},
      {"gateway emptied", withBytes(v71, {{field::kGateway, 10}, {field::kGateway + 3, 1}}),
       [](ui::TestDriver& d) { d.setText("132/1010", ""); },
       [](IcomConfig& r) { std::memset(r.data() + field::kGateway, 0, 4); }},
      {"DNS emptied", withBytes(v71, {{field::kDns, 10}, {field::kDns + 3, 53}}),
       [](ui::TestDriver& d) { d.setText("132/1011", ""); },
       [](IcomConfig& r) { std::memset(r.data() + field::kDns, 0, 4); }},
      {"tracking off with its address emptied", withBytes(v71, {{field::kTracking, 1}}),
       [](ui::TestDriver& d) {
         // The address is emptied first, while tracking is on and its edit can be used. Once
         // tracking is off the empty edit is neither refused nor stored: the old address bytes
         // stay and only the switch changes.
         d.setText("133/1016", "");
         d.check("133/1015", 0);
       },
       [](IcomConfig& r) { r[field::kTracking] = 0; }},
      {"stand-alone", sip, [](ui::TestDriver& d) { d.selectCombo("132/1080", 2); },
       [](IcomConfig& r) { r[field::kSipMode] = 4; }},
      {"not a SIP device", standAlone, [](ui::TestDriver& d) { d.selectCombo("132/1080", 0); },
       [](IcomConfig& r) {
         // One choice in the combo clears two places. Resetting the mode byte alone would leave
         // the SIP bit set, and the record would still describe a SIP device.
         r[field::kSipMode] = 0;
         r[field::kFlags192] = 0;
       }},
      {"SIP local port", v71, [](ui::TestDriver& d) { d.setText("134/1021", "5070"); },
       [](IcomConfig& r) {
         // Low byte first: 5070 is 0x13CE, so the record gets CE and then 13.
         r[field::kSipLocalPort] = 5070 & 0xFF;
         r[field::kSipLocalPort + 1] = 5070 >> 8;
       }},
      {"authentication of 40 characters", v71,
       [](ui::TestDriver& d) { d.setText("134/1015", repeat('A', 16) + repeat('z', 24)); },
       [](IcomConfig& r) {
         // 40 characters are 16 in the first field and 24 in the second. The first part is full
         // and has no terminator; the second has 32 bytes, so its text is followed by one.
         putText(r, field::kSipAuthentication, repeat('A', 16), false);
         putText(r, field::kSipAuthenticationMore, repeat('z', 24));
       }},
      {"extension of 48 characters", v71, [](ui::TestDriver& d) { d.setText("134/1013", repeat('9', 48)); },
       [](IcomConfig& r) {
         // 48 characters fill both parts, 16 and 32, so neither is terminated. One more zero would
         // fall outside the second field.
         putText(r, field::kSipExtension, repeat('9', 16), false);
         putText(r, field::kSipExtensionMore, repeat('9', 32), false);
       }},
      {"outdial of 48 characters leaves the keep-alive", keepAliveSet,
       [](ui::TestDriver& d) {
         d.check("134/1027", 1);
         d.setText("134/1016", repeat('5', 48));
       },
       [](IcomConfig& r) {
         // The box checked in this row sets its own bit, so it belongs to the expected change
         // along with the two parts of the text.
         r[field::kFlags192] = 0x02;
         putText(r, field::kOutdial, repeat('5', 16), false);
         putText(r, field::kOutdialMore, repeat('5', 32), false);
       }},
      {"registrar of 48 characters leaves its port", withBytes(v71, {{field::kRegistrar1Port, 0xC4}}),
       [](ui::TestDriver& d) { d.setText("134/1009", repeat('h', 48)); },
       [](IcomConfig& r) { putText(r, field::kRegistrar1, repeat('h', 48), false); }},
      {"door code", v71, [](ui::TestDriver& d) { d.setText("134/1028", "4321"); },
       [](IcomConfig& r) { putText(r, field::kDoorCode, "4321", false); }},
      {"call end sensor", v71, [](ui::TestDriver& d) { d.selectCombo("134/1030", 2); },
       [](IcomConfig& r) { r[field::kFlags139] = 0x10; }},
      {"registrar is proxy on 6.3.2.0", v632, [](ui::TestDriver& d) { d.check("134/1026", 1); },
       [](IcomConfig& r) { r[field::kFlags172] = 0x20; }},
      {"outdial check", v71, [](ui::TestDriver& d) { d.check("134/1027", 1); },
       [](IcomConfig& r) { r[field::kFlags192] = 0x02; }},
      {"call button", v71, [](ui::TestDriver& d) { d.check("133/1037", 1); },
       [](IcomConfig& r) { r[field::kFlags113] = 0x04; }},
      {"door relay output", v71, [](ui::TestDriver& d) { d.selectCombo("133/1010", "Door / Relay Output"); },
       [](IcomConfig& r) {
         r[field::kFlags112] = 0x10;
         // Nobody typed a time: choosing the relay output brings 5 along with the output's bit.
         r[field::kRelaySeconds] = 5;
       }},
      {"activate on microphone, firmware 4", v4,
       [](ui::TestDriver& d) {
         // The combo choice changes no byte by itself here; only the box checked after it adds its
         // bit.
         d.selectCombo("133/1010", "Activate On...");
         d.check("133/1012", 1);
       },
       [](IcomConfig& r) { r[field::kFlags113] = 0x01; }},
      {"line-in idle audio on 6.3.1.0", v631, [](ui::TestDriver& d) { d.selectCombo("133/1014", 2); },
       [](IcomConfig& r) {
         // On this firmware a single choice is spread over two bytes, and both have to be written
         // together.
         r[field::kFlags116] = 0x04;
         r[field::kFlags140] = 0x81;
       }},
      {"uLaw", v71, [](ui::TestDriver& d) { d.selectCombo("133/1043", 1); },
       [](IcomConfig& r) { r[field::kAudioCoding] = 7; }},
      {"PCM after uLaw", ulaw, [](ui::TestDriver& d) { d.selectCombo("133/1043", 0); },
       [](IcomConfig& r) { r[field::kAudioCoding] = 1; }},
      {"tracking on", v71, [](ui::TestDriver& d) { d.check("133/1015", 1); },
       [](IcomConfig& r) {
         r[field::kTracking] = 1;
         putAddr(r, field::kTrackingAddress, "225.0.0.160");
       }},
      {"external address", withBytes(v71, {{field::kFlags172, 0x40}}),
       [](ui::TestDriver& d) { d.setText("133/1017", "203.0.113.9"); },
       [](IcomConfig& r) { putAddr(r, field::kExternalAddress, "203.0.113.9"); }},
      {"keep-alive 30", v71, [](ui::TestDriver& d) { d.setText("133/1018", "30"); }, [](IcomConfig&) {}},
      {"keep-alive 285", v71, [](ui::TestDriver& d) { d.setText("133/1018", "285"); },
       [](IcomConfig& r) { r[field::kKeepAlive] = 255; }},
  };
}

TEST_F(PagesTest, AnEditSendsTheStoredRecordWithExactlyItsBytesChanged) {
  // htonl lays the number out in memory as 0A 4D 01 35, the same order in which putAddr writes the
  // expected field.
  dns.names["dns.site"] = htonl(0x0A4D0135);  // 10.77.1.53
  for (const Edit& e : edits()) {
    SCOPED_TRACE(e.what);
    // The list grows with each send, and onlySent expects the current row's record alone.
    host.sent.clear();
    host.select(e.record);
    e.edit(drv);
    IcomConfig want = e.record;
    e.expect(want);
    // Found by comparing, not listed in the row, so a row may also describe an edit that changes
    // nothing. Keep-alive is stored as the entered value minus 30: 285 gives 255, while 30 gives
    // the 0 that is already there, and such a save must end without a question.
    const bool changed = want != e.record;
    // Queued before the save because the question opens inside it. It is queued only when a change
    // is expected, so an unexpected question finds no answer waiting.
    if (changed) drv.answer(ui::IDYES, "Save modified record?", "Save modified record of *");
    SaveResult r = save();
    EXPECT_TRUE(drv.finish()) << drv.report();
    if (!changed) {
      EXPECT_EQ(r, SaveResult::Unchanged);
      EXPECT_TRUE(host.sent.empty());
      continue;
    }
    EXPECT_EQ(r, SaveResult::Sent);
    std::vector<std::uint8_t> got = onlySent();
    // How many bytes go out depends on the record's version. The size is asserted first, so that
    // the byte comparison below works on records of the right length.
    ASSERT_EQ(static_cast<int>(got.size()), validLength(e.record));
    EXPECT_EQ(host.sent[0].length, validLength(e.record));
    EXPECT_EQ(diff(got, want), std::vector<int>{}) << "differs from the expected record at these bytes";
  }
}

// The save question's "No" shows the stored record again and sends nothing.
TEST_F(PagesTest, AnsweringNoRestoresThePages) {
  // The two edits are on different pages, so the test shows that "No" puts back every page and not
  // just the one in front.
  host.select(makeRecord(7, 1));
  drv.setText("132/1006", "Back Door");
  drv.setText("134/1021", "5999");
  drv.answer(ui::IDNO, "Save modified record?");
  EXPECT_EQ(save(), SaveResult::Declined);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(host.reloads, 1);
  EXPECT_EQ(textOf("132/1006"), "Front Door");
  EXPECT_EQ(textOf("134/1021"), "0");
  // A declined save leaves no edits behind, so the selection may move on. After a refusal or a
  // failed send it may not, because the edits would be lost.
  EXPECT_TRUE(selectionMayChange(host.lastSave));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(PagesTest, ALibraryRefusalIsShownAndKeepsTheEdits) {
  host.select(makeRecord(7, 1));
  // Makes the library report failure although the technician said Yes. Two boxes are answered in
  // order: the question, then the message carrying the error number.
  host.libraryResult = -11;
  drv.setText("132/1006", "Back Door");
  drv.answer(ui::IDYES, "Save modified record?");
  drv.answer(ui::IDOK, "The settings could not be sent*error -11*");
  EXPECT_EQ(save(), SaveResult::SendFailed);
  EXPECT_FALSE(selectionMayChange(host.lastSave));
  EXPECT_EQ(textOf("132/1006"), "Back Door");

  // Nothing is typed again. That the question comes a second time proves the edits from the failed
  // save are still pending; only the reason in the second box differs.
  host.libraryLoaded = false;
  drv.answer(ui::IDYES, "Save modified record?");
  drv.answer(ui::IDOK, "The settings could not be sent*not loaded*");
  EXPECT_EQ(save(), SaveResult::SendFailed);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- What cannot be stored ----------------------------------------------------

struct Refusal {
  const char* what;
  IcomConfig record;
  // Takes the whole fixture, not just the driver, because some rows set an edit's text directly
  // through its control.
  std::function<void(PagesTest&)> edit;
  const char* box;  // expected box text (wildcards)
};

// Each row makes one value unstorable and expects one box about it. The refusal comes before the
// save question, so the only answer queued is OK.
TEST_F(PagesTest, WhatCannotBeStoredIsRefusedWithABoxAndNothingIsSent) {
  auto type = [](const char* ctl, std::string t) {
    // The returned function keeps its own copy of the text and a pointer to the control's id. The
    // ids are string literals, so the pointer stays good when the row runs later.
    return [ctl, t](PagesTest& f) { f.drv.setText(ctl, t); };
  };
  // Text the program (not typing) put in an edit, past its limit.
  auto put = [](const char* ctl, std::string t) {
    return [ctl, t](PagesTest& f) { f.ctl(ctl).SetWindowText(t); };
  };
  const Refusal cases[] = {
      {"unknown gateway name", makeRecord(7, 1), type("132/1010", "no-such-host"),
       "The host name \"no-such-host\" is not known to the DNS server.*"},
      {"bad dotted address", makeRecord(7, 1), type("132/1008", "10.77.1.300"), "\"10.77.1.300\" is not an address*"},
      {"short address", makeRecord(7, 1), type("132/1008", "10.1.2"), "\"10.1.2\" is not an address*"},
      {"octal address", makeRecord(7, 1), type("132/1010", "010.077.002.002"), "\"010.077.002.002\" is not an address*"},
      {"hex address", makeRecord(7, 1), type("132/1011", "0x0a000001"), "\"0x0a000001\" is not an address*"},
      {"address with a blank", makeRecord(7, 1), type("132/1009", "255.255.255.0 x"), "*is not an address*"},
      {"unknown tracking address", withBytes(makeRecord(7, 1), {{field::kTracking, 1}}),
       type("133/1016", "tracker.nowhere"), "The host name \"tracker.nowhere\" is not known*"},
      // An address the endpoint needs, left empty.
      {"empty IP address, DHCP off", makeRecord(7, 1), type("132/1008", ""),
       "IP Address is empty.  With DHCP off the endpoint takes its address from here*"},
      {"empty subnet mask, DHCP off", makeRecord(7, 1), type("132/1009", ""),
       "Subnet Mask is empty.  With DHCP off the endpoint takes its mask from here*"},
      {"DHCP switched off with the IP address empty", withBytes(makeRecord(7, 1), {{field::kDhcp, 1}}),
       [](PagesTest& f) {
         // The address can be emptied only once DHCP is off, and that same switch is what makes an
         // empty address unacceptable.
         f.drv.check("132/1007", 0);
         f.drv.setText("132/1008", "");
       },
       "IP Address is empty.*"},
      {"empty tracking address, tracking on", withBytes(makeRecord(7, 1), {{field::kTracking, 1}}),
       type("133/1016", ""), "The tracking address is empty.*"},
      {"tracking switched on with its address empty", makeRecord(7, 1),
       [](PagesTest& f) {
         // Switching tracking on fills in the default address, so the edit has to be emptied
         // afterwards to reach the refusal.
         f.drv.check("133/1015", 1);
         f.drv.setText("133/1016", "");
       },
       "The tracking address is empty.*"},
      {"empty external address, in use", withBytes(makeRecord(7, 1), {{field::kFlags172, 0x40}}),
       type("133/1017", ""), "The external address is empty.*"},
      {"external address switched on and empty", makeRecord(8, 0),
       [](PagesTest& f) {
         f.drv.check("133/1079", 1);
         f.drv.setText("133/1017", "");
       },
       "The external address is empty.*"},
      {"mic level 64", makeRecord(7, 1),
       [](PagesTest& f) {
         // The box comes first because the level belongs to it; 64 is one above the highest value
         // accepted.
         f.drv.check("133/1041", 1);
         f.drv.setText("133/1042", "64");
       },
       "Enter an integer between 0 and 63."},
      {"keep-alive 29", makeRecord(7, 1), type("133/1018", "29"), "Enter an integer between 30 and 285."},
      {"retry 256", makeRecord(7, 1), type("133/1019", "256"), "Enter an integer between 0 and 255."},
      {"port 70000", makeRecord(7, 1), type("134/1017", "70000"), "Enter an integer between 0 and 65535."},
      {"call timeout 300", makeRecord(7, 1), type("134/1029", "300"), "Enter an integer between 0 and 255."},
      {"door code with a letter", makeRecord(7, 1), put("134/1028", "12a"), "Bad Relay Code, must only include numbers"},
      {"name of 48 characters", makeRecord(7, 1), type("132/1006", repeat('n', 48)),
       "Location Name takes at most 47 characters; the text entered has 48.  Shorten it and save again."},
      {"registrar of 63 characters, pasted", makeRecord(7, 1), type("134/1009", repeat('r', 55) + ".example"),
       "Primary Registrar takes at most 48 characters; the text entered has 63.*"},
      {"16-character extension on 6.3.2.0", makeRecord(6, 3, 2, 0), type("134/1013", repeat('1', 16)),
       "SIP Extension takes at most 15 characters; the text entered has 16.*"},
      {"49-character authentication on 7.1", makeRecord(7, 1), put("134/1015", repeat('a', 49)),
       "SIP Authentication takes at most 48 characters; the text entered has 49.*"},
      {"door code of 5 digits", makeRecord(7, 1), type("134/1028", "12345"),
       "Door Open Code takes at most 4 characters; the text entered has 5.*"},
      {"name outside code page 1252", makeRecord(7, 1), type("132/1006", "\xc5\x81\xc3\xb3" "d\xc5\xba"),
       "\"\xc5\x81\xc3\xb3" "d\xc5\xba\" holds characters the endpoint cannot store.*"},
      {"registrar outside code page 1252", makeRecord(7, 1), type("134/1009", "pbx\xe2\x80\x83site"),
       "*holds characters the endpoint cannot store.*"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    host.sent.clear();
    // A refusal keeps the edits on the pages, so each row selects its record afresh to start
    // without those of the row before.
    host.select(c.record);
    c.edit(*this);
    drv.answer(ui::IDOK, c.box);
    EXPECT_EQ(save(), SaveResult::Refused);
    EXPECT_FALSE(selectionMayChange(host.lastSave));
    // Closing is held back as well as changing the selection: either would drop text the
    // technician has still to correct.
    EXPECT_FALSE(closingMayGoOn(host.lastSave));
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(drv.finish()) << drv.report();
  }
  // Only the real host names were looked up.
  EXPECT_EQ(dns.asked, (std::vector<std::string>{"no-such-host", "tracker.nowhere"}));
}

// Text longer than its field stays whole in the edit, whether typed or
// pasted, so the technician sees what the refusal is about; nothing is cut.
TEST_F(PagesTest, LongTextIsNeverCutOnTheWayIn) {
  host.select(makeRecord(7, 1));
  // 55 letters and the eight of ".example" make 63 characters, 15 more than the field holds.
  const std::string registrar = repeat('r', 55) + ".example";
  ASSERT_TRUE(drv.setText("134/1009", registrar));
  ASSERT_TRUE(drv.setText("132/1006", repeat('n', 60)));
  EXPECT_EQ(textOf("134/1009"), registrar);
  EXPECT_EQ(textOf("132/1006"), repeat('n', 60));
  // Checked on the controls themselves, because two of these four are not typed into here. A limit
  // on an edit would cut a long text before the save could complain about it.
  for (const char* edit : {"132/1006", "134/1009", "134/1013", "134/1028"})
    EXPECT_EQ(dynamic_cast<ui::Edit&>(ctl(edit)).GetLimitText(), 0) << edit;
  // Two texts are too long, but only one box is expected: the save stops at the first refusal,
  // which is the name's.
  drv.answer(ui::IDOK, "Location Name takes at most 47 characters; the text entered has 60.*");
  EXPECT_EQ(save(), SaveResult::Refused);
  // The focus goes to the edit the box was about, so the technician can shorten the text at once.
  EXPECT_TRUE(drv.find("132/1006")->HasFocus());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// An endpoint's 48-byte name (no terminator) still loads whole and passes
// the save unchanged; a changed name must leave room for the terminator.
TEST_F(PagesTest, AnEndpointsFullLengthNameLoadsAndSavesUnchanged) {
  IcomConfig r = makeRecord(7, 1);
  std::memset(r.data() + field::kName, 'N', 48);
  host.select(r);
  EXPECT_EQ(textOf("132/1006"), repeat('N', 48));
  ASSERT_TRUE(drv.setText("134/1021", "5070"));  // another field changes
  drv.answer(ui::IDYES, "Save modified record?");
  EXPECT_EQ(save(), SaveResult::Sent);
  // Bytes 294 and 295 are the SIP local port, which went from 0 to 5070. The 48-character name is
  // over the limit for a typed one, yet it goes out untouched because the limit applies only to a
  // changed name.
  EXPECT_EQ(diff(onlySent(), r), (std::vector<int>{294, 295}));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- The pages follow the endpoint's record ------------------------------------

// A change back to what the page first showed, after a save the endpoint
// answered, is sent: the answer is the comparison base from then on.
struct ChangeBack {
  const char* what;
  // first moves the value away from the selected record and back restores it, each followed by its
  // own save.
  std::function<void(ui::TestDriver&)> first, back;
  std::function<void(IcomConfig&)> check;  // what the second record must hold
};

TEST_F(PagesTest, AChangeBackAfterAnAnsweredSaveIsSent) {
  const ChangeBack cases[] = {
      {"name", [](ui::TestDriver& d) { d.setText("132/1006", "First"); },
       [](ui::TestDriver& d) { d.setText("132/1006", "Front Door"); },
       [](IcomConfig& r) { putText(r, field::kName, "Front Door"); }},
      {"DHCP", [](ui::TestDriver& d) { d.check("132/1007", 1); }, [](ui::TestDriver& d) { d.check("132/1007", 0); },
       [](IcomConfig& r) { r[field::kDhcp] = 0; }},
      {"door code", [](ui::TestDriver& d) { d.setText("134/1028", "4321"); },
       [](ui::TestDriver& d) { d.setText("134/1028", ""); },
       [](IcomConfig& r) { std::memset(r.data() + field::kDoorCode, 0, field::kDoorCodeSize); }},
  };
  for (const ChangeBack& c : cases) {
    SCOPED_TRACE(c.what);
    const IcomConfig r = makeRecord(7, 1);
    host.sent.clear();
    host.select(r);
    c.first(drv);
    drv.answer(ui::IDYES, "Save modified record?");
    ASSERT_EQ(save(), SaveResult::Sent);
    // Plays the endpoint's part: the record just sent becomes the stored one. Without this step
    // the pages would still compare with the record first selected, and the change back would look
    // like no change.
    host.answerLastSent();
    EXPECT_EQ(save(), SaveResult::Unchanged);  // the pages hold what the endpoint has

    c.back(drv);
    drv.answer(ui::IDYES, "Save modified record?");
    ASSERT_EQ(save(), SaveResult::Sent);
    // The list is not cleared between the two saves, so the second record is at index 1.
    ASSERT_EQ(host.sent.size(), 2u);
    // The expected record starts from the endpoint's answer, not from r. For the name, "First" and
    // its zero left "Door" behind them; writing "Front Door" with its terminator covers all 11
    // bytes, so the result also equals the first record byte for byte.
    IcomConfig want = host.stored;
    c.check(want);
    EXPECT_EQ(diff(host.sent[1].bytes, want), std::vector<int>{});
    // ... and that is the record the page started from.
    EXPECT_EQ(diff(host.sent[1].bytes, r), std::vector<int>{});
    EXPECT_TRUE(drv.finish()) << drv.report();
  }
}

// A record reported while the pages hold edits: every control not edited
// shows it, the edits stay, and a save sends the edits over it and nothing
// else (no value the other tool changed goes back stale).
TEST_F(PagesTest, ANewRecordShowsWhereNothingWasEditedAndTheEditsStay) {
  IcomConfig r = makeRecord(7, 1);
  // Set in advance so that clearing the box further down is a real edit and not the state the page
  // already shows.
  r[field::kFlags113] = 0x04;  // Call Button
  host.select(r);
  // One edit of each kind of control on each page.
  drv.setText("132/1006", "Typed Name");
  drv.check("132/1007", 1);  // DHCP on greys the addresses
  drv.setText("134/1021", "5070");
  // The second choice, which the record holds as bit 0x08.
  drv.selectCombo("134/1030", 1);
  drv.check("133/1037", 0);
  drv.check("133/1015", 1);  // tracking on ungreys its address

  // Another tool moved the endpoint, renamed it, set a door code and turned
  // the microphone level out of the control's range.
  IcomConfig moved = r;
  putAddr(moved, field::kIpAddress, "10.77.1.3");
  putText(moved, field::kName, "Front Door Moved");
  putText(moved, field::kDoorCode, "77");
  writePortLe(moved, field::kRtpPort, 21000);
  // More than the 63 the control accepts. The page has to show it and the save has to pass it on,
  // because nobody edited it here.
  moved[field::kMicLevel] = 200;
  moved[field::kFlags116] |= 0x20;  // ST/ADA
  // Unlike select, report brings a new record for the endpoint already shown, so the pages must
  // merge it with their edits instead of starting over.
  host.report(moved);

  EXPECT_EQ(textOf("132/1006"), "Typed Name");
  EXPECT_EQ(textOf("132/1008"), "10.77.1.3");
  EXPECT_FALSE(enabled("132/1008"));  // DHCP stays checked, its greying with it
  EXPECT_EQ(textOf("134/1021"), "5070");
  EXPECT_EQ(textOf("134/1022"), "21000");
  EXPECT_EQ(textOf("134/1028"), "77");
  EXPECT_EQ(textOf("134/1030"), "PTT ends call");
  // Both records have this bit set, so the clear box can only come from the edit; the next line's
  // box was not edited and has to follow the bit the new record brought.
  EXPECT_EQ(static_cast<ui::CheckBox&>(ctl("133/1037")).GetCheck(), ui::BST_UNCHECKED);
  EXPECT_EQ(static_cast<ui::CheckBox&>(ctl("133/1040")).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(textOf("133/1042"), "200");
  EXPECT_TRUE(enabled("133/1016"));

  drv.answer(ui::IDYES, "Save modified record?");
  ASSERT_EQ(save(), SaveResult::Sent);
  // Built on the reported record, then only the edits are laid over it. Starting from r would
  // demand that the old address, door code and port be sent back over the other tool's changes.
  IcomConfig want = moved;
  putText(want, field::kName, "Typed Name");
  want[field::kDhcp] = 1;
  writePortLe(want, field::kSipLocalPort, 5070);
  // Flags share their byte with other settings, so each edit sets or clears its own bit and leaves
  // the rest as reported.
  want[field::kFlags139] |= 0x08;
  want[field::kFlags113] &= ~0x04;
  want[field::kTracking] = 1;
  // The default that came with switching tracking on counts as part of the edit and must survive
  // the new record too.
  putAddr(want, field::kTrackingAddress, "225.0.0.160");
  EXPECT_EQ(diff(onlySent(), want), std::vector<int>{});

  // The answer: the pages hold what the endpoint has.
  host.answerLastSent();
  EXPECT_EQ(save(), SaveResult::Unchanged);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// An edit typed back to the shown value is no edit: the new record shows.
// A value the page cannot show exactly (a 48-byte name) is not rewritten
// when a later record brings it.
TEST_F(PagesTest, WhatTheNewRecordBringsIsNotRewritten) {
  host.select(makeRecord(7, 1));
  // The second text equals what the record holds. An edit is judged by its value against the shown
  // one, not by whether someone typed, so nothing is pending when the next record arrives.
  drv.setText("132/1006", "Something");
  drv.setText("132/1006", "Front Door");
  IcomConfig full = makeRecord(7, 1);
  std::memset(full.data() + field::kName, 'N', 48);
  full[field::kMicLevel] = 99;
  host.report(full);
  EXPECT_EQ(textOf("132/1006"), repeat('N', 48));
  // Neither the unterminated name nor the level of 99 could be entered by hand, yet both count as
  // unedited and pass without a refusal.
  EXPECT_EQ(save(), SaveResult::Unchanged);

  drv.setText("134/1021", "5070");
  drv.answer(ui::IDYES, "Save modified record?");
  ASSERT_EQ(save(), SaveResult::Sent);
  // Only the port's two bytes differ from the reported record, so the name and the level went out
  // exactly as they came.
  EXPECT_EQ(diff(onlySent(), full), (std::vector<int>{294, 295}));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// A record the endpoint reports while "Save modified record?" is open (the
// question's loop handles posted records): Yes sends the edits over that
// record, not over the one the question was built from.
TEST_F(PagesTest, ARecordReportedWhileTheQuestionIsOpenIsNotWrittenBack) {
  // Stands in front of the test's own box service: it runs one action at the moment a box opens,
  // then lets the inner service answer as usual.
  struct WhileBoxOpen : ui::MessageBoxService {
    ui::MessageBoxService* inner = nullptr;
    std::function<void()> during;
    int show(ui::Wnd* owner, const std::string& text, const std::string& caption, unsigned type) override {
      // The action is emptied before it runs, so it happens for the first box only and a box
      // opened from within it would not start it again.
      if (during) std::exchange(during, nullptr)();
      return inner->show(owner, text, caption, type);
    }
  } boxes;
  // The inner service is stored before the wrapper is installed, since show passes every box on to
  // it.
  boxes.inner = app.messageBoxService();
  app.setMessageBoxService(&boxes);

  host.select(makeRecord(7, 1));
  drv.setText("134/1021", "5070");
  IcomConfig renamed = makeRecord(7, 1);
  putText(renamed, field::kName, "Renamed Elsewhere");
  // Changes only what the host holds as the endpoint's record. The save has to look at it again
  // after the answer instead of using the comparison it made before asking.
  boxes.during = [&] { host.stored = renamed; };  // the pages follow when the step ends
  drv.answer(ui::IDYES, "Save modified record?");
  ASSERT_EQ(save(), SaveResult::Sent);
  IcomConfig want = renamed;
  writePortLe(want, field::kSipLocalPort, 5070);
  EXPECT_EQ(diff(onlySent(), want), std::vector<int>{});
  // After the step the pages show the new name, while the edited port stays next to it.
  EXPECT_EQ(textOf("132/1006"), "Renamed Elsewhere");
  EXPECT_EQ(textOf("134/1021"), "5070");

  // What the question was about came meanwhile: nothing left to send.
  host.sent.clear();
  drv.setText("134/1021", "5080");
  // The record that arrives during the question already holds 5080, so laying the edit over it
  // changes nothing, and even a Yes ends as Unchanged.
  IcomConfig same = host.stored;
  writePortLe(same, field::kSipLocalPort, 5080);
  boxes.during = [&] { host.stored = same; };
  drv.answer(ui::IDYES, "Save modified record?");
  EXPECT_EQ(save(), SaveResult::Unchanged);
  EXPECT_TRUE(host.sent.empty());
  // The wrapper is a local object and the application outlives it, so the original service has to
  // be put back before the test returns.
  app.setMessageBoxService(boxes.inner);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// The profile name the technician set stays over a record that comes
// before the endpoint's profile block.
TEST_F(PagesTest, ASetProfileNameStaysOverANewRecord) {
  IcomConfig r = makeRecord(8, 0);
  r[field::kFlags137] |= 0x40;
  host.select(r);
  // Called directly, standing for a profile the technician has set. The profile name is not part
  // of the record checked here, so a reload from the record could wipe it.
  host.advanced.showProfileName("Chosen");
  // The same record is reported again with only its name changed, which shows that the pages did
  // reload while the profile name stayed.
  putText(r, field::kName, "Renamed");
  host.report(r);
  EXPECT_EQ(textOf("133/1044"), "Chosen");
  EXPECT_EQ(textOf("132/1006"), "Renamed");
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- Factory reset ----------------------------------------------------------------

TEST_F(PagesTest, FactoryResetSendsOnlyTheResetBytesAfterYes) {
  IcomConfig r = makeRecord(7, 1, 3, 9);
  // Fills the settings with mostly non-zero bytes, so any that slip into the reset record become
  // visible. The first six bytes are the address, and the two version bytes decide how the record
  // is handled, so they are left alone.
  for (std::size_t i = 6; i < r.size(); ++i)
    if (i != field::kVersion && i != field::kSubVersion) r[i] = static_cast<std::uint8_t>(i * 7 + 1);
  host.select(r);

  // The number in the caption is the last three bytes of the address, 00 00 01, in hex.
  drv.answer(ui::IDNO, "Reset this device to factory defaults?\nNOTE: This will clear ALL current settings",
             "Reset * (000001) to factory defaults?");
  drv.click("132/1036");
  EXPECT_EQ(host.lastReset, ResetResult::Declined);
  EXPECT_TRUE(host.sent.empty());
  // The question's text stays, its caption names the endpoint; Enter
  // would answer No.
  ASSERT_EQ(drv.boxes().shown().size(), 1u);
  // The second button is the default, and in a Yes/No box that is No.
  EXPECT_EQ(drv.boxes().shown()[0].type, ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2);

  drv.answer(ui::IDYES, "Reset this device*", "Reset * to factory defaults?");
  drv.click("132/1036");
  EXPECT_EQ(host.lastReset, ResetResult::Sent);
  std::vector<std::uint8_t> got = onlySent();
  ASSERT_EQ(got.size(), 1024u);
  // Collects the offsets that are not zero and compares them as a whole. That checks all 1024
  // bytes at once: a missing value and a setting left over from the old record both show up with
  // their offsets.
  std::map<int, int> nonZero;
  for (int i = 0; i < 1024; ++i)
    if (got[i]) nonZero[i] = got[i];
  // Bytes 115 and 122 are carried over from the selected record. The fill gave them the low byte
  // of i * 7 + 1: 806 leaves 38 and 855 leaves 87.
  const std::map<int, int> want = {{0, 0x02}, {1, 0x54}, {2, 0x42}, {5, 0x01},   {19, 0x0B},
                                   {20, 0xB8}, {25, 0x0B}, {26, 0xB8}, {40, 7},  {41, 1},
                                   {42, 1},   {114, 5},   {115, r[115]}, {122, r[122]}};
  EXPECT_EQ(nonZero, want);

  // A version-6 endpoint's reset is its 512 bytes.
  host.sent.clear();
  host.select(makeRecord(6, 0));
  drv.answer(ui::IDYES, "Reset this device*");
  drv.click("132/1036");
  EXPECT_EQ(onlySent().size(), 512u);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(PagesTest, NothingSelectedMeansNothingAskedOrSent) {
  // No record is selected and no answer is queued, so both the save and the reset button have to
  // stop before they ask.
  EXPECT_EQ(save(), SaveResult::NothingSelected);
  drv.click("132/1036");
  EXPECT_EQ(host.lastReset, ResetResult::NothingSelected);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- The comparison in the tracking file ---------------------------------------

TEST_F(PagesTest, TheComparisonIsLoggedWhileRecording) {
  // A writable array, because mkdtemp replaces the six X characters in place; a string literal
  // could not be passed.
  char dir[] = "/tmp/mvpages-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/MirevaleTracking.txt";
  int recording = -1;
  {
    // The inner block ends the tracking file's life before the file is read below, so what is read
    // is what it left behind.
    TrackingFile tf(recording, "1.0");
    tf.setPath(path);
    ASSERT_TRUE(tf.openClose(false));
    host.trackingFile = &tf;
    host.select(makeRecord(7, 1));
    drv.setText("132/1006", "Gate");
    // "No" is enough here: the comparison is logged to support the question, whatever the answer
    // to it is.
    drv.answer(ui::IDNO, "Save modified record?");
    save();
    // The host holds only a pointer, so it is cleared while the object still exists.
    host.trackingFile = nullptr;
  }
  std::ifstream in(path);
  // The extra parentheses around the first iterator keep this a variable; without them it would
  // declare a function.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("*** &m_pSelectedItem->icomConfig7 (Existing) ***"), std::string::npos);
  EXPECT_NE(all.find("*** icomConfig7 (New) ***"), std::string::npos);
  // "Front Door" became "Gate": bytes 46-50 differ, the rest of the old
  // name stays behind the terminator.
  for (int i : {46, 47, 48, 49, 50})
    EXPECT_NE(all.find("  Different at byte " + std::to_string(i) + " (0x"), std::string::npos) << i;
  // Byte 51 is the blank in "Front Door", which is not touched. The space after the number in the
  // search text keeps it from matching 510 to 519.
  EXPECT_EQ(all.find("  Different at byte 51 "), std::string::npos);
  // The file goes first, because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
  EXPECT_TRUE(drv.finish()) << drv.report();
}


// ---- Host-name lookups -------------------------------------------------------------

// A lookup that does not come back: the save waits at most its bound, the
// UI handles its timers meanwhile and takes no input, and the box says no
// name server answered. A quick "unknown" says that instead.
TEST(LookUp, ANameServerThatNeverAnswersEndsTheWaitAtItsBound) {
  ui::App app;
  // The wait is measured against real time, so this test has its own application and a driver
  // without the manual clock instead of the shared fixture.
  ui::TestDriver drv(app, /*manualClock=*/false);
  struct TimedHost : PagesHost {
    // Counts timer messages; it can rise during the save only if the wait keeps handling them.
    std::atomic<int> ticks{0};
    void OnTimer(int) override { ++ticks; }
  } host;
  ASSERT_TRUE(host.Create());
  // The lookup thread may outlive the test: what it waits on is shared.
  auto release = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, which the resolver needs because it is kept in a std::function.
  // The promise itself cannot be copied.
  std::shared_future<void> released = release->get_future().share();
  auto asked = std::make_shared<std::atomic<int>>(0);
  // The user clicks while the lookup runs: the lookup itself posts the
  // click, so it comes during the wait however the threads are scheduled.
  auto clickOn = std::make_shared<std::atomic<ui::Handle>>(0);
  ui::App* const uiApp = &app;
  // Everything is captured by value, so the blocked lookup owns what it waits on. The application
  // pointer is used only before the wait, at a time when the save is still running.
  host.general.setResolver([released, asked, clickOn, uiApp](const std::string& name) -> Lookup {
    ++*asked;
    if (name == "gw.slow") {
      // exchange hands out the handle once and leaves 0, so a second lookup would post no click.
      if (ui::Handle h = clickOn->exchange(0)) uiApp->postAction(h, ui::ActionKind::Click);
      released.wait();
    }
    // An empty result returned at once is the quick "unknown", as opposed to no answer at all.
    return {};
  });
  host.general.setResolveWait(400);
  host.select(makeRecord(7, 1));
  host.SetTimer(1, 20);

  ASSERT_TRUE(drv.setText("132/1010", "gw.slow"));
  // Stored before the save starts, since the lookup reads it from there as soon as it runs. The
  // target is the DHCP box, whose state shows whether the click got through.
  clickOn->store(drv.find("132/1007")->GetSafeHwnd());
  drv.answer(ui::IDOK, "No DNS server answered the lookup of \"gw.slow\" within 400 ms.*", "Fix entry and retry");
  // Timer messages may have come before the save, so only the difference counts.
  const int ticksBefore = host.ticks.load();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(save(drv, host), SaveResult::Refused);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  // The lookup never comes back (until released below): any end of the
  // wait is its bound's. The limit only catches a wait that never ends.
  EXPECT_LT(waited, std::chrono::milliseconds(400 + 30000));
  // At 20 ms about twenty ticks fit into the wait, but one is enough to prove the point and does
  // not depend on how busy the machine is.
  EXPECT_GE(host.ticks.load() - ticksBefore, 1) << "timers must run during the wait";
  // The driver reports the click as refused. Taking the error here also checks that it is the only
  // one and leaves none for the final report.
  EXPECT_EQ(drv.takeErrors(), std::vector<std::string>{"refused: check 1007: blocked while the program waits"});
  EXPECT_FALSE(host.general.dhcp);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(drv.find("132/1010")->HasFocus());

  // The first lookup is still blocked at this point, so a prompt answer shows that a new lookup
  // does not queue up behind a stuck one.
  ASSERT_TRUE(drv.setText("132/1010", "gw.gone"));
  drv.answer(ui::IDOK, "The host name \"gw.gone\" is not known to the DNS server.*");
  EXPECT_EQ(save(drv, host), SaveResult::Refused);
  // One lookup for each save: the name that timed out is not tried again.
  EXPECT_EQ(asked->load(), 2);
  // Lets the blocked lookup end, after every check that relies on it hanging.
  release->set_value();
  host.KillTimer(1);
  EXPECT_TRUE(drv.finish()) << drv.report();
  host.DestroyWindow();
}

}  // namespace
}  // namespace pagetest
