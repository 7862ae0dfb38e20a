// The date conveniences of LogSink: they need the date texts, so they are
// compiled here rather than into the core.
#include <cstdio>

#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"

namespace complib {

// Formats times as text and passes them to logData, whose result each method returns. The date
// methods meet in logDataDate, which writes the RFC 822 form; the local and UTC variants first
// shift a copy to their zone.
bool LogSink::logTimestamp(std::int32_t n) {
  CalendarTime now;
  now.setNowUtc();
  char tag[32];
  char value[48];
  std::snprintf(tag, sizeof tag, "Timestamp-%d", n);
  // The clock reading is UTC and has no date, for example 9:05:07.012.
  std::snprintf(value, sizeof value, "%d:%02d:%02d.%03d", now.hour, now.minute, now.second, now.milliseconds);
  return logData(tag, value);
}

bool LogSink::logDataDate(const char* tag, const CalendarTime& value) {
  // The formatter gets a copy, so the caller's value cannot be changed by it.
  CalendarTime copy = value;
  TextBuffer text;
  formatRfc822Date(copy, text);
  return logData(tag, text.getString());
}

bool LogSink::logDataDateLocal(const char* tag, const CalendarTime& value) {
  CalendarTime copy = value;
  copy.toLocal();
  return logDataDate(tag, copy);
}

bool LogSink::logDataDateUtc(const char* tag, const CalendarTime& value) {
  CalendarTime copy = value;
  copy.toUtc();
  return logDataDate(tag, copy);
}

bool LogSink::logDataUnixTime(const char* tag, const UnixTime64& value) {
  CalendarTime c;
  value.toCalendarTime(c);
  return logDataDate(tag, c);
}

}  // namespace complib
