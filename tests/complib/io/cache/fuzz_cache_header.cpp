// Outside bytes through the cache header reader: no read outside the
// bytes, and whatever it accepts lies inside them with its terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/io/disk_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  complib::CacheHeaderFields fields;
  if (!complib::readCacheHeader(bytes.data(), bytes.size(), fields)) return 0;
  if (fields.etag != bytes.data() + 16) std::abort();
  if (16 + std::size_t{fields.etagLength} + 1 > size || bytes[16 + fields.etagLength] != 0) std::abort();
  if (!((bytes[2] == 0x9A && bytes[3] == 0xFE) || (bytes[2] == 0xFE && bytes[3] == 0x9A))) std::abort();
  // A header built from what was read reads back the same.
  complib::ByteBuffer built;
  if (!complib::buildCacheHeader(fields.expiry, reinterpret_cast<const char*>(fields.etag), fields.etagLength,
                                 built))
    return 0;
  complib::CacheHeaderFields again;
  if (!complib::readCacheHeader(built.getData() + 4, built.getSize() - 4, again)) std::abort();
  if (again.etagLength != fields.etagLength || std::memcmp(again.etag, fields.etag, fields.etagLength) != 0 ||
      std::memcmp(&again.expiry, &fields.expiry, sizeof(double)) != 0)
    std::abort();
  return 0;
}
