/*
 * Converts moments between broken-down calendar fields, Unix seconds, FILETIME, .NET ticks, OLE
 * dates and DOS date words. Unix seconds are the hub: CalendarTime turns its fields into seconds
 * by pure day arithmetic when isLocalTime is 0 and through the platform's local-time call
 * otherwise, and UnixTime64 turns seconds back into UTC fields. The carried flags and
 * fromUnknownTimezone travel with both types, but milliseconds do not survive a trip through
 * seconds. dstCache belongs to the current fields, so setters that replace the fields put it back
 * to -1. Several conversions change the object they are called on.
 */
#include "complib/markup/calendar_time.h"

#include <cstdio>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/date_text.h"
#include "platform/wall_clock.h"

namespace complib {

namespace {

// The first twelve entries are a common year and the next twelve a leap year, so the index is
// (leap ? 12 : 0) + month - 1.
constexpr int kDaysInMonth[24] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                                  31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// C++ division truncates toward zero, which would put moments before 1970 on the wrong day. This
// rounds down instead: floorDiv(-1, 86400) is -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The result counts from 0, as tm_yday does: 1 March 2024 gives 31 + 29 + 1 - 1 = 60. A month
// above 12 adds nothing beyond December, so the table index stays in range.
int dayOfYear(std::int64_t year, int month, int day) {
  int leap = isGregorianLeapYear(year) ? 12 : 0;
  int n = 0;
  for (int m = 1; m < month && m <= 12; ++m) n += kDaysInMonth[leap + m - 1];
  return n + day - 1;
}

// Fields of a UTC instant, as gmtime gives them.
void utcTmOf(std::int64_t seconds, std::tm& tm) {
  // Rounding down keeps rest within 0 to 86399 for negative input too: -1 gives day -1 and rest
  // 86399, which is 1969-12-31 23:59:59.
  std::int64_t days = floorDiv(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  std::int64_t y;
  int m, d;
  civilFromDays(days, y, m, d);
  tm = std::tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = static_cast<int>(rest / 3600);
  tm.tm_min = static_cast<int>(rest / 60 % 60);
  tm.tm_sec = static_cast<int>(rest % 60);
  // This is (days + 4) modulo 7, kept non-negative. Day 0 was a Thursday, hence the 4; day -5
  // gives 7 - 5 + 4 = 6, a Saturday.
  tm.tm_wday = static_cast<int>(floorDiv(days + 4, 7) * -7 + days + 4);
  tm.tm_yday = dayOfYear(y, m, d);
  tm.tm_isdst = 0;
}

// Reads the fields as UTC whatever isLocalTime says. Values beyond their range simply add up, so
// hour 24 becomes midnight of the next day, and milliseconds are left out.
std::int64_t utcSecondsOfFields(const CalendarTime& c) {
  return daysFromCivil(c.year, c.month, c.day) * 86400 + std::int64_t{c.hour} * 3600 +
         std::int64_t{c.minute} * 60 + c.second;
}

// Writes only the date and time fields. Milliseconds, isLocalTime, the flags and dstCache keep
// their old values, so each caller has to set those that matter.
void setFieldsFromTm(CalendarTime& c, const std::tm& tm) {
  c.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  c.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  c.dayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
  c.day = static_cast<std::uint16_t>(tm.tm_mday);
  c.hour = static_cast<std::uint16_t>(tm.tm_hour);
  c.minute = static_cast<std::uint16_t>(tm.tm_min);
  c.second = static_cast<std::uint16_t>(tm.tm_sec);
}

}  // namespace

// ---- civil arithmetic ----

bool isGregorianLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Gives days since 1970-01-01 and accepts any month or day: month 0 is December of the year
// before, and the day is added as a plain count. Starting years in March puts the leap day last,
// so month lengths follow one formula. For 1970-01-01 the era is 4, yoe 369 and doy 306, which add
// up to 719468 and cancel to 0.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Months outside 1-12 move the year first.
  std::int64_t m0 = month - 1;
  year += floorDiv(m0, 12);
  std::int64_t m = m0 - floorDiv(m0, 12) * 12 + 1;
  // Days from 0000-03-01, counting years from March.
  std::int64_t y = m <= 2 ? year - 1 : year;
  std::int64_t era = floorDiv(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

// Inverse of daysFromCivil, working on the same March-based years within 400-year eras of 146097
// days. Day 0 gives era 4, yoe 369, doy 306 and mp 10, hence 1 January, and January and February
// add the year back to reach 1970.
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  std::int64_t z = days + 719468;
  std::int64_t era = floorDiv(z, 146097);
  std::int64_t doe = z - era * 146097;
  // The terms take out the leap days before dividing by 365. The last one matters only on the
  // final day of an era: doe 146096 gives 145999 / 365 = 399, where without it the result would be
  // 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// ---- CalendarTime ----

void CalendarTime::clear() {
  *this = CalendarTime();
}

// The carried flags and fromUnknownTimezone stay as they were, since SystemTime supplies no value
// for them.
void CalendarTime::setFromSystemTime(const SystemTime& st, std::uint8_t isLocal) {
  year = st.year;
  month = st.month;
  dayOfWeek = st.dayOfWeek;
  day = st.day;
  hour = st.hour;
  minute = st.minute;
  second = st.second;
  milliseconds = st.milliseconds;
  isLocalTime = isLocal;
  dstCache = -1;
}

void CalendarTime::copyToSystemTime(SystemTime& st) const {
  st.year = year;
  st.month = month;
  st.dayOfWeek = dayOfWeek;
  st.day = day;
  st.hour = hour;
  st.minute = minute;
  st.second = second;
  st.milliseconds = milliseconds;
}

void CalendarTime::setNowUtc() {
  platform::WallClockReading now = platform::wallClockNow();
  UnixTime64 u(now.seconds);
  // toCalendarTime clears the whole object first, so the milliseconds and flags have to be set
  // after it.
  u.toCalendarTime(*this);
  milliseconds = static_cast<std::uint16_t>(now.milliseconds);
  isLocalTime = 0;
  carriedFlagA = 1;
  carriedFlagB = 1;
  fromUnknownTimezone = 0;
  dstCache = -1;
}

void CalendarTime::setNowLocal() {
  // Seconds and milliseconds must come from one reading; two readings could fall on either side of
  // a second change.
  platform::WallClockReading now = platform::wallClockNow();
  std::tm tm{};
  if (platform::localTimeOf(now.seconds, tm)) {
    setFieldsFromTm(*this, tm);
  } else {
    UnixTime64(now.seconds).toCalendarTime(*this);
  }
  milliseconds = static_cast<std::uint16_t>(now.milliseconds);
  isLocalTime = 1;
  carriedFlagA = 1;
  carriedFlagB = 1;
  fromUnknownTimezone = 0;
  dstCache = -1;
}

void CalendarTime::setFromCrtTm(std::uint8_t isLocal, const std::tm& tm) {
  setFieldsFromTm(*this, tm);
  milliseconds = 0;
  dstCache = -1;
  isLocalTime = isLocal;
}

// Shifts to the tm bases, so March 2024 becomes tm_mon 2 and tm_year 124. A tm_isdst of -1 leaves
// it to the time conversion to decide whether daylight saving applies.
void CalendarTime::fillCrtTm(std::tm& tm) const {
  tm.tm_sec = second;
  tm.tm_min = minute;
  tm.tm_hour = hour;
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  tm.tm_wday = dayOfWeek;
  tm.tm_yday = 0;
  tm.tm_isdst = -1;
}

// A UTC value fills tm with UTC fields and cannot fail. A local value goes through the platform
// conversion and returns -1 when that fails.
std::int64_t CalendarTime::toCrtTimeT(std::tm& tm) const {
  tm = std::tm{};
  if (isLocalTime == 0) {
    std::int64_t s = toUnixSeconds();
    utcTmOf(s, tm);
    return s;
  }
  fillCrtTm(tm);
  return mktimeAfterTzset(tm);
}

// Computes the answer once and keeps it in dstCache, where -1 means not yet known. A failed
// platform call counts as no daylight saving, and that answer is cached as well.
std::int32_t CalendarTime::isDaylightSaving() {
  if (dstCache == -1) {
    std::tm tm{};
    if (isLocalTime != 0) {
      fillCrtTm(tm);
      std::int64_t ignored = 0;
      if (!platform::makeLocalTime(tm, ignored)) tm.tm_isdst = 0;
    } else if (!platform::localTimeOf(toUnixSeconds(), tm)) {
      tm.tm_isdst = 0;
    }
    dstCache = tm.tm_isdst > 0 ? 1 : 0;
  }
  return dstCache;
}

// When the local conversion fails the object stays a UTC value, so callers that depend on the
// result must look at isLocalTime. A successful conversion drops the milliseconds.
void CalendarTime::toLocal() {
  if (isLocalTime == 1) return;
  std::int64_t t = toUnixSeconds();
  std::tm tm{};
  if (localtimeCopy(&t, &tm) == nullptr) return;
  setFieldsFromTm(*this, tm);
  milliseconds = 0;
  dstCache = -1;
  isLocalTime = 1;
}

// Goes through UnixTime64, which carries the three flags across although toCalendarTime clears the
// object.
void CalendarTime::toUtc() {
  if (isLocalTime != 1) return;
  UnixTime64 u;
  toUnixTime(u);
  u.toCalendarTime(*this);
}

// For a local value a failed conversion leaves -1 in seconds, which is also the valid instant one
// second before 1970.
void CalendarTime::toUnixTime(UnixTime64& out) const {
  if (isLocalTime != 0) {
    std::tm tm{};
    fillCrtTm(tm);
    tm.tm_yday = dayOfYear(year, month, day);
    out.seconds = localMakeTime(tm);
  } else {
    out.seconds = utcSecondsOfFields(*this);
  }
  out.carriedFlagA = carriedFlagA;
  out.carriedFlagB = carriedFlagB;
  out.fromUnknownTimezone = fromUnknownTimezone;
}

std::int64_t CalendarTime::toUnixSeconds() const {
  UnixTime64 u;
  toUnixTime(u);
  return u.seconds;
}

// Keeps the low 32 bits, so 2147483648 comes out as -2147483648.
std::int32_t CalendarTime::toTimeT32() const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(toUnixSeconds()));
}

// For a local value the offset is the fields read as UTC minus the true instant: 12:00 at two
// hours east is 43200 - 36000 = 7200. East of UTC is positive.
std::int32_t CalendarTime::utcOffsetSeconds() const {
  if (isLocalTime != 0) {
    std::int64_t asUtc = utcSecondsOfFields(*this);
    std::int64_t asLocal = toUnixSeconds();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(asUtc - asLocal));
  }
  // The offset the zone has at this very moment (a local copy would be
  // ambiguous where the clock is turned back).
  std::tm tm{};
  std::int32_t offset = 0;
  if (!platform::localTimeOf(toUnixSeconds(), tm, &offset)) return 0;
  return offset;
}

