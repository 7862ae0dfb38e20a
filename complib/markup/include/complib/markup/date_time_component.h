// Two public components that carry one point in time.
//
// DateTimeComponent holds a CalendarTime and offers it in every form the
// library knows: time_t (32 and 64 bits), double seconds, SystemTime, the C
// runtime's tm, FileTime, OLE date, DOS words, .NET ticks, RFC 822 text and
// the seven-number text of DateTimeValue. Every getter and setter takes
// asLocal: true when the caller wants or gives local wall-clock time, false
// for UTC. Getters that "convert the member in place" leave it in the
// asked form afterwards. No method takes the component's lock; callers
// serialise access to one component themselves.
//
// DateTimeValue is a plain six-field date-time with a UTC flag and the text
// form "year month day hour minute second utc" (e.g. "2024 5 10 14 5 9 1").
#pragma once

#include <cstdint>
#include <ctime>

#include "complib/core/component_base.h"
#include "complib/core/lock_section.h"
#include "complib/core/win_types.h"
#include "complib/markup/calendar_time.h"

namespace complib {

class MultiFormText;

class DateTimeValue : public ComponentBase {
 public:
  DateTimeValue() = default;
  ~DateTimeValue() override;

  // A new value (1900-01-01 00:00:00 local), or null when memory runs out.
  static DateTimeValue* create();

  void clearContent() override;

  std::int32_t getYear() const { return year_; }
  std::int32_t getMonth() const { return month_; }
  std::int32_t getDay() const { return day_; }
  std::int32_t getHour() const { return hour_; }
  std::int32_t getMinute() const { return minute_; }
  std::int32_t getSecond() const { return second_; }
  std::uint8_t getUtc() const { return utc_; }
  void setYear(std::int32_t v) { year_ = v; }
  void setMonth(std::int32_t v) { month_ = v; }
  void setDay(std::int32_t v) { day_ = v; }
  void setHour(std::int32_t v) { hour_ = v; }
  void setMinute(std::int32_t v) { minute_ = v; }
  void setSecond(std::int32_t v) { second_ = v; }
  void setUtc(std::uint8_t v) { utc_ = v; }
  // Month 0-11 and years since 1900, as the C runtime counts them.
  std::int32_t getMonthIndex() const { return month_ - 1; }
  void setMonthIndex(std::int32_t v) { month_ = v + 1; }
  std::int32_t getYearSince1900() const { return year_ - 1900; }
  void setYearSince1900(std::int32_t v) { year_ = v + 1900; }

  // Clamps the fields into their ranges (year 1-9999, month 1-12, day 1-31,
  // hour 0-23, minute and second 0-59), keeps the clamped values and writes
  // the seven-number text as UTF-8. True.
  bool toText(MultiFormText& out);
  // Reads up to seven numbers; fields without a number keep their values;
  // utc is 1 only when a non-zero seventh number was read. No clamping.
  bool fromText(MultiFormText& text);

 private:
  std::int32_t month_ = 1;
  std::int32_t day_ = 1;
  std::int32_t year_ = 1900;
  std::int32_t hour_ = 0;
  std::int32_t minute_ = 0;
  std::int32_t second_ = 0;
  std::uint8_t utc_ = 0;
};

class DateTimeComponent : public LockSection, public ComponentBase {
 public:
  using LockSection::operator new;
  using LockSection::operator delete;

  // The current UTC time.
  DateTimeComponent();
  // Takes and releases the component's lock once.
  ~DateTimeComponent() override;

  // A new component, or null when memory runs out.
  static DateTimeComponent* create();

  void clearContent() override;

  CalendarTime& calendarTime() { return time_; }
  void setCalendarTime(const CalendarTime& value) { time_.assign(value); }
  void setNowUtc() { time_.setNowUtc(); }
  // Makes the member local and moves it n days.
  void addDays(std::int32_t n) { time_.addDays(n); }
  void toUnixTime(UnixTime64& out) const { time_.toUnixTime(out); }

  // Seconds since 1970 (UTC), or the local wall-clock count with asLocal;
  // the 32-bit form is the low 32 bits.
  std::int32_t getTimeT32(bool asLocal) const;
  std::int64_t getTimeT64(bool asLocal) const;
  double getSecondsDouble(bool asLocal) const;
  // The 32-bit form is signed, as time_t is.
  void setFromTimeT32(bool asLocal, std::int32_t seconds);
  void setFromTimeT64(bool asLocal, std::int64_t seconds);
  void setFromSecondsDouble(bool asLocal, double seconds);

  void getSystemTime(bool asLocal, SystemTime& out);
  void setFromSystemTime(bool asLocal, const SystemTime& value);
  void toDateTimeValue(bool asLocal, DateTimeValue& out);
  void setFromDateTimeValue(const DateTimeValue& value);
  // Fills the tm and returns the seconds of the member.
  std::int64_t getCrtTm(bool asLocal, std::tm& out);
  void setFromCrtTm(bool asLocal, const std::tm& value);
  void getFileTime(bool asLocal, FileTime& out) const;
  void setFromFileTime(bool asLocal, const FileTime& value);
  std::int64_t getDotNetTicks(bool asLocal) const;
  void setFromDotNetTicks(bool asLocal, std::int64_t ticks);
  double getOleDate(bool asLocal);
  bool setFromOleDate(bool asLocal, double date);
  // date word << 16 | time word of the member in the asked form.
  std::uint32_t getDosDateTime(bool asLocal);
  std::uint16_t getDosDate(bool asLocal) { return static_cast<std::uint16_t>(getDosDateTime(asLocal) >> 16); }
  std::uint16_t getDosTime(bool asLocal) { return static_cast<std::uint16_t>(getDosDateTime(asLocal)); }
  void setFromDosDateTime(bool asLocal, std::uint16_t dosDate, std::uint16_t dosTime);
  void setFromDosDateTimeDword(bool asLocal, std::uint32_t value);

  std::int32_t utcOffsetSeconds() const { return time_.utcOffsetSeconds(); }
  std::int32_t isDaylightSaving() { return time_.isDaylightSaving(); }

  // The seven-number text of the member in UTC. True.
  bool saveToText(MultiFormText& out);
  bool loadFromText(MultiFormText& text);
  // The member's RFC 822 text in the asked form, as UTF-8. True.
  bool getRfc822(bool asLocal, MultiFormText& out);
  // Reads an RFC 822 (or ISO 8601) text into the member, logging into the
  // component's log; a failed read leaves the current local time.
  bool SetFromRfc822(MultiFormText& text);

 private:
  void convertInPlace(bool asLocal);
  void setFromSeconds(bool asLocal, std::int64_t seconds);

  CalendarTime time_;
};

}  // namespace complib
