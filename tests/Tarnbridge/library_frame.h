// A fixture for tests of the library's inner parts: one open, started
// session whose callback records the library's lines and notes any event
// raised by a thread that holds the device list.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Tarnbridge.h"
#include "devices/device_list.h"
#include "event_log.h"
#include "runtime/sections.h"

namespace tbtest {

// A handler of the library's text lines that a test may replace while the
// library's threads call it: each call runs the handler set at that moment.
class TextHook {
 public:
  TextHook& operator=(std::function<void(const std::string&)> f) {
    std::lock_guard<std::mutex> g(m_);
    f_ = std::move(f);
    return *this;
  }
  void operator()(const std::string& text) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard<std::mutex> g(m_);
      f = f_;
    }
    if (f) f(text);
  }

 private:
  std::mutex m_;
  std::function<void(const std::string&)> f_;
};

class LibraryFrame : public ::testing::Test {
 protected:
  static int callback(int code, int id, DeviceIdentity* d, void* data, void* user) {
    auto* self = static_cast<LibraryFrame*>(user);
    if (tarnbridge::ProtectedSection::holdsOnThisThread() != 0) ++self->raisedUnderLock;
    EventLog::callback(code, id, d, data, &self->log);
    if (code == EVENT_DEBUG_TEXT) self->onText(static_cast<const char*>(data));
    return 0;
  }
  void SetUp() override {
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &callback, this), 0);
    ZuListenAddress a{};
    a.sin_family = AF_INET;  // port 0: any free port
    ASSERT_EQ(ZuStart(handle, &a, 0, 0, 0, nullptr, nullptr), 0);
    log.clear();
  }
  void TearDown() override {
    EXPECT_EQ(raisedUnderLock.load(), 0);
    ZuStop(handle);
    ZuClose(handle);
  }
  tarnbridge::DevicePtr addDevice(int id, const char* creator = "test") {
    tarnbridge::DevicePtr d = tarnbridge::newDeviceRecord(creator);
    d->deviceId = id;
    d->updateIdentity([&](DeviceIdentity& who) {
      who.mac[0] = 0x00;
      who.mac[5] = static_cast<std::uint8_t>(id);
      who.mac[4] = static_cast<std::uint8_t>(id >> 8);
    });
    tarnbridge::linkDevice(d, "test");
    return d;
  }

  EventLog log;
  int handle = 0;
  std::atomic<int> raisedUnderLock{0};
  TextHook onText;
};

}  // namespace tbtest
