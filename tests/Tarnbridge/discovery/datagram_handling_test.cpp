// Datagrams from endpoints handed to a started session: the records they
// make, the challenges they bring, the record the host gets.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "library_frame.h"
#include "runtime/events.h"
#include "runtime/session.h"

using namespace tarnbridge;

namespace {
class DatagramTest : public tbtest::LibraryFrame {};
}  // namespace

namespace {

std::vector<uint8_t> iminDatagram(const uint8_t mac[6], const char* name = "") {
  std::vector<uint8_t> d = {'I', 'M', 'I', 'N'};
  std::vector<uint8_t> rec(512, 0);  // version 6: 512 bytes
  std::memcpy(rec.data(), mac, 6);
  rec[40] = 6;
  std::strncpy(reinterpret_cast<char*>(rec.data() + 46), name, 48);
  d.insert(d.end(), rec.begin(), rec.end());
  return d;
}

std::vector<uint8_t> chalDatagram(const uint8_t mac[6]) {
  std::vector<uint8_t> c(4 + 6);
  std::memcpy(c.data(), "CHAL", 4);
  std::memcpy(c.data() + 4, mac, 6);
  c.push_back(1);
  for (int i = 0; i < 32; ++i) c.push_back(static_cast<uint8_t>("0123456789abcdef"[(i * 5) % 16]));
  return c;
}

sockaddr_in endpointFrom() {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(1459);
  from.sin_addr.s_addr = htonl(0x0a4d0102);
  return from;
}

void deliver(int handle, const std::vector<uint8_t>& datagram) {
  SessionPtr s = findSession(handle);
  ASSERT_TRUE(s);
  ProcessUDPRecv(*s, datagram.data(), datagram.size(), endpointFrom(), 1);
}

int linesWith(EventLog& log, const std::string& part) {
  int n = 0;
  for (auto& t : log.texts()) n += t.find(part) != std::string::npos;
  return n;
}

}  // namespace

// Only endpoints' MACs make records from datagrams, and the records of
// endpoints without a connection are capped: one more is dropped with a
// line (not one line per datagram), while known endpoints still report.
TEST_F(DatagramTest, RecordsFromDatagramsNeedAnEndpointMacAndAreCapped) {
  const uint8_t foreign[6] = {0x00, 0x11, 0x22, 0, 0, 1}, reset[6] = {0xff, 0xff, 0xff, 0, 0, 2};
  deliver(handle, iminDatagram(foreign));
  deliver(handle, iminDatagram(reset));
  EXPECT_EQ(deviceCount(), 0);
  EXPECT_EQ(linesWith(log, "fails the MAC prefix test - ignored"), 2);

  setUdpOnlyRecordCapForTest(3);
  for (uint8_t i = 1; i <= 6; ++i) {
    const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 1, i};
    deliver(handle, iminDatagram(mac));
  }
  setUdpOnlyRecordCapForTest(0);
  EXPECT_EQ(deviceCount(), 3);
  EXPECT_EQ(
      linesWith(
          log,
          "3 endpoints known without a connection - record from 10.77.1.2 (MAC 02:54:42:00:01:04) dropped"),
      1);
  EXPECT_EQ(linesWith(log, "endpoints known without a connection"), 1);
  // Endpoints already known still report.
  int before = 0;
  {
    std::lock_guard<std::mutex> g(log.m);
    for (auto& e : log.entries) before += e.code == EVENT_IMIN;
  }
  const uint8_t known[6] = {0x02, 0x54, 0x42, 0, 1, 2};
  deliver(handle, iminDatagram(known, "Renamed"));
  int after = 0;
  {
    std::lock_guard<std::mutex> g(log.m);
    for (auto& e : log.entries) after += e.code == EVENT_IMIN;
  }
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(deviceCount(), 3);
}

