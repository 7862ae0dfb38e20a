/*
 * Holds one point in time and converts it between calendar fields, epoch counts, packed date words
 * and text. The component keeps a single calendar value, time_, with a flag marking it as local or
 * UTC; setters overwrite it and getters read it in the form asked for. Several getters convert
 * time_ itself first, so a read can change the stored form, while the const ones leave it alone.
 * DateTimeValue is the plain field record between the component and its seven-number text form.
 */
#include "complib/markup/date_time_component.h"

#include <cstdio>
#include <new>

#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/date_text.h"

namespace complib {

// ---------------------------------------------------------------- DateTimeValue

DateTimeValue::~DateTimeValue() = default;

// Gives null both when the allocation fails, through nothrow, and when the constructor throws,
// through the catch, so callers must test the result.
DateTimeValue* DateTimeValue::create() {
  try {
    return new (std::nothrow) DateTimeValue();
  } catch (...) {
    return nullptr;
  }
}

void DateTimeValue::clearContent() {}

namespace {

std::int32_t clampTo(std::int32_t v, std::int32_t low, std::int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

}  // namespace

// Clamps the members themselves, not copies, so a call can alter the object: month 13 is written
// as 12 and stays 12 afterwards.
bool DateTimeValue::toText(MultiFormText& out) {
  year_ = clampTo(year_, 1, 9999);
  month_ = clampTo(month_, 1, 12);
  day_ = clampTo(day_, 1, 31);
  hour_ = clampTo(hour_, 0, 23);
  minute_ = clampTo(minute_, 0, 59);
  second_ = clampTo(second_, 0, 59);
  // After clamping, the longest text is like "9999 12 31 23 59 59 1", 21 characters, so the buffer
  // cannot truncate it.
  char text[96];
  std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d", year_, month_, day_, hour_, minute_, second_,
                utc_ != 0 ? 1 : 0);
  out.setUtf8(text);
  return true;
}

// Numbers are not range-checked here; toText does the clamping.
bool DateTimeValue::fromText(MultiFormText& text) {
  // Preloading the current fields lets a short text update only its leading ones: "2024 5 6"
  // replaces the date and keeps the time.
  int v[7] = {year_, month_, day_, hour_, minute_, second_, 0};
  int n =
      std::sscanf(text.getUtf8(), "%d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
  year_ = v[0];
  month_ = v[1];
  day_ = v[2];
  hour_ = v[3];
  minute_ = v[4];
  second_ = v[5];
  // UTC needs all seven numbers and a nonzero last one; a shorter text clears the flag even if it
  // was set before.
  utc_ = n == 7 && v[6] != 0 ? 1 : 0;
  return true;
}

// ---------------------------------------------------------------- DateTimeComponent

DateTimeComponent::DateTimeComponent() {
  time_.setNowUtc();
}

DateTimeComponent::~DateTimeComponent() {
  SectionGuard guard(this);
}

DateTimeComponent* DateTimeComponent::create() {
  try {
    return new (std::nothrow) DateTimeComponent();
  } catch (...) {
    return nullptr;
  }
}

void DateTimeComponent::clearContent() {}

// Rewrites time_ for good, so getters that call this cannot be const and leave the member in the
// form last asked for.
void DateTimeComponent::convertInPlace(bool asLocal) {
  if (asLocal)
    time_.toLocal();
  else
    time_.toUtc();
}

void DateTimeComponent::setFromSeconds(bool asLocal, std::int64_t seconds) {
  UnixTime64 u;
  u.setFromTimeT(seconds, 0);
  u.toCalendarTime(time_);
  if (asLocal) time_.isLocalTime = 1;
}

// Shifts the number rather than time_, so the stored form survives the call.
std::int64_t DateTimeComponent::getTimeT64(bool asLocal) const {
  std::int64_t t = time_.toUnixSeconds();
  return asLocal ? utcToLocalSeconds(t) : t;
}

// Keeps the low 32 bits without saturating: 4294967297 seconds comes back as 1.
std::int32_t DateTimeComponent::getTimeT32(bool asLocal) const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(getTimeT64(asLocal)));
}

double DateTimeComponent::getSecondsDouble(bool asLocal) const {
  return static_cast<double>(getTimeT64(asLocal));
}

void DateTimeComponent::setFromTimeT32(bool asLocal, std::int32_t seconds) {
  setFromSeconds(asLocal, seconds);
}

void DateTimeComponent::setFromTimeT64(bool asLocal, std::int64_t seconds) {
  setFromSeconds(asLocal, seconds);
}

void DateTimeComponent::setFromSecondsDouble(bool asLocal, double seconds) {
  // Truncated toward zero; values beyond the 64-bit range are held at its ends.
  std::int64_t s;
  // Only NaN differs from itself, and it becomes 0. The limits sit just inside the 64-bit range,
  // since casting an out-of-range double is undefined; -1.9 gives -1.
  if (!(seconds == seconds))
    s = 0;
  else if (seconds >= 9.2e18)
    s = INT64_MAX;
  else if (seconds <= -9.2e18)
    s = INT64_MIN;
  else
    s = static_cast<std::int64_t>(seconds);
  setFromSeconds(asLocal, s);
}

void DateTimeComponent::getSystemTime(bool asLocal, SystemTime& out) {
  convertInPlace(asLocal);
  time_.copyToSystemTime(out);
}

