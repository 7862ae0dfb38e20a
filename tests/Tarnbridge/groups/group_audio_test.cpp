// Host audio to a group of two endpoints behind two adapters: the "BRDC"
// each endpoint is sent, the audio datagrams that reach it by broadcast,
// multicast and unicast (each adapter's copy from its own address), the
// file sender's clip and pacing, the end of play, and the group's audio
// going away with the group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "devices/device_list.h"
#include "group_audio_fixture.h"

using namespace grouptest;
using tarnbridge::doStartGroup;

namespace {

const std::vector<std::uint8_t> kStart = {0x10, 0x02};
const std::vector<std::uint8_t> kEnd = {0x10, 0x03, 0x10, 0x03, 0x10, 0x03, 0x10, 0x03};

std::vector<Brdc> brdcsSince(const std::string& log, size_t from) {
  std::vector<Brdc> all = brdcsIn(readFile(log));
  return std::vector<Brdc>(all.begin() + std::min(from, all.size()), all.end());
}

// The datagrams of one channel (destination port and address, sender).
std::vector<Datagram> channel(const std::vector<Datagram>& all, int port, const std::string& dst,
                              const std::string& from) {
  std::vector<Datagram> out;
  for (const Datagram& d : all)
    if (d.port == port && d.dst == dst && d.from == from) out.push_back(d);
  return out;
}

std::vector<std::uint8_t> joined(const std::vector<Datagram>& ds, size_t first, size_t end) {
  std::vector<std::uint8_t> out;
  for (size_t k = first; k < end && k < ds.size(); ++k)
    out.insert(out.end(), ds[k].bytes.begin(), ds[k].bytes.end());
  return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One endpoint's log and where the test's part of it begins.
struct Side {
  std::string log;
  size_t at;
  const char* mac;
  const char* me;       // its address
  const char* adapter;  // the host's address on its link
  size_t brdcAt = 0;
};

int inUseOf(int id) {
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
  return d ? d->inUse.load() : 0x7fffffff;
}

}  // namespace

// Every field of "BRDC" and "BRDc", by audio type and multicast settings.
TEST_F(TwoEndpoints, BrdcFieldsByTypeAndSettings) {
  struct Row {
    const char* what;
    int type;
    const char* base;
    int ttl, features;
    std::string port, group, ttlText, coding;
    bool toAll;  // sent to 255.255.255.255 (each endpoint also sees the other's)
  };
  const std::vector<Row> rows = {
      {"broadcast group", 0x4, "225.1.1.2", 128, 3, "5003", "0.0.0.0", "128", "1", false},
      {"u-law multicast", 0x4 | 0x2 | 0x40, "225.1.1.2", 128, 3, "5003", "225.1.1.3", "128", "7", false},
      {"BRDC to everyone", 0x4 | 0x80, "225.1.1.2", 128, 3, "5003", "0.0.0.0", "128", "1", true},
      {"no port feature, TTL low byte", 0x4 | 0x40, "225.1.1.2", 300, 1, "0", "225.1.1.3", "44", "1", false},
      {"no rotating addresses", 0x4 | 0x40, "225.1.1.2", 128, 2, "5003", "225.1.1.2", "128", "1", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(ZuSetMulticastFeatures(handle, r.base, r.ttl, r.features), 0);
    size_t at1 = brdcsIn(readFile(log1)).size(), at2 = brdcsIn(readFile(log2)).size();
    ASSERT_EQ(ZuStartAudio(handle, group, std::uint32_t(r.type)), 0);
    ASSERT_EQ(doStartGroup(s, group, std::uint32_t(r.type)), 0);
    ASSERT_EQ(ZuEndAudio(handle, group, 1), 0);
    const size_t each = r.toAll ? 4 : 2;  // BRDC and BRDc, per member heard
    for (const Side& side : {Side{log1, at1, "02:54:42:00:01:11", "10.77.1.2", "10.77.1.1"},
                             Side{log2, at2, "02:54:42:00:02:22", "10.77.2.2", "10.77.2.1"}}) {
      const std::string& log = side.log;
      const size_t at = side.at;
      const char *mac = side.mac, *me = side.me, *adapter = side.adapter;
      SCOPED_TRACE(mac);
      ASSERT_TRUE(waitFor([&] { return brdcsSince(log, at).size() >= each; }, 30000)) << readFile(log);
      std::vector<Brdc> got = brdcsSince(log, at);
      ASSERT_EQ(got.size(), each);
      int mine = 0;
      for (const Brdc& b : got) {
        if (b.f.at("mine") != "1") continue;
        ++mine;
        EXPECT_EQ(b.kind, mine == 1 ? "BRDC" : "BRDc");
        EXPECT_EQ(b.f.at("mac"), mac);
        EXPECT_EQ(b.f.at("port"), r.port);
        EXPECT_EQ(b.f.at("group"), r.group);
        EXPECT_EQ(b.f.at("ttl"), r.ttlText);
        EXPECT_EQ(b.f.at("coding"), r.coding);
        EXPECT_EQ(b.f.at("dst"), r.toAll ? "255.255.255.255" : me);
        EXPECT_EQ(b.f.at("from"), std::string(adapter) + ":5001");
      }
      EXPECT_EQ(mine, 2);
    }
  }
}

// Stream audio: the start, the audio cut into datagrams of at most 1024
// bytes, and the end of play reach each endpoint on the channel its type
// names, each adapter's copy from that adapter's own address.
TEST_F(TwoEndpoints, StreamAudioByBroadcastMulticastAndUnicast) {
  struct Channel {
    int port;
    bool toGroup;  // to the group address (else the broadcast or own address)
    bool fromMemberSocket;
  };
  struct Row {
    const char* what;
    int type;
    std::vector<Channel> channels;
    bool unicast;
  };
  const std::vector<Row> rows = {
      {"broadcast", 0x4, {{1459, false, false}}, false},
      {"multicast", 0x4 | 0x40, {{5003, true, false}}, false},
      {"multicast and broadcast", 0x4 | 0x40 | 0x20, {{1459, false, false}, {5003, true, false}}, false},
      {"unicast", 0x4 | 0x10, {{1459, false, true}}, true},
  };
  const std::vector<std::uint8_t> a = ramp(1500), b = ramp(600, 3);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t at1 = audioOf(log1).size(), at2 = audioOf(log2).size();
    size_t brdc1 = brdcsIn(readFile(log1)).size(), brdc2 = brdcsIn(readFile(log2)).size();
    ASSERT_EQ(ZuStartAudio(handle, group, std::uint32_t(r.type)), 0);
    ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);  // starts the group
    ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
    ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
    for (const Side& side : {Side{log1, at1, "", "10.77.1.2", "10.77.1.1", brdc1},
                             Side{log2, at2, "", "10.77.2.2", "10.77.2.1", brdc2}}) {
      const std::string& log = side.log;
      const size_t at = side.at, brdcAt = side.brdcAt;
      const char *me = side.me, *adapter = side.adapter;
      SCOPED_TRACE(me);
      // Its "BRDc" comes last: everything before it has arrived.
      ASSERT_TRUE(waitFor([&] { return brdcsSince(log, brdcAt).size() >= 2; }, 30000)) << readFile(log);
      std::vector<Datagram> all = audioOf(log, at);
      for (const Channel& c : r.channels) {
        SCOPED_TRACE(c.port);
        std::string dst = c.toGroup ? "225.1.1.3" : r.unicast ? me : "255.255.255.255";
        std::string from = std::string(adapter) + (c.fromMemberSocket ? ":5003" : ":5002");
        std::vector<Datagram> got = channel(all, c.port, dst, from);
        if (r.unicast) {
          // Audio from the member's group-port socket; start and end
          // from the adapter's audio socket.
          ASSERT_EQ(got.size(), 3u);
          EXPECT_EQ(joined(got, 0, got.size()), cat({a, b}));
          std::vector<Datagram> control = channel(all, 1459, me, std::string(adapter) + ":5002");
          ASSERT_GE(control.size(), 2u);
          EXPECT_EQ(control.front().bytes, kStart);
          EXPECT_EQ(control.back().bytes, kEnd);
          continue;
        }
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0].bytes, kStart);
        EXPECT_EQ(got[1].bytes.size(), 1024u);
        EXPECT_EQ(joined(got, 1, 4), cat({a, b}));
        EXPECT_EQ(got[4].bytes, kEnd);
      }
      // Nothing went to a channel the type does not name.
      size_t expected = 0;
      for (const Channel& c : r.channels) (void)c, expected += r.unicast ? 3 : 5;
      if (!r.unicast) { EXPECT_EQ(all.size(), expected); }
    }
  }
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, group), int(rows.size()));
}

