// The file layer against the system calls it stands on, in the same run,
// warm cache, 64 MiB files in a scratch folder under $TMPDIR:
// - ByteBuffer::loadFile against one read(2) into a block of the size;
// - FileOps::writeWholeFile against a hand-written temporary + write +
//   fsync + rename (and the same without fsync, to show its share);
// - FileOps::copyFile against copy_file_range into a new file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/file_ops.h"

namespace {

using namespace complib;

// Sets each library file call beside direct system calls that move the same 64 MiB. All rows share
// one Scratch: the load and copy rows read its source file, while the write rows send its
// in-memory data. Each row runs its whole job, opening and closing included, inside the timed
// loop. Output files stay in the scratch folder between iterations, so later writes replace an
// earlier result, except where a row unlinks its target first.
constexpr std::size_t kSize = 64u << 20;

// Owns the temporary folder; the source file is written from data, so both hold the same bytes.
struct Scratch {
  std::string dir;
  std::string source;
  std::vector<char> data;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_file_io.XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir holds the real name only after this
    // call, and source must be built later.
    if (!mkdtemp(dir.data())) std::abort();
    source = dir + "/source.bin";
    data.resize(kSize);
    // The first term's low byte repeats every 256 bytes; the shift adds 1 per 4096-byte block, so
    // neighbouring blocks differ: i = 0 stores 0, i = 4096 stores 1.
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
    FILE* f = std::fopen(source.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  ~Scratch() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Scratch& scratch() {
  // Built on the first call, which each row makes ahead of its loop, so filling 64 MiB is not
  // timed. Destroyed at normal exit, which removes the folder.
  static Scratch s;
  return s;
}

void BM_LoadFile_Library(benchmark::State& state) {
  Scratch& s = scratch();
  for (auto _ : state) {
    ByteBuffer b;
    if (!b.loadFile(s.source.c_str(), nullptr)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(b.getData());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

void BM_LoadFile_Read(benchmark::State& state) {
  Scratch& s = scratch();
  for (auto _ : state) {
    int fd = ::open(s.source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    // The vector zeroes its bytes before read fills them, and that is part of this row's time.
    std::vector<char> block(static_cast<std::size_t>(st.st_size) + 4);
    std::size_t got = 0;
    // read may deliver less than asked, so each pass continues at got; end of file or an error
    // stops the loop.
    while (got < static_cast<std::size_t>(st.st_size)) {
      ssize_t n = ::read(fd, block.data() + got, static_cast<std::size_t>(st.st_size) - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

void BM_WriteWholeFile_Library(benchmark::State& state) {
  Scratch& s = scratch();
  const std::string target = s.dir + "/lib.bin";
  for (auto _ : state) {
    if (!FileOps::writeWholeFileUtf8(target.c_str(), s.data.data(), kSize, nullptr))
      state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

// Writes a sibling file and renames it over the target, so the target name never shows a
// half-written file. A sibling is in the same folder, and rename cannot cross file systems.
void handWritten(const std::string& target, const std::vector<char>& data, bool sync) {
  const std::string temp = target + ".tmp";
  // O_EXCL fails if the temporary exists; the rename below frees the name for the next iteration.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the new name does not reach the disk ahead of its data.
  if (sync) ::fsync(fd);
  ::close(fd);
  ::rename(temp.c_str(), target.c_str());
  // The rename changes the folder, not the file, so the folder needs its own fsync; the path is
  // the target up to its last slash.
  if (sync) {
    int dfd = ::open(target.substr(0, target.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dfd);
    ::close(dfd);
  }
}

void BM_WriteWholeFile_HandWithFsync(benchmark::State& state) {
  Scratch& s = scratch();
  for (auto _ : state) handWritten(s.dir + "/hand.bin", s.data, true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

void BM_WriteWholeFile_HandNoFsync(benchmark::State& state) {
  Scratch& s = scratch();
  // Same target and steps as the row above, so the gap between them is the cost of the sync steps.
  for (auto _ : state) handWritten(s.dir + "/hand.bin", s.data, false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

void BM_CopyFile_Library(benchmark::State& state) {
  Scratch& s = scratch();
  // Paths are set once, outside the timed loop.
  MultiFormText from, to;
  from.setUtf8(s.source.c_str());
  to.setUtf8((s.dir + "/copy.bin").c_str());
  for (auto _ : state) {
    if (!FileOps::copyFile(from, to, false)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

void BM_CopyFile_CopyFileRange(benchmark::State& state) {
  Scratch& s = scratch();
  const std::string target = s.dir + "/cfr.bin";
  for (auto _ : state) {
    ::unlink(target.c_str());
    int in = ::open(s.source.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL relies on the unlink above: every pass fills a newly created file.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::size_t left = kSize;
    while (left > 0) {
      // With null offsets the kernel uses and advances both descriptors' own positions, so a
      // partial copy resumes where it stopped.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, left, 0);
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    ::close(in);
    ::close(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
}

}  // namespace

// Each iteration handles a whole 64 MiB file, so times are shown in milliseconds instead of the
// default nanoseconds.
BENCHMARK(BM_LoadFile_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWholeFile_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWholeFile_HandWithFsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWholeFile_HandNoFsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFile_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFile_CopyFileRange)->Unit(benchmark::kMillisecond);
