// The date readers (RFC 822, ISO 8601, UTCTime, the seven-number text)
// over arbitrary text, and formatTm with arbitrary
// formats and tm fields into small buffers. The first byte picks the
// operation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/date_time_component.h"
#include "platform/wall_clock.h"

using namespace complib;

namespace {

// Fields a text form can carry as they stand (the readers leave an ISO 8601
// day or hour outside its range unchecked; RFC 822 refuses it).
bool inRange(const CalendarTime& c) {
  return c.year <= 9999 && c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour <= 23 &&
         c.minute <= 59 && c.second <= 59;
}

int fieldFrom(const uint8_t*& p, const uint8_t* end) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | (p < end ? *p++ : 0);
  return static_cast<int>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 12) return 0;
  platform::fixWallClockForTesting(1715349909, 0);
  const uint8_t op = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SilentLog log;
  log.setVerbose(op & 0x80);
  CalendarTime c;
  switch (op % 5) {
    case 0:
      if (parseRfc822Date(text.c_str(), c, log)) {
        // A value that was read is a UTC value whose fields format again.
        if (c.isLocalTime != 0) __builtin_trap();
        TextBuffer out;
        const bool carried = inRange(c);
        const std::int64_t instant = c.toUnixSeconds();
        formatRfc822Date(c, out);
        // What was read is written so that it reads back to the instant.
        CalendarTime back;
        if (carried && (!parseRfc822Date(out.getString(), back, log) || back.toUnixSeconds() != instant))
          __builtin_trap();
      }
      break;
    case 1: {
      TextBuffer in(text.c_str());
      if (parseIso8601Date(in, c)) {
        const std::int64_t instant = c.toUnixSeconds();
        const bool carried = inRange(c);
        TextBuffer out;
        formatIso8601Utc(c, out);
        CalendarTime back;
        if (carried && (!parseIso8601Date(out, back) || back.toUnixSeconds() != instant)) __builtin_trap();
      }
      break;
    }
    case 2:
      c.setFromUtcTimeText(text.c_str(), log);
      c.toUnixSeconds();
      break;
    case 3: {
      DateTimeValue value;
      MultiFormText in;
      in.setUtf8(text.c_str());
      value.fromText(in);
      MultiFormText out;
      value.toText(out);
      DateTimeComponent component;
      component.loadFromText(out);
      component.saveToText(out);
      break;
    }
    default: {
      // tm fields, a buffer size, then the format.
      const uint8_t* p = data + 1;
      const uint8_t* end = data + size;
      std::tm tm{};
      tm.tm_sec = fieldFrom(p, end);
      tm.tm_min = fieldFrom(p, end);
      tm.tm_hour = fieldFrom(p, end);
      tm.tm_mday = fieldFrom(p, end);
      tm.tm_mon = fieldFrom(p, end);
      tm.tm_year = fieldFrom(p, end) % 100000;
      tm.tm_wday = fieldFrom(p, end);
      tm.tm_yday = fieldFrom(p, end) % 400;
      // %s goes through mktime, which is only asked for representable fields.
      if (tm.tm_sec < -100000 || tm.tm_sec > 100000) tm.tm_sec = 0;
      if (tm.tm_min < -100000 || tm.tm_min > 100000) tm.tm_min = 0;
      if (tm.tm_hour < -100000 || tm.tm_hour > 100000) tm.tm_hour = 0;
      if (tm.tm_mday < -100000 || tm.tm_mday > 100000) tm.tm_mday = 1;
      if (tm.tm_mon < -100000 || tm.tm_mon > 100000) tm.tm_mon = 0;
      std::size_t bufferSize = p < end ? *p++ % 64 : 0;
      std::string format(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
      // An exact-size heap block, so a write past it is caught.
      char* buffer = static_cast<char*>(std::malloc(bufferSize == 0 ? 1 : bufferSize));
      std::size_t n = formatTm(buffer, bufferSize, format.c_str(), tm);
      if (n != 0) {
        if (n >= bufferSize || buffer[n] != '\0') __builtin_trap();
      }
      std::free(buffer);
      break;
    }
  }
  platform::releaseWallClockForTesting();
  return 0;
}
