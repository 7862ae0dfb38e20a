#include "runtime/session.h"

#include <algorithm>
#include <climits>

#include "runtime/app.h"

namespace tarnbridge {

SessionPtr findSession(int handle) {
  if (handle <= 0) return nullptr;
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.sessionLock);
  for (auto& s : app.sessions)
    if (s->handle == handle) return s;
  return nullptr;
}

int notSupported(int handle) { return findSession(handle) ? ZU_ERR_NOT_SUPPORTED : ZU_ERR_SESSION; }

SessionPtr openSession() {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.sessionLock);
  // Handles count up and are not reused until the counter wraps, so a stale
  // handle of a closed session does not reach a newer one.
  int handle = 0;
  for (int tries = 0; tries < 1 << 20 && !handle; ++tries) {
    int candidate = app.lastHandle >= INT_MAX ? 1 : app.lastHandle + 1;
    app.lastHandle = candidate;
    bool taken = std::any_of(app.sessions.begin(), app.sessions.end(),
                             [&](const SessionPtr& s) { return s->handle == candidate; });
    if (!taken) handle = candidate;
  }
  if (!handle) return nullptr;
  auto s = std::make_shared<ZuSession>();
  s->handle = handle;
  app.sessions.insert(app.sessions.begin(), s);
  return s;
}

void unlinkSession(int handle) {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.sessionLock);
  auto& v = app.sessions;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const SessionPtr& s) { return s->handle == handle; }),
          v.end());
}

std::vector<SessionPtr> sessionList() {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.sessionLock);
  return app.sessions;
}

int sessionCount() {
  CTarnbridgeApp& app = theApp();
  platform::CsGuard g(app.sessionLock);
  return static_cast<int>(app.sessions.size());
}

} // namespace tarnbridge
