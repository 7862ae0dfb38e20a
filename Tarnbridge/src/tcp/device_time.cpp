/*
 * Turns one clock reading into the time frame and decides whether an endpoint needs it now. The
 * flag comes from local time, the other fields from UTC, both for the same moment. The flag last
 * sent is kept in the connection's record, so unforced calls stay quiet until it changes.
 */
#include "tcp/device_time.h"

#include "devices/device_io.h"
#include "runtime/events.h"
#include "protocol/commands.h"

namespace tarnbridge {

void deviceTimeFrame(std::time_t now, bool dst, std::uint8_t out[10]) {
  std::tm u{};
  gmtime_r(&now, &u);
  int seconds = u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec;
  out[0] = DLE;
  out[1] = wire(HostCommand::DeviceTime);
  out[2] = static_cast<std::uint8_t>(u.tm_yday & 0xff);
  out[3] = static_cast<std::uint8_t>((u.tm_yday >> 8) & 0xff);
  out[4] = static_cast<std::uint8_t>(u.tm_year & 0xff);
  out[5] = static_cast<std::uint8_t>(u.tm_wday);
  out[6] = static_cast<std::uint8_t>(seconds & 0xff);
  // Low byte first; a day needs three bytes, as 23:59:59 is 86399 and gives 0x7F, 0x51, 0x01.
  out[7] = static_cast<std::uint8_t>((seconds >> 8) & 0xff);
  out[8] = static_cast<std::uint8_t>((seconds >> 16) & 0xff);
  out[9] = dst ? 1 : 0;
}

void sendDeviceTime(DeviceRecord& d, bool force) {
  if (d.tcp.ver[0] < 5) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A negative tm_isdst means unknown and counts as standard time.
  int dst = local.tm_isdst > 0 ? 1 : 0;
  if (!force && dst == d.tcp.dstSent) return;
  std::uint8_t frame[10];
  deviceTimeFrame(now, dst != 0, frame);
  d.tcp.dstSent = dst;
  int seconds = frame[6] | (frame[7] << 8) | (frame[8] << 16);
  debugText("%sSystem Time Sent to %d as %d DoY, %d Year, %d DoW, %d Seconds since Midnight %s",
            force ? "Force " : "", d.deviceId.load(), frame[2] | (frame[3] << 8), frame[4], frame[5], seconds,
            dst ? "DST" : "Std");
  sendUnblocked(d, frame, 10, 0, false);
}

}  // namespace tarnbridge
