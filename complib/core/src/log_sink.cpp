/*
 * Turns typed values into text and passes them to logData, the one call through which the helpers
 * log tagged data. The basic operations of LogSink itself, and those of SilentLog, discard their
 * input and report success. A helper returns what logData returned, or false when its text could
 * not be built.
 */
#include "complib/core/log_sink.h"

#include <charconv>
#include <cstring>

#include "complib/core/library_globals.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"

namespace complib {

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
  char text[48];
  TextBuffer::intToDecimal(value, text);
  return logData(tag, text);
}

bool LogSink::logDataUInt(const char* tag, std::uint32_t value) {
  char text[48];
  TextBuffer::uintToDecimal(value, text);
  return logData(tag, text);
}

bool LogSink::logDataInt64(const char* tag, std::int64_t value) {
  char text[Int64Text::kFormatBufferSize];
  TextBuffer::int64ToDecimal(value, text);
  return logData(tag, text);
}

bool LogSink::logDataHex(const char* tag, std::uint32_t value) {
  char text[16] = "0x";
  // Writes lowercase digits without leading zeros, so 255 becomes "0xff". The limit stops one byte
  // short to leave room for the terminator.
  auto res = std::to_chars(text + 2, text + sizeof(text) - 1, value, 16);
  *res.ptr = '\0';
  return logData(tag, text);
}

bool LogSink::logDataHexDump(const char* tag, const void* bytes, std::uint32_t n) {
  // Empty input still makes an entry under the tag; logDataHexOrError reports an error instead and
  // leaves its dump untrimmed.
  if (!bytes || n == 0) return logData(tag, "(empty)");
  TextBuffer value;
  if (!value.appendHexDump(bytes, n)) return false;
  value.trim();
  return logData(tag, value.getString());
}

bool LogSink::logDataHexOrError(const char* tag, const void* bytes, std::uint32_t n) {
  if (!bytes || n == 0) return logError("No binary data to log");
  TextBuffer value;
  if (!value.appendHexDump(bytes, n)) return false;
  return logData(tag, value.getString());
}

bool LogSink::logDataBuffer(const char* tag, const TextBuffer& text) {
  return logData(tag, text.getString());
}

bool LogSink::logDataBufferTrimmed(const char* tag, const TextBuffer& text) {
  // Trimming happens on a copy, as the caller's buffer is const.
  TextBuffer value;
  if (!value.appendBytes(text.getString(), text.getSize())) return false;
  value.trim();
  return logData(tag, value.getString());
}

bool LogSink::logDataBracketed(const char* tag, const char* text) {
  TextBuffer value;
  if (!value.appendStrings("[", text, "]")) return false;
  return logData(tag, value.getString());
}

bool LogSink::logDataTrimmed(const char* tag, const char* text) {
  // Only this helper checks the tag: a null one is refused before anything is built.
  if (!tag) return false;
  TextBuffer value;
  if (!value.append(text)) return false;
  value.trim();
  return logData(tag, value.getString());
}

bool LogSink::logTickCount(const char* tag) {
  char text[16];
  // Hexadecimal like logDataHex, but without the "0x" in front.
  auto res = std::to_chars(text, text + sizeof(text) - 1, tickCount(), 16);
  *res.ptr = '\0';
  return logData(tag, text);
}

bool LogSink::logElapsed(const char* tag, std::uint32_t startTick) {
  std::uint32_t now = tickCount();
  // A start later than now, as after the tick counter wraps, or a span of 900000000 ms and more
  // gives no meaningful time; it is skipped and counts as success.
  if (now < startTick || now - startTick >= 900000000u) return true;
  char text[48] = "Elapsed time: ";
  std::size_t used = std::strlen(text);
  auto res = std::to_chars(text + used, text + sizeof(text), now - startTick);
  // The 10 bytes are 9 characters and the terminator. Ticks 1000 to 1250 give "Elapsed time: 250
  // millisec"; at most 9 digits can occur, so the text fits.
  std::memcpy(res.ptr, " millisec", 10);
  return logData(tag, text);
}

bool LogSink::logHeapInUse(const char* tag, bool flag) {
  if (!flag) return true;
  // The figure is capped at 32 bits by totalHeapInUse.
  return logDataUInt(tag, LibraryGlobals::totalHeapInUse());
}

// Formats into stack arrays rather than a TextBuffer, so building the report needs no buffer of
// its own when memory has run out. Only the last entry's result is returned.
bool LogSink::logAllocFailure(std::int32_t failurePoint, std::uint64_t numBytes) {
  logError("Memory allocation failed.");
  logDataInt("failurePoint", failurePoint);
  // The count is logged whole, even beyond 31 bits.
  char text[24];
  // The largest 64-bit count has 20 digits, which fits with its terminator.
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
