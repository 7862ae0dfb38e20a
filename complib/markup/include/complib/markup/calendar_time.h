// The library's two value types for a point in time.
//
// CalendarTime is a broken-down date and time (year to milliseconds) that is
// either UTC or the machine's local wall-clock time; UnixTime64 is a signed
// 64-bit count of seconds since 1970-01-01 00:00:00 UTC. Both are plain
// records, copied freely, with every conversion between them and the
// platform's time forms: SystemTime and FileTime records, DOS date and time
// words, .NET ticks, the C runtime's tm and time_t, and OLE dates.
//
// Civil arithmetic of UTC values is our own (proleptic Gregorian calendar,
// years 1-9999; UTC fields that are not a calendar date roll over as
// timegm rolls them). Local time goes through the zone the process read
// from TZ, in 64-bit seconds for every year.
#pragma once

#include <cstdint>
#include <ctime>

#include "complib/core/win_types.h"

namespace complib {

class LogSink;
class MultiFormText;
class TextBuffer;
class UnixTime64;

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kFileTimeEpochSeconds = 11644473600LL;
// FILETIME of 1970-01-01 00:00:00 UTC (100-ns units since 1601).
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;
// .NET ticks (100-ns units since 0001-01-01) of 1970-01-01 00:00:00 UTC.
inline constexpr std::int64_t kDotNetTicksUnixEpoch = 621355968000000000LL;
inline constexpr std::int64_t kTicksPerSecond = 10000000LL;

class CalendarTime {
 public:
  // The first eight fields have SystemTime's layout.
  std::uint16_t year = 0;
  std::uint16_t month = 0;      // 1-12
  std::uint16_t dayOfWeek = 0;  // 0-6, 0 = Sunday
  std::uint16_t day = 0;        // 1-31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
  // 1: local wall-clock time of the machine's zone; 0: UTC.
  std::uint8_t isLocalTime = 0;
  // Two flags carried along (copied by assign and to and from UnixTime64);
  // nothing here reads them.
  std::uint8_t carriedFlagA = 1;
  std::uint8_t carriedFlagB = 1;
  // 1 when the value came from a source without zone (DOS words).
  std::uint8_t fromUnknownTimezone = 0;
  // -1: not known yet; else the daylight-saving flag the zone gave.
  std::int32_t dstCache = -1;

  CalendarTime() = default;

  void clear();
  void assign(const CalendarTime& other) { *this = other; }

  void setFromSystemTime(const SystemTime& st, std::uint8_t isLocal);
  void copyToSystemTime(SystemTime& st) const;
  void setNowUtc();
  void setNowLocal();
  void setFromCrtTm(std::uint8_t isLocal, const std::tm& tm);
  // tm_yday 0, tm_isdst -1.
  void fillCrtTm(std::tm& tm) const;
  // The seconds of the value with the tm filled in: a local value through
  // mktime (the tm comes back normalised), a UTC value read as UTC (weekday
  // and day of year filled, tm_isdst 0).
  std::int64_t toCrtTimeT(std::tm& tm) const;
  // The zone's daylight-saving flag at this value's moment (0 or 1),
  // remembered in dstCache.
  std::int32_t isDaylightSaving();

  // In-place conversions; a value already in the wanted form is untouched.
  void toLocal();
  void toUtc();

  void toUnixTime(UnixTime64& out) const;
  std::int64_t toUnixSeconds() const;
  // The low 32 bits of toUnixSeconds.
  std::int32_t toTimeT32() const;
  // Local time minus UTC at this value's moment, in seconds.
  std::int32_t utcOffsetSeconds() const;
  // utcOffsetSeconds of now minus that of this value.
  std::int32_t offsetChangeSinceNow() const;

  // The OLE date of the fields as they stand; 2.0 when they are no date.
  double toOleDate() const;
  // False (value unchanged) outside the OLE range.
  bool setFromOleDate(std::uint8_t isLocal, double oleDate);
  bool isLaterThan(const CalendarTime& other) const;
  // Makes the value local and moves it n days; milliseconds become 0.
  bool addDays(std::int32_t n);
  // Whole local days from this value to now; -9999 outside the OLE range.
  std::int32_t daysUntilNow();

