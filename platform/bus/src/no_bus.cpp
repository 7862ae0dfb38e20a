// A build without a session bus binding: the factory never starts.
#include "platform/bus/factory_server.h"

namespace platform::bus {

std::unique_ptr<FactoryServer> startFactoryServer(const FactoryConfig&, FactoryEvents, std::string& error) {
  error = "this build has no session bus support";
  return nullptr;
}

}  // namespace platform::bus
