// Handlers of the endpoint's audio commands: talk mode on and off, pings
// and idle reports, sync and resync, audio time-outs and tones.
#include <cstdio>
#include <string>

#include "TarnbridgeEvents.h"
#include "devices/play_join.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "tcp/handlers.h"
#include "devices/mic_audio.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

// All four mic-on variants end here. killLine goes to stopPlayThread; talkLine is a format string
// that must take exactly two ints, the socket and the device id.
void talkOn(DeviceRecord& d, bool dleAudio, int format, const char* killLine, const char* talkLine) {
  TcpLink& t = d.tcp;
  t.talkMode = true;
  t.dleAudio = dleAudio;
  t.audioFormat = format;
  // The play thread ends whatever it is doing; the connection does not
  // wait for a host that is being asked for audio.
  stopPlayThread(d, killLine);
  debugText(talkLine, d.socket.load(), d.deviceId.load());
  // If the state still reads talking, the endpoint now does both, so it becomes full duplex;
  // onMicOff undoes exactly this step by going back to talking.
  setStatus(d, audioState(d) == kAudioTalking ? kAudioFullDuplex : kAudioListening);
  raiseDevice(d, EVENT_MIC_ON);
}

// Waiting for the endpoint (audio state 4): it is ready again.
bool readyAgain(DeviceRecord& d, const char* name) {
  // In any other state nothing changes and false is returned, so callers raise EVENT_STATUS_CHANGE
  // only after a real change.
  if (audioState(d) != kAudioCommand) return false;
  if (d.tcp.talkMode) {
    debugText("%s: resetting Listening State for socket %d", name, d.deviceId.load());
    setStatus(d, kAudioListening);
  } else {
    debugText("%s: ready for commands for socket %d", name, d.deviceId.load());
    setStatus(d, kAudioIdle);
  }
  return true;
}

}  // namespace

