/*
 * Splits the received byte stream into commands, microphone audio and out-of-band text, and
 * doubles DLE bytes in a buffer to be encoded. processChunk places new bytes behind the space for
 * carried ones, processReceived fills that space, and processRecv walks the result. commandLength
 * tells how much data a code has, and runCommand gets it once it is complete. An incomplete
 * command is saved with its DLE and code, so the next read parses it from its start. Buffers and
 * parser state live in the record, so a connection's bytes must be fed in order, by one thread at
 * a time.
 */
#include "tcp/framing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Tarnbridge.h"
#include "auth/digest.h"
#include "devices/guards.h"
#include "runtime/events.h"
#include "tcp/dispatch.h"
#include "tcp/handshake.h"
#include "devices/mic_audio.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

// One out-of-band byte: the banner text, status texts and the end-of-audio
// reports "PWM off!" and "PWM_tout".
void outOfBand(DeviceRecord& d, std::uint8_t b) {
  // Resets are requested through flags and carried out here, between two bytes; exchange makes
  // each request count once.
  TcpLink& t = d.tcp;
  if (t.oobdClearWanted.exchange(false)) {
    t.oobdPos = 0;
    t.oobd[0] = 0;
  }
  if (t.windowResetWanted.exchange(false)) {
    std::memset(t.window, ' ', sizeof t.window);
    t.matchPos = 0;
  }
  t.oobd[t.oobdPos++] = static_cast<char>(b);
  // Wrapping before the terminator is written keeps the index in bounds. The text then starts over
  // as an empty string.
  if (t.oobdPos >= kOobdSize) t.oobdPos = 0;
  t.oobd[t.oobdPos] = 0;
  // Holds only when the text began at the start of the buffer: after "vol=" the fifth byte is the
  // volume.
  if (t.oobdPos == 5 && std::memcmp(t.oobd, "vol=", 4) == 0)
    t.volumeText = static_cast<std::uint8_t>(t.oobd[4]);
  std::memmove(t.window, t.window + 1, 7);
  t.window[7] = b;

  static const char kEnd[] = "PWM off!";
  static const char kTimeout[] = "PWM_tout";
  // One position serves both texts: a byte counts if it fits either of them at that index. They
  // end differently, so the eighth byte, '!' or 't', tells them apart below.
  if (b == static_cast<std::uint8_t>(kEnd[t.matchPos]) ||
      b == static_cast<std::uint8_t>(kTimeout[t.matchPos])) {
    if (++t.matchPos < 8) return;
  } else {
    // The byte that broke the match may itself begin a new one, so an armed 'P' counts as the
    // first character.
    t.matchPos = (t.matchArmed.load() && b == 'P') ? 1 : 0;
    return;
  }
  if (t.matchArmed.load() && b == '!') {
    debugText("Tarnbridge: processRecv EOT status = IDLE for socket %d (%d)", d.socket.load(),
              d.deviceId.load());
    setStatus(d, kAudioIdle);
  } else {
    debugText("Tarnbridge: processRecv TIMEOUT status = TIMEOUT for socket %d (%d)", d.socket.load(),
              d.deviceId.load());
    // A timeout is recorded only while the audio state is still talking; the event below is raised
    // either way.
    if (audioState(d) == kAudioTalking) setStatus(d, kStatusAudioTimeout | kAudioTalking);
  }
  t.matchPos = 0;
  t.matchArmed = false;
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

// Keeps the bytes from `from` to the end of the chunk for the next one.
void carryRest(DeviceRecord& d, int from) {
  int n = d.recvFill - from;
  if (n <= 0) return;
  std::memmove(d.stream->carryOver + d.carryLen, d.stream->recvBuffer + from, static_cast<size_t>(n));
  d.carryLen += n;
}

}  // namespace