// Today's offset minus the offset at this value's moment: 7200 now and 3600 then give 3600.
std::int32_t CalendarTime::offsetChangeSinceNow() const {
  CalendarTime now;
  now.setNowLocal();
  return now.utcOffsetSeconds() - utcOffsetSeconds();
}

double CalendarTime::toOleDate() const {
  double d = 0.0;
  // The result needs no check, because d already holds kOleFailedDate when the fields are refused.
  calendarFieldsToOleDate(year, month, day, hour, minute, second, d);
  return d;
}

bool CalendarTime::setFromOleDate(std::uint8_t isLocal, double oleDate) {
  OleDateFields f;
  // A date out of range returns before any field is written, so the old value survives.
  if (!oleDateToFields(oleDate, f)) return false;
  year = static_cast<std::uint16_t>(f.year);
  month = static_cast<std::uint16_t>(f.month);
  dayOfWeek = static_cast<std::uint16_t>(f.dayOfWeek);
  day = static_cast<std::uint16_t>(f.day);
  hour = static_cast<std::uint16_t>(f.hour);
  minute = static_cast<std::uint16_t>(f.minute);
  second = static_cast<std::uint16_t>(f.second);
  milliseconds = 0;
  dstCache = -1;
  isLocalTime = isLocal;
  return true;
}

