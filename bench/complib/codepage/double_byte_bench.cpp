// The double-byte pages 932, 936, 949 and 950 in both directions (UTF-8 to
// the page and back), ours beside ICU (ucnv_convertEx between the page's
// converter and UTF-8) and glibc's iconv, in one run.
//
// The text of a page: 16 MiB of UTF-8, 90 % of its characters double-byte
// characters of the page that ours, ICU and iconv all map to the same pair
// and back, 10 % ASCII letters, spaces and line feeds. Every side's output
// is checked byte for byte against ours before timing.
//
// Timing: CPU time of this thread; in each round every side converts the
// whole text `iterations` times, the sides taking turns in an order that
// rotates from round to round; the figure of a side is the median over the
// rounds of its time per conversion. The ratio peer time / our time above 1
// means ours is faster. "ours (hash)" is our converter forced onto its
// hash-table lookups (the lookups before the direct tables), for
// comparison.
//
// Memory: every side allocates its output block in every conversion (ours
// inside the converter, the peers a block as large as the output), the way
// a caller does. With --memory=warm (the default) freed memory stays in
// the process (mallopt: blocks up to 32 MiB from the heap, no trimming) and
// the heap is touched once before timing, so no side pays for the first
// touch of fresh pages; --memory=fresh maps every large block anew, so
// every side pays for it.
//
//   double_byte_bench [--memory=warm|fresh] [--rounds=N] [--iterations=N] [--mib=N] [--pages=932,936,...]
#include <iconv.h>
#include <malloc.h>
#include <time.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/testing/code_page_testing.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"

using namespace complib;

namespace {

struct Page {
  int page;
  const char* icu;
  const char* iconv;
};
const Page kPages[] = {
    {932, "windows-932", "CP932"},
    {936, "windows-936", "CP936"},
    {949, "windows-949", "CP949"},
    {950, "windows-950", "CP950"},
};

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string ours(int from, int to, const std::string& in) {
  SilentLog log;
  CodePageConverter c;
  ByteBuffer out;
  c.convert(from, to, in.data(), std::uint32_t(in.size()), out, log);
  return out.getSize() ? std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()) : std::string();
}

// ICU between UTF-8 and a page, into a block of `room` bytes; the output
// size, or -1 on any error.
long icuConvert(UConverter* to, UConverter* from, const std::string& in, char* out, std::size_t room) {
  UErrorCode err = U_ZERO_ERROR;
  char* target = out;
  const char* source = in.data();
  ucnv_convertEx(to, from, &target, out + room, &source, in.data() + in.size(), nullptr, nullptr, nullptr,
                 nullptr, true, true, &err);
  return U_FAILURE(err) ? -1 : long(target - out);
}

long iconvConvert(iconv_t h, const std::string& in, char* out, std::size_t room) {
  iconv(h, nullptr, nullptr, nullptr, nullptr);
  char* pin = const_cast<char*>(in.data());
  std::size_t nin = in.size();
  char* pout = out;
  std::size_t nout = room;
  if (iconv(h, &pin, &nin, &pout, &nout) == std::size_t(-1) || nin) return -1;
  return long(pout - out);
}

