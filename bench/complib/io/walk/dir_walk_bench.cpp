// FileSetBuilder's recursive "*.*" walk (hidden files included, every entry
// kept with its full and relative path, attributes, times and size) side by
// side with glibc's nftw(FTW_PHYS), which stats every entry too, over the
// same tree: /usr/share, or the folder WALK_BENCH_ROOT names. Both rows
// report the entries they met, so a walk that missed part of the tree
// cannot pass as a fast one (the walk leaves out the few names that are not
// valid UTF-8 or hold a backslash). Run on a warm cache: the first
// iterations read the tree in.
#include <ftw.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/io/dir_walk.h"

namespace {

const char* root() {
  const char* r = std::getenv("WALK_BENCH_ROOT");
  return r != nullptr && *r != '\0' ? r : "/usr/share";
}

void BM_FileSetBuilder(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    complib::FileSetBuilder b;
    b.setBaseDirectory(root());
    b.setPattern("*.*");
    b.setRecurse(true);
    complib::SilentLog log;
    b.buildAll(nullptr, false, log);
    entries = b.count();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_FileSetBuilder)->Unit(benchmark::kMillisecond);

std::uint64_t g_nftwEntries = 0;
int countEntry(const char*, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) ++g_nftwEntries;
  return 0;
}

void BM_Nftw(benchmark::State& state) {
  std::uint64_t entries = 0;
  for (auto _ : state) {
    g_nftwEntries = 0;
    ::nftw(root(), countEntry, 64, FTW_PHYS);
    entries = g_nftwEntries;
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_Nftw)->Unit(benchmark::kMillisecond);

}  // namespace