// Compares the fields as they stand, with no zone conversion and no milliseconds, so both values
// should be in the same zone.
bool CalendarTime::isLaterThan(const CalendarTime& other) const {
  return toOleDate() > other.toOleDate();
}

// The value becomes local first, so the clock time stays the same across a daylight saving change.
// A sum outside the OLE range makes oleDateToCalendar store the current UTC time.
bool CalendarTime::addDays(std::int32_t n) {
  double d = calendarToOleDate(*this);
  d += n;
  oleDateToCalendar(&d, *this);
  dstCache = -1;
  return true;
}

// Past dates give positive numbers, so yesterday is 1. Both days are counted in local time, which
// leaves this object converted to local, and -9999 marks a date without a day number.
std::int32_t CalendarTime::daysUntilNow() {
  CalendarTime now;
  now.setNowUtc();
  std::int32_t nowDay = oleDayNumber(calendarToOleDate(now));
  std::int32_t thisDay = oleDayNumber(calendarToOleDate(*this));
  if (nowDay == -1 || thisDay == -1) return -9999;
  return nowDay - thisDay;
}

void CalendarTime::setFromDosDateTime(std::uint16_t dosDate, std::uint16_t dosTime) {
  clear();
  // The date word holds the day in bits 0-4, the month in bits 5-8 and the years since 1980 above
  // them: 22626 is 44, 3 and 2, so 2 March 2024.
  int d = dosDate & 31;
  int m = (dosDate >> 5) & 15;
  if (d < 1 || d > 31 || m < 1 || m > 12) {
    // An impossible day or month gives the current time, marked as UTC rather than local.
    setNowUtc();
    return;
  }
  year = static_cast<std::uint16_t>(1980 + (dosDate >> 9));
  month = static_cast<std::uint16_t>(m);
  day = static_cast<std::uint16_t>(d);
  hour = static_cast<std::uint16_t>(dosTime >> 11);
  minute = static_cast<std::uint16_t>((dosTime >> 5) & 63);
  // Seconds are stored halved in five bits, so the stored 30 and 31 would give 60 and 62; those
  // become 0 below.
  second = static_cast<std::uint16_t>(2 * (dosTime & 31));
  if (second > 59) second = 0;
  if (minute > 59) minute = 0;
  if (hour > 23) hour = 0;
  // The weekday of the date, so the record is complete.
  dayOfWeek = static_cast<std::uint16_t>(complib::dayOfWeek(year, month, day));
  // DOS times carry no zone, so the value is taken as local and flagged as coming from an unknown
  // one.
  isLocalTime = 1;
  fromUnknownTimezone = 1;
}