// A clip: asked for page by page from the owning session (2048 bytes
// wanted), played as 4096 bytes of silence, the clip and 4096 bytes of
// silence, four pieces at once and then 1024 bytes every 128 ms; one
// EVENT_AUDIO_DONE to every session, none of the requests to the other.
TEST_F(TwoEndpoints, FileClipIsReadPacedAndEnded) {
  tcptest::Host other;
  int otherHandle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&otherHandle, &flags, &tcptest::Host::callback, &other), 0);
  const std::vector<std::uint8_t> clip = ramp(3000, 5);
  std::atomic<int> requests{0}, wantedWrong{0}, sendResults{0};
  host.setHook([&](int code, int id, void* data) {
    if (code != EVENT_AUDIO_REQUEST || id != group) return;
    if (*static_cast<const std::int32_t*>(data) != 2048) ++wantedWrong;
    int n = requests++;
    if (n == 0) sendResults += ZuSendAudio(handle, group, clip.data(), 2048);
    if (n == 1) sendResults += ZuSendAudio(handle, group, clip.data() + 2048, int(clip.size()) - 2048);
    if (n == 2) ZuEndAudio(handle, group, 0);
  });
  size_t at1 = audioOf(log1).size();
  ASSERT_EQ(ZuStartAudio(handle, group, 0x1 | 0x4), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, group) == 1; }, 15000));
  EXPECT_EQ(requests.load(), 3);
  EXPECT_EQ(wantedWrong.load(), 0);
  EXPECT_EQ(sendResults.load(), 0);
  ASSERT_TRUE(waitFor([&] {
    std::vector<Datagram> d = audioOf(log1, at1);
    return !d.empty() && d.back().bytes == kEnd;
  }));
  std::vector<Datagram> got = channel(audioOf(log1, at1), 1459, "255.255.255.255", "10.77.1.1:5002");
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front().bytes, kStart);
  EXPECT_EQ(got.back().bytes, kEnd);
  std::vector<std::uint8_t> silence(4096, 0x7f);
  EXPECT_EQ(joined(got, 1, got.size() - 1), cat({silence, clip, silence}));
  // 11192 bytes: ten full pieces and one of 952.
  ASSERT_EQ(got.size(), 13u);
  for (size_t k = 1; k + 2 < got.size(); ++k) EXPECT_EQ(got[k].bytes.size(), 1024u) << k;
  // Never faster than 1024 bytes per 128 ms after the first four.
  double span = got[11].at - got[4].at;
  EXPECT_GE(span, 7 * 0.128 * 0.95) << span;
  EXPECT_LT(got[4].at - got[1].at, 7 * 0.128) << "the first four go at once";
  EXPECT_EQ(other.of(EVENT_AUDIO_REQUEST).size(), 0u);
  EXPECT_TRUE(waitFor([&] { return other.of(EVENT_AUDIO_DONE).size() == 1; }));
  ZuClose(otherHandle);
}

