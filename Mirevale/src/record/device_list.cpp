#include "record/device_list.h"

#include "services/tracking.h"

#include "Tarnbridge.h"

#include <cstdio>
#include <cstring>

namespace mirevale {

bool isQuietEvent(int code) {
  switch (code) {
    case EVENT_NEW_CONNECTION: case EVENT_MIC_DATA: case EVENT_AUDIO_REQUEST: case EVENT_COMMAND_117:
    case EVENT_AUDIO_DONE: case EVENT_MIC_OFF: case EVENT_RECONNECT: case EVENT_KEY_PRESS:
    case EVENT_MIC_ON: case EVENT_DISCONNECT: case EVENT_STATUS_CHANGE: case EVENT_COMMAND_119:
    case EVENT_COMMAND_61_62: case EVENT_SERIAL_DATA:
    // Codes without a name in Tarnbridge.h.
    case 12: case 15:
    case 20: case 21: case 22: case 23: case 24:
    case 30: case 31: case 32: case 33:
    case 70: case 71: case 80: case 81: case 82: case 83:
    case 90: case 101: case 104: case 110: case 111:
      return true;
    default:
      return false;
  }
}

int eventCallback(int code, int deviceId, DeviceIdentity* /*device*/, void* data, void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  if (!ctx) return 0;
  ui::Handle main = ctx->mainWnd.load();
  if (main == 0) return 0;  // no main window yet
  TrackingFile* log = ctx->tracking;

  switch (code) {
    case EVENT_DEBUG_TEXT:
      if (log && data) log->log("%s", static_cast<const char*>(data));
      break;
    case EVENT_HEALTH:
      if (log) log->log("Intercom %d Event Error", deviceId);
      break;
    case EVENT_AUDIO_HIGH_MARK:
      if (log) log->log("Intercom %d Event Audio High Mark", deviceId);
      break;
    case EVENT_GPIO_STATE_CHANGE:
      if (log) log->log("Event GPIO State Change");
      break;
    case EVENT_IMIN:
    case EVENT_SETC: {
      if (ctx->closing.load() || !data) break;
      // The record belongs to the library: copy its valid length (at least
      // its version bytes are there) into a zero-filled block of our own.
      const auto* src = static_cast<const std::uint8_t*>(data);
      auto block = std::make_unique<RecordPayload>();
      std::size_t n = std::size_t(validLength(src, kIcomConfigSize));
      std::memcpy(block->record.data(), src, n);
      ui::PostMessage(main, WM_DEVICE_RECORD, std::uintptr_t(code), 0, std::move(block));
      break;
    }
    case EVENT_IMIA: {
      if (ctx->closing.load() || !data) break;
      auto block = std::make_unique<AudioProfilePayload>();
      std::memcpy(block->profile.data(), data, kAudioProfileSize);
      ui::PostMessage(main, WM_AUDIO_PROFILE, 0, 0, std::move(block));
      break;
    }
    case EVENT_CONSOLE_CONSOLE_READY:
      if (log) log->log("EVENT_CONSOLE_CONSOLE_READY: We are ready!");
      // Timers belong to the UI thread: ask it to start timer 1.
      ui::PostMessage(main, CallbackContext::kStartTimerMsg);
      if (log) log->log("Console initialization is complete for server");
      break;
    default:
      if (!isQuietEvent(code) && log) log->log("Unserviced Event %d called back", code);
      break;
  }
  return 0;
}

std::string deviceIdText(const IcomConfig& rec) {
  char buf[8];
  // The Device ID is the last three bytes of the MAC.
  const std::uint8_t* id = rec.data() + field::kMac + 3;
  std::snprintf(buf, sizeof buf, "%02x%02x%02x", id[0], id[1], id[2]);
  return buf;
}

bool isListable(const IcomConfig& rec) { return (rec[field::kFlags137] & 0x80) != 0; }

int compareRowNames(const std::string& a, const std::string& b) {
  // Greater names first; bytes compare as unsigned (memcmp does).
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c == 0) c = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  return -c;
}

}  // namespace mirevale
