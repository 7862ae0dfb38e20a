// Host audio to one endpoint: the device forms of starting, feeding and
// ending it. In stream mode the host's bytes go out as they come (over the
// endpoint's TCP connection, DLE-escaped where it takes that, or into its
// RTP stream); in file mode the record's play thread fetches the clip page
// by page with EVENT_AUDIO_REQUEST and plays it at 8000 bytes per second.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

struct ZuSession;

// ZuStartAudio for a device: -22 when started already, else the type is
// stored and, in file mode, doStartAudio runs.
int deviceStartAudio(ZuSession* s, const DevicePtr& d, std::uint32_t type);
// The start step: status, start command (stream) or play thread (file).
// 0, -3 (aborted or going away), -21 (not started), -23 (no thread), and
// for a stream awaitAudioForm's -5 or -6. With statusLater the status
// change is not raised but noted there (for a caller holding a lock).
int doStartAudio(ZuSession* s, const DevicePtr& d, std::uint32_t type, bool* statusLater = nullptr);
// ZuSendAudio for a device: 0, -3 (also when the connection could not
// take the bytes), -20, -21 (also when the clip ended meanwhile), or
// doStartAudio's error. Every byte of a piece taken with 0 is played.
int deviceSendAudio(ZuSession* s, const DevicePtr& d, const std::uint8_t* data, int length);
// ZuEndAudio for a device: 0 or -21.
int deviceEndAudio(ZuSession* s, const DevicePtr& d, int immediately);

// The play thread (file mode).
void threadSendSingleAudio(const DevicePtr& d);

// Waits until the endpoint's audio form (its capability word) is known:
// 0 at once when it is; ZU_ERR_BUSY at once on the endpoint's own
// connection thread (which is the one to read it); ZU_ERR_NO_DEVICE when
// the connection goes away; ZU_ERR_NO_ANSWER when it did not come within
// kAudioFormWaitMs.
constexpr int kAudioFormWaitMs = 2000;
int awaitAudioForm(DeviceRecord& d);

// Time-outs of host audio, in milliseconds. The defaults are the
// library's; tests change them.
struct AudioTimings {
  // The file reader's longest wait for the host's answer between looks at
  // the record's state (an answer and an end wake it at once).
  int hostPollMs = 100;
};
AudioTimings& audioTimings();
void resetAudioTimings();

// Escapes count bytes (every 0x10 doubled) into out, which holds
// 2 * count bytes; the escaped length.
int escapeAudio(const std::uint8_t* data, int count, std::uint8_t* out, int deviceId);
// Sends audio bytes over the endpoint's TCP connection, escaped when its
// audio is DLE-escaped; true when all of them went out.
bool sendTcpAudio(DeviceRecord& d, const std::uint8_t* data, int count);
// The status word's audio state := state, and the host hears of it.
void changeAudioState(DeviceRecord& d, std::uint32_t state);

// The pace of a clip's sends (file mode): each is due one period after the
// one before. A send that comes late (the thread was held up by a busy
// machine) is made up: the sends after it follow half a period apart
// until the clip is back on its clock, so the endpoint gets back the lead
// it was given at the start instead of playing the rest of the clip
// without it; lateness beyond kClipCatchUpMs is let go. Called at each
// send, with `due` the time that send was due (0 before the first): it
// advances `due` to the next send's and returns the milliseconds from now
// until that one goes.
constexpr std::uint64_t kClipCatchUpMs = 1000;
inline std::uint64_t nextSendIn(std::uint64_t& due, std::uint64_t now, std::uint64_t period) {
  if (due == 0) due = now;
  if (due + kClipCatchUpMs < now) due = now - kClipCatchUpMs;
  due += period;
  std::uint64_t next = due > now + period / 2 ? due : now + period / 2;
  return next - now;
}

// The end-of-play pattern (10 03 four times).
constexpr int kPlayEndLength = 8;
extern const std::uint8_t kPlayEndPattern[kPlayEndLength];

}  // namespace tarnbridge
