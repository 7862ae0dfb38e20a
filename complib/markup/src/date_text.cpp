/*
 * Reads and writes dates as text and converts them to and from OLE date numbers. Both parsers
 * collect the fields, turn them into seconds since 1970, subtract the zone offset and let
 * UnixTime64 fill in the result, so a parsed date ends up as UTC with its weekday computed. The
 * RFC 822 reader passes ISO-shaped text on to the ISO reader. Writers of the current time go
 * through formatTm, a bounded strftime-like formatter with fixed English names. Many functions
 * take CalendarTime by reference and convert or repair it in place, so callers may find their
 * value changed.
 */
#include "complib/markup/date_text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "platform/wall_clock.h"

namespace complib {

const char* const kWeekdayAbbrevOut[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrevOut[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Indexed by month from 1, for a common year. Entry 13 exists so that [month + 1] - [month] gives
// the length of December too.
const int kDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

// Lower case, because the reader lowers its input before comparing.
const char* const kWeekdayAbbrevIn[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kMonthAbbrevIn[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
// Other spellings, tried only when the English table has no match.
const char* const kMonthAbbrevIn2[12] = {"ian", "fev", "mar", "apr", "mai", "jun",
                                         "jul", "aug", "set", "okt", "nov", "dez"};

// The offset text goes through the same number parsing as a written offset, so east has no sign
// and west starts with '-'.
struct ZoneWord {
  const char* word;
  const char* offset;
};
const ZoneWord kZoneWords[] = {
    {"ut", "0000"},   {"gmt", "0000"},  {"z", "0000"},    {"est", "-0500"}, {"edt", "-0400"},
    {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"}, {"mdt", "-0600"}, {"pst", "-0800"},
    {"pdt", "-0700"}, {"a", "-0100"},   {"m", "-1200"},   {"n", "0100"},    {"y", "1200"},
};

// Maps a spelled-out zone to an abbreviation that must also exist in kZoneWords, where its offset
// is then looked up.
struct LongZone {
  const char* name;
  const char* abbrev;
};
const LongZone kLongZones[] = {
    {"eastern standard time", "est"},  {"central standard time", "cst"}, {"mountain standard time", "mst"},
    {"pacific standard time", "pst"},  {"eastern daylight time", "edt"}, {"central daylight time", "cdt"},
    {"mountain daylight time", "mdt"}, {"pacific daylight time", "pdt"},
};

const int kDaysInMonth[24] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
                              31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The month must already be 1-12, since it indexes the table directly.
int monthLength(std::int32_t year, int month) {
  return kDaysInMonth[(isLeapYear(year) ? 12 : 0) + month - 1];
}

// "+hhmm"/"-hhmm" of an offset in seconds: the sign of the whole offset,
// then its absolute hours and minutes (so -30 minutes is "-0030").
void appendOffsetText(std::int32_t offsetSeconds, TextBuffer& out) {
  // Seconds are cut off first, so 19800 gives 330 minutes and "+0530", and an offset of less than
  // a minute prints as "+0000".
  std::int32_t m = offsetSeconds / 60;
  std::int32_t a = m < 0 ? -m : m;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d%02d", m < 0 ? '-' : '+', a / 60, a % 60);
  out.append(text);
}

// The error path of the RFC 822 reader: out receives the current local time, so it holds a usable
// date although the result is false.
bool failRfc822(const char* message, CalendarTime& out, LogSink& log) {
  log.logError(message);
  log.logError("Returning current date/time");
  out.setNowLocal();
  return false;
}

// The current local time as text in the given strftime format, followed by
// the offset of that same local time.
void currentLocalText(const char* format, TextBuffer& out) {
  platform::WallClockReading now = platform::wallClockNow();
  std::tm tm{};
  std::int32_t offset = 0;
  if (!platform::localTimeOf(now.seconds, tm, &offset)) {
    out.clear();
    return;
  }
  char buffer[200];
  // A result of 0 leaves the buffer without a terminator, so it has to be emptied before it is
  // read as a string.
  if (formatTm(buffer, sizeof buffer, format, tm) == 0) buffer[0] = '\0';
  TextBuffer text;
  text.append(buffer);
  appendOffsetText(offset, text);
  out.setString(text.getString());
}

}  // namespace

// ---------------------------------------------------------------- RFC 822

bool parseRfc822Date(const char* text, CalendarTime& out, LogSink& log) {
  // Reads weekday, day, month, year, time and zone in that order, moving p forward through a
  // lowered copy. Most errors go through failRfc822, but blank text or a lone weekday returns
  // false with out unchanged.
  if (text == nullptr) return failRfc822("parseRfc822Date: empty string", out, log);
  if (log.verbose() != 0) log.logData("parseRfc822Date", text);

  TextBuffer unquoted;
  if (text[0] == '"') {
    unquoted.append(text);
    unquoted.removeCharFrom('"', 0);
    // text now points into unquoted, which is why that buffer is declared outside the block.
    text = unquoted.getString();
  }

  char work[200];
  std::size_t n = std::strlen(text);
  // Longer text is cut to 199 characters. No word can then overflow zone, which is as large as
  // work.
  if (n > 199) n = 199;
  std::memcpy(work, text, n);
  work[n] = '\0';
  // Recognises "2024-03-05T..." by its fixed positions. This runs before lowering, since it looks
  // for a capital 'T', and hands over the text uncut.
  if (n > 10 && work[10] == 'T' && work[4] == '-' && work[7] == '-') {
    TextBuffer iso;
    iso.append(text);
    return parseIso8601Date(iso, out);
  }
  for (std::size_t i = 0; i < n; ++i)
    work[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(work[i])));

  const char* p = work;
  while (isBlank(*p)) ++p;
  if (*p == '\0') return false;

  // Needed only to step past the word: the final conversion computes the weekday from the date, so
  // a wrong one in the text does no harm.
  int weekday = 0;
  for (int i = 0; i < 7; ++i) {
    if (std::strncmp(p, kWeekdayAbbrevIn[i], 3) == 0) {
      weekday = i;
      while (*p != '\0' && !isBlank(*p)) ++p;
      while (isBlank(*p)) ++p;
      if (*p == '\0') return false;
      if (*p == ',') ++p;
      while (isBlank(*p)) ++p;
      if (*p == '\0') return false;
      break;
    }
  }

  // Day.
  char digits[8];
  int nd = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // At most three digits, so "005" passes. No digits at all give 0, which the range check
    // refuses.
    if (nd == 3) return failRfc822("parseRfc822Date: day part contains non-numeric chars", out, log);
    digits[nd++] = *p++;
  }
  digits[nd] = '\0';
  int dayValue = std::atoi(digits);
  if (dayValue < 1 || dayValue > 31) return failRfc822("parseRfc822Date: day out of range (1-31)", out, log);

  // Month word.
  while (isBlank(*p) || *p == '-') ++p;
  char monthWord[8];
  int nm = 0;
  while (*p != '\0' && !isBlank(*p) && *p != '\n' && *p != '-') {
    // Up to five letters are accepted, so "march" and "april" pass and "august" is refused. Only
    // the first three are compared.
    if (nm == 5) return failRfc822("parseRfc822Date: month string is too long", out, log);
    monthWord[nm++] = *p++;
  }
  monthWord[nm] = '\0';

  // Year: at most four significant digits fit the 16-bit field.
  while (isBlank(*p) || *p == '-') ++p;
  int ny = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Six digits are allowed for leading zeros, while the value itself must stay within 9999.
    if (ny == 6) return failRfc822("parseRfc822Date: year string is too long", out, log);
    digits[ny++] = *p++;
  }
  digits[ny] = '\0';
  int yearValue = std::atoi(digits);
  if (yearValue > 9999) return failRfc822("parseRfc822Date: year string is too long", out, log);
  while (isBlank(*p)) ++p;

  int monthValue = 0;
  for (int i = 0; i < 12 && monthValue == 0; ++i)
    if (std::strncmp(monthWord, kMonthAbbrevIn[i], 3) == 0) monthValue = i + 1;
  for (int i = 0; i < 12 && monthValue == 0; ++i)
    if (std::strncmp(monthWord, kMonthAbbrevIn2[i], 3) == 0) monthValue = i + 1;
  if (monthValue == 0) {
    log.logError("parseRfc822Date: invalid month abbreviation");
    log.logData("monthAbbrev", monthWord);
    log.logError("Returning current date/time");
    out.setNowLocal();
    return false;
  }

  // The year as written: one or two digits take the window (below 50 is
  // 20xx, else 19xx), three digits are years since 1900 (the obsolete form
  // of RFC 5322 section 4.3), four or more stand as they are, so 0100, 1582
  // and 1899 are those years.
  if (ny <= 2)
    yearValue += yearValue < 50 ? 2000 : 1900;
  else if (ny == 3)
    yearValue += 1900;

  int hh = 0, mi = 0, ss = 0;
  int got = std::sscanf(p, "%d:%d:%d", &hh, &mi, &ss);
  // Seconds are optional: "10:20" reads two numbers and leaves ss at 0.
  if (got < 2) return failRfc822("parseRfc822Date: HH:MM:SS not found", out, log);

  // Zone word.
  while (*p != '\0' && !isBlank(*p)) ++p;
  while (isBlank(*p)) ++p;
  // A plus is dropped because an unsigned offset already means east; a minus stays as the mark for
  // west.
  if (*p == '+') ++p;
  char zone[200];
  // Copies one word into zone and returns the position after it. When nothing is left the zone
  // becomes "gmt".
  auto readWord = [&zone](const char* from) {
    std::size_t k = 0;
    while (from[k] != '\0' && !isBlank(from[k])) {
      zone[k] = from[k];
      ++k;
    }
    zone[k] = '\0';
    if (k == 0) std::strcpy(zone, "gmt");
    return from + k;
  };
  p = readWord(p);
  if (log.verbose() != 0) log.logData("zoneStr", zone);

  // Handles a 12-hour clock, after which the zone follows as another word. 3 pm becomes 15, and 12
  // pm stays 12.
  if (std::strcmp(zone, "pm") == 0 || std::strcmp(zone, "am") == 0) {
    if (zone[0] == 'p' && hh < 12) hh += 12;
    while (isBlank(*p)) ++p;
    // readWord keeps only the first word, so the start is remembered to compare the full name.
    // "pacific standard time" gives "pst" and from there "-0800".
    const char* rest = p;
    if (*p == '+') ++p;
    readWord(p);
    if (std::strcmp(zone, "eastern") == 0 || std::strcmp(zone, "central") == 0 ||
        std::strcmp(zone, "pacific") == 0 || std::strcmp(zone, "mountain") == 0) {
      for (const LongZone& z : kLongZones) {
        if (std::strcmp(rest, z.name) == 0) {
          std::strcpy(zone, z.abbrev);
          break;
        }
      }
    }
  }

  // Anything that starts with neither '-' nor a digit is a zone word. Unknown words count as
  // offset 0.
  if (zone[0] != '-' && !std::isdigit(static_cast<unsigned char>(zone[0]))) {
    const char* offset = "0000";
    for (const ZoneWord& z : kZoneWords) {
      if (std::strcmp(zone, z.word) == 0) {
        offset = z.offset;
        break;
      }
    }
    std::strcpy(zone, offset);
  }

  const char* z = zone;
  bool negative = false;
  if (*z == '-') {
    negative = true;
    ++z;
  }
  int zh = 0, zm = 0;
  // "0530" fits the first pattern and "05:30" the second. A lone "5" fits neither and is read as
  // whole hours.
  if (std::sscanf(z, "%02d%02d", &zh, &zm) != 2 && std::sscanf(z, "%02d:%02d", &zh, &zm) != 2) {
    zm = 0;
    if (std::sscanf(z, "%d", &zh) != 1) return failRfc822("parseRfc822Date: invalid timezone", out, log);
  }

  // The fields are stored as UTC so that toUnixSeconds uses plain arithmetic, in which values out
  // of range roll over: 30 February 2024 becomes 1 March.
  out.year = static_cast<std::uint16_t>(yearValue);
  out.month = static_cast<std::uint16_t>(monthValue);
  out.dayOfWeek = static_cast<std::uint16_t>(weekday);
  out.day = static_cast<std::uint16_t>(dayValue);
  out.hour = static_cast<std::uint16_t>(hh);
  out.minute = static_cast<std::uint16_t>(mi);
  out.second = static_cast<std::uint16_t>(ss);
  out.milliseconds = 0;
  out.isLocalTime = 0;
  std::int64_t s = out.toUnixSeconds();
  std::int64_t o = (std::int64_t{zh} * 60 + zm) * 60;
  if (o < 0) o = 0;
  // West of UTC is behind it, so the offset is added: 12:00 -0500 is 17:00 UTC.
  s = negative ? s + o : s - o;
  // Years written with four digits reach back to 0000: an offset must not
  // carry the instant before it, where the 16-bit year has no value.
  if (s < daysFromCivil(0, 1, 1) * 86400) return failRfc822("parseRfc822Date: date out of range", out, log);
  UnixTime64 u(s);
  // Rewrites every field from the instant, including the weekday, and leaves the result marked as
  // UTC.
  u.toCalendarTime(out);
  return true;
}

// ---------------------------------------------------------------- ISO 8601

bool parseIso8601Date(const TextBuffer& text, CalendarTime& out) {
  // Unlike the RFC 822 reader, a failure does not store the current time. Fields read up to that
  // point stay in out.
  out.dayOfWeek = 0;
  out.milliseconds = 0;
  const char* s = text.getString();
  const char* t = std::strchr(s, 'T');

  // Date.
  std::size_t dateLen = t != nullptr ? static_cast<std::size_t>(t - s) : std::strlen(s);
  if (dateLen > 255) dateLen = 255;
  char date[256];
  std::memcpy(date, s, dateLen);
  date[dateLen] = '\0';
  // Blanks separate the numbers for the scan below, and a dash left in place would be read as a
  // minus sign.
  for (std::size_t i = 0; i < dateLen; ++i)
    if (date[i] == '-') date[i] = ' ';
  int y = 0, m = 0, d = 0;
  int got = std::sscanf(date, "%d%d%d", &y, &m, &d);
  // "20240305" scans as a single number, so it is read again with fixed widths of four, two and
  // two digits.
  if (got == 1) got = std::sscanf(date, "%04d%02d%02d", &y, &m, &d);
  if (got < 3) return false;
  if (m < 1 || m > 12) return false;
  out.year = static_cast<std::uint16_t>(y);
  out.month = static_cast<std::uint16_t>(m);
  out.day = static_cast<std::uint16_t>(d);
  out.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek(y, m, d));
  // A date without a time returns false, but its year, month, day and weekday have been stored by
  // now.
  if (t == nullptr) return false;

  // Time and zone.
  const char* after = t + 1;
  const char* plus = std::strchr(after, '+');
  const char* minus = std::strchr(after, '-');
  const char* zoneText = plus != nullptr ? plus : minus;
  std::size_t timeLen = std::strlen(after);
  // The time ends at the first sign after the 'T', which starts the zone.
  if (minus != nullptr) timeLen = static_cast<std::size_t>(minus - after);
  if (plus != nullptr && static_cast<std::size_t>(plus - after) < timeLen)
    timeLen = static_cast<std::size_t>(plus - after);
  if (timeLen > 255) timeLen = 255;
  char time[256];
  std::memcpy(time, after, timeLen);
  time[timeLen] = '\0';
  if (timeLen > 0 && time[timeLen - 1] == 'Z') time[--timeLen] = '\0';
  for (std::size_t i = 0; i < timeLen; ++i)
    if (time[i] == ':') time[i] = ' ';
  int hh = 0, mi = 0, ss = 0;
  // Blanks now stand for the colons. A fraction such as "30.5" stops the scan after 30, so it is
  // ignored.
  got = std::sscanf(time, "%d%d%d", &hh, &mi, &ss);
  if (got == 1) {
    // One number: the compact hhmm or hhmmss.
    const char* q = time;
    while (isBlank(*q)) ++q;
    std::size_t nd = 0;
    while (std::isdigit(static_cast<unsigned char>(q[nd]))) ++nd;
    // "1020" is taken as 10:20:00 and "102030" as 10:20:30. Other digit counts fail below, and so
    // does "10:20", which gives two numbers instead of three.
    if (nd == 4 && std::sscanf(q, "%02d%02d", &hh, &mi) == 2) {
      ss = 0;
      got = 3;
    } else if (nd == 6 && std::sscanf(q, "%02d%02d%02d", &hh, &mi, &ss) == 3) {
      got = 3;
    }
  }
  if (got != 3) return false;

  // The zone: "+hh:mm", "-hhmm", "+hh"; none is UTC.
  std::int64_t offsetSeconds = 0;
  if (zoneText != nullptr && zoneText[0] != '\0') {
    char zone[256];
    std::size_t k = 0;
    // Dropping colons and pluses leaves one form to read: "+05:30" becomes "0530", and "-05:30"
    // becomes "-0530".
    for (const char* q = zoneText; *q != '\0' && k < 255; ++q)
      if (*q != ':' && *q != '+') zone[k++] = *q;
    zone[k] = '\0';
    const char* z = zone;
    int sign = 1;
    if (*z == '-') {
      sign = -1;
      ++z;
    }
    int zh = 0, zm = 0;
    if (std::sscanf(z, "%02d%02d", &zh, &zm) != 2) {
      zm = 0;
      if (std::sscanf(z, "%d", &zh) != 1) return false;
    }
    // The sign covers hours and minutes alike. Subtracting it gives UTC: 10:00 with +02:00 is
    // 08:00.
    offsetSeconds = sign * (std::int64_t{zh} * 60 + zm) * 60;
  }

  // Fields beyond their ranges roll over into the next ones, as the RFC 822
  // reader takes them ("2024-02-30" is 1 March, "24:00:00" the next day's
  // midnight, as ISO 8601 has it), so both readers give one instant for
  // one text. A day outside 1-31 and a year above 9999 are refused, as
  // there.
  if (y > 9999 || d < 1 || d > 31 || hh < 0 || mi < 0 || ss < 0) return false;
  const std::int64_t s64 = daysFromCivil(y, m, d) * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mi} * 60 +
                           ss - offsetSeconds;
  // Before 0000-01-01 no 16-bit year holds it.
  if (s64 < daysFromCivil(0, 1, 1) * 86400) return false;
  UnixTime64 u(s64);
  u.toCalendarTime(out);
  return true;
}

