// The pauses and waits of the firmware transfers, in one place. The
// defaults are what the endpoints expect; only tests shorten them.
#pragma once

namespace tarnbridge {

struct FirmwareTimings {
  // Endpoint images.
  int announceMs = 100;        // after "FIRS"/"FIRM", and after the TCP start frame
  int passwordSteps = 100;     // a password-protected endpoint first answers its
  int passwordStepMs = 100;    //   challenge: this many steps of this long
  int connectLimitMs = 10000;  // connection to the firmware port
  int slowStartMs = 225;       // slow endpoints: after the connection is made
  int slowUdpChunkMs = 225;    // slow endpoints: between 1024-byte chunks
  int slowTcpChunkMs = 220;    //   (on the command connection)
  int fastChunkMs = 60;        // other endpoints: between hundredths
  int udpWouldBlockMs = 2;     // a full send buffer on the firmware connection
  // The firmware connection takes no byte of the image for this long (the
  // endpoint went away without a reset: power cut, cable pulled): the
  // transfer fails (-4) and the connection is reset. Tarnbridge.h states it.
  int stallLimitMs = 20000;
  // The same for an image on the command connection: the endpoint
  // acknowledges no byte of it for this long (the connection ends, -4).
  int commandStallLimitMs = 10000;
  int answerReads = 500;       // the endpoint's answer: reads of up to 10 bytes
  int answerReadMs = 10;       //   this far apart
  // WiFi endpoint and zone controller.
  int wifiStartWaitMs = 30000;  // answer to the start frame
  int wifiBlockWaitMs = 30000;  // answer to each block
  int zcStartWaitMs = 20000;    // answer to the start frame
  int zcFrameWaitMs = 5000;     // answer to each frame
  int answerPollMs = 10;
  // WiFi settings over the command connection.
  int wifiSettingsMs = 300;
};

// The timings in force (tests may change them between transfers).
FirmwareTimings& firmwareTimings();
void resetFirmwareTimings();

}  // namespace tarnbridge
