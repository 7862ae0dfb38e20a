// Library-wide settings and the thin wrappers over the operating system
// that the rest of the library calls: code pages, heap statistics, sleeping,
// tick counts, user and computer names, the secure random provider and the
// system version snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace complib {

class TextBuffer;
class ProgressTracker;

class LibraryGlobals {
public:
  virtual ~LibraryGlobals() = default;

  // Warm-up before threads start: makes, fills and reads back one public
  // string, so the lazily made pieces behind it exist. No other effect.
  // Compiled into complib_io (with the public string).
  static void initializeMultithreaded();

  // The process-wide "system" ANSI and OEM code pages. They default to 1252
  // and 437, are never taken from the locale (so results are the same on
  // every machine), and change only through setCodePages.
  static int ansiCodePage();
  static int oemCodePage();
  // Sets both pages. ANSI: 874, 932, 936, 949, 950 or 1250-1258. OEM: 437,
  // 720, 737, 775, 850, 852, 855, 857, 858, 862, 866, 874, 932, 936, 949 or
  // 950. False (nothing changed) when either is not one of those.
  static bool setCodePages(int ansi, int oem);
  static bool isValidAnsiCodePage(int cp);
  static bool isValidOemCodePage(int cp);

  // Bytes of heap in use (the allocator's own statistics), clamped to 32
  // bits. The second form does the same inside a scope holding a
  // LibraryGlobals object.
  static std::uint32_t totalHeapInUse();
  static std::uint32_t totalHeapInUseScoped();
  // The C library offers no heap walk to validate; the allocator checks its
  // own blocks as they are freed, so this reports true.
  static bool validateHeaps();

  // The calling thread's last Windows error code, as the file layer left
  // it (0 at thread start), and its setter.
  static std::uint32_t lastWindowsError();
  static void setLastWindowsError(std::uint32_t code);
};

// Milliseconds since an arbitrary start, 32-bit and wrapping.
std::uint32_t tickCount();
// Sleeps ms milliseconds (negative counts as 0).
void sleepMs(int ms);
// Without a tracker, sleepMs(ms). With one, sleeps in slices of at most
// kSleepSliceMs and asks the tracker's checkAbort after each, ending early
// when it answers abort.
constexpr int kSleepSliceMs = 50;
void sleepInterruptible(int ms, ProgressTracker* tracker);

// The effective user's login name, read once per process and kept (empty
// when it cannot be read). Never null.
const char* currentUserNameCached();
// The machine's host name as UTF-8, read once per process and kept; "Win32"
// when it cannot be read. Never null.
const char* computerNameCached();
// Appends the cached user name to out.
bool currentUserName(TextBuffer& out);
// Empties out, then appends the cached computer name.
bool computerName(TextBuffer& out);

// The secure random provider: a non-zero handle when the kernel's secure
// generator works, 0 otherwise. Release it with releaseCryptProvider.
using CryptProvider = std::uintptr_t;
CryptProvider acquireCryptProvider();
void releaseCryptProvider(CryptProvider provider);
// Fills length bytes with secure random data from the provider. False for a
// zero provider, a null buffer or a failed read.
bool cryptGenRandom(CryptProvider provider, std::size_t length, void* buffer);

// Text describing a system error number, or null when the number is unknown.
const char* systemErrorDescription(int errorNumber);
// FormatMessageA for a system message: the one-line text of a Windows error
// code copied into buffer (NUL-terminated, at most size-1 bytes). Returns
// its length; 0, with buffer untouched, when the code has no text or the
// text does not fit. flags and language are not read.
std::uint32_t formatMessageA(std::uint32_t flags, std::uint32_t code, std::uint32_t language,
                             char* buffer, std::uint32_t size);
// The running program's path, NUL-terminated into buf (at most size-1
// bytes). Returns its length, or 0 when it cannot be told or does not fit.
std::size_t moduleFileName(char* buf, std::size_t size);
// The C library's file number of a stream; -1 for null.
int getFileNumber(std::FILE* stream);

// The classic registry opener and creator over the settings store's key
// handles (platform/reg_handle.h), arguments as the classic calls take
// them: options, class, reserved and security are not read. Results are
// the classic codes (0 success, 2 missing key, 5 access denied, 6 bad
// handle). A created key's disposition is 1, an existing one's 2.
using RegKeyHandle = std::uintptr_t;
std::int32_t regOpenKeyExA(RegKeyHandle key, const char* subKey, std::uint32_t options,
                           std::uint32_t access, RegKeyHandle* result);
std::int32_t regCreateKeyExA(RegKeyHandle key, const char* subKey, std::uint32_t reserved,
                             const char* keyClass, std::uint32_t options, std::uint32_t access,
                             const void* security, RegKeyHandle* result,
                             std::uint32_t* disposition);

// A snapshot of the running system's version, taken once per process.
// The two version tests name old systems whose narrow-only file calls the
// file layer used to work around; this system is never one of them.
class OsVersionInfo {
public:
  OsVersionInfo();
  virtual ~OsVersionInfo() = default;

  int majorVersion() const { return major_; }
  int minorVersion() const { return minor_; }
  int buildNumber() const { return build_; }
  // "major.minor.build".
  const char* versionText() const { return text_; }

  bool isMajorVersion4() const { return false; }
  bool isVersion52() const { return false; }

private:
  int major_ = 0;
  int minor_ = 0;
  int build_ = 0;
  char text_[48] = {};
};

} // namespace complib