// Results of the group forms at their limits.
TEST_F(TwoEndpoints, GroupAudioResults) {
  std::vector<std::uint8_t> big(4097, 1);
  struct Row {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const std::vector<Row> rows = {
      {"send before start", [&] { return ZuSendAudio(handle, group, big.data(), 10); },
       ZU_ERR_AUDIO_NOT_STARTED},
      {"stop before start", [&] { return ZuEndAudio(handle, group, 0); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"start unknown group", [&] { return ZuStartAudio(handle, -77, 0x4); }, ZU_ERR_NO_GROUP},
      {"start step before start", [&] { return doStartGroup(s, group, 0x4); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"start", [&] { return ZuStartAudio(handle, group, 0x4); }, 0},
      {"start twice", [&] { return ZuStartAudio(handle, group, 0x4); }, ZU_ERR_AUDIO_STARTED},
      {"4097 bytes", [&] { return ZuSendAudio(handle, group, big.data(), 4097); }, ZU_ERR_RANGE},
      {"negative length", [&] { return ZuSendAudio(handle, group, big.data(), -1); }, ZU_ERR_RANGE},
      {"null bytes", [&] { return ZuSendAudio(handle, group, nullptr, 10); }, ZU_ERR_RANGE},
      {"4096 bytes", [&] { return ZuSendAudio(handle, group, big.data(), 4096); }, 0},
      {"send to unknown group", [&] { return ZuSendAudio(handle, -77, big.data(), 10); }, ZU_ERR_NO_GROUP},
      {"stop unknown group", [&] { return ZuEndAudio(handle, -77, 0); }, ZU_ERR_NO_GROUP},
      {"stop", [&] { return ZuEndAudio(handle, group, 1); }, 0},
      {"stop again", [&] { return ZuEndAudio(handle, group, 0); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"send after stop", [&] { return ZuSendAudio(handle, group, big.data(), 10); },
       ZU_ERR_AUDIO_NOT_STARTED},
      {"no session", [&] { return ZuStartAudio(handle + 1000, group, 0x4); }, ZU_ERR_SESSION},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.result);
  }
  // A clip to a group without members is refused, and leaves nothing
  // started; so is stream audio.
  int empty = 0;
  ASSERT_EQ(ZuCreateGroup(handle, &empty, nullptr, 0, 1), 0);
  EXPECT_EQ(ZuEndAudio(handle, empty, 0), ZU_ERR_AUDIO_NOT_STARTED) << "a fresh group";
  EXPECT_EQ(ZuStartAudio(handle, empty, 0x5), ZU_ERR_NO_GROUP);
  EXPECT_EQ(ZuEndAudio(handle, empty, 1), ZU_ERR_AUDIO_NOT_STARTED);
  ASSERT_EQ(ZuStartAudio(handle, empty, 0x4), 0);
  EXPECT_EQ(doStartGroup(s, empty, 0x4), ZU_ERR_NO_GROUP);
  EXPECT_EQ(ZuEndAudio(handle, empty, 0), 0) << "started, though it could not send";
}

// ZuEndAudio on a group answers as on a device: ZU_ERR_AUDIO_NOT_STARTED
// when no audio is started, also once a stream or a clip has ended; 0
// while a clip still plays out, also for a second end.
TEST_F(TwoEndpoints, EndWithoutAudioIsRefused) {
  std::uint8_t b[1024] = {};
  ASSERT_EQ(ZuStartAudio(handle, group, 0x4), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, b, sizeof b), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  EXPECT_EQ(ZuEndAudio(handle, group, 0), ZU_ERR_AUDIO_NOT_STARTED) << "after a stream";
  std::atomic<int> requests{0};
  host.setHook([&](int code, int id, void*) {
    if (code != EVENT_AUDIO_REQUEST || id != group) return;
    if (requests++ < 2) ZuSendAudio(handle, group, b, sizeof b);
  });
  ASSERT_EQ(ZuStartAudio(handle, group, 0x5), 0);
  ASSERT_TRUE(waitFor([&] { return requests.load() >= 3; }, 30000));
  EXPECT_EQ(ZuEndAudio(handle, group, 0), 0);
  EXPECT_EQ(ZuEndAudio(handle, group, 0), 0) << "the clip still plays";
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, group) == 2; }, 30000));
  EXPECT_EQ(ZuEndAudio(handle, group, 0), ZU_ERR_AUDIO_NOT_STARTED) << "after a clip";
  EXPECT_EQ(ZuEndAudio(handle, group, 1), ZU_ERR_AUDIO_NOT_STARTED);
  host.setHook(nullptr);
}

// In stream mode the end waits until the last piece has played
// (length x 1000 / 8000 ms) before the end of play goes out.
TEST_F(TwoEndpoints, StreamEndWaitsForTheLastPiece) {
  std::vector<std::uint8_t> piece = ramp(4000);
  ASSERT_EQ(ZuStartAudio(handle, group, 0x4), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, piece.data(), int(piece.size())), 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 450) << "4000 bytes play for 500 ms";
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, group), 1);
}

