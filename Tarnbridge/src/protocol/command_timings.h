// Time-outs and pauses of the device commands, the serial sender, the key
// debounce and the STUN listener, in milliseconds. The defaults are the
// library's; tests shorten them.
#pragma once

namespace tarnbridge {

struct CommandTimings {
  int volumePolls = 30;           // ZuGetVolume: polls for the answer...
  int volumePollMs = 100;         // ...this far apart
  int serialFirstPauseMs = 1000;  // the serial sender's pause at start and after a flush
  int serialIdlePauseMs = 100;    // its pause after a pass with nothing queued
  int serialBusyPauseMs = 10;     // its pause after moving bytes into its block
  int serialIdlePasses = 300;     // empty passes after which it leaves
  int resetFirstPauseMs = 500;    // ZuResetConnection, old firmware: between the frames
  int resetSecondPauseMs = 100;   // and after the second one
  int stunSleepMs = 500;          // the STUN listener's wait for a datagram
};
CommandTimings& commandTimings();
void resetCommandTimings();

}  // namespace tarnbridge