  // Invalid words give the current UTC time.
  void setFromDosDateTime(std::uint16_t dosDate, std::uint16_t dosTime);
  // Makes the value local; years clamp to 1980-2037; odd seconds round up.
  void toDosDateTime(std::uint16_t& dosDate, std::uint16_t& dosTime);
  void addOneSecond();
  // Clamps the month into 1-12 (stored back), then its length.
  int daysInMonth();
  // ASN.1 UTCTime "YYMMDDhhmmss[Z]"; years 50-99 are 19xx, 00-49 20xx.
  bool setFromUtcTimeText(const char* text, LogSink& log);
  void writeToLog(LogSink& log) const;

  // RFC 822 texts (parseRfc822Date, formatRfc822Date).
  bool setFromRfc822(const char* text, LogSink& log);
  void formatRfc822(TextBuffer& out);
  void getRfc822(MultiFormText& out);
};

class UnixTime64 {
 public:
  std::int64_t seconds = 0;
  std::uint8_t carriedFlagA = 1;
  std::uint8_t carriedFlagB = 1;
  std::uint8_t fromUnknownTimezone = 0;

  UnixTime64() = default;
  explicit UnixTime64(std::int64_t s) : seconds(s) {}

  void assign(const UnixTime64& other) { *this = other; }

  // (seconds + 11,644,473,600) x 10^7 as low and high words.
  void toFileTime(std::uint32_t& low, std::uint32_t& high) const;
  FileTime toFileTime() const;
  std::uint32_t fileTimeLow() const;
  std::uint32_t fileTimeHigh() const;
  // Seconds from a FILETIME, truncating toward zero.
  void setFromFileTimeParts(std::uint32_t high, std::uint32_t low);
  void setFromFileTime(const FileTime& ft) { setFromFileTimeParts(ft.high, ft.low); }
  std::int64_t toDotNetTicks() const;
  void setFromDotNetTicks(std::int64_t ticks);
  // Seconds t plus nanoseconds (the sub-second part is dropped).
  void setFromTimeT(std::int64_t t, std::uint32_t nanoseconds);
  std::uint32_t lowSeconds() const { return static_cast<std::uint32_t>(seconds); }
  void toSystemTime(SystemTime& st) const;
  // The value as a UTC CalendarTime (flags copied).
  void toCalendarTime(CalendarTime& out) const;
  // Replaces the seconds by the local wall-clock count of the same moment.
  void toLocalSeconds();
  void setNowUtc();
  void setNowLocalSeconds();
  void shiftToLocal();
  void shiftFromLocal();
};

// -1, 0 or 1 by the seconds.
int compareUnixTimes(const UnixTime64& a, const UnixTime64& b);
// -1, 0 or 1 comparing the low 32 bits as unsigned numbers.
int compareLowSeconds(const UnixTime64& a, const UnixTime64& b);
// Reads the zone the first time only.
void tzsetOnce();
// The local tm of *t into *out (when both exist); returns out.
std::tm* localtimeCopy(const std::int64_t* t, std::tm* out);
// mktime after tzsetOnce: the tm taken as local time; -1 when it cannot.
std::int64_t mktimeAfterTzset(std::tm& tm);
// The same for every year.
std::int64_t localMakeTime(std::tm& tm);
// The tm read as UTC with the POSIX formula (uses tm_yday, not the month);
// -1 before 1970.
std::int64_t posixSecondsFromTm(const std::tm& tm);
// The local wall-clock count of the moment t (t plus the offset then).
std::int64_t utcToLocalSeconds(std::int64_t t);
// The DOS words taken as UTC; invalid day or month give the current time.
std::int64_t dosDateTimeToTimeT(std::uint16_t dosDate, std::uint16_t dosTime);

// Civil day arithmetic of the proleptic Gregorian calendar.
bool isGregorianLeapYear(std::int64_t year);
// Days from 1970-01-01 to the date; months outside 1-12 roll into the
// year, days beyond the month roll on.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);

}  // namespace complib