void DateTimeComponent::setFromSystemTime(bool asLocal, const SystemTime& value) {
  time_.setFromSystemTime(value, asLocal ? 1 : 0);
}

void DateTimeComponent::toDateTimeValue(bool asLocal, DateTimeValue& out) {
  convertInPlace(asLocal);
  out.setDay(time_.day);
  out.setMonth(time_.month);
  out.setYear(time_.year);
  out.setHour(time_.hour);
  out.setMinute(time_.minute);
  out.setSecond(time_.second);
  // The record flags UTC while the component flags local time, so the sense is inverted here and
  // again in setFromDateTimeValue.
  out.setUtc(asLocal ? 0 : 1);
}

void DateTimeComponent::setFromDateTimeValue(const DateTimeValue& value) {
  SystemTime st;
  st.year = static_cast<std::uint16_t>(value.getYear());
  st.month = static_cast<std::uint16_t>(value.getMonth());
  st.day = static_cast<std::uint16_t>(value.getDay());
  st.hour = static_cast<std::uint16_t>(value.getHour());
  st.minute = static_cast<std::uint16_t>(value.getMinute());
  st.second = static_cast<std::uint16_t>(value.getSecond());
  time_.setFromSystemTime(st, value.getUtc() != 0 ? 0 : 1);
}

std::int64_t DateTimeComponent::getCrtTm(bool asLocal, std::tm& out) {
  convertInPlace(asLocal);
  return time_.toCrtTimeT(out);
}

void DateTimeComponent::setFromCrtTm(bool asLocal, const std::tm& value) {
  time_.setFromCrtTm(asLocal ? 1 : 0, value);
}

// Converts through a temporary, unlike getSystemTime, so time_ keeps its form.
void DateTimeComponent::getFileTime(bool asLocal, FileTime& out) const {
  UnixTime64 u;
  time_.toUnixTime(u);
  if (asLocal) u.toLocalSeconds();
  out = u.toFileTime();
}

void DateTimeComponent::setFromFileTime(bool asLocal, const FileTime& value) {
  UnixTime64 u;
  u.setFromFileTime(value);
  u.toCalendarTime(time_);
  if (asLocal) time_.isLocalTime = 1;
}

std::int64_t DateTimeComponent::getDotNetTicks(bool asLocal) const {
  UnixTime64 u;
  time_.toUnixTime(u);
  if (asLocal) u.toLocalSeconds();
  return u.toDotNetTicks();
}

void DateTimeComponent::setFromDotNetTicks(bool asLocal, std::int64_t ticks) {
  UnixTime64 u;
  u.setFromDotNetTicks(ticks);
  u.toCalendarTime(time_);
  time_.isLocalTime = asLocal ? 1 : 0;
}

double DateTimeComponent::getOleDate(bool asLocal) {
  convertInPlace(asLocal);
  return time_.toOleDate();
}

bool DateTimeComponent::setFromOleDate(bool asLocal, double date) {
  return time_.setFromOleDate(asLocal ? 1 : 0, date);
}

std::uint32_t DateTimeComponent::getDosDateTime(bool asLocal) {
  convertInPlace(asLocal);
  // The words of the fields in the asked form: a UTC member is not turned
  // back into local time for them.
  CalendarTime fields = time_;
  fields.isLocalTime = 1;
  std::uint16_t date = 0, time = 0;
  fields.toDosDateTime(date, time);
  // The date fills the high 16 bits and the time the low: 0x5A21 and 0x6000 give 0x5A216000, the
  // layout setFromDosDateTimeDword splits.
  return std::uint32_t{date} << 16 | time;
}

void DateTimeComponent::setFromDosDateTime(bool asLocal, std::uint16_t dosDate, std::uint16_t dosTime) {
  time_.setFromDosDateTime(dosDate, dosTime);
  // The two words are passed on without asLocal, so the flag is stored after they are unpacked.
  time_.isLocalTime = asLocal ? 1 : 0;
}

void DateTimeComponent::setFromDosDateTimeDword(bool asLocal, std::uint32_t value) {
  setFromDosDateTime(asLocal, static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value));
}

// Writes UTC with a final 1, which loadFromText reads back as not local; time_ is left in UTC.
bool DateTimeComponent::saveToText(MultiFormText& out) {
  DateTimeValue value;
  toDateTimeValue(false, value);
  return value.toText(out);
}

bool DateTimeComponent::loadFromText(MultiFormText& text) {
  // Fields missing from the text come from this fresh record, not from the time held before.
  DateTimeValue value;
  value.fromText(text);
  setFromDateTimeValue(value);
  return true;
}

bool DateTimeComponent::getRfc822(bool asLocal, MultiFormText& out) {
  convertInPlace(asLocal);
  TextBuffer text;
  formatRfc822Date(time_, text);
  out.setUtf8(text.getString());
  return true;
}

bool DateTimeComponent::SetFromRfc822(MultiFormText& text) {
  enterMethod("SetFromRfc822");
  // The old time is dropped before parsing, so it is not restored when the parse fails.
  time_.clear();
  bool ok = parseRfc822Date(text.getUtf8(), time_, getLog());
  // Closes the log context of this call; an early return added above would skip it.
  getLog().leaveContext();
  return ok;
}

}  // namespace complib
