// A session and one simulated endpoint behind a veth pair, found by
// discovery (the image goes to its firmware port) or connected over TCP
// (the image goes on its command connection), with the firmware statuses
// the session heard and the pieces the endpoint logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "devices/device_list.h"
#include "firmware/firmware_timings.h"
#include "test_images.h"

namespace fwtest {

using simutil::countLines;
using simutil::readFile;
using simutil::waitFor;

inline const std::uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
inline const char* kMacText = "02:54:42:00:01:11";

// The reads of the endpoint's firmware port ("PIECE size=N at=T before=B"):
// where in the stream each ended, the time just before it was made and the
// time it returned (seconds from the connection).
struct Read {
  std::size_t end;
  double before, at;
};
inline std::vector<Read> readsIn(const std::string& log) {
  static const std::string tag = "FW PIECE ";
  std::vector<Read> out;
  std::size_t end = 0, pos = 0;
  while ((pos = log.find(tag, pos)) != std::string::npos) {
    pos += tag.size();
    end += std::strtoul(log.c_str() + log.find("size=", pos) + 5, nullptr, 10);
    double at = std::strtod(log.c_str() + log.find("at=", pos) + 3, nullptr);
    double before = std::strtod(log.c_str() + log.find("before=", pos) + 7, nullptr);
    out.push_back({end, before, at});
  }
  return out;
}

// Whether the sender kept at least `paceMs` between the chunks that begin
// at `starts` (stream offsets, ascending), judged from the endpoint's reads
// alone. A busy machine may make the endpoint read late and take several
// chunks in one read, so each chunk's sending is bounded from both sides:
// it came after the last read that ended before the chunk began (a read
// takes all that has arrived), and before the first read that returned it.
// Chunks k apart must be at least k paces apart even with the earlier put
// as early and the later as late as those bounds allow (a read that took
// all the chunks bounds none). Returns the first pair that breaks the pace,
// or an empty text.
inline std::string paceBroken(const std::vector<Read>& reads, const std::vector<std::size_t>& starts,
                              double paceMs) {
  std::vector<double> after(starts.size(), -1), by(starts.size(), -1);
  for (std::size_t c = 0; c < starts.size(); ++c) {
    for (const Read& r : reads) {
      if (r.end <= starts[c]) {
        after[c] = r.before;
      } else {
        by[c] = r.at;
        break;
      }
    }
    if (by[c] < 0) return "chunk " + std::to_string(c) + " was never read";
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (after[i] < 0) continue;  // the first read: nothing bounds it from before
    for (std::size_t j = i + 1; j < starts.size(); ++j) {
      if ((by[j] - after[i]) * 1000 < paceMs * double(j - i))
        return "chunk " + std::to_string(j) + " was read by " + std::to_string(by[j]) + " s, chunk " +
               std::to_string(i) + " sent after " + std::to_string(after[i]) + " s";
    }
  }
  return "";
}

// Whether every read ended where a chunk ends: the sender's chunks are
// whole, however many of them a read took.
inline bool readsEndOnChunks(const std::vector<Read>& reads, const std::vector<std::size_t>& starts,
                             std::size_t total) {
  for (const Read& r : reads)
    if (r.end != total && std::find(starts.begin(), starts.end(), r.end) == starts.end()) return false;
  return true;
}

inline Bytes readBytes(const std::string& path) {
  std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

class Firmware : public cmdtest::Endpoint {
 protected:
  std::string image = log + ".img";

  void SetUp() override {
    cmdtest::Endpoint::SetUp();
    // Short pauses wherever a test is not about the pace.
    auto& t = tarnbridge::firmwareTimings();
    t.fastChunkMs = 2;
    t.answerReads = 60;
    t.passwordSteps = 10;
    t.passwordStepMs = 50;
  }
  void TearDown() override {
    host.setAfter(nullptr);
    cmdtest::Endpoint::TearDown();
    tarnbridge::resetFirmwareTimings();
    std::remove(image.c_str());
  }

  // Opens and starts a session and an endpoint without a TCP connection,
  // and waits until discovery has made its record.
  pid_t sim = -1;

  // Ends the endpoint (a test that runs several in turn).
  void stopSim() {
    if (sim > 0) one.stop(sim);
    if (simPid > 0) one.stop(simPid);
    sim = simPid = -1;
  }

  // `beforeFind` runs once the session is started (a password for the
  // endpoint, say).
  void discover(std::vector<std::string> extra = {}, std::function<void()> beforeFind = nullptr) {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
    ZuListenAddress listen{};
    listen.sin_family = AF_INET;
    listen.sin_port = htons(3000);
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    std::vector<std::string> a = {"--mac", kMacText, "--name", "Alpha", "--fw-out", image};
    a.insert(a.end(), extra.begin(), extra.end());
    if (beforeFind) beforeFind();
    sim = simutil::startSim(one, log, a);
    ASSERT_GT(sim, 0);
    static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    ASSERT_EQ(ZuFindIntercom(handle, all, 0), 0);
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_IMIN).empty(); }, 10000)) << readFile(log);
    id = host.of(EVENT_IMIN)[0].id;
  }

  // Connects an endpoint (with `extra` options) and selects it.
  void connectSelected(std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--fw-out", image});
    connect(extra);
    ASSERT_EQ(ZuSelectIntercom(handle, id, 1, 0), 0);
  }

  // Ends the endpoint and the session, ready for the next case of a table.
  void stopSimAndSession() {
    stopSim();
    TearDown();
    host.clear();
    handle = 0;
    id = 0;
    seen = 0;
    SetUp();
  }

  // Between the progress statuses the sender raised, in milliseconds. Each
  // is raised on the sending thread after a chunk went out and before the
  // pause that comes ahead of the next chunk, so a busy machine can only
  // make these gaps longer than the pace.
  std::vector<double> progressGaps() {
    std::vector<double> out;
    std::chrono::steady_clock::time_point last{};
    bool first = true;
    for (auto& e : host.of(EVENT_FIRMWARE_STATUS)) {
      int v = 0;
      if (e.data.size() == sizeof v) std::memcpy(&v, e.data.data(), sizeof v);
      if (v <= 100) continue;
      if (!first) out.push_back(std::chrono::duration<double, std::milli>(e.at - last).count());
      last = e.at;
      first = false;
    }
    return out;
  }

  std::vector<int> statuses() {
    std::vector<int> out;
    for (auto& e : host.of(EVENT_FIRMWARE_STATUS)) {
      int v = 0;
      if (e.data.size() == sizeof v) std::memcpy(&v, e.data.data(), sizeof v);
      out.push_back(v);
    }
    return out;
  }

  // The image the endpoint wrote, once it logged it complete.
  Bytes receivedImage() {
    waitFor([&] { return countLines(readFile(log), {"IMAGE bytes="}) > 0; }, 5000);
    return readBytes(image);
  }

  tarnbridge::DevicePtr record() { return tarnbridge::findDeviceByMac(kMac, true); }

  // Waits until the device's transfer thread has ended (its slot is free
  // before its final status is raised, the thread ends after that).
  bool transferEnds(int ms = 20000) {
    return waitFor(
        [&] {
          auto d = record();
          return d && d->threadFirmwareID.load() == 0 && !d->firmwareLooping.load();
        },
        ms);
  }

  std::string lines() { return readFile(log) + "\n--- library ---\n" + host.dump(); }
};

// 1, 2, then `middle`, then 100 + p for p = from..99 and the end status.
// The whole image sent is still 199: 200 is a final status (a zone
// controller's), never progress.
inline std::vector<int> progressRun(std::vector<int> head, int from, int last) {
  for (int p = from; p <= 99; ++p) head.push_back(100 + p);
  head.push_back(last);
  return head;
}

}  // namespace fwtest
