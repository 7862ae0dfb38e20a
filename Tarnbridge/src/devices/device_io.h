// Sending to a device over its TCP connection, waiting for its answers, and
// stopping the threads that work for it.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/device_record.h"

namespace tarnbridge {

// Sends all bytes on the record's TCP socket without blocking for long:
// bytes sent, 0 (no socket, aborted, gave up, or aborted after a 10 s
// stall), or a socket error code.
int sendUnblocked(DeviceRecord& d, const void* bytes, int length, int flags, bool giveUp);
// How a frame sent as by sendUnblocked (without giving up) fared: all of it
// went out; there was no usable connection (none, or the record is being
// torn down); a firmware transfer holds the connection; or the connection
// failed, stalled for 10 s or was aborted during the send.
enum class FrameOutcome { Sent, NoConnection, HeldBack, Failed };
FrameOutcome sendFrame(DeviceRecord& d, const void* bytes, int length);
// The result a command export gives for its frame: ZU_SUCCESS when the
// connection took all of it, ZU_ERR_BUSY when a firmware transfer holds the
// connection, ZU_ERR_NO_DEVICE otherwise (nothing reached the endpoint, or
// not all of the frame).
int sendCommandFrame(DeviceRecord& d, const void* bytes, int length);
// The record has a connection that can take a frame now: its socket is
// open and nothing asked it to end.
bool hasConnection(const DeviceRecord& d);
// Asks the record's connection to end (the abort flag) and wakes its thread
// at once, so it ends and reports the disconnection without waiting out its
// idle wait. Any thread.
void askConnectionEnd(DeviceRecord& d);
// Waits until one of bits is set in answerFlags (woken by setAnswer or
// offerAnswer) or kAnswerWaitMs have passed on the monotonic clock; false
// at once when the record is aborted (noticed within kAnswerAbortCheckMs).
constexpr int kAnswerWaitMs = 2000;
constexpr int kAnswerAbortCheckMs = 50;
bool waitForAnswer(DeviceRecord& d, std::uint32_t bits);
// Whether the caller is the record's connection thread.
bool onConnectionThread(const DeviceRecord& d);
// A request answered by the stream reader setting `bit` in answerFlags:
// under the record's answer lock, clears the bit, records the question
// (bit and key, for offerAnswer), sends the frame, waits (kAnswerWaitMs,
// less when the record is aborted) and, on an answer, calls take() with
// the value offerAnswer kept (0 for answers of setAnswer) while still
// holding the lock. Answers of setAnswer complete any request for their
// bit; answers of offerAnswer only the one that asked for their key.
// ZU_SUCCESS, ZU_ERR_NO_ANSWER, ZU_ERR_BUSY at once on the connection
// thread itself, or what sendCommandFrame gave when the question did not go
// out (then at once, without waiting).
int askForAnswer(DeviceRecord& d, std::uint32_t bit, int key, const std::uint8_t* frame, int length,
                 const std::function<void(int value)>& take);
// The select command 0x10 0x5A value, for devices whose firmware knows it.
int sendSelectCommand(DeviceRecord& d, std::uint8_t value);
// Logs the socket options of a socket.
void displaySocketInfo(int socket, const char* label);
// Sends data as datagrams of at most chunk bytes; returns length.
int sendChunked(int socket, const void* data, int length, int chunk, const void* address,
                unsigned addressLength);

// Sets the abort flags and the stop signal, shuts the socket down and waits
// for the device's threads. The descriptor is closed when the last owner of
// the record lets go of it.
void releaseSocketThread(DeviceRecord& d);

}  // namespace tarnbridge