// Converts this object to local time and clamps its year in place, so the caller's value can
// change.
void CalendarTime::toDosDateTime(std::uint16_t& dosDate, std::uint16_t& dosTime) {
  toLocal();
  if (year < 1980) year = 1980;
  if (year > 2037) year = 2037;
  // Rounding 59 up to an even second would give 60, which is not a valid time. Stepping one second
  // carries into the minute, so 10:20:59 is stored as 10:21:00.
  if (second == 59) {
    CalendarTime next = *this;
    next.addOneSecond();
    if (next.second != 59) {
      next.toDosDateTime(dosDate, dosTime);
      return;
    }
  }
  dosDate = static_cast<std::uint16_t>((day & 31) | (month & 15) << 5 | (year - 1980) << 9);
  // Odd seconds round up: 7 becomes 3 + 1 = 4, which reads back as 8.
  unsigned s = (second / 2u + (second % 2u)) & 31u;
  dosTime = static_cast<std::uint16_t>(s | (minute & 63u) << 5 | unsigned{hour} << 11);
}

// Each return stops the carry at the first unit that does not overflow. dayOfWeek and dstCache are
// not updated, so they may no longer fit after midnight.
void CalendarTime::addOneSecond() {
  if (++second < 60) return;
  second = 0;
  if (++minute < 60) return;
  minute = 0;
  if (++hour < 24) return;
  hour = 0;
  ++day;
  // The length check has to come before the month moves on: after 28 February 2024 the day becomes
  // 29 and stays in February.
  if (day > daysInMonth()) {
    day = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

// Forces the month into 1-12 in the object itself, which keeps the table index in range.
int CalendarTime::daysInMonth() {
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  return kDaysInMonth[(isGregorianLeapYear(year) ? 12 : 0) + month - 1];
}

bool CalendarTime::setFromUtcTimeText(const char* text, LogSink& log) {
  int yy = 0, mo = 0, dd = 0, hh = 0, mi = 0, ss = 0;
  bool ok =
      text != nullptr && std::sscanf(text, "%02d%02d%02d%02d%02d%02d", &yy, &mo, &dd, &hh, &mi, &ss) == 6;
  if (ok) {
    // Two-digit years from 50 up are 19xx and the rest 20xx, so 50 is 1950 and 49 is 2049. The
    // other fields are not range-checked, and dayOfWeek is not set.
    year = static_cast<std::uint16_t>(yy > 49 ? 1900 + yy : 2000 + yy);
    month = static_cast<std::uint16_t>(mo);
    day = static_cast<std::uint16_t>(dd);
    hour = static_cast<std::uint16_t>(hh);
    minute = static_cast<std::uint16_t>(mi);
    second = static_cast<std::uint16_t>(ss);
  } else {
    log.logError("Invalid UTC date/time");
    log.logData("utctime", text != nullptr ? text : "");
  }
  // Set even when parsing failed, in which case the date fields keep their old values.
  isLocalTime = 0;
  dstCache = -1;
  return ok;
}

void CalendarTime::writeToLog(LogSink& log) const {
  char text[80];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%02d:%02d", month, day, year, hour, minute, second);
  log.enterContext("dateAndTime", 1);
  log.logData("dateTime", text);
  log.logDataInt("isLocalTime", isLocalTime);
  log.logDataInt("fromUnknownTimezone", fromUnknownTimezone);
  log.leaveContext();
}

bool CalendarTime::setFromRfc822(const char* text, LogSink& log) {
  return parseRfc822Date(text, *this, log);
}

void CalendarTime::formatRfc822(TextBuffer& out) {
  formatRfc822Date(*this, out);
}

void CalendarTime::getRfc822(MultiFormText& out) {
  TextBuffer text;
  formatRfc822Date(*this, text);
  out.appendUtf8(text.getString());
}

// ---- UnixTime64 ----

FileTime UnixTime64::toFileTime() const {
  // The formula's 64-bit pattern, also for times before 1601.
  std::uint64_t v =
      (static_cast<std::uint64_t>(seconds) + static_cast<std::uint64_t>(kFileTimeEpochSeconds)) *
      static_cast<std::uint64_t>(kTicksPerSecond);
  return FileTime::fromValue(v);
}

void UnixTime64::toFileTime(std::uint32_t& low, std::uint32_t& high) const {
  FileTime ft = toFileTime();
  low = ft.low;
  high = ft.high;
}

std::uint32_t UnixTime64::fileTimeLow() const {
  return toFileTime().low;
}
std::uint32_t UnixTime64::fileTimeHigh() const {
  return toFileTime().high;
}

// The high half comes first, the reverse of toFileTime. The 128-bit subtraction cannot overflow,
// and the division drops the part below a second.
void UnixTime64::setFromFileTimeParts(std::uint32_t high, std::uint32_t low) {
  auto ft = static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
  seconds = static_cast<std::int64_t>((static_cast<__int128>(ft) - kFileTimeUnixEpoch) / kTicksPerSecond);
}

std::int64_t UnixTime64::toDotNetTicks() const {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) *
                                       static_cast<std::uint64_t>(kTicksPerSecond) +
                                   static_cast<std::uint64_t>(kDotNetTicksUnixEpoch));
}

