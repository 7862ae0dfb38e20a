// RTP packets against an independent packer (Python's struct, with the
// fixed header laid out as RFC 3550 section 5.1 draws it), the reader on
// the header's optional parts, and the port pool on an injected clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python_ref.h"
#include "rtp/port_pool.h"
#include "protocol/rtp_packet.h"

using namespace tarnbridge;

namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
  return hexOf(std::string(reinterpret_cast<const char*>(p), n));
}

// V=2, P=0, X=0, CC=0 | M, PT | sequence | timestamp | SSRC, network order.
std::string pythonPacket(const RtpHeader& h, const std::string& payloadHex) {
  // The arguments travel as text. An empty payload is sent as "-", which the script turns back
  // into no bytes.
  std::vector<std::string> args = {std::to_string(h.marker),   std::to_string(h.payloadType),
                                   std::to_string(h.sequence), std::to_string(h.timestamp),
                                   std::to_string(h.ssrc),     payloadHex.empty() ? "-" : payloadHex};
  // The "!" in the format means network order without padding, so the fields take 1+1+2+4+4 = 12
  // bytes, and 2<<6 makes the first one 0x80.
  std::vector<std::string> out = pythonLines(
      "import struct,sys\n"
      "m,pt,seq,ts,ssrc=(int(x) for x in sys.argv[1:6])\n"
      "p=b\"\" if sys.argv[6]==\"-\" else bytes.fromhex(sys.argv[6])\n"
      "print((struct.pack(\"!BBHII\",2<<6,(m<<7)|pt,seq,ts,ssrc)+p).hex())",
      args);
  // This text can never equal a hex string, so a Python run without output fails the comparison
  // instead of indexing an empty vector.
  return out.empty() ? "(python failed)" : out[0];
}

}  // namespace

