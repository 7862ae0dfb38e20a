// The endpoint list: one DeviceListEntry per listed endpoint, the library's
// event callback that feeds it, and the row order.
//
// The callback runs on the library's threads and never touches a window: it
// writes log lines, or copies the event's record into a block it owns and
// posts it to the main dialog by handle (WM_DEVICE_RECORD, WM_AUDIO_PROFILE).
// The main dialog's UI thread stores the record in the row's entry.
#pragma once

#include "record_fields.h"

#include "platform/ui/ui.h"

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mirevale {

class TrackingFile;

inline constexpr std::uint32_t WM_TRAY_NOTIFY = 0x1400;
inline constexpr std::uint32_t WM_DEVICE_RECORD = 0x1401;  // wParam: EVENT_IMIN or EVENT_SETC; payload: RecordPayload
inline constexpr std::uint32_t WM_AUDIO_PROFILE = 0x1402;  // payload: AudioProfilePayload

inline constexpr std::size_t kAudioProfileSize = ZU_AUDIO_PROFILE_SIZE;
using AudioProfileBlock = std::array<std::uint8_t, kAudioProfileSize>;
// Name of a profile (after the MAC, the number and six option bytes).
inline constexpr std::size_t kAudioProfileNameOffset = ZU_PROFILE_NAME;
inline constexpr std::size_t kAudioProfileNameSize = ZU_PROFILE_NAME_SIZE;

// One listed endpoint. Owned by the main dialog (a list row's item data
// points to it) from the first record of its MAC until the dialog's
// clean-up.
struct DeviceListEntry {
  int valid = 0;             // 1 once a record has been stored
  IcomConfig icomConfig7{};  // the endpoint's last record
  AudioProfileBlock audioProfile{};  // its last audio profile
  unsigned records = 0;      // records received for it (counts every one, changed or not)
};

// The blocks the callback posts; the handler takes them over.
struct RecordPayload : ui::Payload {
  IcomConfig record{};
};
struct AudioProfilePayload : ui::Payload {
  AudioProfileBlock profile{};
};

// What the callback needs, shared with the main dialog. The callback's user
// data points at it; it outlives the library session.
struct CallbackContext {
  std::atomic<ui::Handle> mainWnd{0};  // 0: no main window yet, drop events
  std::atomic<bool> closing{false};    // the dialog is cleaning up: drop records
  TrackingFile* tracking = nullptr;    // conditional log lines
  // Private message to start the main dialog's timer 1 on the UI thread.
  static constexpr std::uint32_t kStartTimerMsg = 0x1403;
};

// The library's event callback (user data: a CallbackContext).
int eventCallback(int eventCode, int deviceId, DeviceIdentity* device, void* eventData, void* userData);

// Whether an event code is one the program knowingly ignores.
bool isQuietEvent(int eventCode);

// The Device ID column: MAC bytes 3-5 as six lowercase hex digits.
std::string deviceIdText(const IcomConfig& rec);
// The record is meant to be listed (byte 137 bit 7).
bool isListable(const IcomConfig& rec);
// Row order: names (column 0) in descending order of their bytes as
// unsigned values; negative when a goes before b.
int compareRowNames(const std::string& a, const std::string& b);

}  // namespace mirevale
