/*
 * Gathers microphone bytes in the record's stream buffer and raises them as one event, either when
 * putMicData finds the buffer full or when sendMicData is called directly.
 */
#include "devices/mic_audio.h"

#include "TarnbridgeEvents.h"
#include "runtime/events.h"

namespace tarnbridge {

void putMicData(DeviceRecord& d, std::uint8_t b) {
  TcpLink& t = d.tcp;
  if (t.micCount >= kMicBufferSize) sendMicData(d);
  if (t.micCount >= kMicBufferSize) {
    debugText("putMicData: Buffer Overflow");
    return;
  }
  d.stream->mic[t.micCount++] = b;
}

void sendMicData(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (t.micCount == 0) return;
  if (!t.talkMode) debugText("sendMicData: Sending received MIC data while NOT in Talk mode");
  if (t.inResync) debugText("sendMicData: Sending MIC data while in resync");
  ZuMicData data{d.stream->mic, t.micCount, t.audioFormat.load()};
  raiseDeviceEvent(d, EVENT_MIC_DATA, &data);
  // data points into the buffer, so emptying waits until the event has been raised.
  t.micCount = 0;
}

}  // namespace tarnbridge
