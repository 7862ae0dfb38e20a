/*
 * Maps a command's code to its handler through a 256-entry table that is built at compile time
 * from a readable list of routes. The framing code calls runCommand with a complete command; it
 * looks up the handler, wraps code, data and length in a CommandFrame and calls it. The table is
 * constant, so lookups need no lock.
 */
#include "tcp/dispatch.h"

#include <array>

#include "runtime/events.h"

namespace tarnbridge {

namespace {

// One code and its handler. Several codes may share a handler, which can then tell them apart by
// the frame's code, as onCounter does.
struct Route {
  EndpointCommand code;
  CommandHandler handler;
};

// Every code the library knows. A new command adds a line here and its
// handler in the file of its family.
constexpr Route kRoutes[] = {
    {EndpointCommand::MicOn, onMicOn},
    {EndpointCommand::PmonListen, onPmonListen},
    {EndpointCommand::MicOff, onMicOff},
    {EndpointCommand::Skipped5, onSkipped},
    {EndpointCommand::Ping, onPing},
    {EndpointCommand::MicOnDle, onMicOn},
    {EndpointCommand::Sync, onSync},
    {EndpointCommand::DleDle, onDleDle},
    {EndpointCommand::Resync, onResync},
    {EndpointCommand::KeyState, onKeyState},
    {EndpointCommand::Skipped43, onSkipped},
    {EndpointCommand::Mac, onMac},
    {EndpointCommand::Name, onName},
    {EndpointCommand::BoardVersion, onBoardVersion},
    {EndpointCommand::Skipped50, onSkipped},
    {EndpointCommand::CommandIdle, onCommandIdle},
    {EndpointCommand::Command61, onCommand61Or62},
    {EndpointCommand::Command62, onCommand61Or62},
    {EndpointCommand::Skipped63, onSkipped},
    {EndpointCommand::PlayTone, onPlayTone},
    {EndpointCommand::Skipped67, onSkipped},
    {EndpointCommand::Skipped69, onSkipped},
    {EndpointCommand::StatusHealth, onStatusHealth},
    {EndpointCommand::Authentication, onAuthentication},
    {EndpointCommand::Volume, onVolume},
    {EndpointCommand::CommandIdle83, onCommandIdle},
    {EndpointCommand::AudioTimeout, onAudioTimeout},
    {EndpointCommand::InUse, onInUse},
    {EndpointCommand::MicOnRtp, onMicOn},
    {EndpointCommand::GpioValues, onGpioValues},
    {EndpointCommand::ExtBoards, onExtBoards},
    {EndpointCommand::ExtBoardBank, onExtBoardBank},
    {EndpointCommand::ExtSerialData, onExtSerialData},
    {EndpointCommand::ZoneController, onZoneController},
    {EndpointCommand::AudioJitter, onAudioJitter},
    {EndpointCommand::Counter117, onCounter},
    {EndpointCommand::Counter119, onCounter},
    {EndpointCommand::RcAnswer, onRcAnswer},
    {EndpointCommand::SipStatus, onSipStatus},
    {EndpointCommand::MicOnULaw, onMicOn},
    {EndpointCommand::Text, onText},
    {EndpointCommand::WifiFirmware, onWifiFirmware},
    {EndpointCommand::CodecRegister, onCodecRegister},
    {EndpointCommand::ZcRegister, onZcRegister},
};

using Table = std::array<CommandHandler, 256>;

// Value-initialized, so a code without a route stays null. If a code were listed twice, the later
// route would silently win.
constexpr Table makeTable() {
  Table t{};
  for (const Route& r : kRoutes) t[wire(r.code)] = r.handler;
  return t;
}

constexpr Table kTable = makeTable();

}  // namespace

// An 8-bit code cannot index past the 256 entries, so no range check is needed.
CommandHandler commandHandler(std::uint8_t code) {
  return kTable[code];
}

void runCommand(DeviceRecord& d, std::uint8_t code, const std::uint8_t* data, int length) {
  CommandHandler handler = commandHandler(code);
  // commandLength gives codes it does not list length 0, so after this return parsing goes on with
  // the byte right behind the code.
  if (!handler) {
    debugText("Unsupported Command %d received from socket %d (%d)", code, d.socket.load(),
              d.deviceId.load());
    return;
  }
  handler(d, CommandFrame{static_cast<EndpointCommand>(code), data, length});
}

}  // namespace tarnbridge
