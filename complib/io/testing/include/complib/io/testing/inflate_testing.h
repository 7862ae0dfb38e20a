// Test access to the inflate engine without a DataOutput: decoded bytes go
// to a function.
#pragma once

#include <cstdint>

#include "complib/io/inflate.h"

namespace complib {

struct InflateTestAccess {
  static bool run(InflateDecoder& decoder, const void* bytes, std::uint32_t length, std::uint32_t& unconsumed,
                  const InflateDecoder::Sink& sink, LogSink& log) {
    return decoder.runChunk(static_cast<const std::uint8_t*>(bytes), length, unconsumed, sink, log);
  }
};

}  // namespace complib
