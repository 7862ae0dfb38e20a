// Date texts against glibc, in the same run: parseRfc822Date of 100,000
// varied texts against strptime("%a, %d %b %Y %H:%M:%S %z") + timegm, and
// formatTm against strftime (C locale) over the same broken-down times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"

namespace {

using namespace complib;

// Texts per timed iteration: texts() builds exactly this many, and both parse benchmarks multiply
// by it for their item rate.
constexpr int kTexts = 100000;

// Texts of random instants 1901-2099 with random numeric offsets, in the
// form both readers take: "Fri, 10 May 2024 14:05:09 +0200".
const std::vector<std::string>& texts() {
  // Built once, on the first call. The benchmarks call texts() ahead of their timed loops, so
  // generation is not measured, and the fixed seed gives both readers the same texts in each run.
  static const std::vector<std::string> all = [] {
    std::mt19937_64 gen(822);
    std::vector<std::string> v;
    v.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) {
      // -2177452800 is 1901-01-01 00:00:00 UTC, and the largest remainder, 6279897598, lands on
      // 2099-12-31 23:59:58.
      std::int64_t t = -2177452800LL + static_cast<std::int64_t>(gen() % 6279897599ull);
      // Quarter-hour steps from -56 to 56, so -840 to +840 minutes, or -14:00 to +14:00.
      int offset = (static_cast<int>(gen() % 113) - 56) * 15;
      CalendarTime c;
      // The text shows local time, so the offset is added to the instant before it is broken down;
      // close to either end of the range this can step into 1900 or 2100.
      UnixTime64(t + offset * 60).toCalendarTime(c);
      // The sign is printed apart from the digits, so they come from the absolute value: -90
      // minutes gives a = 90 and "-0130".
      int a = offset < 0 ? -offset : offset;
      char text[64];
      std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02d%02d",
                    kWeekdayAbbrevOut[c.dayOfWeek], c.day, kMonthAbbrevOut[c.month - 1], c.year, c.hour,
                    c.minute, c.second, offset < 0 ? '-' : '+', a / 60, a % 60);
      v.push_back(text);
    }
    return v;
  }();
  return all;
}

const std::vector<std::tm>& tms() {
  static const std::vector<std::tm> all = [] {
    std::mt19937_64 gen(2024);
    std::vector<std::tm> v;
    for (int i = 0; i < 10000; ++i) {
      time_t t = static_cast<time_t>(-2177452800LL + static_cast<std::int64_t>(gen() % 6279897599ull));
      std::tm tm{};
      // gmtime_r also fills tm_wday and tm_yday, which the weekday, day-of-year and week
      // conversions in kFormat depend on.
      gmtime_r(&t, &tm);
      v.push_back(tm);
    }
    return v;
  }();
  return all;
}

void BM_ParseRfc822_Ours(benchmark::State& state) {
  const auto& all = texts();
  SilentLog log;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& s : all) {
      CalendarTime c;
      parseRfc822Date(s.c_str(), c, log);
      // Summing the results and handing the sum to DoNotOptimize keeps the compiler from dropping
      // the conversions.
      sum += c.toUnixSeconds();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_ParseRfc822_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseRfc822_GlibcStrptimeTimegm(benchmark::State& state) {
  const auto& all = texts();
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& s : all) {
      // Zeroed for each text, because strptime sets only the fields its format covers.
      std::tm tm{};
      strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S %z", &tm);
      sum += static_cast<std::int64_t>(timegm(&tm)) - tm.tm_gmtoff;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_ParseRfc822_GlibcStrptimeTimegm)->Unit(benchmark::kMillisecond);

// Used by both formatters. Besides plain fields it asks for three week numberings that can differ:
// 2024-05-10 has %U 18 (weeks from Sunday) but %W 19 (from Monday) and ISO week 2024-W19-5. That
// output is 70 characters, well within the 128-byte buffers.
const char* const kFormat = "%a, %d %b %Y %H:%M:%S | %F %T | %j %U %W %G-W%V-%u";

void BM_FormatTm_Ours(benchmark::State& state) {
  const auto& all = tms();
  char buf[128];
  std::size_t sum = 0;
  for (auto _ : state) {
    for (const auto& tm : all) sum += formatTm(buf, sizeof buf, kFormat, tm);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_FormatTm_Ours)->Unit(benchmark::kMillisecond);

void BM_FormatTm_GlibcStrftime(benchmark::State& state) {
  const auto& all = tms();
  char buf[128];
  std::size_t sum = 0;
  for (auto _ : state) {
    for (const auto& tm : all) sum += std::strftime(buf, sizeof buf, kFormat, &tm);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_FormatTm_GlibcStrftime)->Unit(benchmark::kMillisecond);

}  // namespace