// Code points the page holds as a pair that ours, ICU and iconv all map to
// the same pair and back.
std::vector<std::uint32_t> commonPairs(const Page& p, UConverter* icuPage, UConverter* icuUtf8, iconv_t toPage,
                                       iconv_t fromPage) {
  std::vector<std::uint32_t> cps;
  char buf[64];
  for (std::uint32_t u = 0x80; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::string utf8;
    if (u < 0x800)
      utf8 = {char(0xC0 | u >> 6), char(0x80 | (u & 0x3F))};
    else
      utf8 = {char(0xE0 | u >> 12), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
    SilentLog log;
    CodePageConverter c;
    ByteBuffer out;
    if (!c.convert(65001, p.page, utf8.data(), std::uint32_t(utf8.size()), out, log) || out.getSize() != 2)
      continue;
    const std::string pair(reinterpret_cast<const char*>(out.getData()), 2);
    if (std::uint8_t(pair[0]) < 0x80 || ours(p.page, 65001, pair) != utf8) continue;
    long k = icuConvert(icuPage, icuUtf8, utf8, buf, sizeof buf);
    if (k != 2 || std::string(buf, 2) != pair) continue;
    k = icuConvert(icuUtf8, icuPage, pair, buf, sizeof buf);
    if (k < 0 || std::string(buf, std::size_t(k)) != utf8) continue;
    k = iconvConvert(toPage, utf8, buf, sizeof buf);
    if (k != 2 || std::string(buf, 2) != pair) continue;
    k = iconvConvert(fromPage, pair, buf, sizeof buf);
    if (k < 0 || std::string(buf, std::size_t(k)) != utf8) continue;
    cps.push_back(u);
  }
  return cps;
}

void appendUtf8(std::string& s, std::uint32_t u) {
  if (u < 0x80)
    s += char(u);
  else if (u < 0x800)
    s += char(0xC0 | u >> 6), s += char(0x80 | (u & 0x3F));
  else
    s += char(0xE0 | u >> 12), s += char(0x80 | ((u >> 6) & 0x3F)), s += char(0x80 | (u & 0x3F));
}

// 90 % of the characters from cps, 10 % ASCII, up to size bytes of UTF-8.
std::string makeText(const std::vector<std::uint32_t>& cps, std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  s.reserve(size);
  while (s.size() + 3 <= size) {
    if (gen() % 10) {
      appendUtf8(s, cps[gen() % cps.size()]);
    } else {
      const unsigned r = gen() % 32;
      s += r < 26 ? char('a' + r) : r < 31 ? ' ' : '\n';
    }
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Side {
  const char* name;
  std::function<long()> run;  // one conversion; the output size
  std::vector<double> times;
};

// Touches a block of `bytes` in pieces the size of the largest output, so
// the heap has warm memory for every side.
void touchHeap(std::size_t block, int count) {
  std::vector<void*> blocks;
  for (int i = 0; i < count; ++i) {
    void* p = std::malloc(block);
    if (!p) break;
    std::memset(p, 1, block);
    blocks.push_back(p);
  }
  for (void* p : blocks) std::free(p);
}

}  // namespace

int main(int argc, char** argv) {
  bool warm = true;
  int rounds = 5, iterations = 3;
  std::size_t mib = 16;
  std::vector<int> pages;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--memory=warm")
      warm = true;
    else if (a == "--memory=fresh")
      warm = false;
    else if (a.rfind("--rounds=", 0) == 0)
      rounds = std::max(3, std::atoi(a.c_str() + 9));
    else if (a.rfind("--iterations=", 0) == 0)
      iterations = std::max(1, std::atoi(a.c_str() + 13));
    else if (a.rfind("--mib=", 0) == 0)
      mib = std::size_t(std::max(1, std::atoi(a.c_str() + 6)));
    else if (a.rfind("--pages=", 0) == 0) {
      for (const char* p = a.c_str() + 8; *p;) {
        pages.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p) ++p;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--memory=warm|fresh] [--rounds=N] [--iterations=N] [--mib=N] [--pages=...]\n",
                   argv[0]);
      return 2;
    }
  }
  if (warm) {
    // Blocks up to 32 MiB (the largest the allocator takes from its heap)
    // come from the heap and stay there when freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 0x7FFFFFFF);
  } else {
    // Every large block is mapped anew (a fixed threshold also stops the
    // allocator from raising it as blocks are freed).
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
  }
  std::printf("memory %s, %d rounds of %d conversions per side, %zu MiB of UTF-8 per page; CPU time\n",
              warm ? "warm" : "fresh", rounds, iterations, mib);
  std::printf("%-12s %-12s %12s %12s %12s %12s %10s %10s %10s\n", "page", "direction", "ours MB/s",
              "ICU MB/s", "iconv MB/s", "hash MB/s", "vs ICU", "vs iconv", "vs hash");
  int failures = 0;
  for (const Page& p : kPages) {
    if (!pages.empty() && std::find(pages.begin(), pages.end(), p.page) == pages.end()) continue;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* icuPage = ucnv_open(p.icu, &err);
    UConverter* icuUtf8 = ucnv_open("UTF-8", &err);
    iconv_t toPage = iconv_open(p.iconv, "UTF-8"), fromPage = iconv_open("UTF-8", p.iconv);
    if (U_FAILURE(err) || toPage == iconv_t(-1) || fromPage == iconv_t(-1)) {
      std::fprintf(stderr, "%d: cannot open the peers' converters\n", p.page);
      return 1;
    }
    const std::vector<std::uint32_t> cps = commonPairs(p, icuPage, icuUtf8, toPage, fromPage);
    const std::string utf8 = makeText(cps, mib << 20, unsigned(p.page));
    const std::string paged = ours(65001, p.page, utf8);
    std::printf("# %d: %zu common double-byte characters; %zu bytes of UTF-8, %zu bytes in the page\n", p.page,
                cps.size(), utf8.size(), paged.size());

    struct Direction {
      const char* name;
      int from, to;
      const std::string* in;
      const std::string* out;
      UConverter *icuTo, *icuFrom;
      iconv_t iconvHandle;
    };
    const Direction directions[] = {
        {"UTF-8->page", 65001, p.page, &utf8, &paged, icuPage, icuUtf8, toPage},
        {"page->UTF-8", p.page, 65001, &paged, &utf8, icuUtf8, icuPage, fromPage},
    };
    for (const Direction& d : directions) {
      const std::size_t room = d.out->size() + 64;
      // Every side's output against the expected bytes, once.
      {
        std::string mine = ours(d.from, d.to, *d.in);
        std::vector<char> buf(room);
        long icuN = icuConvert(d.icuTo, d.icuFrom, *d.in, buf.data(), room);
        const bool icuSame = icuN >= 0 && std::string(buf.data(), std::size_t(icuN)) == *d.out;
        long iconvN = iconvConvert(d.iconvHandle, *d.in, buf.data(), room);
        const bool iconvSame = iconvN >= 0 && std::string(buf.data(), std::size_t(iconvN)) == *d.out;
        std::string hashed;
        {
          codepage_testing::ScopedPath hash("hash");
          hashed = ours(d.from, d.to, *d.in);
        }
        if (mine != *d.out || !icuSame || !iconvSame || hashed != *d.out) {
          std::printf("# %d %s: outputs differ (ours %d, ICU %d, iconv %d, hash %d)\n", p.page, d.name,
                      mine == *d.out, icuSame, iconvSame, hashed == *d.out);
          ++failures;
          continue;
        }
      }
      if (warm) touchHeap(std::max(d.in->size(), d.out->size()) + (1 << 20), 4);
      auto oursOnce = [&d] {
        SilentLog log;
        CodePageConverter c;
        ByteBuffer out;
        c.convert(d.from, d.to, d.in->data(), std::uint32_t(d.in->size()), out, log);
        return long(out.getSize());
      };
      std::vector<Side> sides = {
          {"ours", oursOnce, {}},
          {"ICU",
           [&] {
             char* out = static_cast<char*>(std::malloc(room));
             long k = icuConvert(d.icuTo, d.icuFrom, *d.in, out, room);
             std::free(out);
             return k;
           },
           {}},
          {"iconv",
           [&] {
             char* out = static_cast<char*>(std::malloc(room));
             long k = iconvConvert(d.iconvHandle, *d.in, out, room);
             std::free(out);
             return k;
           },
           {}},
          {"hash",
           [&] {
             codepage_testing::ScopedPath hash("hash");
             return oursOnce();
           },
           {}},
      };
      for (Side& s : sides) s.run();  // untimed: tables built, memory warm
      for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
          Side& s = sides[(k + std::size_t(r)) % sides.size()];
          const double t0 = cpuSeconds();
          for (int it = 0; it < iterations; ++it)
            if (s.run() != long(d.out->size())) ++failures;
          s.times.push_back((cpuSeconds() - t0) / iterations);
        }
      }
      const double mb = double(d.in->size()) / 1e6;
      const double tOurs = median(sides[0].times), tIcu = median(sides[1].times), tIconv = median(sides[2].times),
                   tHash = median(sides[3].times);
      std::printf("%-12d %-12s %12.0f %12.0f %12.0f %12.0f %9.2fx %9.2fx %9.2fx\n", p.page, d.name, mb / tOurs,
                  mb / tIcu, mb / tIconv, mb / tHash, tIcu / tOurs, tIconv / tOurs, tHash / tOurs);
      std::fflush(stdout);
    }
    ucnv_close(icuPage);
    ucnv_close(icuUtf8);
    iconv_close(toPage);
    iconv_close(fromPage);
  }
  if (failures) std::printf("%d failures\n", failures);
  return failures ? 1 : 0;
}