void UnixTime64::setFromDotNetTicks(std::int64_t ticks) {
  // Division truncates toward zero, so half a second before 1970 gives 0, not -1.
  seconds =
      static_cast<std::int64_t>((static_cast<__int128>(ticks) - kDotNetTicksUnixEpoch) / kTicksPerSecond);
}

// Whole seconds inside nanoseconds count and the rest is dropped: 1500000000 adds 1.
void UnixTime64::setFromTimeT(std::int64_t t, std::uint32_t nanoseconds) {
  // The sub-second part never reaches a whole second.
  seconds = t + static_cast<std::int64_t>(nanoseconds / 1000000000u);
}

void UnixTime64::toSystemTime(SystemTime& st) const {
  CalendarTime c;
  toCalendarTime(c);
  c.copyToSystemTime(st);
}

void UnixTime64::toCalendarTime(CalendarTime& out) const {
  out.clear();
  std::tm tm{};
  utcTmOf(seconds, tm);
  setFieldsFromTm(out, tm);
  out.isLocalTime = 0;
  out.carriedFlagA = carriedFlagA;
  out.carriedFlagB = carriedFlagB;
  out.fromUnknownTimezone = fromUnknownTimezone;
}

// Afterwards seconds holds a local clock reading instead of an instant, so a second call would
// shift it again.
void UnixTime64::toLocalSeconds() {
  setFromTimeT(utcToLocalSeconds(seconds), 0);
}

