// Helpers of the stream tests: sources and outputs that misbehave on
// purpose, and a tracker whose application aborts after n questions.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "complib/core/progress.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"

namespace stream_test {

// Delivers the given pieces one per read (an empty piece is a read that
// brings nothing); readFailsAt (1-based) makes that read fail; after the
// pieces the source has ended unless neverEnds.
class PieceSource : public complib::DataSource {
 public:
  explicit PieceSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  int readFailsAt = 0;
  bool neverEnds = false;
  int reads = 0;
  bool readChunk(std::uint8_t* dest, std::uint32_t max, std::uint32_t& count, bool& atEnd,
                 complib::ProgressTracker*, complib::LogSink&) override {
    count = 0;
    atEnd = false;
    ++reads;
    if (readFailsAt == reads) return false;
    if (next_ >= pieces_.size()) {
      atEnd = !neverEnds;
      return true;
    }
    std::string& p = pieces_[next_];
    const std::size_t n = std::min<std::size_t>(max, p.size() - offset_);
    std::memcpy(dest, p.data() + offset_, n);
    offset_ += n;
    if (offset_ == p.size()) {
      ++next_;
      offset_ = 0;
    }
    count = static_cast<std::uint32_t>(n);
    atEnd = endOfStream();
    return true;
  }
  bool endOfStream() override { return !neverEnds && next_ >= pieces_.size(); }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// Keeps what it is given; the failAt-th raw write (1-based) fails.
class CollectingOutput : public complib::DataOutput {
 public:
  std::string data;
  std::vector<std::size_t> writes;
  int failAt = 0;
  bool writeRaw(const std::uint8_t* bytes, std::uint32_t count, complib::ProgressTracker*,
                complib::LogSink&) override {
    if (static_cast<int>(writes.size()) + 1 == failAt) return false;
    writes.push_back(count);
    data.append(reinterpret_cast<const char*>(bytes), count);
    return true;
  }
};

// An application that answers abort from its n-th question on.
class AbortAfter : public complib::ProgressEvents {
 public:
  explicit AbortAfter(int n) : n_(n) {}
  int asked = 0;
  void reportPercent(std::uint32_t, bool& abort) override { abort = ++asked >= n_; }
  void pollAbort(bool& abort) override { abort = ++asked >= n_; }

 private:
  int n_;
};

}  // namespace stream_test
