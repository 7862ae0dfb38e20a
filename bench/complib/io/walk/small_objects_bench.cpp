// What small texts and directory entries cost, beside the plain peers, in one
// run on one processor.
//
// 1. Heap held per live object: 100,000 objects of each kind made on the
//    heap and kept alive; the C library's allocator statistics (mallinfo2:
//    ordinary plus separately mapped blocks) before and after, divided by the
//    count. "beyond text" subtracts the text's own bytes (20 characters).
//    The peers are std::string and std::u16string made with new.
//
// 2. A recursive walk of /usr/share (or WALK_BENCH_ROOT) by FileSetBuilder
//    ("*.*", hidden files included, every entry kept) beside
//      - the collector: std::filesystem::recursive_directory_iterator that
//        lstat's every entry and keeps its name, full path and relative path
//        in a std::vector, and
//      - glibc's nftw(FTW_PHYS), which stats every entry and keeps nothing.
//    One warm-up round reads the tree into the cache; then ROUNDS rounds
//    (argument 1, default 5), each running the three in turn, in a rotating
//    order. Per round: the process's CPU time of each walk up to its
//    results (freeing them afterwards is not timed, for either keeper) and
//    the heap it holds at its end (the results still alive). The medians and the ratios
//    of the medians close the report; a ratio above 1 means faster than the
//    peer.
//
// Run it pinned to one processor (it pins itself to the one it starts on).
#include <ftw.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/sync_log.h"
#include "complib/core/text_buffer.h"
#include "complib/io/dir_walk.h"
#include "complib/markup/string_list.h"
#include "complib/markup/xml_node.h"

namespace {

constexpr int kObjects = 100000;
const char kText20[] = "abcdefghij0123456789";
const char16_t kText20Wide[] = u"abcdefghij0123456789";

std::int64_t heapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
}

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Heap per object for `make`, which returns an object to keep; `drop`
// destroys one.
template <typename T, typename Make>
void perObject(const char* label, std::size_t textBytes, Make make) {
  std::vector<T*> kept;
  kept.reserve(kObjects);
  const std::int64_t before = heapInUse();
  for (int i = 0; i < kObjects; ++i) kept.push_back(make());
  const std::int64_t after = heapInUse();
  const double each = static_cast<double>(after - before) / kObjects;
  std::printf("%-44s %9.1f bytes  %9.1f beyond text\n", label, each, each - static_cast<double>(textBytes));
  for (T* p : kept) delete p;
}

void objectReport() {
  using complib::ByteBuffer;
  using complib::MultiFormText;
  using complib::TextBuffer;
  std::printf("Heap held per live object (%d objects, mallinfo2)\n", kObjects);
  perObject<MultiFormText>("MultiFormText, empty", 0, [] { return MultiFormText::create(); });
  perObject<MultiFormText>("MultiFormText, 20 characters (setUtf8)", 20, [] {
    MultiFormText* t = MultiFormText::create();
    t->setUtf8(kText20);
    return t;
  });
  perObject<MultiFormText>("MultiFormText, 20 characters (setAnsi)", 20, [] {
    MultiFormText* t = MultiFormText::create();
    t->setAnsi(kText20);
    return t;
  });
  perObject<MultiFormText>("MultiFormText, 20 characters (setUtf16)", 40, [] {
    MultiFormText* t = MultiFormText::create();
    t->setUtf16(kText20Wide);
    return t;
  });
  perObject<MultiFormText>("MultiFormText, 20 characters, all 3 forms", 80, [] {
    MultiFormText* t = MultiFormText::create();
    t->setUtf8(kText20);
    t->getAnsi();
    t->getUtf16();
    return t;
  });
  perObject<TextBuffer>("TextBuffer, 20 characters", 20, [] { return TextBuffer::createFrom(kText20); });
  perObject<TextBuffer>("TextBuffer, empty", 0, [] { return TextBuffer::create(); });
  perObject<ByteBuffer>("ByteBuffer, empty", 0, [] { return ByteBuffer::create(); });
  perObject<ByteBuffer>("ByteBuffer, caller appends 1 byte", 1, [] {
    ByteBuffer* b = ByteBuffer::create();
    b->appendByte(1);
    return b;
  });
  {
    ByteBuffer b;
    b.append("x", 1);
    std::printf("%-44s %9u bytes\n", "  (its capacity after that append)", b.getCapacity());
  }
  perObject<complib::LogNode>("log node: tag and a 20-character value", 20, [] {
    complib::LogNode* n = complib::LogNode::create();
    n->setTagValue("tag", kText20);
    return n;
  });
  perObject<complib::XmlNode>("XML node: tag and 20 characters of content", 20,
                              [] { return complib::XmlNode::createRootWithContent("tag", kText20); });
  {
    complib::StringList* list = complib::StringList::create();
    complib::MultiFormText entry;
    entry.setUtf8(kText20);
    list->Append(entry);
    const std::int64_t before = heapInUse();
    for (int i = 1; i < kObjects; ++i) list->Append(entry);
    const double each = static_cast<double>(heapInUse() - before) / (kObjects - 1);
    std::printf("%-44s %9.1f bytes  %9.1f beyond text\n", "string list entry of 20 characters", each, each - 20);
    delete list;
  }
  perObject<std::string>("peer: std::string, 20 characters", 20, [] { return new std::string(kText20); });
  perObject<std::u16string>("peer: std::u16string, 20 characters", 40,
                            [] { return new std::u16string(kText20Wide); });
}