// The DLE and RTP variants carry their audio format in the first data byte; the other two have
// none and use the fixed values 7 and 1.
void onMicOn(DeviceRecord& d, const CommandFrame& c) {
  switch (c.code) {
    case EndpointCommand::MicOnDle:
      talkOn(d, true, c.data[0], "doMicOnDLE: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMicOnDLE: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case EndpointCommand::MicOnRtp:
      talkOn(d, true, c.data[0], "doMicOnRTP: Killed Play Audio Thread ***",
             "DLL doMicOnRTP: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case EndpointCommand::MicOnULaw:
      talkOn(d, false, 7, "doMICONuLaw: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMICONuLaw: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    default:
      talkOn(d, false, 1, "doMICON: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMICON: Talking for socket %d (%d).  Status set to LISTENING");
      break;
  }
}

void onMicOff(DeviceRecord& d, const CommandFrame&) {
  TcpLink& t = d.tcp;
  // A mic-off without a preceding mic-on, or a repeated one, raises no second EVENT_MIC_OFF.
  if (!t.talkMode) return;
  // Comes first, while talkMode is still set, so mic audio is dealt with before the host gets
  // EVENT_MIC_OFF.
  sendMicData(d);
  const char* use = d.inUse.load() ? "InUse" : "Idle";
  std::uint32_t s = audioState(d);
  if (s == kAudioCommand || s == kAudioListening) {
    debugText("DLL doMICOFF: Idle for socket %d (%d) with status 0x%x and %s", d.socket.load(),
              d.deviceId.load(), d.status(), use);
    setStatus(d, kAudioIdle);
  } else if (s == kAudioFullDuplex) {
    debugText("DLL doMICOFF: Was FDX setting TALKING for socket %d (%d) with status 0x%x and %s",
              d.socket.load(), d.deviceId.load(), d.status(), use);
    setStatus(d, kAudioTalking);
  } else {
    // The state belongs to something other than the mic and stays, yet talk mode still ends and
    // the event is still raised below.
    debugText("DLL doMICOFF: Not changing status for socket %d (%d) status 0x%x and %s", d.socket.load(),
              d.deviceId.load(), d.status(), use);
  }
  t.talkMode = false;
  raiseDevice(d, EVENT_MIC_OFF);
}

void onPmonListen(DeviceRecord& d, const CommandFrame&) {
  debugText("DLL doPMON_L: Start Listening to socket %d", d.deviceId.load());
}

void onPing(DeviceRecord& d, const CommandFrame&) {
  TcpLink& t = d.tcp;
  if (readyAgain(d, "doPing")) {
    t.matchArmed = false;
    raiseDevice(d, EVENT_STATUS_CHANGE);
  }
  if (d.hasIcomConfig.load()) {
    if (icomConfigBit(d, ZU_REC_FLAGS_140, ZU_REC_ANSWERS_PINGS)) {
      // When awaitingDevicePing is set, this ping is the reply to the one keepAlive sent, and
      // answering it would start an endless exchange. Otherwise at most one answer goes out per
      // second: after one at 5000 ms, a ping at 5999 gets none and one at 6000 does.
      std::uint64_t now = platform::monotonicMs();
      // Not inside plain audio from the host: it would be heard as audio.
      if (!t.awaitingDevicePing.load() && now - t.lastPingAnsweredMs >= 1000 && !d.audio.plainAudioOnWire()) {
        static const std::uint8_t ping[2] = {DLE, wire(HostCommand::Ping)};
        sendFrame(d, ping, 2);
        t.lastPingAnsweredMs = now;
      }
      // Cleared even when no answer was sent; left set, it would make keepAlive close the
      // connection with NoPingAnswer after the next long silence.
      t.awaitingDevicePing = false;
    }
  } else if (firmwareVersionWord(d) > 0x40000000) {
    debugText(
        "doPing: Configuration was NULL for device '%s', can't tell if we are supposed to respond to PING",
        d.name().c_str());
  }
}

void onCommandIdle(DeviceRecord& d, const CommandFrame&) {
  if (readyAgain(d, "doCommandIdle")) raiseDevice(d, EVENT_STATUS_CHANGE);
}

// Echoes the endpoint's byte so it can pair the answer with its request; onResync answers with
// 0x00 instead.
void onSync(DeviceRecord& d, const CommandFrame& c) {
  std::uint8_t frame[3] = {DLE, wire(HostCommand::SyncAnswer), c.data[0]};
  sendFrame(d, frame, 3);
  if (d.tcp.inResync) debugText("doSync: Sync packet responded to during resync");
}

// A doubled DLE stands for one DLE byte of audio data, so a single one is stored; outside talk
// mode it is dropped.
void onDleDle(DeviceRecord& d, const CommandFrame&) {
  if (d.tcp.talkMode) putMicData(d, DLE);
}

void onResync(DeviceRecord& d, const CommandFrame& c) {
  d.tcp.resyncValue = c.data[0];
  std::uint8_t frame[3] = {DLE, wire(HostCommand::SyncAnswer), 0x00};
  sendFrame(d, frame, 3);
  debugText("doResync: Resync packet sent");
  raiseDevice(d, EVENT_RESYNC, d.stream->recvBuffer);
}

void onAudioTimeout(DeviceRecord& d, const CommandFrame&) {
  if (audioState(d) != kAudioTalking) return;
  // Flag and sequence number change in one update, so the new status comes with a new number. The
  // other status bits stay, and no event is raised here.
  d.updateIdentity([](DeviceIdentity& id) {
    id.status |= kStatusAudioTimeout;
    bumpStatusSequence(id);
  });
  debugText("doAudioTimeout: device '%s', socket %d (%d)", d.name().c_str(), d.socket.load(),
            d.deviceId.load());
}

void onAudioJitter(DeviceRecord& d, const CommandFrame&) {
  debugText("Audio jitter reported by socket %d (%d)", d.socket.load(), d.deviceId.load());
}

void onPlayTone(DeviceRecord&, const CommandFrame& c) {
  int n = c.data[0];
  // The count comes from the endpoint and bounds the reads below, so it is checked first. A count
  // equal to kMaxToneLength is already refused; zero passes and logs an empty list.
  if (n >= kMaxToneLength) {
    debugText("Invalid Tone Length %d", n);
    return;
  }
  std::string bytes = "Tone Data = ";
  // The longest entry, "0xff ", needs six bytes with its terminator.
  char one[8];
  for (int i = 0; i < n; ++i) {
    std::snprintf(one, sizeof one, "0x%x ", c.data[1 + i]);
    bytes += one;
  }
  debugText("doPlayTone: Received tone of %d bytes long (%s)", n, bytes.c_str());
}

}  // namespace tarnbridge
