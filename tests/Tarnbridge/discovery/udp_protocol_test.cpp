/*
 * Checks how received datagrams are classified and logged, and which bytes the outgoing ones hold.
 * A datagram is a four-byte type followed by a record, so record offsets appear here as 4 +
 * offset. The classifier's result goes to describeDatagram together with the same bytes and
 * length, because the log line is built from all three. For random input the expected line comes
 * from a second formatter built on snprintf. The tests share no state and can run in any order.
 */
#include "discovery/udp_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records/config_record.h"

using namespace tarnbridge;

namespace {
// Zero-filled apart from the type and, from 46 bytes up, the two version bytes at record offsets
// 40 and 41. A shorter datagram has no room for both, so the version arguments are ignored.
std::vector<uint8_t> datagram(const char* type, size_t total, uint8_t version = 8, uint8_t sub = 0) {
  std::vector<uint8_t> d(total, 0);
  // Copies by count and not as a C string, so a type may contain a zero byte.
  memcpy(d.data(), type, std::min<size_t>(4, total));
  if (total > 4 + 41) {
    d[4 + 40] = version;
    d[4 + 41] = sub;
  }
  return d;
}
}  // namespace

// Every type at its exact size, one byte short and with trailing bytes.
TEST(UdpClassifier, SizesPerType) {
  // The payload sizes leave out the four type bytes: "SETC" version 4 has 144, so its exact
  // datagram is 148 bytes.
  struct {
    const char* type;
    uint8_t version, sub;
    size_t payload;
    int code;
  } cases[] = {
      {"IMIN", 8, 0, 1024, 40}, {"IMIN", 6, 0, 512, 40}, {"IMIN", 5, 3, 192, 40},
      {"SETC", 7, 1, 1024, 41}, {"SETC", 4, 0, 144, 41}, {"IMIA", 0, 0, 462, 43},
      {"IMI2", 0, 0, 342, 44},  {"CHAL", 0, 0, 39, 255}, {"IMIW", 0, 0, 522, 46},
  };
  for (auto& c : cases) {
    auto exact = datagram(c.type, 4 + c.payload, c.version, c.sub);
    UdpClassified r = classifyDatagram(exact.data(), exact.size());
    EXPECT_TRUE(r.accepted) << c.type << " " << c.payload;
    EXPECT_EQ(r.eventCode, c.code);
    EXPECT_EQ(r.payloadSize, c.payload);
    EXPECT_EQ(r.extraBytes, 0u);

    auto shortOne = datagram(c.type, 3 + c.payload, c.version, c.sub);
    r = classifyDatagram(shortOne.data(), shortOne.size());
    EXPECT_FALSE(r.accepted) << c.type << " short";
    ASSERT_FALSE(r.lines.empty());

    // Trailing bytes are counted apart from the payload: 1037 bytes of "IMIN" version 8 are 4 +
    // 1024 + 9.
    auto longer = datagram(c.type, 4 + c.payload + 9, c.version, c.sub);
    r = classifyDatagram(longer.data(), longer.size());
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.payloadSize, c.payload);
    EXPECT_EQ(r.extraBytes, 9u);
  }
}

TEST(UdpClassifier, SmallRecordsAndTheFortySixByteFloor) {
  // A version 3 record is 42 bytes: 46 in all, which is at the floor and
  // dropped; a 47-byte one with the same record is taken.
  auto d46 = datagram("IMIN", 46, 3, 0);
  EXPECT_FALSE(classifyDatagram(d46.data(), d46.size()).accepted);
  auto d47 = datagram("IMIN", 47, 3, 0);
  UdpClassified r = classifyDatagram(d47.data(), d47.size());
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.payloadSize, 42u);
  // "CHAL" is below the floor and still processed.
  auto chal = datagram("CHAL", 43);
  EXPECT_TRUE(classifyDatagram(chal.data(), chal.size()).accepted);
}

TEST(UdpClassifier, BadTypesAndTinyDatagrams) {
  // The buffer holds a valid type each time, so only the length passed in can cause the rejection.
  for (size_t n = 0; n < 4; ++n) {
    uint8_t b[4] = {'I', 'M', 'I', 'N'};
    UdpClassified r = classifyDatagram(b, n);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.lines.size(), 1u);
  }
  auto unknown = datagram("ABCD", 600);
  UdpClassified r = classifyDatagram(unknown.data(), unknown.size());
  EXPECT_FALSE(r.accepted);
  EXPECT_NE(r.lines[0].find("Unknown packet type ABCD"), std::string::npos);
  auto binary = datagram("\x01\xff\x00Z", 600);
  r = classifyDatagram(binary.data(), binary.size());
  EXPECT_NE(r.lines[0].find("non-alnum in 'kind' 0x1, 0xff, 0x0, 0x5a"), std::string::npos);
}

