// The device status word the host reads in DeviceIdentity (and hears of
// through EVENT_STATUS_CHANGE), and its composition.
//
// Low byte: the audio state. Bit 0x2000: audio time-out; 0x4000: on hook;
// 0x8000: in use; bits 16-19: SIP invite status; bits 20-23: SIP register
// status. Every composition advances the status sequence.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

// Audio states (the low byte).
constexpr std::uint32_t kAudioIdle = 1;       // idle, ready for commands
constexpr std::uint32_t kAudioTalking = 2;    // host audio to the endpoint
constexpr std::uint32_t kAudioListening = 3;  // the endpoint talks
constexpr std::uint32_t kAudioCommand = 4;    // waiting for the endpoint to become ready
constexpr std::uint32_t kAudioFullDuplex = 5;
// Flag bits.
constexpr std::uint32_t kStatusAudioTimeout = 0x2000;
constexpr std::uint32_t kStatusOnHook = 0x4000;
constexpr std::uint32_t kStatusInUse = 0x8000;

// The status word and its sequence belong to the identity (under the
// record's identity lock); the connection thread is their only writer.

// The audio state of the current word.
inline std::uint32_t audioState(const DeviceRecord& d) {
  return d.status() & 0xff;
}

// The status word composed from a base audio state (advances the status
// sequence; base 0 gives 0).
std::uint32_t makeDeviceStatus(DeviceRecord& d, std::uint32_t base);
// The record's status := makeDeviceStatus(base), in one step.
void setStatus(DeviceRecord& d, std::uint32_t base);
// The record's status := word (the sequence stays).
void storeStatus(DeviceRecord& d, std::uint32_t word);
void bumpStatusSequence(DeviceIdentity& identity);
void bumpStatusSequence(DeviceRecord& d);
std::uint32_t sipInviteStatusWord(DeviceRecord& d, std::uint32_t value);
std::uint32_t sipRegisterStatusWord(DeviceRecord& d, std::uint32_t value);

// The status values of the endpoint's SIP register and invite codes, or
// kNoSipStatus for a code that leaves the status as it is.
constexpr std::uint32_t kNoSipStatus = 0xFFFFFFFFu;
std::uint32_t sipRegisterValue(int code);
std::uint32_t sipInviteValue(int code);

}  // namespace tarnbridge
