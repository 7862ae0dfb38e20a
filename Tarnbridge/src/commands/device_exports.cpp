// Device command exports: health, connection control, raw commands,
// extension boards, serial pass-through, volume, ringing, the codec
// register and the stubs kept for the interface.
#include <cstring>

#include "commands/command_support.h"
#include "protocol/command_timings.h"
#include "devices/key_debounce.h"
#include "devices/serial_sender.h"
#include "platform/thread.h"
#include "devices/status_words.h"

using namespace tarnbridge;

namespace {

constexpr std::uint32_t kHealthSectionsWord = 0x07010121;  // firmware with every section
constexpr std::uint32_t kNewVolumeWord = 0x04FFFFFF;       // above: the volume is a command answer
constexpr std::uint32_t kCapReset = 0x1000;
// Answer bits the stream reader sets.
constexpr std::uint32_t kAnswerExtBoards = 1, kAnswerExtBank = 2, kAnswerCodec = 4;

// The sections old firmware reports, sent for section 0.
constexpr std::uint8_t kOldHealthSections[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 17};

int sendHealthRequest(DeviceRecord& d, int section) {
  std::uint8_t f[5] = {DLE, wire(HostCommand::HealthRequest), std::uint8_t(section), 0, 0};
  return sendCommand(d, f, 5);
}

// Waits for the connection thread to end after an abort: never on that
// thread itself, nor from the callback of a debounced key of the record
// (the connection, before it reports its end, waits for that callback).
void awaitConnectionEnd(DeviceRecord& d) {
  if (raisingKeyOf(d)) return;
  for (int waited = 0; d.threadIcomID.load() != 0 && !onConnectionThread(d); waited += 10) {
    if (waited >= 15000) {
      debugText("ZuResetConnection: connection thread of socket %d (%d) still running", d.socket.load(),
                d.deviceId.load());
      return;
    }
    platform::sleepMs(10);
  }
}

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuGetHealth(int handle, int id, int section) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  std::uint32_t word = firmwareVersionWord(d);
  if (section < 0 || section == 16 || section > 17) return ZU_ERR_RANGE;
  if (word < kHealthSectionsWord && (section == 8 || section == 15)) return ZU_ERR_RANGE;
  if (!hasConnection(d)) return ZU_ERR_NO_DEVICE;
  if (word >= kHealthSectionsWord) {
    if (int r = sendHealthRequest(d, section)) return r;
  } else if (section == 0) {
    for (std::uint8_t s : kOldHealthSections)
      if (int r = sendHealthRequest(d, s)) return r;
  }
  sessionText(t.s(), "ZuGetHealth Called for Socket %d (%d).  Section %d", d.socket.load(), d.deviceId.load(),
              section);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuDisconnect(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  // An endpoint known only from discovery has no connection to end.
  if (!hasConnection(d)) return ZU_ERR_NO_DEVICE;
  debugText("ZuDisconnect called, socket %d (%d) closed MAC=%s", d.socket.load(), d.deviceId.load(),
            d.macString().c_str());
  askConnectionEnd(d);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuResetConnection(int handle, int id) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id < 0) return ZU_ERR_NO_DEVICE;  // a group cannot be reset
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  // An endpoint known only from discovery has no connection to reset.
  if (!hasConnection(d)) return ZU_ERR_NO_DEVICE;
  const CommandTimings& timing = commandTimings();
  int result = ZU_SUCCESS;
  if (d.version[0].load() > 4) {
    if (d.capabilities.load() & kCapReset) {
      std::uint8_t f[5] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Reset), 0, 0};
      result = sendCommand(d, f, 5);
    }
  } else {
    static const std::uint8_t first[6] = {DLE, wire(HostCommand::OldDeviceFirst), 0xFD, 0xFD, 0, 0};
    static const std::uint8_t second[6] = {DLE, wire(HostCommand::OldDeviceSecond), 0, 0, 0, 0};
    result = sendCommand(d, first, 6);
    if (result == ZU_SUCCESS) {
      platform::sleepMs(timing.resetFirstPauseMs);
      result = sendCommand(d, second, 6);
      platform::sleepMs(timing.resetSecondPauseMs);
    }
  }
  debugText("ZuResetConnection: Resetting connection %d (%d)", d.socket.load(), d.deviceId.load());
  // The connection ends (also when its reset request could not go out: it
  // failed): its thread reports the disconnection once.
  d.bAbortSend = 1;
  d.stopEvent.set();
  askConnectionEnd(d);
  stopSerialSender(d);
  awaitConnectionEnd(d);
  return result;
}

TARNBRIDGE_API int ZuSendCmd(int handle, int id, const uint8_t* bytes, int length) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (length < 0 || (length > 0 && !bytes)) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  if (!hasConnection(d)) return ZU_ERR_NO_DEVICE;
  debugText("ZuSendCmd: Sending command to socket %d (%d)", d.socket.load(), d.deviceId.load());
  return length > 0 ? sendCommand(d, bytes, length) : ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSetExtBoardPort(int handle, int id, int bank, int half, int port, int value) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (bank < 0 || bank > 7 || half < 0 || half > 1 || port < 0 || port > 7) return ZU_ERR_RANGE;
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  std::uint8_t f[4] = {DLE, wire(HostCommand::ExtBoardPort),
                       std::uint8_t(0x80 | bank << 4 | half << 3 | port), std::uint8_t(value != 0)};
  return sendCommand(t.d(), f, 4);
}

TARNBRIDGE_API int ZuGetExtBoards(int handle, int id, int* out) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (!out) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  std::uint8_t f[2] = {DLE, wire(HostCommand::ExtBoardsRequest)};
  // The answer names nothing: any answer of its kind is the answer.
  return askForAnswer(d, kAnswerExtBoards, 0, f, 2, [&](int) {
    for (int k = 0; k < 3; ++k) out[k] = d.tcp.extBoards[k].load();
  });
}