TEST(UdpClassifier, DescribeBoundsTheName) {
  auto d = datagram("IMIN", 4 + 1024);
  memset(d.data() + 4 + 46, 'N', 200);  // no terminator in the name field
  // The fifth byte of the name is unprintable and must show as a dot, after four N's.
  d[4 + 50] = 0x07;
  UdpClassified c = classifyDatagram(d.data(), d.size());
  std::string line = describeDatagram(c, d.data(), d.size(), 3);
  EXPECT_NE(line.find("Ver=8.0 Name='NNNN.NNN"), std::string::npos) << line;
  EXPECT_NE(line.find(std::string(43, 'N') + "'"), std::string::npos) << line;
}

TEST(UdpDatagrams, Builders) {
  EXPECT_EQ(buildFind(), (std::vector<uint8_t>{'F', 'I', 'N', 'D', 0x23, 0x45, 0x01, 0x18}));
  uint8_t rec[512] = {1, 2, 3};
  auto sett = buildSett(rec, 512);
  EXPECT_EQ(sett.size(), 516u);
  EXPECT_EQ(memcmp(sett.data(), "SETT\x01\x02\x03", 7), 0);
  uint8_t block[462] = {9};
  EXPECT_EQ(buildSeta(block).size(), 466u);
  const uint8_t mac[6] = {2, 0x54, 0x42, 4, 5, 6};
  auto firm = buildMacCommand("FIRM", mac);
  EXPECT_EQ(firm.size(), 10u);
  EXPECT_EQ(firm[9], 6);

  // Address and port are passed in network order and copied as they lie in memory: 5060 is 0x13c4,
  // sent as 0x13, 0xc4.
  auto fwrd = buildForward(mac, htonl(0x0a4d0109), htons(5060));
  EXPECT_EQ(fwrd,
            (std::vector<uint8_t>{'F', 'W', 'R', 'D', 2, 0x54, 0x42, 4, 5, 6, 10, 77, 1, 9, 0x13, 0xc4}));

  // The filler differs from the digest passed in, so a byte copied from the challenge after offset
  // 10 would show in the reply. The digest fills offsets 11 to 42.
  std::vector<uint8_t> chal(43, 'q');
  memcpy(chal.data(), "CHAL", 4);
  memcpy(chal.data() + 4, mac, 6);
  chal[10] = kRepeatSett;
  auto resp = buildResp(chal.data(), std::string(32, 'f'));
  ASSERT_EQ(resp.size(), 43u);
  EXPECT_EQ(memcmp(resp.data(), "RESP", 4), 0);
  EXPECT_EQ(memcmp(resp.data() + 4, mac, 6), 0);
  EXPECT_EQ(resp[10], kRepeatSett);
  EXPECT_EQ(std::string(resp.begin() + 11, resp.end()), std::string(32, 'f'));
}

// A version 3 record (42 bytes) stops before the name field ends: the log
// line reads only the bytes that arrived.
TEST(UdpClassifier, DescribeSmallRecordReadsOnlyWhatArrived) {
  // The name starts at record offset 46 and 48 record bytes arrived, which leaves two characters
  // to print.
  std::vector<uint8_t> d(4 + 48, 'A');
  memcpy(d.data(), "IMIN", 4);
  d[4 + 40] = 3;
  d[4 + 41] = 1;
  UdpClassified c = classifyDatagram(d.data(), d.size());
  ASSERT_TRUE(c.accepted);
  std::string line = describeDatagram(c, d.data(), d.size(), 1);
  EXPECT_NE(line.find("Name='AA'"), std::string::npos) << line;
}

