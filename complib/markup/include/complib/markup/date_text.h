// Date texts and day numbers: RFC 822 and ISO 8601 texts read into and
// written from a CalendarTime, the current time as text, OLE automation
// dates (double days since 1899-12-30, the fraction the time of day, for
// negative dates counting away from zero), a day-of-week calculator and
// the library's own strftime (formatTm).
//
// All operations are free functions over caller-owned values. DateText is
// the memberless class callers build on the stack when they use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "complib/markup/calendar_time.h"

namespace complib {

class ByteBuffer;
class LogSink;
class TextBuffer;

class DateText {
 public:
  DateText() = default;
  virtual ~DateText() = default;
};

// The broken-down form of an OLE date.
struct OleDateFields {
  std::int32_t second = 0;
  std::int32_t minute = 0;
  std::int32_t hour = 0;
  std::int32_t day = 0;    // 1-31
  std::int32_t month = 0;  // 1-12
  std::int32_t year = 0;
  std::int32_t dayOfWeek = 0;  // 0 = Sunday
  std::int32_t dayOfYear = 0;  // 1-366
};

// Half a second in days.
inline constexpr double kOleHalfSecond = 5.787037037037037e-6;
inline constexpr double kOleMinDate = -657434.0;  // 0100-01-01
inline constexpr double kOleMaxDate = 2958465.0;  // 9999-12-31
// What a failed conversion stores (1900-01-01).
inline constexpr double kOleFailedDate = 2.0;

// Name tables.
extern const char* const kWeekdayAbbrevOut[7];  // "Sun" ...
extern const char* const kWeekdayNames[7];      // "Sunday" ...
extern const char* const kMonthAbbrevOut[12];   // "Jan" ...
extern const char* const kMonthNames[12];       // "January" ...
// Entry m (1-12) is the number of days before month m in a common year;
// entry 13 is 365.
extern const int kDaysBeforeMonth[14];

// Reads an RFC 822 date ("Fri, 10 May 2024 14:05:09 +0200", also day-first
// forms without weekday, two-digit years, zone words, "pm pacific daylight
// time") into a UTC value. A day of 1-31 beyond its month and a time
// beyond its ranges roll over ("30 Feb 2024" is 1 March). A text with '-' at 4 and 7 and 'T' at 10 is read
// as ISO 8601. Null text and unreadable parts log why and leave the current
// local time; a blank text gives false and leaves the value alone.
bool parseRfc822Date(const char* text, CalendarTime& out, LogSink& log);
// Reads "YYYY-MM-DDThh:mm:ss" with "Z", "+hh:mm", "-hhmm", "+hh" or no zone
// (UTC), and the compact forms "YYYYMMDDThhmmss" and "...Thhmm", into a
// UTC value. A day, hour, minute or second beyond its range rolls over
// into the next field, as parseRfc822Date takes it: "2024-02-30T00:00:00Z"
// is 2024-03-01T00:00:00Z and "T24:00:00" the next day's midnight, so the
// two readers give one instant for one text and the writers print a real
// date. False for a month outside 1-12, a day outside 1-31, a year above
// 9999, a missing time part, or an instant before 0000-01-01.
bool parseIso8601Date(const TextBuffer& text, CalendarTime& out);
// "Fri, 10 May 2024 14:05:09 GMT" or "... +0530" for a local value (the
// value's own offset). A weekday above 6 is stored back as 0, a month
// outside 1-12 as 1. Replaces the text.
void formatRfc822Date(CalendarTime& value, TextBuffer& out);
// Converts the value to UTC in place and writes "2024-05-10T14:05:09Z".
void formatIso8601Utc(CalendarTime& value, TextBuffer& out);
// Appends "05/10/2024 14:05:09" (UTC).
void formatUsDateTime(const UnixTime64& value, TextBuffer& out);
// The current local time with its offset: "Fri, 10 May 2024 14:05:09 +0200",
// "Fri May 10 2024 14:05:09 +0200", "2024-05-10T14:05:09+0200".
void currentRfc822Date(TextBuffer& out);
void currentCtimeDate(TextBuffer& out);
void currentIso8601Local(TextBuffer& out);
// The current UTC time as "Fri, 10 May 2024 12:05:09 +0000".
void currentRfc822DateGmt(TextBuffer& out);
// Clears the buffer and appends the current FILETIME, low word first, each
// little-endian.
void appendCurrentFileTime(ByteBuffer& out);

// Fields to OLE date; false (and 2.0) for a year above 9999, a month
// outside 1-12 or a day beyond the month. Seconds, minutes or hours out of
// range count as 0.
bool calendarFieldsToOleDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                             std::uint16_t minute, std::uint16_t second, double& out);
// False outside -657434.0..2958465.0. Rounds to the nearest second.
bool oleDateToFields(double date, OleDateFields& out);
// Makes the value local, then its OLE date (2.0 for fields that are no date).
double calendarToOleDate(CalendarTime& value);
// A local value from the date; the current UTC time for a date out of range.
void oleDateToCalendar(const double* date, CalendarTime& out);
void oleDateToDosDateTime(const double* date, std::uint16_t& dosDate, std::uint16_t& dosTime);
// Absolute day number of an OLE date (693959 is 1899-12-30); -1 outside
// the OLE range.
std::int32_t oleDayNumber(double date);
std::int32_t daysSinceNow(CalendarTime& value);
// 0-6, 0 = Sunday; 0 for a month outside 1-12.
std::int32_t dayOfWeek(std::int32_t year, std::int32_t month, std::int32_t day);
std::int32_t leapDaysBefore(std::int32_t year);
bool isLeapYear(std::int32_t year);
// Fields out of range take the current UTC time's; a day beyond the month
// becomes 1.
CalendarTime& sanitizeCalendarFields(CalendarTime& value);

// The library's strftime (C locale, "am"/"pm" lower case, "?" for %Z, the
// current offset for %z; %s signed). Returns the bytes written and
// terminates; returns 0 when the output did not fit, and then the buffer
// holds size bytes of it, unterminated. Null format means "%c".
std::size_t formatTm(char* buffer, std::size_t size, const char* format, const std::tm& tm);

// The current offset of local time from UTC in seconds.
std::int32_t currentUtcOffsetSeconds();

}  // namespace complib
