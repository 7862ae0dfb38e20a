// Test access to the inflate engine without a DataOutput (decoded bytes go
// to a function), and the choice of its decoding loop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "complib/io/inflate.h"

namespace complib {

struct InflateTestAccess {
  static bool run(InflateDecoder& decoder, const void* bytes, std::uint32_t length, std::uint32_t& unconsumed,
                  const InflateDecoder::Sink& sink, LogSink& log) {
    return decoder.runChunk(static_cast<const std::uint8_t*>(bytes), length, unconsumed, sink, log);
  }
};

// Normally a decoder runs the fast loop compiled for this processor
// ("bmi2" on x86-64 processors with BMI2, else "portable") wherever enough
// input is ahead, and the careful loop near the end of each chunk. A test
// may choose "portable" on any processor, or "careful" to decode every
// symbol with the careful loop alone. The choice is process-wide and is
// read when a decoder enters a run of literals and matches.
namespace inflate_testing {

// The loops this processor can run, best first; "careful" is last.
std::vector<std::string> usableLoops();
std::string currentLoop();
// False, and nothing changed, for a name this processor cannot run.
bool forceLoop(std::string_view name);
void useBestLoop();

// Where decoded bytes are made when the output offers room for them
// (InflateDecoder::Sink::room): "direct" decodes into that room wherever
// it is offered, "window" never does (the decoder's own buffer, then a
// copy to the output). Normally the room is used where a chunk is long
// enough to pay for moving the history there and back ("best").
// Process-wide.
std::vector<std::string> outputPaths();
bool forceOutputPath(std::string_view name);
void useBestOutputPath();

class ScopedOutputPath {
 public:
  explicit ScopedOutputPath(std::string_view name) : forced_(forceOutputPath(name)) {}
  ~ScopedOutputPath() { useBestOutputPath(); }
  ScopedOutputPath(const ScopedOutputPath&) = delete;
  ScopedOutputPath& operator=(const ScopedOutputPath&) = delete;
  bool forced() const { return forced_; }

 private:
  bool forced_;
};

// forceLoop for the life of a scope.
class ScopedLoop {
 public:
  explicit ScopedLoop(std::string_view name) : forced_(forceLoop(name)) {}
  ~ScopedLoop() { useBestLoop(); }
  ScopedLoop(const ScopedLoop&) = delete;
  ScopedLoop& operator=(const ScopedLoop&) = delete;
  bool forced() const { return forced_; }

 private:
  bool forced_;
};

}  // namespace inflate_testing

}  // namespace complib