// Deleting a group while its clip waits for the host: the deletion ends the
// audio (it does not wait for the host), the host hears of the end once,
// and the members are free again; from inside the request callback too.
TEST_F(TwoEndpoints, DeleteDuringPlay) {
  struct Row {
    const char* what;
    bool fromCallback;
  };
  for (const Row& r : {Row{"from the host's thread", false}, Row{"from inside the request", true}}) {
    SCOPED_TRACE(r.what);
    host.clear();
    if (!group) {
      int members[2] = {id1, id2};
      ASSERT_EQ(ZuCreateGroup(handle, &group, members, 2, 0), 0);
      ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);
    }
    const int g = group;
    std::atomic<int> deleted{1};
    host.setHook([&](int code, int id, void*) {
      if (r.fromCallback && code == EVENT_AUDIO_REQUEST && id == g) deleted = ZuDeleteGroup(handle, g);
    });
    ASSERT_EQ(ZuStartAudio(handle, g, 0x5), 0);
    ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_REQUEST, g) >= 1; }, 30000));
    if (!r.fromCallback) deleted = ZuDeleteGroup(handle, g);
    ASSERT_TRUE(waitFor([&] { return deleted.load() == 0; }, 30000));
    ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, g) == 1; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(host.count(EVENT_AUDIO_DONE, g), 1);
    EXPECT_EQ(host.count(EVENT_AUDIO_REQUEST, g), 1);
    EXPECT_EQ(inUseOf(id1), 0);
    EXPECT_EQ(inUseOf(id2), 0);
    EXPECT_EQ(ZuGetGroup(handle, g, nullptr, 0), ZU_ERR_NO_GROUP);
    host.setHook(nullptr);
    group = 0;
  }
}

// The end of a clip is reported after its flags are clear: a new clip
// started from inside EVENT_AUDIO_DONE plays.
TEST_F(TwoEndpoints, NextClipStartsFromTheDoneCallback) {
  std::atomic<int> done{0}, restart{1};
  host.setHook([&](int code, int id, void*) {
    if (id != group) return;
    if (code == EVENT_AUDIO_REQUEST) {
      std::uint8_t b[100] = {};
      ZuSendAudio(handle, group, b, sizeof b);
      ZuEndAudio(handle, group, 0);
    }
    if (code == EVENT_AUDIO_DONE && done++ == 0) restart = ZuStartAudio(handle, group, 0x5);
  });
  ASSERT_EQ(ZuStartAudio(handle, group, 0x5), 0);
  ASSERT_TRUE(waitFor([&] { return done.load() == 2; }, 20000)) << done.load();
  EXPECT_EQ(restart.load(), 0);
}

namespace {

// An RTP packet as read off the wire (parsed here, independently of the
// library's own parser).
struct RtpSeen {
  bool marker;
  int type, sequence;
  std::uint32_t timestamp, ssrc;
  std::vector<std::uint8_t> payload;
  std::string from;
};

// A socket inside the child namespace that receives the group address at
// the port on the child's interface.
int groupReceiver(netns::ChildNamespace& ns, const char* group, int port) {
  int fd = ns.socketInside(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  inet_pton(AF_INET, group, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  ip_mreqn m{};
  inet_pton(AF_INET, group, &m.imr_multiaddr);
  inet_pton(AF_INET, ns.peerAddress().c_str(), &m.imr_address);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return -1;
  return fd;
}

// Packets until the closing one (type 126) or a second of silence.
std::vector<RtpSeen> readRtp(int fd) {
  std::vector<RtpSeen> out;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) break;
    std::uint8_t b[2048];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 12) continue;
    RtpSeen r;
    EXPECT_EQ(b[0], 0x80) << "version 2, no padding, extension or CSRC";
    r.marker = b[1] & 0x80;
    r.type = b[1] & 0x7f;
    r.sequence = b[2] << 8 | b[3];
    r.timestamp = std::uint32_t(b[4]) << 24 | std::uint32_t(b[5]) << 16 | std::uint32_t(b[6]) << 8 | b[7];
    r.ssrc = std::uint32_t(b[8]) << 24 | std::uint32_t(b[9]) << 16 | std::uint32_t(b[10]) << 8 | b[11];
    r.payload.assign(b + 12, b + n);
    char t[64];
    inet_ntop(AF_INET, &from.sin_addr, t, sizeof t);
    r.from = t;
    out.push_back(std::move(r));
    if (out.back().type == 126) break;
  }
  return out;
}

}  // namespace

