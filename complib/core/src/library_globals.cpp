/*
 * Holds process-wide settings and puts the platform layer behind library calls: code pages, heap
 * use, time, names, random bytes, error codes and the system version. Code pages and the test
 * clock sit in atomics that may change at run time. The user name, host name and version are
 * looked up on first use and then kept, so later changes in the system are not seen.
 */
#include "complib/core/library_globals.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "complib/core/progress.h"
#include "complib/core/text_buffer.h"
#include "complib/core/testing/clock_testing.h"
#include "platform/clock.h"
#include "platform/heap_stats.h"
#include "platform/native_fs.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/secure_random.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

namespace complib {

// ---- code pages -----------------------------------------------------------

namespace {
std::atomic<int> g_ansiCodePage{1252};
std::atomic<int> g_oemCodePage{437};
} // namespace

bool LibraryGlobals::isValidAnsiCodePage(int cp) {
  switch (cp) {
  case 874: case 932: case 936: case 949: case 950:
    return true;
  default:
    return cp >= 1250 && cp <= 1258;
  }
}

bool LibraryGlobals::isValidOemCodePage(int cp) {
  switch (cp) {
  case 437: case 720: case 737: case 775: case 850: case 852: case 855:
  case 857: case 858: case 862: case 866:
  case 874: case 932: case 936: case 949: case 950:
    return true;
  default:
    return false;
  }
}

int LibraryGlobals::ansiCodePage() { return g_ansiCodePage.load(std::memory_order_relaxed); }
int LibraryGlobals::oemCodePage() { return g_oemCodePage.load(std::memory_order_relaxed); }

bool LibraryGlobals::setCodePages(int ansi, int oem) {
  // Both values are checked before either is stored, so a rejected pair leaves the current
  // settings as they were.
  if (!isValidAnsiCodePage(ansi) || !isValidOemCodePage(oem)) return false;
  g_ansiCodePage.store(ansi);
  g_oemCodePage.store(oem);
  return true;
}

// ---- heap -----------------------------------------------------------------

std::uint32_t LibraryGlobals::totalHeapInUse() {
  std::uint64_t n = platform::heapBytesInUse();
  // Saturates at 0xFFFFFFFF instead of wrapping: 5 GiB in use is reported as 4294967295, not as 1
  // GiB.
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

std::uint32_t LibraryGlobals::totalHeapInUseScoped() {
  LibraryGlobals scope;
  return totalHeapInUse();
}

bool LibraryGlobals::validateHeaps() { return true; }

// ---- time -----------------------------------------------------------------

namespace {
// A test may put its own clock in place of the system's: tick counts come
// from it and sleeps go to it (clock_testing.h).
std::atomic<clock_testing::TickSource> g_tickSource{nullptr};
std::atomic<clock_testing::SleepSink> g_sleepSink{nullptr};
} // namespace

namespace clock_testing {
// The two hooks are independent: a null one returns that half, ticks or sleeps, to the system.
void setClock(TickSource ticks, SleepSink sleeps) noexcept {
  g_tickSource.store(ticks);
  g_sleepSink.store(sleeps);
}
} // namespace clock_testing

std::uint32_t tickCount() {
  if (clock_testing::TickSource source = g_tickSource.load(std::memory_order_relaxed))
    return source();
  return platform::tickCount();
}

void sleepMs(int ms) {
  if (clock_testing::SleepSink sink = g_sleepSink.load(std::memory_order_relaxed)) {
    sink(ms < 0 ? 0 : ms);
    return;
  }
  platform::sleepMs(ms);
}

// Sleeps in slices and asks the tracker after each one, so an abort is noticed within about one
// slice. Two and a half slices become a full, a full and a half sleep. With a tracker, an ms of 0
// or less neither sleeps nor asks. Nothing is returned, so a caller that must know of an abort has
// to ask the tracker itself.
void sleepInterruptible(int ms, ProgressTracker* tracker) {
  if (tracker == nullptr) {
    sleepMs(ms);
    return;
  }
  for (int remaining = ms; remaining > 0; remaining -= kSleepSliceMs) {
    sleepMs(remaining < kSleepSliceMs ? remaining : kSleepSliceMs);
    if (tracker->checkAbort()) return;
  }
}

// ---- names ----------------------------------------------------------------

namespace {
std::once_flag g_userOnce;
std::string* g_userName = nullptr;
std::once_flag g_hostOnce;
std::string* g_hostName = nullptr;
const char kNoHostName[] = "Win32";
} // namespace

const char* currentUserNameCached() {
  // call_once makes concurrent first callers wait until the name is filled in, so the pointer is
  // set before it is read below.
  std::call_once(g_userOnce, [] {
    // Kept for the life of the process, like the name itself.
    static std::string name;
    platform::userName(name);
    g_userName = &name;
  });
  return g_userName->c_str();
}

const char* computerNameCached() {
  std::call_once(g_hostOnce, [] {
    static std::string name;
    // The fallback is cached as well: a failed lookup is not tried again.
    if (!platform::hostName(name)) name = kNoHostName;
    g_hostName = &name;
  });
  return g_hostName->c_str();
}

// Adds to what out already holds, whereas computerName replaces it.
bool currentUserName(TextBuffer& out) { return out.append(currentUserNameCached()); }

bool computerName(TextBuffer& out) {
  out.clear();
  return out.append(computerNameCached());
}

// ---- secure random provider ----------------------------------------------

namespace {
// The provider carries no state: the handle only says that the kernel's
// generator answered.
constexpr CryptProvider kKernelProvider = 1;
} // namespace

CryptProvider acquireCryptProvider() {
  return platform::secureRandomAvailable() ? kKernelProvider : 0;
}

void releaseCryptProvider(CryptProvider) {}

bool cryptGenRandom(CryptProvider provider, std::size_t length, void* buffer) {
  // A handle of 0, which acquireCryptProvider returns on failure, is refused here, and buffer is
  // left untouched.
  if (provider != kKernelProvider || buffer == nullptr) return false;
  return platform::secureRandomBytes(buffer, length);
}

// ---- pass-throughs --------------------------------------------------------

std::uint32_t LibraryGlobals::lastWindowsError() { return platform::lastWindowsError(); }

void LibraryGlobals::setLastWindowsError(std::uint32_t code) { platform::setLastWindowsError(code); }

// Returns null for a number the C library does not know, so the result needs a test before use.
const char* systemErrorDescription(int errorNumber) { return strerrordesc_np(errorNumber); }

std::size_t moduleFileName(char* buf, std::size_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = '\0';
  const std::string path = platform::executablePath();
  // A path that does not fit is not cut short: the result is 0 and buf holds an empty string. The
  // >= keeps room for the terminator, so a size of 10 takes at most 9 characters.
  if (path.empty() || path.size() >= size) return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return path.size();
}

int getFileNumber(std::FILE* stream) { return stream == nullptr ? -1 : ::fileno(stream); }

// ---- system version -------------------------------------------------------

namespace {
struct VersionSnapshot {
  int major = 0, minor = 0, build = 0;
  char text[48] = {};
};

const VersionSnapshot& versionSnapshot() {
  static const VersionSnapshot snap = [] {
    VersionSnapshot s;
    std::string t = platform::osVersionText();
    // Parts that cannot be read keep their 0, and the text is rebuilt from the numbers alone:
    // "6.5" becomes "6.5.0", and "6.5.0-35-generic" loses its suffix.
    std::sscanf(t.c_str(), "%d.%d.%d", &s.major, &s.minor, &s.build);
    std::snprintf(s.text, sizeof s.text, "%d.%d.%d", s.major, s.minor, s.build);
    return s;
  }();
  return snap;
}
} // namespace

OsVersionInfo::OsVersionInfo() {
  const VersionSnapshot& s = versionSnapshot();
  major_ = s.major;
  minor_ = s.minor;
  build_ = s.build;
  // Copies as many bytes as text_ has, so text_ must not be larger than the snapshot's text.
  std::memcpy(text_, s.text, sizeof text_);
}

} // namespace complib
