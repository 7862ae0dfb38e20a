// The dispatch of the endpoint's commands: one table from each code to the
// handler of its family (handlers.h).
#pragma once

#include <cstdint>

#include "devices/device_record.h"
#include "tcp/handlers.h"

namespace tarnbridge {

// The handler of a code, or null for a code the library does not know.
CommandHandler commandHandler(std::uint8_t code);
// Runs command `code` whose data (length bytes, all present) starts at
// data; a code without a handler is logged and consumes nothing.
void runCommand(DeviceRecord& d, std::uint8_t code, const std::uint8_t* data, int length);

}  // namespace tarnbridge