// An address group (group RTP): the stream leaves from every adapter's
// group socket to the caller's address and port, 160 bytes a packet, and
// ends with the closing packet that names the group.
TEST_F(TwoEndpoints, AddressGroupSendsRtpFromEveryAdapter) {
  int fd1 = groupReceiver(one, "225.9.9.9", 6000), fd2 = groupReceiver(two, "225.9.9.9", 6000);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  int ga = 0;
  std::uint32_t address = 0;
  inet_pton(AF_INET, "225.9.9.9", &address);
  ASSERT_EQ(ZuCreateGroupAddress(handle, &ga, address, 6000), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, ga, 1, 0), 0);
  const std::vector<std::uint8_t> audio = ramp(1600, 9);
  ASSERT_EQ(ZuStartAudio(handle, ga, 0x4), 0);
  ASSERT_EQ(ZuSendAudio(handle, ga, audio.data(), 1000), 0);
  ASSERT_EQ(ZuSendAudio(handle, ga, audio.data() + 1000, 600), 0);
  ASSERT_EQ(ZuEndAudio(handle, ga, 0), 0);
  char closing[64];
  std::snprintf(closing, sizeof closing, "Last packet for group %d", ga);
  for (auto [fd, adapter] : {std::pair{fd1, "10.77.1.1"}, std::pair{fd2, "10.77.2.1"}}) {
    SCOPED_TRACE(adapter);
    std::vector<RtpSeen> got = readRtp(fd);
    ASSERT_EQ(got.size(), 11u);
    std::vector<std::uint8_t> payload;
    for (size_t k = 0; k < 10; ++k) {
      EXPECT_EQ(got[k].type, 100);
      EXPECT_EQ(got[k].marker, k == 0);
      EXPECT_EQ(got[k].sequence, int(k));
      EXPECT_EQ(got[k].timestamp, 160u * k);
      EXPECT_EQ(got[k].ssrc, got[0].ssrc);
      EXPECT_EQ(got[k].from, adapter);
      payload.insert(payload.end(), got[k].payload.begin(), got[k].payload.end());
    }
    EXPECT_EQ(payload, audio);
    EXPECT_EQ(got[10].type, 126);
    EXPECT_EQ(std::string(got[10].payload.begin(), got[10].payload.end()), closing);
  }
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, ga), 1);
  // A clip: silence, the clip, silence, as one new stream (the clip's
  // length makes the whole a multiple of 160 bytes).
  const std::vector<std::uint8_t> clip = ramp(1888, 4);
  std::atomic<int> requests{0};
  host.setHook([&](int code, int id, void*) {
    if (code != EVENT_AUDIO_REQUEST || id != ga) return;
    if (requests++ == 0)
      ZuSendAudio(handle, ga, clip.data(), int(clip.size()));
    else
      ZuEndAudio(handle, ga, 0);
  });
  ASSERT_EQ(ZuStartAudio(handle, ga, 0x1 | 0x4), 0);
  const std::vector<std::uint8_t> silence(4096, 0x7f);
  const std::vector<std::uint8_t> want = cat({silence, clip, silence});
  for (auto [fd, adapter] : {std::pair{fd1, "10.77.1.1"}, std::pair{fd2, "10.77.2.1"}}) {
    SCOPED_TRACE(adapter);
    std::vector<RtpSeen> got = readRtp(fd);
    ASSERT_EQ(got.size(), want.size() / 160 + 1);
    std::vector<std::uint8_t> payload;
    for (size_t k = 0; k + 1 < got.size(); ++k) {
      EXPECT_EQ(got[k].marker, k == 0);
      payload.insert(payload.end(), got[k].payload.begin(), got[k].payload.end());
    }
    EXPECT_EQ(payload, want);
    EXPECT_EQ(got.back().type, 126);
    close(fd);
  }
  EXPECT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, ga) == 2; }, 30000));
}

// Every clip of an address group is a stream of its own, in its own
// format: u-law, linear and u-law again, each with its payload type, a new
// SSRC, sequence numbers and timestamps from 0 and the marker on its first
// packet, closed by its own closing packet.
TEST_F(TwoEndpoints, AddressGroupClipsEachInTheirOwnFormat) {
  int fd = groupReceiver(one, "225.9.9.9", 6000);
  ASSERT_GE(fd, 0);
  int ga = 0;
  std::uint32_t address = 0;
  inet_pton(AF_INET, "225.9.9.9", &address);
  ASSERT_EQ(ZuCreateGroupAddress(handle, &ga, address, 6000), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, ga, 1, 0), 0);
  struct Clip {
    const char* what;
    std::uint32_t type;
    int payloadType;
  };
  std::vector<std::uint32_t> ssrcs;
  int k = 0;
  for (const Clip& c : {Clip{"u-law", 0x2, 0}, Clip{"linear", 0x0, 100}, Clip{"u-law again", 0x2, 0}}) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> audio = ramp(1600, 10 + k++);
    ASSERT_EQ(ZuStartAudio(handle, ga, c.type), 0);
    ASSERT_EQ(ZuSendAudio(handle, ga, audio.data(), int(audio.size())), 0);
    ASSERT_EQ(ZuEndAudio(handle, ga, 0), 0);
    std::vector<RtpSeen> got = readRtp(fd);
    ASSERT_EQ(got.size(), 11u);
    std::vector<std::uint8_t> payload;
    for (size_t p = 0; p < 10; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(got[p].type, c.payloadType);
      EXPECT_EQ(got[p].marker, p == 0);
      EXPECT_EQ(got[p].sequence, int(p));
      EXPECT_EQ(got[p].timestamp, 160u * p);
      EXPECT_EQ(got[p].ssrc, got[0].ssrc);
      payload.insert(payload.end(), got[p].payload.begin(), got[p].payload.end());
    }
    EXPECT_EQ(payload, audio);
    EXPECT_EQ(got[10].type, 126);
    EXPECT_EQ(got[10].sequence, 10);
    for (const auto& earlier : ssrcs) EXPECT_NE(got[0].ssrc, earlier) << "a new SSRC";
    ssrcs.push_back(got[0].ssrc);
  }
  close(fd);
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, ga), 3);
}

