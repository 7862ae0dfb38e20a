// Guard-word checks of device records: the value 0x33cc55aa stands after
// each of a record's seven fixed buffers and at its end; a check reports
// every guard that changed, with its bytes in the order they lie in memory.
#pragma once

#include "devices/device_record.h"

namespace tarnbridge {

// Logs every changed guard of one record; true when all hold. A record
// with no socket and zero MAC bytes 2-5 is not checked.
bool testBufferOverrunCheck(const char* label, const DeviceRecord& d);
// One record, or every record of the list when d is null.
bool doBufferOverrunCheck(const char* label, const DeviceRecord* d);

}  // namespace tarnbridge
