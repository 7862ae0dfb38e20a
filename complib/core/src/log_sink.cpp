#include "complib/log_sink.h"

#include <charconv>
#include <cstring>

#include "complib/lib_alloc.h"
#include "complib/library_globals.h"

namespace complib {
namespace {

// A value text assembled from pieces: on the stack when short, else in a
// library block. Never throws; ok() is false when the block could not be had.
class ValueText {
public:
  explicit ValueText(std::size_t needed) {
    if (needed > sizeof(local_)) {
      heap_ = static_cast<char*>(libAlloc(needed));
      text_ = heap_;
    }
  }
  ~ValueText() { libFree(heap_); }
  ValueText(const ValueText&) = delete;
  ValueText& operator=(const ValueText&) = delete;

  bool ok() const { return text_ != nullptr; }
  void add(const char* p, std::size_t n) {
    std::memcpy(text_ + used_, p, n);
    used_ += n;
  }
  const char* finish() {
    text_[used_] = '\0';
    return text_;
  }

private:
  char local_[256];
  char* heap_ = nullptr;
  char* text_ = local_;
  std::size_t used_ = 0;
};

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

LogSink::~LogSink() = default;

void LogSink::renderXml(TextBuffer&) {}
void LogSink::renderHtml(TextBuffer&) {}
void LogSink::renderText(TextBuffer&) {}
bool LogSink::saveXmlFile(std::uint32_t, const char*) { return true; }
bool LogSink::logError(const char*) { return true; }
bool LogSink::logInfo(const char*) { return true; }
bool LogSink::logRaw(const char*) { return true; }
bool LogSink::clearLog() { return true; }
bool LogSink::enterContext(const char*, int) { return true; }
bool LogSink::leaveContext() { return true; }
bool LogSink::logData(const char*, const char*) { return true; }

bool LogSink::logDataInt(const char* tag, std::int32_t value) {
  return logDataInt64(tag, value);
}

bool LogSink::logDataUInt(const char* tag, std::uint32_t value) {
  return logDataInt64(tag, value);
}

bool LogSink::logDataInt64(const char* tag, std::int64_t value) {
  char text[24];
  auto res = std::to_chars(text, text + sizeof(text) - 1, value);
  *res.ptr = '\0';
  return logData(tag, text);
}

bool LogSink::logDataHex(const char* tag, std::uint32_t value) {
  char text[16] = "0x";
  auto res = std::to_chars(text + 2, text + sizeof(text) - 1, value, 16);
  *res.ptr = '\0';
  return logData(tag, text);
}

bool LogSink::logDataBracketed(const char* tag, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  ValueText value(n + 3);
  if (!value.ok()) return false;
  value.add("[", 1);
  if (n) value.add(text, n);
  value.add("]", 1);
  return logData(tag, value.finish());
}

bool LogSink::logDataTrimmed(const char* tag, const char* text) {
  if (!tag) return false;
  if (!text) return logData(tag, text);
  std::size_t n = std::strlen(text);
  while (n > 0 && isTrimmed(*text)) {
    ++text;
    --n;
  }
  while (n > 0 && isTrimmed(text[n - 1])) --n;
  ValueText value(n + 1);
  if (!value.ok()) return false;
  value.add(text, n);
  return logData(tag, value.finish());
}

bool LogSink::logTickCount(const char* tag) {
  char text[16];
  auto res = std::to_chars(text, text + sizeof(text) - 1, tickCount(), 16);
  *res.ptr = '\0';
  return logData(tag, text);
}

bool LogSink::logElapsed(const char* tag, std::uint32_t startTick) {
  std::uint32_t now = tickCount();
  if (now < startTick || now - startTick >= 900000000u) return true;
  char text[48] = "Elapsed time: ";
  std::size_t used = std::strlen(text);
  auto res = std::to_chars(text + used, text + sizeof(text), now - startTick);
  std::memcpy(res.ptr, " millisec", 10);
  return logData(tag, text);
}

bool LogSink::logHeapInUse(const char* tag, bool flag) {
  if (!flag) return true;
  return logDataUInt(tag, LibraryGlobals::totalHeapInUse());
}

bool LogSink::logAllocFailure(std::int32_t failurePoint, std::uint64_t numBytes) {
  logError("Memory allocation failed.");
  logDataInt("failurePoint", failurePoint);
  // The count is logged whole, even beyond 31 bits.
  char text[24];
  auto res = std::to_chars(text, text + sizeof(text) - 1, numBytes);
  *res.ptr = '\0';
  return logData("numBytes", text);
}

SilentLog::~SilentLog() = default;

void SilentLog::renderXml(TextBuffer&) {}
void SilentLog::renderHtml(TextBuffer&) {}
void SilentLog::renderText(TextBuffer&) {}
bool SilentLog::saveXmlFile(std::uint32_t, const char*) { return true; }
bool SilentLog::logError(const char*) { return true; }
bool SilentLog::logInfo(const char*) { return true; }
bool SilentLog::logRaw(const char*) { return true; }
bool SilentLog::clearLog() { return true; }
bool SilentLog::enterContext(const char*, int) { return true; }
bool SilentLog::leaveContext() { return true; }
bool SilentLog::logData(const char*, const char*) { return true; }

}  // namespace complib