namespace {

// The first endpoint takes DLE-escaped audio, the second does not; each
// writes the audio it plays (unescaped) to a file per play.
class TcpMembers : public TwoEndpoints {
 protected:
  TcpMembers() {
    extra1 = {"--caps", "0x0107", "--audio-out", log1 + ".pcm"};
    extra2 = {"--audio-out", log2 + ".pcm"};
  }
  void TearDown() override {
    TwoEndpoints::TearDown();
    for (auto& l : {log1, log2})
      for (int k = 1; k <= 3; ++k) std::remove((l + ".pcm." + std::to_string(k)).c_str());
  }
  std::vector<std::uint8_t> played(const std::string& log, int session) {
    std::string bytes = readFile(log + ".pcm." + std::to_string(session));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
};

}  // namespace

// A TCP group: each member is started over its own connection, DLE-escaped
// where it takes that, plain otherwise, and both play exactly the audio
// sent (0x10 bytes included), in stream and in file mode.
TEST_F(TcpMembers, TcpGroupPlaysEachMemberItsWay) {
  ASSERT_TRUE(waitFor([&] {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id1, false);
    return d && (d->capabilities.load() & 0x2);
  }));
  const std::vector<std::uint8_t> a = ramp(1500), b = ramp(600, 3);
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, b.data(), int(b.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  for (auto [logName, mode] : {std::pair{log1, "dle"}, std::pair{log2, "plain"}}) {
    const std::string log = logName;
    SCOPED_TRACE(mode);
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("AUDIO END mode=") != std::string::npos; }, 30000))
        << readFile(log);
    EXPECT_NE(readFile(log).find(std::string("AUDIO START mode=") + mode + " code=1 session=1"),
              std::string::npos);
    EXPECT_EQ(played(log, 1), cat({a, b}));
  }
  // A clip: silence, the clip, silence, to every talking member.
  const std::vector<std::uint8_t> clip = ramp(2500, 11);
  std::atomic<int> requests{0};
  host.setHook([&](int code, int id, void*) {
    if (code != EVENT_AUDIO_REQUEST || id != group) return;
    if (requests++ == 0)
      ZuSendAudio(handle, group, clip.data(), int(clip.size()));
    else
      ZuEndAudio(handle, group, 0);
  });
  ASSERT_EQ(ZuStartAudio(handle, group, 0x1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, group) == 2; }, 15000));
  std::vector<std::uint8_t> silence(4096, 0x7f);
  for (auto [logName, mode] : {std::pair{log1, "dle"}, std::pair{log2, "plain"}}) {
    const std::string log = logName;
    SCOPED_TRACE(mode);
    ASSERT_TRUE(waitFor([&] { return simutil::countLines(readFile(log), {"AUDIO END mode="}) == 2; }, 30000));
    EXPECT_EQ(played(log, 2), cat({silence, clip, silence}));
  }
}


// A group's clip held up once by a busy machine (this process stopped for
// 0.8 s while it plays): the pieces that are late go out faster until the
// clip is back on its clock, so the members get back the lead they were
// given at the start. Left late, the rest of the clip would come 0.8 s
// behind its clock.
TEST_F(TcpMembers, FileClipMakesUpAStall) {
  const std::vector<std::uint8_t> clip = ramp(8000 * 3, 5);
  std::atomic<std::size_t> at{0};
  host.setHook([&](int code, int id, void*) {
    if (code != EVENT_AUDIO_REQUEST || id != group) return;
    std::size_t from = at.load();
    if (from < clip.size()) {
      std::size_t n = std::min<std::size_t>(2048, clip.size() - from);
      ZuSendAudio(handle, group, clip.data() + from, int(n));
      at = from + n;
    } else {
      ZuEndAudio(handle, group, 0);
    }
  });
  ASSERT_EQ(ZuStartAudio(handle, group, 0x1), 0);
  ASSERT_TRUE(waitFor([&] { return !simutil::audioArrivals(readFile(log2)).empty() &&
                                   simutil::audioArrivals(readFile(log2)).back().second >= 4096 + 8000; }, 30000))
      << readFile(log2);
  ASSERT_TRUE(simutil::holdProcess(800));
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, group) == 1; }, 30000));
  ASSERT_TRUE(waitFor([&] { return readFile(log2).find("AUDIO END mode=") != std::string::npos; }, 30000));
  std::vector<std::uint8_t> silence(4096, 0x7f);
  EXPECT_EQ(played(log2, 1), cat({silence, clip, silence}));
  std::vector<std::pair<double, long>> a = simutil::audioArrivals(readFile(log2));
  ASSERT_GT(a.size(), 10u);
  // How far behind its clock (8000 bytes/s from the first piece) each piece
  // came; the least of the early ones is the lead the clip started with.
  auto behind = [&](std::size_t k) { return (a[k].first - a[0].first) - double(a[k].second) / 8000; };
  double lead = 1e9, worst = -1e9, last = 1e9;
  const long total = long(clip.size()) + 8192;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].second <= 4096 + 8000) lead = std::min(lead, behind(k));
    worst = std::max(worst, behind(k));
    if (a[k].second >= total - 8000) last = std::min(last, behind(k));
  }
  EXPECT_GT(worst - lead, 0.5) << "the stop did not hold the clip up";
  EXPECT_LT(last - lead, 0.4) << "the clip's last second came " << last - lead << " s behind its clock";
}

namespace {

// The first endpoint's record says a password is in use, and the session
// holds its password; the second has neither.
class PasswordMember : public TwoEndpoints {
 protected:
  PasswordMember() { extra1 = {"--password", "pw-1"}; }
  void beforeStart() override {
    std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
    ASSERT_EQ(ZuSetIntercomPassword(handle, mac, "One", "pw-1"), 0);
  }
};

}  // namespace