// Returns needed when the data is all there. Otherwise it saves what has arrived and returns 1
// minus the bytes taken out of the buffer: with position 10, needed 6 and fill 12, bytes 8 to 11
// are saved and the result is -3. Callers must stop parsing on any result other than needed.
int doCheckBuffer(DeviceRecord& d, int position, int needed) {
  int fill = d.recvFill;
  if (position >= 0 && needed >= 0 && fill >= position + needed) return needed;
  if (position < 0) position = 0;
  if (position > fill) position = fill;
  if (position < 2) debugText("*** doCheckBuffer: Can not save original 2 bytes");
  if (d.carryLen > 0) debugText("*** doCheckBuffer: Already have saved data of %d len.", d.carryLen);
  // Nothing saved yet: keep the command bytes too (as far as they are in the
  // buffer). Already saved: append the partial data.
  int from = d.carryLen > 0 ? position : (position >= 2 ? position - 2 : 0);
  int count = fill - from;
  int newLen = d.carryLen + count;
  int kept = 0;
  if (newLen > kCarryOverSize) {
    debugText("*** doCheckBuffer: Socket %d (%d) Would overflow %d > %d (%d-%d), %d", d.socket.load(),
              d.deviceId.load(), newLen, kCarryOverSize, fill, position, d.carryLen);
    d.carryLen = 0;
    // The incomplete command cannot be kept; it is skipped as a whole.
    kept = fill - (position >= 2 ? position - 2 : 0);
  } else {
    std::memmove(d.stream->carryOver + d.carryLen, d.stream->recvBuffer + from, static_cast<size_t>(count));
    d.carryLen = newLen;
    ++d.savedCount;
    kept = count;
  }
  testBufferOverrunCheck("doCheckBuffer", d);
  return 1 - kept;
}

// Length of the data after the code. If the length field has not fully arrived, known stays unset
// and header says how many bytes are needed to read it.
CommandLength commandLength(std::uint8_t code, const std::uint8_t* p, int available) {
  CommandLength r;
  auto fixed = [&](int n) {
    r.known = true;
    r.length = n;
    return r;
  };
  auto need = [&](int header) {
    r.header = header;
    return available >= header;
  };
  using C = EndpointCommand;
  switch (static_cast<C>(code)) {
    case C::Skipped5:
    case C::KeyState:
    case C::GpioValues:
    case C::ExtBoardBank:
      return fixed(2);
    case C::MicOnDle:
    case C::Sync:
    case C::Resync:
    case C::Skipped50:
    case C::Skipped67:
    case C::Skipped69:
    case C::Volume:
    case C::InUse:
    case C::MicOnRtp:
      return fixed(1);
    case C::Skipped43:
    case C::BoardVersion:
    case C::ZcRegister:
      return fixed(3);
    case C::Mac:
      return fixed(6);
    case C::Authentication:
      return fixed(1 + static_cast<int>(kDigestTextLength));
    case C::ExtBoards:
    case C::CodecRegister:
      return fixed(4);
    case C::Name:
      if (!need(1)) return r;
      // Over the limit the length is 0, which onName takes as no name. For tones and serial data
      // an excessive length consumes just the header.
      return fixed(p[0] <= kMaxNameOnWire ? 1 + p[0] : 0);
    case C::PlayTone:
      if (!need(1)) return r;
      return fixed(p[0] < kMaxToneLength ? 1 + p[0] : 1);
    case C::SipStatus:
      if (!need(1)) return r;
      return fixed(1 + p[0]);
    case C::ExtSerialData:
      if (!need(2)) return r;
      return fixed(p[1] <= kMaxSerialData ? 2 + p[1] : 2);
    case C::ZoneController:
    case C::WifiFirmware:
      if (!need(2)) return r;
      return fixed(2 + p[1]);
    case C::StatusHealth:
    case C::RcAnswer:
    case C::Text:
      if (!need(3)) return r;
      // The total includes the 3-byte header: a field of 20 gives 23.
      return fixed(3 + le16(p + 1));
    default:
      return fixed(0);
  }
}

