// What every device command export does first: the session check and the
// device lookup, with the record held for the whole call.
#pragma once

#include <memory>

#include "devices/device_io.h"
#include "devices/device_list.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"

namespace tarnbridge {

enum class Lookup { Live, Any };

// The caller's session and the device, held in use for the call.
struct CommandTarget {
  SessionPtr session;
  DevicePtr device;
  std::shared_ptr<RecordInUse> inUse;
  // ZU_ERR_SESSION or ZU_ERR_NO_DEVICE when not found, ZU_ERR_BUSY while a
  // firmware transfer uses the device's connection
  int error = ZU_SUCCESS;

  DeviceRecord& d() const { return *device; }
  ZuSession* s() const { return session.get(); }
};

inline CommandTarget findTarget(int handle, int id, Lookup lookup) {
  CommandTarget t;
  t.session = findSession(handle);
  if (!t.session) {
    t.error = ZU_ERR_SESSION;
    return t;
  }
  t.device = findDeviceById(id, lookup == Lookup::Any);
  if (!t.device) {
    t.error = ZU_ERR_NO_DEVICE;
    return t;
  }
  // A firmware transfer has the connection: commands wait for its end.
  if (t.device->tcpFirmwareUpdate.load()) {
    t.error = ZU_ERR_BUSY;
    return t;
  }
  t.inUse = std::make_shared<RecordInUse>(t.device);
  return t;
}

// A whole frame to the device (as long as it takes, 10 s at most): the
// export's result, ZU_SUCCESS only when the connection took all of it
// (sendCommandFrame).
inline int sendCommand(DeviceRecord& d, const std::uint8_t* frame, int length) {
  return sendCommandFrame(d, frame, length);
}

}  // namespace tarnbridge