// The password-in-use request goes with the start and the end of a UDP
// group's audio, and only to the member whose record and session call for
// it; a TCP group sends none.
TEST_F(PasswordMember, RefreshOnlyWherePasswordIsInUse) {
  const std::string refresh = "TCP RECV FRAME 10780a0000";
  std::vector<std::uint8_t> a = ramp(1024);
  struct Row {
    const char* what;
    int type;
    int refreshes;  // to the first endpoint
  };
  int before1 = 0;
  for (const Row& r : {Row{"UDP group", 0x4, 2}, Row{"TCP group", 0x0, 0}}) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(ZuStartAudio(handle, group, std::uint32_t(r.type)), 0);
    ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
    ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
    // A marker frame after the end: what came before it has arrived.
    std::uint8_t marker[3] = {0x10, 0x5A, 0x99};
    ASSERT_EQ(ZuSendCmd(handle, id1, marker, 3), 0);
    ASSERT_EQ(ZuSendCmd(handle, id2, marker, 3), 0);
    for (const std::string& log : {log1, log2})
      ASSERT_TRUE(waitFor([&] {
        return simutil::countLines(readFile(log), {"TCP RECV FRAME 105a99"}) == (r.type ? 1 : 2);
      })) << readFile(log);
    int n1 = simutil::countLines(readFile(log1), {refresh});
    EXPECT_EQ(n1 - before1, r.refreshes);
    before1 = n1;
    EXPECT_EQ(simutil::countLines(readFile(log2), {refresh}), 0);
  }
}

// A group deleted while a stream plays to it ends the play on its members:
// the end of play and "BRDc" reach them and they are idle again.
TEST_F(TwoEndpoints, DeletingAStreamingGroupEndsItsPlay) {
  std::vector<std::uint8_t> a = ramp(1024);
  size_t at1 = audioOf(log1).size(), brdc1 = brdcsIn(readFile(log1)).size();
  ASSERT_EQ(ZuStartAudio(handle, group, 0x4), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), int(a.size())), 0);
  for (int id : {id1, id2}) {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status() & 0xff, 2u);
  }
  ASSERT_EQ(ZuDeleteGroup(handle, group), 0);
  for (int id : {id1, id2}) {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, false);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status() & 0xff, 1u);
  }
  ASSERT_TRUE(waitFor([&] { return brdcsSince(log1, brdc1).size() == 2; }, 30000)) << readFile(log1);
  EXPECT_EQ(brdcsSince(log1, brdc1).back().kind, "BRDc");
  std::vector<Datagram> got = audioOf(log1, at1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().bytes, kEnd);
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, group), 1);
  group = 0;
}

namespace {

// An RTP session: the first endpoint takes RTP audio (and writes what it
// plays to a file), the second does not.
class RtpMember : public TwoEndpoints {
 protected:
  RtpMember() {
    openFlags = ZU_OPEN_UDP_RTP;
    extra1 = {"--caps", "0x0107", "--rtp-out", log1 + ".rtp"};
  }
  void TearDown() override {
    TwoEndpoints::TearDown();
    std::remove((log1 + ".rtp").c_str());
  }
};

}  // namespace

// A unicast group in an RTP session: the RTP endpoint is told to play an
// RTP stream and gets the audio from its own sender (no "BRDC", no
// datagrams); the other gets "BRDC" and datagrams from its group-port
// socket.
TEST_F(RtpMember, UnicastGroupFeedsRtpMembersByRtp) {
  ASSERT_TRUE(waitFor([&] {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id1, false);
    return d && (d->capabilities.load() & 0x6) == 0x6;
  }));
  const std::vector<std::uint8_t> a = ramp(1600, 2);
  size_t brdc2 = brdcsIn(readFile(log2)).size();
  ASSERT_EQ(ZuStartAudio(handle, group, 0x4 | 0x10), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data(), 800), 0);
  ASSERT_EQ(ZuSendAudio(handle, group, a.data() + 800, 800), 0);
  ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
  ASSERT_TRUE(waitFor([&] { return readFile(log1).find("RTP STOP speaker") != std::string::npos; }, 30000))
      << readFile(log1);
  EXPECT_NE(readFile(log1).find("RTP START speaker code=1"), std::string::npos);
  std::string rtp = readFile(log1 + ".rtp");
  EXPECT_EQ(std::vector<std::uint8_t>(rtp.begin(), rtp.end()), a);
  EXPECT_TRUE(brdcsIn(readFile(log1)).empty());
  EXPECT_TRUE(channel(audioOf(log1), 1459, "10.77.1.2", "10.77.1.1:5003").empty());
  ASSERT_TRUE(waitFor([&] { return brdcsSince(log2, brdc2).size() == 2; }, 30000)) << readFile(log2);
  std::vector<Datagram> got = channel(audioOf(log2), 1459, "10.77.2.2", "10.77.2.1:5003");
  EXPECT_EQ(joined(got, 0, got.size()), a);
}

namespace {

// One "RTP RECV" line of an endpoint's log: the packet's fields as its own
// parser read them, and its verdict ("ok", or "bad=" and why).
struct RtpLine {
  int type, marker, sequence;
  std::uint32_t timestamp;
  std::string ssrc, verdict;
};

std::vector<RtpLine> rtpLines(const std::string& log) {
  std::vector<RtpLine> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" RTP RECV ") == std::string::npos) continue;
    out.push_back({std::stoi(field(line, "pt")), std::stoi(field(line, "m")), std::stoi(field(line, "seq")),
                   std::uint32_t(std::stoul(field(line, "ts"))), field(line, "ssrc"),
                   line.substr(line.rfind(' ') + 1)});
  }
  return out;
}

}  // namespace