void UnixTime64::setNowUtc() {
  CalendarTime c;
  c.setNowUtc();
  c.toUnixTime(*this);
}

void UnixTime64::setNowLocalSeconds() {
  setNowUtc();
  toLocalSeconds();
}

void UnixTime64::shiftToLocal() {
  CalendarTime c;
  toCalendarTime(c);
  // Removes the difference between today's offset and the one at that time; shiftFromLocal adds it
  // instead.
  seconds -= c.offsetChangeSinceNow();
}

void UnixTime64::shiftFromLocal() {
  CalendarTime c;
  toCalendarTime(c);
  seconds += c.offsetChangeSinceNow();
}

// ---- free functions ----

int compareUnixTimes(const UnixTime64& a, const UnixTime64& b) {
  return a.seconds < b.seconds ? -1 : (a.seconds > b.seconds ? 1 : 0);
}

int compareLowSeconds(const UnixTime64& a, const UnixTime64& b) {
  std::uint32_t x = a.lowSeconds(), y = b.lowSeconds();
  return x < y ? -1 : (x > y ? 1 : 0);
}

void tzsetOnce() {
  platform::loadTimeZoneOnce();
}

// On failure it returns null with out untouched, because the platform call fills a temporary. A
// null t returns out unwritten.
std::tm* localtimeCopy(const std::int64_t* t, std::tm* out) {
  tzsetOnce();
  if (t == nullptr || out == nullptr) return out;
  std::tm tm{};
  if (!platform::localTimeOf(*t, tm)) return nullptr;
  *out = tm;
  return out;
}

std::int64_t mktimeAfterTzset(std::tm& tm) {
  std::int64_t s = -1;
  if (!platform::makeLocalTime(tm, s)) return -1;
  return s;
}

std::int64_t localMakeTime(std::tm& tm) {
  return mktimeAfterTzset(tm);
}

// Depends on tm_yday and ignores month and day, so tm_yday must be right. The last three terms
// count leap days: 1973 gives 3 * 365 + 1 = 1096 days. Years before 1970 return -1.
std::int64_t posixSecondsFromTm(const std::tm& tm) {
  if (tm.tm_year < 70) return -1;
  std::int64_t y = tm.tm_year;
  return tm.tm_sec + tm.tm_min * 60LL + tm.tm_hour * 3600LL + tm.tm_yday * 86400LL + (y - 70) * 31536000LL +
         ((y - 69) / 4) * 86400LL - ((y - 1) / 100) * 86400LL + ((y + 299) / 400) * 86400LL;
}

std::int64_t utcToLocalSeconds(std::int64_t t) {
  std::tm tm{};
  std::int32_t offset = 0;
  if (!platform::localTimeOf(t, tm, &offset)) return t;
  return t + offset;
}

// Treats the DOS fields as UTC with no zone conversion, unlike setFromDosDateTime. An impossible
// day or month gives the current time, and time parts out of range become 0.
std::int64_t dosDateTimeToTimeT(std::uint16_t dosDate, std::uint16_t dosTime) {
  std::int64_t now = platform::wallClockNow().seconds;
  int d = dosDate & 31;
  int m = (dosDate >> 5) & 15;
  if (d == 0 || m < 1 || m > 12) return now;
  int y = 1980 + (dosDate >> 9);
  int hh = dosTime >> 11, mi = (dosTime >> 5) & 63, ss = 2 * (dosTime & 31);
  if (ss >= 60) ss = 0;
  if (mi >= 60) mi = 0;
  if (hh > 23) hh = 0;
  return daysFromCivil(y, m, d) * 86400 + hh * 3600 + mi * 60 + ss;
}

}  // namespace complib
