// Handlers of the endpoint's session commands: the two-way authentication,
// its records and capabilities (the RC answers), and its SIP status.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "TarnbridgeEvents.h"
#include "rtp/device_rtp.h"
#include "auth/digest.h"
#include "auth/passwords.h"
#include "records/config_record.h"
#include "runtime/session.h"
#include "tcp/handlers.h"
#include "devices/status_words.h"

namespace tarnbridge {

// Turns each received session command into changes on the endpoint's record, an answering frame or
// a host event. The first data byte picks the case or, for SIP status, counts the codes that
// follow. Authentication runs both ways over one command: a challenge is answered with a digest
// from the record's name and password, and the endpoint's own answer is checked against the nonce
// kept in the record. The owning session is held weakly and may be gone, so its passwords and
// keep-alive interval are used only when it can be locked.
void onAuthentication(DeviceRecord& d, const CommandFrame& c) {
  int sub = c.data[0];
  const std::uint8_t* text = c.data + 1;
  SessionPtr owner = d.owner.lock();
  switch (sub) {
    case wire(AuthSub::Challenge): {
      std::array<std::uint8_t, 6> mac = d.mac();
      if (isIssuedChallenge(wireText(text))) {
        // The answer would be the answer to the library's own challenge.
        debugText("doAuthentication: Challenge from socket %d (%d) MAC=%s repeats a challenge of the library's - "
                  "not answered",
                  d.socket.load(), d.deviceId.load(), d.macString().c_str());
        break;
      }
      if (owner) {
        // Looked up by MAC before the digest is built, so a stored password replaces the record's
        // current one; with no entry the current one is used.
        if (auto rec = owner->passwords.find(mac.data()))
          d.setPassword(rec->password, strnlen(rec->password, sizeof d.buf.password - 1));
      }
      std::string response = endpointResponse(d.name().c_str(), d.password().data(), wireText(text));
      std::uint8_t frame[kAuthFrameSize];
      buildAuthFrame(AuthSub::Answer, response, frame);
      sendFrame(d, frame, kAuthFrameSize);
      // Lets a later Refused count as a reply to this answer.
      d.tcp.answeredChallenge = true;
      break;
    }
    case wire(AuthSub::Answer): {
      if (d.buf.nonce[0] == 0) {
        // Nothing was asked: an answer without a challenge proves nothing.
        debugText("doAuthentication: Answer without a challenge from socket %d (%d) ignored", d.socket.load(),
                  d.deviceId.load());
        break;
      }
      // A wrong answer only changes the state here; no frame or event goes out from this branch.
      if (checkAuthAnswer(d.name().c_str(), d.password().data(), d.buf.nonce, text)) {
        d.authenticated = 1;
        if (owner) owner->passwords.endpointReported(d.mac().data());
      } else {
        d.state = STATE_FAILED_AUTHENTICATION;
      }
      break;
    }
    case wire(AuthSub::Refused):
      if (!d.tcp.answeredChallenge) {
        // Nothing was answered: there is no refused answer to report.
        debugText("doAuthentication: Socket %d (%d) MAC=%s refused an answer the library never gave - ignored",
                  d.socket.load(), d.deviceId.load(), d.macString().c_str());
        break;
      }
      // Cleared before reporting, so one answer yields at most one login failure; a repeated
      // Refused is ignored until another challenge is answered.
      d.tcp.answeredChallenge = false;
      raiseLoginFailed(d, "Authentication from device failed");
      break;
    default:
      debugText("doAuthentication: Command was not 0, 1, or 2; it was %d", sub);
  }
}

void onRcAnswer(DeviceRecord& d, const CommandFrame& c) {
  int sub = c.data[0];
  // The length is 16 bits, low byte first, and the data starts after it: 0x2C 0x01 means 300.
  int n = le16(c.data + 1);
  const std::uint8_t* data = c.data + 3;
  switch (sub) {
    case wire(RcAnswer::Capabilities): {
      // Too short for the 16-bit value: the capabilities known so far stay as they are.
      if (n < 2) break;
      std::uint32_t caps = le16(data);
      d.capabilities = caps;
      d.capabilitiesKnown = true;
      decideRtpAudio(d);
      if (caps & kCapKeepAlive) {
        SessionPtr owner = d.owner.lock();
        // Without a session the interval falls back to 5 seconds.
        int k = owner ? owner->keepAliveSeconds.load() : 5;
        // Length 2, then the interval, both low byte first: 300 seconds goes out as 0x2C 0x01.
        std::uint8_t frame[7] = {DLE,
                                 wire(HostCommand::RcRequest),
                                 wire(RcRequest::KeepAlive),
                                 0x02,
                                 0x00,
                                 static_cast<std::uint8_t>(k & 0xff),
                                 static_cast<std::uint8_t>((k >> 8) & 0xff)};
        sendFrame(d, frame, 7);
      }
      break;
    }
    case wire(RcAnswer::Imin):
    case wire(RcAnswer::Setc): {
      // A record longer than 1024 bytes keeps its first 1024; a shorter one
      // is zero-filled.
      int take = std::min<int>(n, ZU_ICOM_CONFIG_MAX);
      if (take < static_cast<int>(ZU_ICOM_CONFIG_MIN)) {
        debugText("doRCCommands: Record of %d bytes from socket %d (%d) is too short", n, d.socket.load(),
                  d.deviceId.load());
        break;
      }
      // Built here, stored under the record's lock, and handed to the host
      // as this copy: the host never sees the shared buffer.
      std::uint8_t copy[ZU_ICOM_CONFIG_MAX] = {};
      std::memcpy(copy, data, static_cast<size_t>(take));
      if (SessionPtr owner = d.owner.lock()) {
        // The record begins with the MAC, so its start serves as the lookup key.
        if (auto rec = owner->passwords.find(copy)) {
          // The field and the byte after it are cleared first, so a shorter password leaves no
          // tail of the reported one and a full-length one still ends in zero.
          std::memset(copy + ZU_REC_DEVICE_PASSWORD, 0, ZU_REC_DEVICE_PASSWORD_SIZE + 1);
          std::memcpy(copy + ZU_REC_DEVICE_PASSWORD, rec->password,
                      strnlen(rec->password, ZU_REC_DEVICE_PASSWORD_SIZE));
        }
      }
      storeIcomConfig(d, copy, sizeof copy);
      const char* kind = sub == wire(RcAnswer::Imin) ? "IMIN" : "SETC";
      std::string name = recordName(copy, ZU_ICOM_CONFIG_MAX);
      debugText("doRCCommands:RC_%s: %s MAC=%02x:%02x:%02x:%02x:%02x:%02x Ver=%d.%d Name='%s'", kind, kind,
                copy[0], copy[1], copy[2], copy[3], copy[4], copy[5], copy[ZU_REC_VERSION],
                copy[ZU_REC_SUB_VERSION], name.c_str());
      int code = sub == wire(RcAnswer::Imin) ? EVENT_IMIN : EVENT_SETC;
      if (d.knownToHost()) {
        raiseEvent(code, d.deviceId.load(), nullptr, copy);
      } else {
        // Before the host is told of the connection: raised once it is,
        // under the id it is announced with (the newest record wins).
        TcpLink& t = d.tcp;
        // The block is allocated once and reused: a SETC after an unannounced IMIN overwrites both
        // the bytes and the event code.
        if (!t.heldRecord) t.heldRecord.reset(new std::uint8_t[ZU_ICOM_CONFIG_MAX]);
        std::memcpy(t.heldRecord.get(), copy, sizeof copy);
        t.heldRecordEvent = code;
        debugText("doRCCommands:RC_%s: socket %d (%d) not announced yet - the record is held until it is", kind,
                  d.socket.load(), d.deviceId.load());
      }
      break;
    }
    case wire(RcAnswer::AudioProfile):
    case wire(RcAnswer::Imiw): {
      int size = sub == wire(RcAnswer::AudioProfile) ? static_cast<int>(ZU_AUDIO_PROFILE_SIZE)
                                                     : static_cast<int>(ZU_IMIW_PAYLOAD_SIZE);
      if (n < size) {
        debugText("doRCCommands: Answer %d of %d bytes from socket %d (%d) is too short", sub, n,
                  d.socket.load(), d.deviceId.load());
        break;
      }
      // Takes exactly size bytes, dropping any surplus; the copy lives only until the end of this
      // case.
      std::vector<std::uint8_t> copy(data, data + size);
      raiseDeviceDataEvent(d, sub == wire(RcAnswer::AudioProfile) ? EVENT_IMIA : EVENT_IMIW, copy.data());
      break;
    }
    default:
      debugText("doRCCommands:default: Command %d not supported", sub);
  }
}

void onSipStatus(DeviceRecord& d, const CommandFrame& c) {
  int n = c.data[0];
  const std::uint8_t* codes = c.data + 1;
  // Each code is read only when the command carries it.
  if (n >= 1) {
    std::uint32_t v = sipRegisterValue(codes[0]);
    // A code without a status leaves the stored word untouched.
    if (v != kNoSipStatus) storeStatus(d, sipRegisterStatusWord(d, v));
  }
  if (n >= 2) {
    std::uint32_t v = sipInviteValue(codes[1]);
    if (v != kNoSipStatus) storeStatus(d, sipInviteStatusWord(d, v));
  }
  // Runs even when no code was stored, so every such command advances the sequence and raises the
  // event.
  bumpStatusSequence(d);
  raiseDevice(d, EVENT_STATUS_CHANGE);
}

}  // namespace tarnbridge
