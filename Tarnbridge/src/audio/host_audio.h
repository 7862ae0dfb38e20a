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
// 0, -3 (aborted or going away), -21 (not started), -23 (no thread).
int doStartAudio(ZuSession* s, const DevicePtr& d, std::uint32_t type);
// ZuSendAudio for a device: 0, -3, -20, -21, or doStartAudio's error.
int deviceSendAudio(ZuSession* s, const DevicePtr& d, const std::uint8_t* data, int length);
// ZuEndAudio for a device: 0 or -21.
int deviceEndAudio(ZuSession* s, const DevicePtr& d, int immediately);

// The play thread (file mode).
void threadSendSingleAudio(const DevicePtr& d);

// Escapes count bytes (every 0x10 doubled) into out, which holds
// 2 * count bytes; the escaped length.
int escapeAudio(const std::uint8_t* data, int count, std::uint8_t* out, int deviceId);
// Sends audio bytes over the endpoint's TCP connection, escaped when its
// audio is DLE-escaped; the bytes sent (escaped count) or 0.
int sendTcpAudio(DeviceRecord& d, const std::uint8_t* data, int count);
// The status word's audio state := state, and the host hears of it.
void changeAudioState(DeviceRecord& d, std::uint32_t state);

// The end-of-play pattern (10 03 four times).
constexpr int kPlayEndLength = 8;
extern const std::uint8_t kPlayEndPattern[kPlayEndLength];

}  // namespace tarnbridge