// ---- the walks ------------------------------------------------------------

struct Collected {
  std::string name;
  std::string fullPath;
  std::string relativePath;
};

struct WalkResult {
  double cpu = 0;
  std::int64_t heap = 0;
  std::uint64_t entries = 0;
};

WalkResult walkBuilder(const std::string& root) {
  WalkResult r;
  const std::int64_t heapBefore = heapInUse();
  const double t0 = cpuSeconds();
  {
    complib::FileSetBuilder b;
    b.setBaseDirectory(root.c_str());
    b.setPattern("*.*");
    b.setRecurse(true);
    complib::SilentLog log;
    b.buildAll(nullptr, false, log);
    r.cpu = cpuSeconds() - t0;
    r.heap = heapInUse() - heapBefore;
    r.entries = b.count();
  }
  return r;
}

WalkResult walkCollector(const std::string& root) {
  namespace fs = std::filesystem;
  WalkResult r;
  const std::int64_t heapBefore = heapInUse();
  const double t0 = cpuSeconds();
  {
    std::vector<Collected> kept;
    std::error_code ec;
    const std::size_t rootLength = root.size() + (root.back() == '/' ? 0 : 1);
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string& full = it->path().native();
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      const std::size_t slash = full.rfind('/');
      kept.push_back(Collected{full.substr(slash + 1), full, full.substr(rootLength)});
    }
    r.cpu = cpuSeconds() - t0;
    r.heap = heapInUse() - heapBefore;
    r.entries = kept.size();
  }
  return r;
}

std::uint64_t g_nftwEntries = 0;
int countEntry(const char*, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) ++g_nftwEntries;
  return 0;
}

WalkResult walkNftw(const std::string& root) {
  WalkResult r;
  const std::int64_t heapBefore = heapInUse();
  const double t0 = cpuSeconds();
  g_nftwEntries = 0;
  ::nftw(root.c_str(), countEntry, 64, FTW_PHYS);
  r.cpu = cpuSeconds() - t0;
  r.heap = heapInUse() - heapBefore;
  r.entries = g_nftwEntries;
  return r;
}

void walkReport(int rounds) {
  const char* env = std::getenv("WALK_BENCH_ROOT");
  const std::string root = env != nullptr && *env != '\0' ? env : "/usr/share";
  using Walk = WalkResult (*)(const std::string&);
  const Walk walks[3] = {walkBuilder, walkCollector, walkNftw};
  const char* names[3] = {"FileSetBuilder", "collector", "nftw(FTW_PHYS)"};
  for (Walk w : walks) w(root);  // warm-up: the tree into the cache
  std::vector<double> cpu[3], heap[3];
  std::uint64_t entries[3] = {};
  std::printf("\nWalk of %s, %d rounds (CPU seconds; heap held at the end in bytes)\n", root.c_str(), rounds);
  for (int round = 0; round < rounds; ++round) {
    WalkResult got[3];
    for (int k = 0; k < 3; ++k) {
      const int i = (round + k) % 3;
      got[i] = walks[i](root);
    }
    std::printf("round %d:", round + 1);
    for (int i = 0; i < 3; ++i) {
      cpu[i].push_back(got[i].cpu);
      heap[i].push_back(static_cast<double>(got[i].heap));
      entries[i] = got[i].entries;
      std::printf("  %s %.3f s %.1f MB", names[i], got[i].cpu, static_cast<double>(got[i].heap) / 1e6);
    }
    std::printf("\n");
  }
  double cpuMedian[3], heapMedian[3];
  for (int i = 0; i < 3; ++i) {
    cpuMedian[i] = median(cpu[i]);
    heapMedian[i] = median(heap[i]);
    std::printf("%-16s median %.3f s  %8llu entries  heap %.2f MB (%.0f bytes per entry)\n", names[i],
                cpuMedian[i], static_cast<unsigned long long>(entries[i]), heapMedian[i] / 1e6,
                entries[i] != 0 ? heapMedian[i] / static_cast<double>(entries[i]) : 0.0);
  }
  std::printf("FileSetBuilder speed: %.2fx the collector's, %.2fx nftw's; heap %.2fx the collector's\n",
              cpuMedian[1] / cpuMedian[0], cpuMedian[2] / cpuMedian[0], heapMedian[0] / heapMedian[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // One processor: the one the program starts on.
  const int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  objectReport();
  walkReport(rounds);
  return 0;
}