// Clip after clip to a unicast group, the RTP member plays each as a stream
// of its own, in the clip's format: u-law, linear and u-law again, each with
// its payload type, a new SSRC, sequence numbers and timestamps from 0 and
// the marker on its first packet, closed by its own closing packet.
TEST_F(RtpMember, UnicastRtpMemberPlaysEachClipInItsOwnFormat) {
  ASSERT_TRUE(waitFor([&] {
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id1, false);
    return d && (d->capabilities.load() & 0x6) == 0x6;
  }));
  struct Clip {
    const char* what;
    std::uint32_t type;
    int payloadType, code;
  };
  std::vector<std::string> ssrcs;
  int k = 0, stops = 0;
  for (const Clip& c : {Clip{"u-law", 0x16, 0, 7}, Clip{"linear", 0x14, 100, 1}, Clip{"u-law again", 0x16, 0, 7}}) {
    SCOPED_TRACE(c.what);
    size_t before = rtpLines(readFile(log1)).size();
    const std::vector<std::uint8_t> audio = ramp(1600, 30 + k++);
    ASSERT_EQ(ZuStartAudio(handle, group, c.type), 0);
    ASSERT_EQ(ZuSendAudio(handle, group, audio.data(), int(audio.size())), 0);
    ASSERT_EQ(ZuEndAudio(handle, group, 0), 0);
    ++stops;
    ASSERT_TRUE(waitFor([&] { return simutil::countLines(readFile(log1), {"RTP STOP speaker"}) == stops; }, 30000))
        << readFile(log1);
    std::vector<RtpLine> all = rtpLines(readFile(log1));
    std::vector<RtpLine> got(all.begin() + std::min(before, all.size()), all.end());
    ASSERT_EQ(got.size(), 11u) << readFile(log1);
    for (size_t p = 0; p < got.size(); ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(got[p].verdict, "ok");
      EXPECT_EQ(got[p].type, p < 10 ? c.payloadType : 126);
      EXPECT_EQ(got[p].marker, p == 0 ? 1 : 0);
      EXPECT_EQ(got[p].sequence, int(p));
      EXPECT_EQ(got[p].timestamp, p < 10 ? 160u * p : 1600u);
      EXPECT_EQ(got[p].ssrc, got[0].ssrc);
    }
    for (const auto& earlier : ssrcs) EXPECT_NE(got[0].ssrc, earlier) << "a new SSRC";
    ssrcs.push_back(got[0].ssrc);
  }
  std::string rtp = readFile(log1 + ".rtp");
  EXPECT_EQ(rtp.size(), 3u * 1600u);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"RTP START speaker code=7"}), 2);
  EXPECT_EQ(simutil::countLines(readFile(log1), {"RTP START speaker code=1"}), 1);
}

// Ending a clip at once while it plays: the play stops within a period,
// the end of play follows, and the host hears of the end once.
TEST_F(TwoEndpoints, ClipEndedAtOnceStopsWithinAPeriod) {
  std::vector<std::uint8_t> page = ramp(2048, 1);
  std::atomic<int> requests{0};
  host.setHook([&](int code, int id, void*) {
    if (code != EVENT_AUDIO_REQUEST || id != group) return;
    if (requests++ < 8)
      ZuSendAudio(handle, group, page.data(), int(page.size()));
    else
      ZuEndAudio(handle, group, 0);
  });
  size_t at1 = audioOf(log1).size();
  ASSERT_EQ(ZuStartAudio(handle, group, 0x1 | 0x4), 0);
  // Well into the play (about 2.5 s of audio in all): ten pieces out.
  ASSERT_TRUE(waitFor([&] { return audioOf(log1, at1).size() >= 11; }, 10000));
  ASSERT_EQ(ZuEndAudio(handle, group, 1), 0);
  double stoppedAt = 0;
  {
    std::vector<Datagram> now = audioOf(log1, at1);
    stoppedAt = now.back().at;
  }
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE, group) == 1; }, 30000));
  ASSERT_TRUE(waitFor([&] {
    std::vector<Datagram> d = audioOf(log1, at1);
    return d.back().bytes == kEnd;
  }));
  std::vector<Datagram> got = channel(audioOf(log1, at1), 1459, "255.255.255.255", "10.77.1.1:5002");
  // At most one piece went out after the stop was asked for (one more may
  // have been on its way into the endpoint's log), and far fewer than the
  // clip holds.
  int after = 0;
  for (const Datagram& d : got)
    if (d.at > stoppedAt && d.bytes.size() == 1024) ++after;
  EXPECT_LE(after, 2);
  EXPECT_LT(got.size(), 20u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE, group), 1);
}

// Selecting the group gives each member a socket of its own; a member that
// had none closes no descriptor in its name (descriptor 0 is the process's
// standard input, or whatever took that number since).
TEST_F(TwoEndpoints, SelectClosesNoDescriptorItDoesNotOwn) {
  ASSERT_EQ(ZuSelectIntercom(handle, group, 0, 0), 0);
  struct stat before {};
  if (fstat(0, &before) != 0) {
    ASSERT_EQ(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
    ASSERT_EQ(fstat(0, &before), 0);
  }
  ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);
  struct stat after {};
  ASSERT_EQ(fstat(0, &after), 0) << "descriptor 0 was closed";
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(after.st_ino, before.st_ino);
}
