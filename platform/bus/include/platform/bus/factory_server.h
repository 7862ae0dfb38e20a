// A single-use object factory on the user's session bus: the program claims
// a well-known name and serves one creation. The first client's create call
// gives up the name (the next client's call then starts a new program
// through the bus's activation) and makes that client the instance's
// holder; later create calls are refused. The instance is released when
// its holder calls the release method, when the holder's connection ends,
// or when the bus is lost. Calls are answered as D-Bus services answer
// them: arguments where none are taken get InvalidArgs, an unknown method
// of one of the objects' interfaces UnknownMethod, a release when nothing
// is held (never created, or released already) notHeldError.
//
// The bus side runs on a thread of its own; what it learns is handed to the
// program through the callbacks (on that thread), which only post it on.
// The program answers a creation from its own thread with replyCreated.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::bus {

struct FactoryConfig {
  std::string busName;            // the well-known name claimed
  std::string factoryPath;        // object with the create method
  std::string factoryInterface;   // its interface
  std::string createMethod;       // returns the instance's object path
  std::string instancePath;       // the object a creation hands out
  std::string instanceInterface;  // its (empty) interface
  std::string lifetimeInterface;  // the interface of the release method
  std::string releaseMethod;
  std::string instanceTakenError;  // the error name of a second creation
  std::string notHeldError = "org.freedesktop.DBus.Error.Failed";  // a release when nothing is held
};

struct FactoryEvents {
  // A client asks for the instance; answer with replyCreated(request).
  std::function<void(std::uint64_t request)> create;
  // The instance was let go (why: who let it go); called at most once.
  std::function<void(const std::string& why)> release;
};

class FactoryServer {
 public:
  virtual ~FactoryServer() = default;
  // Sends the instance's path to the client of request. Any thread.
  virtual void replyCreated(std::uint64_t request) = 0;
  // Sends an error to the client of request. Any thread.
  virtual void replyFailed(std::uint64_t request, const std::string& errorName, const std::string& text) = 0;
  // This connection's unique name on the bus.
  virtual std::string uniqueName() const = 0;
};

// Connects to the session bus (DBUS_SESSION_BUS_ADDRESS), serves both
// objects and claims the name without queueing. Null with error when there
// is no bus, the name is taken, or the program was built without a bus
// binding. The program's Qt application object must exist.
std::unique_ptr<FactoryServer> startFactoryServer(const FactoryConfig& config, FactoryEvents events,
                                                  std::string& error);

// ---- Activation ------------------------------------------------------------
// $XDG_DATA_HOME/dbus-1/services/<busName>.service (XDG_DATA_HOME defaulting
// to ~/.local/share): the file by which the bus starts the program when a
// client calls the name.
std::string serviceFilePath(const std::string& busName);
// The Exec line's value for an argument vector: each argument as it is, or
// in double quotes (with \ before " \ $ `) when it holds a blank, a quote,
// a backslash or another character the bus's parser treats specially.
std::string execLine(const std::vector<std::string>& args);
// Writes the service file (a temporary file, then renamed over it), making
// its folders. False with error on failure.
bool writeServiceFile(const std::string& busName, const std::vector<std::string>& execArgs,
                      std::string& error);
// Removes it; true when it is gone (or was never there).
bool removeServiceFile(const std::string& busName, std::string& error);

}  // namespace platform::bus