void processRecv(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (!t.bannerCheckDone) bannerCheck(d);
  const std::uint8_t* buf = d.stream->recvBuffer;
  const int n = d.recvFill;
  int i = 0;
  // Drops the rest of an overlong command from earlier reads before anything is parsed, or its
  // data would be taken for commands or text.
  if (t.skipRemaining) {
    int k = static_cast<int>(std::min<std::uint32_t>(t.skipRemaining, static_cast<std::uint32_t>(n)));
    i += k;
    t.skipRemaining -= static_cast<std::uint32_t>(k);
  }
  while (i < n) {
    std::uint8_t b = buf[i];
    if (t.dleSeen) {
      t.dleSeen = false;
      t.matchPos = 0;
      // In talk mode without dleAudio, DLE is an ordinary audio byte unless MicOff follows, so
      // both bytes go to the audio.
      if (t.talkMode && !t.dleAudio && b != wire(EndpointCommand::MicOff)) {
        putMicData(d, DLE);
        putMicData(d, b);
        ++i;
        continue;
      }
      int pos = i + 1;
      CommandLength len = commandLength(b, buf + pos, n - pos);
      if (!len.known) {
        // The length field itself is not here yet: keep the command.
        doCheckBuffer(d, pos, len.header);
        break;
      }
      // The 2 counts DLE and code. Tested before doCheckBuffer so that such a frame is never
      // saved: with 5000 data bytes and 1000 present, 4000 are left to skip.
      if (2 + len.length > kMaxFrame) {
        debugText("processRecv: Command %d of %d bytes from socket %d (%d) is too long, skipped", b,
                  len.length, d.socket.load(), d.deviceId.load());
        int have = std::min(len.length, n - pos);
        t.skipRemaining = static_cast<std::uint32_t>(len.length - have);
        i = pos + have;
        continue;
      }
      if (doCheckBuffer(d, pos, len.length) != len.length) break;  // kept for the next read
      runCommand(d, b, buf + pos, len.length);
      i = pos + len.length;
      continue;
    }
    if (b == DLE) {
      // dleSeen stays false here, because the carried DLE is read again at the start of the next
      // pass.
      if (i + 1 == n) {
        // A DLE at the end of the chunk: its code comes with the next one.
        carryRest(d, i);
        break;
      }
      t.dleSeen = true;
    } else if (t.talkMode) {
      putMicData(d, b);
    } else if (!(firmwareVersionWord(d) >= 0x05030316 && (t.opHi & 1))) {
      outOfBand(d, b);
    }
    ++i;
  }

  // Also reached when the loop stopped at an incomplete command, so audio before it need not wait
  // for the rest.
  sendMicData(d);

  // Runs after the chunk's commands, so it sees the state they left.
  connectionStateStep(d);
}

// The n new bytes must already lie at recvBuffer + carryLen. The carry is cleared before parsing,
// which may save a new one.
void processReceived(DeviceRecord& d, int n) {
  int carried = d.carryLen;
  if (carried) {
    std::memcpy(d.stream->recvBuffer, d.stream->carryOver, static_cast<size_t>(carried));
    d.carryLen = 0;
  }
  d.recvFill = n + carried;
  processRecv(d);
}

void processChunk(DeviceRecord& d, const std::uint8_t* data, int n) {
  while (n > 0) {
    // Recomputed in each round, since the previous one may have left a carry: with 3 carried
    // bytes, new data starts at offset 3.
    int room = kRecvBufferSize - d.carryLen;
    int take = std::min(n, room);
    std::memcpy(d.stream->recvBuffer + d.carryLen, data, static_cast<size_t>(take));
    processReceived(d, take);
    data += take;
    n -= take;
  }
}

// Encodes in place; buffer must have room for limit bytes. Returns the encoded size, while
// samplesTaken gets the input bytes used. With limit 4, the bytes 1, DLE, 2, 3 become 1, DLE, DLE,
// 2: the result is 4 and samplesTaken 3.
int DLEencodeBuffer(std::uint8_t* buffer, int limit, int count, int deviceId, int* samplesTaken) {
  if (samplesTaken) *samplesTaken = count;
  if (count <= 0) return count < 0 ? 0 : count;
  int dles = static_cast<int>(std::count(buffer, buffer + count, DLE));
  if (dles == 0 && count <= limit) return count;
  // A separate buffer is needed, since doubling in place from the front would overwrite bytes not
  // yet read.
  std::vector<std::uint8_t> encoded;
  encoded.reserve(static_cast<size_t>(count + dles));
  int taken = 0;
  for (; taken < count; ++taken) {
    int size = buffer[taken] == DLE ? 2 : 1;
    // Tests the whole pair, so a DLE is never written without its double.
    if (static_cast<int>(encoded.size()) + size > limit) break;
    encoded.push_back(buffer[taken]);
    if (size == 2) encoded.push_back(DLE);
  }
  if (taken < count)
    debugText("DLEencodeBuffer: DLE Encode BufferOverrun for socket %d, adjusting %d samples to %d", deviceId,
              count, taken);
  std::memcpy(buffer, encoded.data(), encoded.size());
  if (samplesTaken) *samplesTaken = taken;
  return static_cast<int>(encoded.size());
}

}  // namespace tarnbridge