// ---------------------------------------------------------------- writing

void formatRfc822Date(CalendarTime& value, TextBuffer& out) {
  TextBuffer zone;
  if (value.isLocalTime != 0) {
    // Taken before the repairs below, which could otherwise change the date the offset is looked
    // up for.
    std::int32_t offset = value.utcOffsetSeconds();
    // An offset of less than a minute is written as "GMT".
    if (offset / 60 == 0)
      zone.append("GMT");
    else
      appendOffsetText(offset, zone);
  } else {
    zone.append("GMT");
  }
  // Both fields index the name tables, so values out of range are replaced first, in the caller's
  // object.
  if (value.dayOfWeek > 6) value.dayOfWeek = 0;
  if (value.month == 0 || value.month > 12) value.month = 1;
  char text[96];
  // The year with at least four digits: a reader takes a shorter one for a
  // two-digit or three-digit year of another century.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d ", kWeekdayAbbrevOut[value.dayOfWeek],
                value.day, kMonthAbbrevOut[value.month - 1], value.year, value.hour, value.minute,
                value.second);
  out.clear();
  out.append(text);
  out.append(zone.getString());
}

void formatIso8601Utc(CalendarTime& value, TextBuffer& out) {
  // The caller's value itself becomes UTC, which the final 'Z' in the text relies on.
  value.toUtc();
  char text[64];
  // At least four year digits, as ISO 8601 writes them (and as the RFC 822
  // reader needs to recognise the form).
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", value.year, value.month, value.day,
                value.hour, value.minute, value.second);
  out.setString(text);
}

