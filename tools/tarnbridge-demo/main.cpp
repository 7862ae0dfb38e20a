// Shows the library's session lifecycle as a host sees it: load the library
// found next to this program, open a session with a printing callback,
// start it on TCP port 3000, stop, close, unload, and print what arrived.
//
// Run it in a private network namespace (scripts/demo.sh does):
//   unshare -r -n build/release/bin/tarnbridge-demo
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <net/if.h>
#include <string>
#include <unistd.h>

#include "Tarnbridge.h"
#include "platform/dynlib.h"
#include "platform/process.h"

namespace {

// Drives one session of a dynamically loaded library from start to finish and checks that its
// callback stays silent once the session has been stopped. main resolves the exports by name, then
// calls them in lifecycle order, while onEvent prints and counts what the library reports. The two
// sides share only these atomics, so the callback may run on a thread other than main's. The exit
// code is 3 beside other interfaces, 2 when loading fails, 1 when opening fails or an event came
// after the stop, and 0 otherwise.
std::atomic<int> g_events{0};
std::atomic<int> g_afterStop{0};
std::atomic<bool> g_stopped{false};

int onEvent(int code, int deviceId, DeviceIdentity*, void* data, void* /*user*/) {
  ++g_events;
  if (g_stopped.load()) ++g_afterStop;
  // Only this event code has its data read as text; for the others the pointer is left untouched.
  if (code == EVENT_DEBUG_TEXT)
    std::printf("  event %d: %s\n", code, data ? static_cast<const char*>(data) : "");
  else
    std::printf("  event %d for device %d\n", code, deviceId);
  return 0;
}

// Counts the entries of /proc/self/task, one per thread, skipping "." and "..". Gives 0 when the
// directory cannot be opened.
int countThreads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// True when the only interface here is the loopback one.
bool onlyLoopback() {
  struct if_nameindex* list = if_nameindex();
  // Without a list nothing is known about the interfaces, so main refuses to run.
  if (!list) return false;
  bool only = true;
  for (struct if_nameindex* p = list; p->if_index != 0; ++p)
    if (std::strcmp(p->if_name, "lo") != 0) only = false;
  if_freenameindex(list);
  return only;
}

// decltype(&ZuOpen) and the like take just the type from the header, so the program needs no link
// to the library. A missing export is caught by main's null check.
template <typename F>
F symbol(platform::LibraryHandle lib, const char* name) {
  return reinterpret_cast<F>(platform::libraryExport(lib, name));
}

} // namespace

int main() {
  if (!onlyLoopback()) {
    std::fprintf(stderr, "tarnbridge-demo: refusing to run beside real network interfaces; "
                         "start it with: unshare -r -n %s\n", "tarnbridge-demo");
    return 3;
  }
  std::string folder = platform::executableFolder();
  if (folder.empty()) return 2;
  std::string path = folder + "/" + platform::sharedLibraryFileName("Tarnbridge");

  std::string why;
  platform::LibraryHandle lib = platform::loadLibrary(path, &why);
  if (!lib) {
    std::fprintf(stderr, "tarnbridge-demo: cannot load %s: %s\n", path.c_str(), why.c_str());
    return 2;
  }
  auto version = symbol<decltype(&ZuDllVersion)>(lib, "ZuDllVersion");
  auto open = symbol<decltype(&ZuOpen)>(lib, "ZuOpen");
  auto setDebug = symbol<decltype(&ZuSetDebug)>(lib, "ZuSetDebug");
  auto start = symbol<decltype(&ZuStart)>(lib, "ZuStart");
  auto test = symbol<decltype(&ZuTestConnection)>(lib, "ZuTestConnection");
  auto info = symbol<decltype(&ZuDebugInformation)>(lib, "ZuDebugInformation");
  auto stop = symbol<decltype(&ZuStop)>(lib, "ZuStop");
  auto close = symbol<decltype(&ZuClose)>(lib, "ZuClose");
  if (!version || !open || !setDebug || !start || !test || !info || !stop || !close) {
    std::fprintf(stderr, "tarnbridge-demo: the library lacks an export\n");
    return 2;
  }

  int major = 0, minor = 0, build = 0;
  version(&major, &minor, &build);
  std::printf("Loaded %s, version %d.%d.%d; %d thread(s) in this process\n", path.c_str(), major, minor, build,
              countThreads());

  int handle = 0, flags = 0;
  std::printf("ZuOpen:\n");
  int r = open(&handle, &flags, &onEvent, nullptr);
  std::printf("  -> %d, session handle %d\n", r, handle);
  if (r != 0) return 1;
  setDebug(1);

  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  std::printf("ZuStart on port 3000:\n");
  r = start(handle, &listen, 0, 0, 0, nullptr, nullptr);
  // A failed start does not end the run: the remaining calls are still made and their results
  // printed.
  if (r == -10) std::printf("  Port 3000 is already in use.  This is a required resource.\n");
  std::printf("  -> %d; %d thread(s) now\n", r, countThreads());
  std::printf("ZuTestConnection -> %d\n", test(handle, 0));
  // Leaves 200 ms for events from other threads to arrive before the next heading is printed.
  usleep(200000);
  std::printf("ZuDebugInformation:\n");
  info(handle, 0);

  std::printf("ZuStop:\n");
  r = stop(handle);
  // Set after the stop has returned, so events raised while stopping are not counted as late.
  g_stopped = true;
  std::printf("  -> %d; %d thread(s) now\n", r, countThreads());
  std::printf("ZuDebugInformation after the stop (nothing may arrive):\n");
  info(handle, 0);
  g_stopped = false;  // ZuClose still tells its own session
  std::printf("ZuClose:\n");
  r = close(handle);
  std::printf("  -> %d\n", r);
  // Has to come before the unload, since the function pointers lead into the library.
  std::printf("ZuTestConnection on the closed handle -> %d\n", test(handle, 0));
  platform::unloadLibrary(lib);

  std::printf("Saw %d event(s), %d after the stop; %d thread(s) left after unloading\n", g_events.load(),
              g_afterStop.load(), countThreads());
  // One late event among six prints "Saw 6 event(s), 1 after the stop" and exits with 1.
  return g_afterStop.load() == 0 ? 0 : 1;
}