TARNBRIDGE_API int ZuGetExtBoardBank(int handle, int id, int bank, int half, int* out) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (!out) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  // The answer names its place in the bank table: only that of this bank
  // and half is taken.
  int place = ((bank << 1) & 15) | (half & 1);
  std::uint8_t f[3] = {DLE, wire(HostCommand::ExtBoardBankRequest), std::uint8_t(place << 3)};
  return askForAnswer(d, kAnswerExtBank, place, f, 3, [&](int v) { *out = v; });
}

TARNBRIDGE_API int ZuSendSerialData(int handle, int id, int channel, int length, const uint8_t* bytes) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  if (length == 0) {
    debugText("ZuSendSerialData: Can not send 0 bytes");
    return ZU_ERR_RANGE;
  }
  // The channel is one byte of the frame: a number it cannot hold would
  // reach another channel.
  if (length < 0 || !bytes || channel < 0 || channel > 0xff) return ZU_ERR_RANGE;
  // Queued data goes out on the connection there is now.
  if (!hasConnection(d)) return ZU_ERR_NO_DEVICE;
  int r = queueSerialData(d, channel, bytes, length);
  if (r == ZU_ERR_THREAD)
    debugText("ZuSendSerialData: Could not start threadSendSerialData for socket %d (%d) ***",
              d.socket.load(), d.deviceId.load());
  return r;
}

TARNBRIDGE_API int ZuSetVolume(int handle, int id, int, int volume) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  if (volume < 0 || volume > 7) return ZU_ERR_RANGE;
  DeviceRecord& d = t.d();
  std::uint8_t f[4] = {DLE, wire(HostCommand::Volume), wire(VolumeSub::Set), std::uint8_t(volume)};
  if (int r = sendCommand(d, f, 4)) return r;
  sessionText(t.s(), "ZuSetVolume called for socket %d (%d)", d.socket.load(), d.deviceId.load());
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuGetVolume(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  sessionText(t.s(), "ZuGetVolume Called");
  if (onConnectionThread(d)) return ZU_ERR_BUSY;  // that thread alone reads the answer
  std::lock_guard<std::mutex> g(d.answerLock);
  const CommandTimings& timing = commandTimings();
  bool newer = firmwareVersionWord(d) > kNewVolumeWord;
  std::atomic<int>& answer = newer ? d.tcp.volume : d.tcp.volumeText;
  answer = -1;
  // A question that never reached the endpoint waits for no answer.
  if (newer) {
    std::uint8_t f[3] = {DLE, wire(HostCommand::Volume), wire(VolumeSub::Ask)};
    if (int r = sendCommand(d, f, 3)) return r;
  } else {
    d.tcp.oobdClearWanted = true;
    std::uint8_t f[4] = {DLE, wire(HostCommand::OldVolumeRequest), 3, 0};
    if (int r = sendCommand(d, f, 4)) return r;
  }
  for (int k = 0; k < timing.volumePolls && !d.bAbort.load(); ++k) {
    platform::sleepMs(timing.volumePollMs);
    int v = answer.load();
    if (v != -1) return v;
  }
  return 0;
}

TARNBRIDGE_API int ZuGetMicType(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  return t.d().tcp.audioFormat.load() & 0xffff;
}

TARNBRIDGE_API int ZuRingIntercom(int handle, int id, int value) {
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  if (value == 0) return ZU_ERR_NO_DEVICE;
  // The value is one byte of the frame (256 would ring with 0).
  if (value < 0 || value > 0xff) return ZU_ERR_RANGE;
  std::uint8_t f[3] = {DLE, wire(HostCommand::Ring), std::uint8_t(value)};
  return sendCommand(t.d(), f, 3);
}

TARNBRIDGE_API int ZuConexantReadWriteReg(int handle, int id, int write, int reg, int* value) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  if (write < 0 || write > 1 || !value) return ZU_ERR_RANGE;
  // The register is 16 bits of the frame, a written value 8.
  if (reg < 0 || reg > 0xffff || (write == 1 && (*value < 0 || *value > 0xff))) return ZU_ERR_RANGE;
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  std::uint8_t f[6] = {DLE,
                       wire(HostCommand::CodecRegister),
                       std::uint8_t(write),
                       std::uint8_t(reg),
                       std::uint8_t(reg >> 8),
                       std::uint8_t(*value)};
  // Only the answer that names this register is taken.
  return askForAnswer(d, kAnswerCodec, reg & 0xffff, f, 6, [&](int v) { *value = v; });
}

TARNBRIDGE_API int ZuGetGPIOValues(int handle, int, int) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuGetGPIOValues Called");
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSetGPIOValue(int handle, int, int, int) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  sessionText(s.get(), "ZuSetGPIOValue Called");
  return ZU_SUCCESS;
}

// Server audio and text to speech: not supported.
static int serverAudio(int handle) {
  return findSession(handle) ? ZU_ERR_NOT_SUPPORTED : ZU_ERR_SESSION;
}
TARNBRIDGE_API int ZuPlayServerAudio(int handle, void*, void*, void*) {
  return serverAudio(handle);
}
TARNBRIDGE_API int ZuSayText(int handle, void*, void*, void*) {
  return serverAudio(handle);
}

// Server-side queues: not supported, after the device check.
static int serverQueue(int handle, int id) {
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  return t.error ? t.error : ZU_ERR_NOT_SUPPORTED;
}
TARNBRIDGE_API int ZuTransferAudio(int handle, int id) {
  return serverQueue(handle, id);
}
TARNBRIDGE_API int ZuDeleteServerCQ(int handle, int id) {
  return serverQueue(handle, id);
}

}  // extern "C"
