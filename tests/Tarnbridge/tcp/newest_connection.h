// The endpoint's newest live connection, for tests that restart a session
// again and again with one endpoint reconnecting each time.
#pragma once

#include "devices/device_list.h"
#include "host_events.h"
#include "sim_util.h"

namespace tcptest {

// The id of the newest connection the host was told of, once its record is
// live (a connection still pending from the previous session may be
// announced first and then replaced); 0 when none is within `ms`.
inline int newestLiveConnection(Host& host, int ms) {
  int id = 0;
  bool live = simutil::waitFor(
      [&] {
        auto connected = host.of(EVENT_NEW_CONNECTION);
        if (connected.empty()) return false;
        id = connected.back().id;
        tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id);
        return d && d->socket.load() >= 0;
      },
      ms);
  return live ? id : 0;
}

}  // namespace tcptest