namespace {
// The line as the C library's printf writes it, the reference for the
// line writer.
std::string printfLine(const UdpClassified& c, const uint8_t* d, size_t length, int loop, size_t size) {
  const uint8_t* p = d + 4;
  // Declared outside the lambda because the pointer it returns must stay valid until snprintf has
  // finished.
  std::string name;
  auto printable = [&](const uint8_t* f, size_t limit) {
    name.clear();
    for (size_t i = 0; i < limit && f[i]; ++i) name.push_back(f[i] >= 0x20 && f[i] < 0x7f ? char(f[i]) : '.');
    return name.c_str();
  };
  std::vector<char> out(size ? size : 1);
  int n;
  if (c.kind == UdpKind::Imin) {
    // Compares before subtracting, since the sizes are unsigned: 43 record bytes minus a larger
    // name offset would wrap to a huge room.
    size_t room = length - 4 > ZU_REC_NAME ? std::min<size_t>(length - 4 - ZU_REC_NAME, ZU_REC_NAME_SIZE) : 0;
    n = snprintf(
        out.data(), size,
        "ProcessUDPRecv loop=%d, buflen=%zu, %c%c%c%c MAC=%02x:%02x:%02x:%02x:%02x:%02x Ver=%d.%d Name='%s'",
        loop, length, d[0], d[1], d[2], d[3], p[0], p[1], p[2], p[3], p[4], p[5], p[ZU_REC_VERSION],
        p[ZU_REC_SUB_VERSION], printable(p + ZU_REC_NAME, room));
  } else if (c.kind == UdpKind::Imia) {
    n = snprintf(
        out.data(), size,
        "ProcessUDPRecv loop=%d, buflen=%zu, %c%c%c%c MAC=%02x:%02x:%02x:%02x:%02x:%02x Number=%d Name='%s'",
        loop, length, d[0], d[1], d[2], d[3], p[0], p[1], p[2], p[3], p[4], p[5],
        p[ZU_PROFILE_NUMBER] | p[ZU_PROFILE_NUMBER + 1] << 8,
        printable(p + ZU_PROFILE_NAME, ZU_PROFILE_NAME_SIZE));
  } else {
    n = snprintf(out.data(), size,
                 "ProcessUDPRecv loop=%d, buflen=%zu, %c%c%c%c MAC=%02x:%02x:%02x:%02x:%02x:%02x", loop,
                 length, d[0], d[1], d[2], d[3], p[0], p[1], p[2], p[3], p[4], p[5]);
  }
  // snprintf returns the length of the uncut line, so the result is capped at size - 1: a buffer
  // of 40 keeps 39 characters.
  if (size == 0 || n < 0) return {};
  return std::string(out.data(), std::min(size_t(n), size - 1));
}
}  // namespace

// The line for each accepted datagram, byte for byte as printf writes it:
// every type, names with unprintable bytes and without a terminator, small
// records, loop counts of every sign and size, and buffers that cut the
// line short.
TEST(UdpClassifier, DescribeWritesWhatPrintfWrites) {
  // The fixed seed gives the same datagrams on each run, so a failure can be repeated.
  std::mt19937 rng(1459);
  const char* types[] = {"IMIN", "SETC", "IMIA", "IMI2", "IMIW", "CHAL"};
  const int loops[] = {0, 1, -1, 42, 2147483647, -2147483647 - 1};
  int checked = 0;
  for (int round = 0; round < 600; ++round) {
    const char* type = types[round % 6];
    // The minimum leaves room for both version bytes, which are written or read below at fixed
    // offsets.
    size_t total = 4 + ZU_REC_VERSION + 2 + rng() % 1100;
    std::vector<uint8_t> d(total);
    // At least a quarter of the bytes are zero on average, so many names end early.
    for (uint8_t& b : d) b = uint8_t(rng() % 4 == 0 ? 0 : rng());
    memcpy(d.data(), type, 4);
    d[4 + ZU_REC_VERSION] = uint8_t(3 + rng() % 6);
    UdpClassified c = classifyDatagram(d.data(), d.size());
    // A random length is often too short for its type. Those rounds are skipped, and the count
    // checked at the end shows that enough were compared.
    if (!c.accepted) continue;
    ++checked;
    int loop = loops[round % 6];
    // The upper limit keeps the addition from overflowing int when the loop count is already
    // 2147483647.
    if (round % 3 && loop >= 0 && loop < 1000000) loop += int(rng() % 1000);
    // A full buffer, one that cuts the line, one with room for the terminator alone, and one where
    // nothing may be written.
    for (size_t size : {size_t(kDatagramLineMax), size_t(40), size_t(1), size_t(0)}) {
      char line[kDatagramLineMax] = {};
      size_t n = describeDatagram(line, size, c, d.data(), d.size(), loop);
      ASSERT_EQ(std::string(line, n), printfLine(c, d.data(), d.size(), loop, size))
          << type << " loop " << loop << " size " << size;
      if (size) { EXPECT_EQ(line[n], 0); }
    }
  }
  EXPECT_GT(checked, 100);
}