// With two sessions, an endpoint's challenge is answered from the session
// that holds its password, whichever session's thread reads it.
TEST_F(DatagramTest, ChallengeIsAnsweredFromTheSessionWithThePassword) {
  EventLog otherLog;
  int other = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &EventLog::callback, &otherLog), 0);
  const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 2, 1};
  ASSERT_EQ(ZuSetIntercomPassword(handle, mac, "Door", "pw"), 0);
  deliver(other, iminDatagram(mac, "Door"));  // the newest session owns it
  deliver(other, chalDatagram(mac));
  EXPECT_FALSE(log.saw("without a password record"));
  // The answering list counts the challenges: the twelfth is refused.
  for (int i = 0; i < 11; ++i) deliver(other, chalDatagram(mac));
  EXPECT_TRUE(log.saw("11 Challenges attempted without success"));
  EXPECT_EQ(ZuClose(other), 0);
}

// The record an event carries is the host's own copy for the call: a
// second datagram of the same endpoint handled meanwhile does not change it.
TEST_F(DatagramTest, RecordEventDataStaysValidDuringTheCallback) {
  struct Watch {
    std::atomic<int> calls{0};
    std::function<void(const uint8_t*)> first;
    static int callback(int code, int, DeviceIdentity*, void* data, void* user) {
      auto* w = static_cast<Watch*>(user);
      if (code == EVENT_IMIN && data && w->calls++ == 0) w->first(static_cast<const uint8_t*>(data));
      return 0;
    }
  } watch;
  const uint8_t mac[6] = {0x02, 0x54, 0x42, 0, 3, 1};
  std::string before, after;
  watch.first = [&](const uint8_t* record) {
    before = reinterpret_cast<const char*>(record + 46);
    std::thread second([&] { deliver(handle, iminDatagram(mac, "Second")); });
    second.join();
    after = reinterpret_cast<const char*>(record + 46);
  };
  int other = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&other, &flags, &Watch::callback, &watch), 0);
  deliver(handle, iminDatagram(mac, "First"));
  EXPECT_EQ(watch.calls.load(), 2);
  EXPECT_EQ(before, "First");
  EXPECT_EQ(after, "First");
  EXPECT_EQ(ZuClose(other), 0);
}

// The receive loop's lines go out without a format: the same text as
// debugText("%s", ...) writes, with its prefix, and cut at the same length.
TEST_F(DatagramTest, LinesWrittenWithoutAFormatMatchDebugText) {
  const std::string shortLine = "ProcessUDPRecv loop=7, buflen=516, IMIN MAC=00:1b:a9:01:02:03";
  const std::string longLine(5000, 'x');
  for (const std::string& text : {shortLine, longLine}) {
    log.clear();
    debugText("%s", text.c_str());
    debugLine(text.c_str());
    std::vector<std::string> texts;  // without lines of the library's own threads
    for (const std::string& t : log.texts())
      if (t.find(text.substr(0, 20)) != std::string::npos) texts.push_back(t);
    ASSERT_EQ(texts.size(), 2u);
    // Each is "(ms) " and the text, the whole line cut at 4095 characters.
    // The prefix is the timer's milliseconds, which may tick between the two
    // lines and gain a digit (then the second line's text is cut one
    // character shorter), so each line is checked on its own.
    for (const std::string& t : texts) {
      ASSERT_EQ(t[0], '(') << t.substr(0, 20);
      size_t at = t.find(") ");
      ASSERT_NE(at, std::string::npos) << t.substr(0, 20);
      EXPECT_EQ(t.substr(at + 2), text.substr(0, t.size() - at - 2));
      EXPECT_EQ(t.size(), std::min<size_t>(4095, at + 2 + text.size()));
    }
    unsigned a = 0, b = 0;
    ASSERT_EQ(sscanf(texts[0].c_str(), "(%u)", &a), 1);
    ASSERT_EQ(sscanf(texts[1].c_str(), "(%u)", &b), 1);
    EXPECT_LE(b - a, 1000u);
  }
}