TEST(RtpPacket, BuiltAsAnIndependentPackerLaysItOut) {
  struct Case {
    RtpHeader h;
    std::vector<std::uint8_t> payload;
  };
  std::vector<std::uint8_t> full(100);  // the reference's line stays short
  for (std::size_t k = 0; k < full.size(); ++k) full[k] = std::uint8_t(k * 7);
  // The cases reach the field limits: the highest sequence number and SSRC, a timestamp just below
  // its wrap, and type 127 with the marker, where the second byte is 0xff. The last has no payload
  // at all.
  const Case cases[] = {
      {{true, 100, 0, 0, 0x5f000001}, full},
      {{false, 100, 1, 160, 0x5f000001}, full},
      {{false, 0, 0xffff, 0xfffffff0u, 0xffffffffu}, {0x10, 0x03}},
      {{false, 126, 7, 1120, 42}, {0x02, 0x54, 0x42, 0, 1, 0x11}},
      {{true, 127, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[12 + 100];
    std::size_t n = buildRtpPacket(c.h, c.payload.data(), c.payload.size(), out, sizeof out);
    ASSERT_EQ(n, 12 + c.payload.size());
    EXPECT_EQ(hex(out, n), pythonPacket(c.h, hex(c.payload.data(), c.payload.size())));
    // What is built reads back the same.
    RtpPacket p;
    ASSERT_TRUE(parseRtpPacket(out, n, &p));
    EXPECT_EQ(p.header.marker, c.h.marker);
    EXPECT_EQ(p.header.payloadType, c.h.payloadType);
    EXPECT_EQ(p.header.sequence, c.h.sequence);
    EXPECT_EQ(p.header.timestamp, c.h.timestamp);
    EXPECT_EQ(p.header.ssrc, c.h.ssrc);
    EXPECT_EQ(std::vector<std::uint8_t>(p.payload, p.payload + p.payloadLength), c.payload);
  }
  std::uint8_t small[20];
  // Twelve header bytes and 9 of payload need 21, one more than the buffer has, so nothing is
  // built and 0 comes back. With 8 the packet fits exactly. A null payload is refused when its
  // length is not zero.
  EXPECT_EQ(buildRtpPacket({}, full.data(), 9, small, sizeof small), 0u);
  EXPECT_EQ(buildRtpPacket({}, full.data(), 8, small, sizeof small), 20u);
  EXPECT_EQ(buildRtpPacket({}, nullptr, 8, small, sizeof small), 0u);
}

TEST(RtpPacket, ReaderHonoursTheOptionalPartsAndRefusesRuns) {
  auto bytes = [](std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(std::uint8_t(x));
    return v;
  };
  const std::vector<int> header = {0, 100, 0, 1, 0, 0, 0, 160, 0, 0, 0, 9};
  // The first byte carries version, padding, extension and CSRC count, so each case supplies it;
  // the loop starts at 1 to skip the one in the shared header.
  auto packet = [&](int first, std::vector<int> rest) {
    std::vector<std::uint8_t> v = bytes({first});
    for (std::size_t k = 1; k < header.size(); ++k) v.push_back(std::uint8_t(header[k]));
    for (int x : rest) v.push_back(std::uint8_t(x));
    return v;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    bool ok;
    std::vector<std::uint8_t> payload;
  };
  // The low four bits of the first byte count CSRCs of 4 bytes: 0x81 skips four and leaves the 5.
  // An extension has a 4-byte header whose last two bytes count 32-bit words, so a count of 1
  // skips 8 bytes in all. The last padding byte counts itself: 3 removes 0, 0, 3 and leaves 4, 5.
  // That is why a count of zero is refused, as is 5 when only two bytes follow the header.
  const Case cases[] = {
      {"plain", packet(0x80, {1, 2, 3}), true, bytes({1, 2, 3})},
      {"header only", packet(0x80, {}), true, {}},
      {"eleven bytes", std::vector<std::uint8_t>(11, 0x80), false, {}},
      {"empty", {}, false, {}},
      {"version 1", packet(0x40, {1}), false, {}},
      {"version 3", packet(0xC0, {1}), false, {}},
      {"one CSRC", packet(0x81, {9, 9, 9, 9, 5}), true, bytes({5})},
      {"CSRC past the end", packet(0x82, {9, 9, 9, 9, 5}), false, {}},
      {"extension", packet(0x90, {0xbe, 0xde, 0, 1, 7, 7, 7, 7, 6}), true, bytes({6})},
      {"extension past the end", packet(0x90, {0xbe, 0xde, 0, 2, 7, 7, 7, 7}), false, {}},
      {"extension header cut", packet(0x90, {0xbe, 0xde}), false, {}},
      {"padding", packet(0xA0, {4, 5, 0, 0, 3}), true, bytes({4, 5})},
      {"padding all", packet(0xA0, {0, 0, 3}), true, {}},
      {"padding zero", packet(0xA0, {4, 0}), false, {}},
      {"padding too long", packet(0xA0, {4, 5}), false, {}},
      {"padding with CSRC", packet(0xA1, {9, 9, 9, 9, 8, 0, 2}), true, bytes({8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RtpPacket p;
    ASSERT_EQ(parseRtpPacket(c.data.data(), c.data.size(), &p), c.ok);
    // The payload pointer is looked at only after a successful parse.
    if (c.ok) {
      EXPECT_EQ(std::vector<std::uint8_t>(p.payload, p.payload + p.payloadLength), c.payload);
    }
  }
  EXPECT_EQ(rtpMicCode(0), 7);
  EXPECT_EQ(rtpMicCode(100), 1);
  EXPECT_EQ(rtpMicCode(8), 0);
  EXPECT_EQ(rtpMicCode(126), 0);
}

TEST(RtpPortPool, HandsOutEvenPortsAndRestsBadOnes) {
  std::time_t now = 1000;
  std::vector<std::string> lines;
  // The pool reads the clock through a reference to now, so changing the variable moves its time
  // without waiting.
  RtpPortPool pool([&] { return now; }, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(pool.getAvailable(), 20000);
  EXPECT_EQ(pool.getAvailable(), 20002);
  // 20004 fails to bind: skipped for 60 s.
  EXPECT_EQ(pool.getAvailable(), 20004);
  pool.markBad(20004);
  EXPECT_EQ(lines.back(), "badRTPport: Port 20004 Marked Bad");
  EXPECT_EQ(pool.getAvailable(), 20006);
  now += 59;
  // At 1059 the port has rested 59 of its 60 seconds, so even asking for it by name gives 0.
  EXPECT_EQ(pool.claim(20004), 0);
  EXPECT_EQ(pool.getAvailable(), 20008);
  now += 1;
  // At 1060 the rest is over. The port comes back before 20010, so the search prefers the lowest
  // free port to the one after the last handed out.
  EXPECT_EQ(pool.getAvailable(), 20004);
  // A named port: taken once; in use it is refused and the pool goes on.
  EXPECT_EQ(pool.claim(20010), 1);
  EXPECT_EQ(pool.claim(20010), 0);
  EXPECT_EQ(pool.claim(20000), 0);
  EXPECT_EQ(pool.getAvailable(), 20012);
  // Not pool ports: nothing changes.
  EXPECT_EQ(pool.claim(20001), -1);
  EXPECT_EQ(pool.claim(19998), -1);
  EXPECT_EQ(pool.claim(20000 + 2 * kRtpPoolEntries), -1);
  EXPECT_EQ(pool.claim(20000 + 2 * (kRtpPoolEntries - 1)), 1);
  pool.release(20002);
  EXPECT_EQ(pool.getAvailable(), 20002);
  RtpPortPool::Counts c = pool.counts();
  EXPECT_EQ(c.inUse, 8);  // 20000 to 20012 and the last port
  // Port 20004 no longer counts as waiting, since it was handed out again after its rest.
  EXPECT_EQ(c.waiting, 0);
  EXPECT_EQ(c.available, kRtpPoolEntries - 8);
}

TEST(RtpPortPool, ExhaustedGivesZeroWithItsCounts) {
  std::time_t now = 5;
  std::vector<std::string> lines;
  RtpPortPool pool([&] { return now; }, [&](const std::string& l) { lines.push_back(l); });
  for (int k = 0; k < kRtpPoolEntries; ++k) ASSERT_EQ(pool.claim(20000 + 2 * k), 1);
  // Marking a port bad moves it from in use to waiting, which gives the 15359 and 1 in the line
  // below.
  pool.markBad(20100);
  EXPECT_EQ(pool.getAvailable(), 0);
  EXPECT_EQ(lines.back(),
            "getAvailableRTPport: FAILED finding an available RTP port.  0->Available, 15359->inUse, "
            "1->Waiting");
  now += kRtpBadPortSeconds;
  // Every other port is still in use, so only the rested one can be returned.
  EXPECT_EQ(pool.getAvailable(), 20100);
}
