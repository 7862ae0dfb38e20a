// A session and one simulated endpoint behind a veth pair, found by
// discovery (the image goes to its firmware port) or connected over TCP
// (the image goes on its command connection), with the firmware statuses
// the session heard and the pieces the endpoint logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// The "PIECE size=N at=T" lines of a log as (size, seconds).
struct Piece {
  std::size_t size;
  double at;
};
inline std::vector<Piece> piecesIn(const std::string& log, const std::string& tag = "FW PIECE ") {
  std::vector<Piece> out;
  std::size_t pos = 0;
  while ((pos = log.find(tag, pos)) != std::string::npos) {
    pos += tag.size();
    std::size_t size = std::strtoul(log.c_str() + log.find("size=", pos) + 5, nullptr, 10);
    double at = std::strtod(log.c_str() + log.find("at=", pos) + 3, nullptr);
    out.push_back({size, at});
  }
  return out;
}

// Pieces read within `gapMs` of each other belong to one chunk.
inline std::vector<Piece> chunksOf(const std::vector<Piece>& pieces, double gapMs = 25) {
  std::vector<Piece> out;
  for (const Piece& p : pieces) {
    if (!out.empty() && (p.at - out.back().at) * 1000 < gapMs) {
      out.back().size += p.size;
    } else {
      out.push_back(p);
    }
  }
  return out;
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

  // Waits until the device's transfer thread has ended.
  bool transferEnds(int ms = 20000) {
    return waitFor(
        [&] {
          auto d = record();
          return d && d->threadFirmwareID.load() == 0;
        },
        ms);
  }

  std::string lines() { return readFile(log) + "\n--- library ---\n" + host.dump(); }
};

// 1, 2, then `middle`, then 100 + p for p = from..100 and the end status.
inline std::vector<int> progressRun(std::vector<int> head, int from, int last) {
  for (int p = from; p <= 100; ++p) head.push_back(100 + p);
  head.push_back(last);
  return head;
}

}  // namespace fwtest