void formatUsDateTime(const UnixTime64& value, TextBuffer& out) {
  // Shows the UTC fields and appends to out, whereas the RFC 822 and ISO writers replace its
  // content.
  CalendarTime c;
  value.toCalendarTime(c);
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", c.month, c.day, c.year, c.hour, c.minute,
                c.second);
  out.append(text);
}

// The format ends in a blank because the offset is appended to it, giving text like "Tue, 05 Mar
// 2024 10:20:30 +0100".
void currentRfc822Date(TextBuffer& out) {
  currentLocalText("%a, %d %b %Y %H:%M:%S ", out);
}
void currentCtimeDate(TextBuffer& out) {
  currentLocalText("%a %b %d %Y %H:%M:%S ", out);
}
void currentIso8601Local(TextBuffer& out) {
  currentLocalText("%Y-%m-%dT%H:%M:%S", out);
}

void currentRfc822DateGmt(TextBuffer& out) {
  CalendarTime now;
  now.setNowUtc();
  std::tm tm{};
  // The value is UTC, so tm receives UTC fields with the weekday, and the fixed "+0000" in the
  // format holds.
  now.toCrtTimeT(tm);
  char buffer[200];
  if (formatTm(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", tm) == 0) buffer[0] = '\0';
  out.setString(buffer);
}

// Replaces the content of out with eight bytes, low half first. Only whole seconds are used.
void appendCurrentFileTime(ByteBuffer& out) {
  out.clear();
  UnixTime64 now(platform::wallClockNow().seconds);
  FileTime ft = now.toFileTime();
  out.appendInt32(ft.low);
  out.appendInt32(ft.high);
}

// ---------------------------------------------------------------- OLE dates

bool calendarFieldsToOleDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                             std::uint16_t minute, std::uint16_t second, double& out) {
  // Set before any check, so callers that ignore the result still receive kOleFailedDate.
  out = kOleFailedDate;
  if (year > 9999 || month < 1 || month > 12) return false;
  bool leap = isLeapYear(year);
  int monthDays = kDaysBeforeMonth[month + 1] - kDaysBeforeMonth[month];
  // The table describes a common year, so 29 February is let through separately.
  if (leap && day == 29 && month == 2) ++monthDays;
  // Time parts out of range become 0 instead of failing the date, and only in these local copies.
  if (second > 59) second = 0;
  if (minute > 59) minute = 0;
  if (hour > 23) hour = 0;
  if (day < 1 || day > monthDays) return false;
  std::int64_t y = year;
  // Counts days so that 1899-12-30 comes to 693959, which the subtraction below turns into OLE day
  // 0. The division terms already include the leap day of this year.
  std::int64_t n = y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[month] + day;
  // In January and February of a leap year that day has not passed yet, and for 29 February the
  // day number already counts it.
  if (month <= 2 && leap) --n;
  n -= 693959;
  double t = (hour * 3600 + minute * 60 + second) / 86400.0;
  // In OLE dates the fraction is the time of day even for negative days, so it moves away from
  // zero: 06:00 on 1899-12-29 is -1.25, not -0.75.
  out = n >= 0 ? static_cast<double>(n) + t : static_cast<double>(n) - t;
  return true;
}

bool oleDateToFields(double date, OleDateFields& out) {
  // Written so that NaN, which fails both comparisons, is refused as well.
  if (!(date <= kOleMaxDate && date >= kOleMinDate)) return false;
  // The shift away from zero makes the truncation below round the time, so a slightly low fraction
  // does not lose a second.
  double r = date > 0 ? date + kOleHalfSecond : date - kOleHalfSecond;
  // Truncating toward zero finds the right day for negative dates too: -1.25 gives day -1, and its
  // fraction 0.25 gives 21600 seconds, or 06:00.
  std::int64_t a = static_cast<std::int64_t>(r) + 693959;
  double ar = std::fabs(r);
  std::int64_t secs = static_cast<std::int64_t>((ar - std::floor(ar)) * 86400);

  // Day 693959 gives 6, the Saturday that 1899-12-30 was.
  out.dayOfWeek = static_cast<std::int32_t>((a - 1) % 7);
  std::int64_t q400 = a / 146097;
  a %= 146097;
  // Within 400 years the first century is one day longer, because its first year is a leap year.
  // Subtracting 1 makes the division come out right.
  std::int64_t c = (a - 1) / 36524;
  std::int64_t q4, d4;
  bool leap4;
  if (c != 0) {
    a = (a - 1) % 36524;
    // Later centuries open with a common year, so their first four-year group is a day short.
    // Adding 1 lines up the rest, and the first group is marked as having no leap day.
    q4 = (a + 1) / 1461;
    if (q4 != 0) {
      d4 = (a + 1) % 1461;
      leap4 = true;
    } else {
      d4 = a;
      leap4 = false;
    }
  } else {
    q4 = a / 1461;
    d4 = a % 1461;
    leap4 = true;
  }
  std::int64_t y4;
  if (leap4) {
    // The first year of a group with a leap day has 366 days, so the last day of that year must
    // not count as the next one.
    y4 = (d4 - 1) / 365;
    if (y4 != 0) d4 = (d4 - 1) % 365;
  } else {
    y4 = d4 / 365;
    d4 %= 365;
  }
  out.dayOfYear = static_cast<std::int32_t>(d4 + 1);
  out.year = static_cast<std::int32_t>(q400 * 400 + c * 100 + q4 * 4 + y4);
  bool done = false;
  // d4 counts from 0, so 59 is 29 February in a leap year. Later days move down by one to match
  // the common-year table.
  if (y4 == 0 && leap4) {
    if (d4 == 59) {
      out.month = 2;
      out.day = 29;
      done = true;
    } else if (d4 >= 60) {
      --d4;
    }
  }
  if (!done) {
    std::int64_t dd = d4 + 1;
    // The first guess is never too late, and the loop raises it. For dd 60 it starts at 2, sees 60
    // > 59 and moves to 3, giving 1 March.
    int month = static_cast<int>(dd / 32 + 1);
    while (month < 12 && dd > kDaysBeforeMonth[month + 1]) ++month;
    out.month = month;
    out.day = static_cast<std::int32_t>(dd - kDaysBeforeMonth[month]);
  }
  if (secs == 0) {
    out.hour = out.minute = out.second = 0;
  } else {
    out.second = static_cast<std::int32_t>(secs % 60);
    out.minute = static_cast<std::int32_t>(secs / 60 % 60);
    out.hour = static_cast<std::int32_t>(secs / 3600);
  }
  return true;
}

// Leaves the caller's value in local time. Fields that form no date give kOleFailedDate.
double calendarToOleDate(CalendarTime& value) {
  value.toLocal();
  double d = 0.0;
  calendarFieldsToOleDate(value.year, value.month, value.day, value.hour, value.minute, value.second, d);
  return d;
}

void oleDateToCalendar(const double* date, CalendarTime& out) {
  OleDateFields f;
  // Checked before clearing, and a null or unusable date becomes the current UTC time. A valid one
  // is marked as local.
  if (date == nullptr || !oleDateToFields(*date, f)) {
    out.setNowUtc();
    return;
  }
  out.clear();
  out.setFromOleDate(1, *date);
}

void oleDateToDosDateTime(const double* date, std::uint16_t& dosDate, std::uint16_t& dosTime) {
  CalendarTime c;
  oleDateToCalendar(date, c);
  c.toDosDateTime(dosDate, dosTime);
}

// Uses the same rounding as oleDateToFields, so both agree on the day just before midnight. Dates
// out of range give -1, which daysUntilNow tests for.
std::int32_t oleDayNumber(double date) {
  if (!(date <= kOleMaxDate && date >= kOleMinDate)) return -1;
  double r = date > 0 ? date + kOleHalfSecond : date - kOleHalfSecond;
  return static_cast<std::int32_t>(r) + 693959;
}

std::int32_t daysSinceNow(CalendarTime& value) {
  return value.daysUntilNow();
}

// Counts the leap years from year 0 up to the year before this one: 2024 gives 1 + 505 - 20 + 5 =
// 491.
std::int32_t leapDaysBefore(std::int32_t year) {
  std::int32_t y = year > 0 ? year - 1 : year;
  return (year > 0 ? 1 : 0) + y / 4 - y / 100 + y / 400;
}

bool isLeapYear(std::int32_t year) {
  return isGregorianLeapYear(year);
}

// Sunday is 0. Each year moves the weekday by one and each leap day by one more: 5 March 2024 sums
// 1 + 1 + 20 + 59 + 1 + 4 = 86, and 86 % 7 is 2, a Tuesday. A month out of range also gives 0.
std::int32_t dayOfWeek(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (month < 1 || month > 12) return 0;
  std::int64_t w = year % 7 + leapDaysBefore(year) % 7 + 20 + kDaysBeforeMonth[month];
  if (month > 2 && isLeapYear(year)) ++w;
  w += std::int64_t{day} - 1;
  w %= 7;
  // Negative years or days can make the remainder negative.
  if (w < 0) w += 7;
  return static_cast<std::int32_t>(w);
}

// Replaces each bad field with the current UTC one and returns the same object.
CalendarTime& sanitizeCalendarFields(CalendarTime& value) {
  CalendarTime now;
  now.setNowUtc();
  if (value.year < 1960 || value.year > 2100) value.year = now.year;
  if (value.month == 0 || value.month > 12) value.month = now.month;
  if (value.dayOfWeek > 6) value.dayOfWeek = now.dayOfWeek;
  if (value.hour > 23) value.hour = now.hour;
  if (value.minute > 59) value.minute = now.minute;
  if (value.second > 59) value.second = now.second;
  if (value.milliseconds > 9999) value.milliseconds = now.milliseconds;
  // Comes last because the month length depends on a valid year and month. 31 April becomes 1
  // April.
  if (value.day == 0 || value.day > monthLength(value.year, value.month)) value.day = 1;
  return value;
}

std::int32_t currentUtcOffsetSeconds() {
  CalendarTime now;
  now.setNowLocal();
  return now.utcOffsetSeconds();
}

// ---------------------------------------------------------------- formatTm

namespace {

// Writes into a fixed buffer and silently drops what does not fit. used_ never passes size_, and
// no terminator is added, so formatTm can tell a full buffer from a finished text.
class TmWriter {
 public:
  TmWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  bool full() const { return used_ >= size_; }
  std::size_t used() const { return used_; }

  void put(char c) {
    if (used_ < size_) buffer_[used_++] = c;
  }
  void puts(const char* s) {
    while (*s != '\0' && used_ < size_) buffer_[used_++] = *s++;
  }
  // A decimal number as printf's "%0<width>lld" (pad '0') or
  // "%<width>lld" (pad ' ') writes it.
  void putNumber(long long v, int width, char pad) {
    // A 64-bit number has at most 20 digits, so 24 are enough.
    char digits[24];
    int n = 0;
    // Negating as unsigned also works for the smallest value, whose positive counterpart does not
    // fit a long long.
    unsigned long long a =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[n++] = static_cast<char>('0' + a % 10);
      a /= 10;
    } while (a != 0);
    int len = n + (v < 0 ? 1 : 0);
    // Blanks go before the sign and zeros after it: -5 in width 4 gives "  -5" or "-005".
    if (pad == ' ')
      for (int i = len; i < width; ++i) put(' ');
    if (v < 0) put('-');
    if (pad == '0')
      for (int i = len; i < width; ++i) put('0');
    while (n > 0) put(digits[--n]);
  }

  void format(const char* f, const std::tm& tm, int depth) {
    while (*f != '\0' && !full()) {
      if (*f != '%') {
        put(*f++);
        continue;
      }
      ++f;
      // The E and O modifiers are skipped, so "%Ey" prints the same as "%y".
      if (*f == 'E' || *f == 'O') ++f;
      // A percent sign at the very end is printed as it is, which also keeps f from moving past
      // the terminator.
      if (*f == '\0') {
        put('%');
        return;
      }
      conversion(*f++, tm, depth);
    }
  }

 private:
  static long long isoWeekDays(long long yday, long long wday) {
    // Days since the Monday that starts ISO week 1 of the year (negative:
    // the date belongs to the previous ISO year). Fields out of range give
    // some answer, never an overflow.
    const long long bigEnoughMultipleOf7 = (366 / 7 + 2) * 7;
    // ISO week 1 is the one that holds the first Thursday. With 1 January on a Monday r is 3 and
    // the result 0; on a Friday r is 6 and the result -3.
    long long r = (yday - wday + 4 + bigEnoughMultipleOf7) % 7;
    if (r < 0) r += 7;
    return yday - r + 3;
  }

  void isoWeek(const std::tm& tm, long long& isoYear, long long& week) {
    long long year = tm.tm_year + 1900LL;
    long long days = isoWeekDays(tm.tm_yday, tm.tm_wday);
    if (days < 0) {
      --year;
      // The day belongs to the last week of the year before, so it is counted from that year's
      // start. Friday 1 January 2021 becomes day 366 of 2020, giving 368 / 7 + 1 = week 53.
      days = isoWeekDays(tm.tm_yday + (365LL + (isGregorianLeapYear(year) ? 1 : 0)), tm.tm_wday);
    } else {
      // Late December may already lie in week 1 of the next year. Monday 30 December 2024 is day
      // -2 of 2025, which gives 0 and so week 1 of 2025.
      long long next = isoWeekDays(tm.tm_yday - (365LL + (isGregorianLeapYear(year) ? 1 : 0)), tm.tm_wday);
      if (next >= 0) {
        ++year;
        days = next;
      }
    }
    isoYear = year;
    week = days / 7 + 1;
  }

  void conversion(char c, const std::tm& tm, int depth) {
    long long year = tm.tm_year + 1900LL;
    // Names are looked up only after a range check, and a value outside the table prints "?".
    switch (c) {
      case 'a':
        puts(tm.tm_wday >= 0 && tm.tm_wday <= 6 ? kWeekdayAbbrevOut[tm.tm_wday] : "?");
        break;
      case 'A':
        puts(tm.tm_wday >= 0 && tm.tm_wday <= 6 ? kWeekdayNames[tm.tm_wday] : "?");
        break;
      case 'b':
      case 'h':
        puts(tm.tm_mon >= 0 && tm.tm_mon <= 11 ? kMonthAbbrevOut[tm.tm_mon] : "?");
        break;
      case 'B':
        puts(tm.tm_mon >= 0 && tm.tm_mon <= 11 ? kMonthNames[tm.tm_mon] : "?");
        break;
      case 'C':
        putNumber(year / 100, 2, '0');
        break;
      case 'c':
        nested("%a %b %e %H:%M:%S %Y", tm, depth);
        break;
      case 'D':
      case 'x':
        nested("%m/%d/%y", tm, depth);
        break;
      case 'd':
        putNumber(tm.tm_mday, 2, '0');
        break;
      case 'e':
        putNumber(tm.tm_mday, 2, ' ');
        break;
      case 'F':
        nested("%Y-%m-%d", tm, depth);
        break;
      case 'G':
      case 'g':
      case 'V': {
        long long isoYear = 0;
        long long week = 0;
        isoWeek(tm, isoYear, week);
        if (c == 'G')
          putNumber(isoYear, 4, '0');
        else if (c == 'g')
          putNumber((isoYear % 100 + 100) % 100, 2, '0');
        else
          putNumber(week, 2, '0');
        break;
      }
      case 'H':
        putNumber(tm.tm_hour, 2, '0');
        break;
      case 'k':
        putNumber(tm.tm_hour, 2, ' ');
        break;
      case 'I':
      case 'l': {
        long long h = tm.tm_hour % 12;
        // On the 12-hour clock both midnight and noon show as 12.
        if (h == 0) h = 12;
        putNumber(h, 2, c == 'I' ? '0' : ' ');
        break;
      }
      case 'j':
        putNumber(tm.tm_yday + 1LL, 3, '0');
        break;
      case 'M':
        putNumber(tm.tm_min, 2, '0');
        break;
      case 'S':
        putNumber(tm.tm_sec, 2, '0');
        break;
      case 'm':
        putNumber(tm.tm_mon + 1LL, 2, '0');
        break;
      case 'n':
        put('\n');
        break;
      case 't':
        put('\t');
        break;
      case 'p':
        puts(tm.tm_hour < 12 ? "am" : "pm");
        break;
      case 'R':
        nested("%H:%M", tm, depth);
        break;
      case 'r':
        nested("%I:%M:%S %p", tm, depth);
        break;
      case 's': {
        // The conversion takes tm by reference and may adjust it, so it works on a copy.
        std::tm copy = tm;
        putNumber(static_cast<long long>(mktimeAfterTzset(copy)), 0, '0');
        break;
      }
      case 'T':
      case 'X':
        nested("%H:%M:%S", tm, depth);
        break;
      case 'U':
        // Weeks start on Sunday, and days before the first Sunday are week 0: a 1 January on
        // Sunday gives 7 / 7 = 1, on Monday 6 / 7 = 0.
        putNumber((static_cast<long long>(tm.tm_yday) - tm.tm_wday + 7) / 7, 2, '0');
        break;
      case 'u':
        putNumber(tm.tm_wday == 0 ? 7 : tm.tm_wday, 0, '0');
        break;
      case 'w':
        putNumber(tm.tm_wday, 0, '0');
        break;
      case 'v':
        nested("%e-%b-%Y", tm, depth);
        break;
      case 'W':
        // The same count with weeks from Monday, which makes Sunday the sixth day after it.
        putNumber((tm.tm_yday - (tm.tm_wday == 0 ? 6LL : tm.tm_wday - 1LL) + 7) / 7, 2, '0');
        break;
      case 'Y':
        putNumber(year, 4, '0');
        break;
      case 'y':
        // Adding 100 before the second remainder keeps two non-negative digits for negative years.
        putNumber((year % 100 + 100) % 100, 2, '0');
        break;
      case 'Z':
        put('?');
        break;
      case 'z': {
        // This is the offset in force now, not one derived from tm; currentLocalText appends the
        // offset that belongs to its own time instead.
        std::int32_t offset = currentUtcOffsetSeconds() / 60;
        std::int32_t a = offset < 0 ? -offset : offset;
        put(offset < 0 ? '-' : '+');
        putNumber(a / 60, 2, '0');
        putNumber(a % 60, 2, '0');
        break;
      }
      case '+':
        nested("%a, %d %b %Y %H:%M:%S %z", tm, depth);
        break;
      default:
        // Covers "%%", which prints one percent sign, and prints the bare letter of an unknown
        // conversion.
        put(c);
        break;
    }
  }

  // Compound conversions expand into the same buffer, so they obey the same limit.
  void nested(const char* f, const std::tm& tm, int depth) { format(f, tm, depth + 1); }

  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace

std::size_t formatTm(char* buffer, std::size_t size, const char* format, const std::tm& tm) {
  if (buffer == nullptr || size == 0) return 0;
  TmWriter w(buffer, size);
  w.format(format != nullptr ? format : "%c", tm, 0);
  // A full buffer has no room for the terminator, so it counts as failure: 200 bytes hold at most
  // 199 characters. On this path the buffer is left unterminated, and callers must not read it as
  // a string.
  if (w.used() >= size) return 0;
  buffer[w.used()] = '\0';
  return w.used();
}

}  // namespace complib
