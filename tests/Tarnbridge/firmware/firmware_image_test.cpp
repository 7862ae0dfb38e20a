// The firmware image checks against images built here, and the images'
// CRC against Python's zlib.
#include "firmware/firmware_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "python_ref.h"

namespace tarnbridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A bitwise CRC of the same kind, for building images independently of
// the table-driven one under test.
std::uint32_t bitwiseCrc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void putLe16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}

Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  std::mt19937 g(seed);
  for (auto& x : b) x = std::uint8_t(g());
  return b;
}

// "Wiznet" + payload + big-endian 16-bit sum of the payload.
Bytes wiznet(const Bytes& payload) {
  Bytes b = {'W', 'i', 'z', 'n', 'e', 't'};
  b.insert(b.end(), payload.begin(), payload.end());
  std::uint16_t sum = 0;
  for (auto x : payload) sum = std::uint16_t(sum + x);
  b.push_back(std::uint8_t(sum >> 8));
  b.push_back(std::uint8_t(sum));
  return b;
}

// "SSVK" of `format` with a table of `entries` slots; section i has
// `sizes[i]` bytes (0: an empty section) laid out after the table, and its
// entry carries that section's start, length and CRC. Slots beyond
// `sizes` stay 0 (the end of the table).
Bytes ssvk(int format, std::size_t entries, const std::vector<std::size_t>& sizes, std::size_t padTo = 0) {
  std::size_t start = 32 + 12 * entries;
  std::size_t total = start;
  for (auto s : sizes) total += s;
  Bytes b = pattern(std::max(total, padTo), 7);
  std::memcpy(b.data(), "SSVK", 4);
  b[8] = std::uint8_t(std::int8_t(format));
  for (std::size_t e = 0; e < entries; ++e) {
    putLe32(b, 32 + 12 * e, 0);
    putLe32(b, 36 + 12 * e, 0);
    putLe32(b, 40 + 12 * e, 0);
  }
  std::size_t at = start;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    putLe32(b, 32 + 12 * i, std::uint32_t(at));
    putLe32(b, 36 + 12 * i, std::uint32_t(sizes[i]));
    putLe32(b, 40 + 12 * i, bitwiseCrc(b.data() + at, sizes[i]));
    at += sizes[i];
  }
  return b;
}

// "SSVK" of exactly its header and `entries` table slots, all of them
// leading entries whose sections lie in the header's bytes [9, 32).
Bytes ssvkInHeader(int format, std::size_t entries) {
  Bytes b = pattern(32 + 12 * entries, 5);
  std::memcpy(b.data(), "SSVK", 4);
  b[8] = std::uint8_t(std::int8_t(format));
  std::size_t at = 9, each = 23 / entries;
  for (std::size_t i = 0; i < entries; ++i) {
    std::size_t n = i + 1 == entries ? 32 - at : each;
    putLe32(b, 32 + 12 * i, std::uint32_t(at));
    putLe32(b, 36 + 12 * i, std::uint32_t(n));
    putLe32(b, 40 + 12 * i, bitwiseCrc(b.data() + at, n));
    at += n;
  }
  return b;
}

// A "DLVK" header of `n` bytes whose checked range is empty, at offset 0.
Bytes dlvkAtZero(std::size_t n) {
  Bytes b(n, 0);
  std::memcpy(b.data(), "DLVK", 4);
  return b;
}

// "DLVK" with `dataOffset` header bytes, `data` checked bytes and `tail`
// unchecked bytes after them.
Bytes dlvk(std::uint16_t dataOffset, std::size_t data, std::size_t tail = 0) {
  Bytes b = pattern(dataOffset + data + tail, 3);
  std::memcpy(b.data(), "DLVK", 4);
  putLe16(b, 4, dataOffset);
  putLe32(b, 12, std::uint32_t(data));
  putLe32(b, 6, bitwiseCrc(b.data() + dataOffset, data));
  return b;
}

// A zone controller image of `n` bytes with the 14-bit sum in its last word.
Bytes zoneController(std::size_t n, std::uint8_t fill = 0xC3) {
  Bytes b(n, fill);
  b[0] = 0x8A;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 2 < n; ++i) sum += b[i];
  putLe16(b, n - 2, std::uint16_t(sum & 0x3FFF));
  return b;
}

template <class F>
Bytes with(Bytes b, F change) {
  change(b);
  return b;
}

// ---------------------------------------------------------------- CRC

TEST(FirmwareCrc, CheckValueAndContinuation) {
  const std::string s = "123456789";
  auto p = reinterpret_cast<const std::uint8_t*>(s.data());
  EXPECT_EQ(firmwareCrc32(p, s.size()), 0x2DFD2D88u);
  EXPECT_EQ(firmwareCrc32(p + 4, 5, firmwareCrc32(p, 4)), 0x2DFD2D88u);
  EXPECT_EQ(firmwareCrc32(p, 0), 0u);
  EXPECT_EQ(firmwareCrc32(nullptr, 0, 0x1234u), 0x1234u);
  // Long inputs are split into parallel streams and joined: a running
  // value carried over any split point gives the CRC of the whole.
  const Bytes big = pattern(9000, 9);
  const std::uint32_t whole = firmwareCrc32(big.data(), big.size());
  for (std::size_t at : {0, 1, 15, 16, 1535, 1536, 4500, 7463, 8999, 9000}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(firmwareCrc32(big.data() + at, big.size() - at, firmwareCrc32(big.data(), at)), whole);
  }
}

// Python's zlib computes the standard CRC-32 (initial value and final XOR
// all ones); complementing it around the same data gives this variant.
TEST(FirmwareCrc, MatchesPythonZlibOverRandomData) {
  std::mt19937 g(2026);
  std::vector<Bytes> inputs;
  // Every length around the 8-byte step, then random sizes and offsets.
  for (std::size_t n = 0; n <= 40; ++n) inputs.push_back(pattern(n, unsigned(n + 100)));
  // Around the sizes where the input splits into parallel streams.
  for (std::size_t n : {1535, 1536, 1537, 1583, 1584, 4101}) inputs.push_back(pattern(n, unsigned(n)));
  std::uniform_int_distribution<std::size_t> size(41, 12000);
  for (int i = 0; i < 40; ++i) inputs.push_back(pattern(size(g), unsigned(i)));
  // The inputs go to Python through a file, one hex line each (a command
  // line would be too long).
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("firmware_crc_" + std::to_string(std::random_device{}()) + ".hex"))
                               .string();
  {
    std::ofstream f(path);
    for (auto& in : inputs) f << hexOf(std::string(in.begin(), in.end())) << '\n';
    ASSERT_TRUE(f.good());
  }
  auto lines = pythonLines(
      "import sys,zlib\nfor a in open(sys.argv[1]): print(\"%08x\" % (~zlib.crc32(bytes.fromhex(a.strip()), "
      "0xFFFFFFFF) & 0xFFFFFFFF))",
      {path});
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // From an odd address too, so the 8-byte step sees unaligned data.
    Bytes shifted(inputs[i].size() + 1);
    std::copy(inputs[i].begin(), inputs[i].end(), shifted.begin() + 1);
    char ours[9], oursShifted[9];
    std::snprintf(ours, sizeof ours, "%08x", firmwareCrc32(inputs[i].data(), inputs[i].size()));
    std::snprintf(oursShifted, sizeof oursShifted, "%08x",
                  firmwareCrc32(shifted.data() + 1, inputs[i].size()));
    EXPECT_EQ(ours, lines[i]) << "size " << inputs[i].size();
    EXPECT_EQ(oursShifted, lines[i]) << "size " << inputs[i].size();
  }
}

// ---------------------------------------------------------------- images

enum Check { Endpoint, Dlvk, Zone };

struct ImageCase {
  const char* name;
  Check check;
  Bytes image;
  bool valid;
  EndpointImageKind kind = EndpointImageKind::Invalid;  // endpoint images
  int format = 0;
  bool nullPointer = false;
};

std::vector<ImageCase> imageCases() {
  using K = EndpointImageKind;
  const Bytes good6 = ssvk(6, 6, {100, 50, 20, 20, 10, 5});
  std::vector<ImageCase> c = {
      // "Wiznet"
      {"wiznet", Endpoint, wiznet(pattern(1000)), true, K::Wiznet},
      {"wiznet 8 bytes, empty payload", Endpoint, wiznet({}), true, K::Wiznet},
      {"wiznet sum wraps at 16 bits", Endpoint, wiznet(Bytes(300, 0xFF)), true, K::Wiznet},
      {"wiznet 7 bytes", Endpoint, Bytes{'W', 'i', 'z', 'n', 'e', 't', 0}, false},
      {"wiznet 6 bytes", Endpoint, Bytes{'W', 'i', 'z', 'n', 'e', 't'}, false},
      {"wiznet sum low byte first", Endpoint,
       with(wiznet(Bytes{0x01, 0x02}), [](Bytes& b) { std::swap(b[b.size() - 1], b[b.size() - 2]); }), false},
      {"wiznet payload bit flipped", Endpoint, with(wiznet(pattern(64)), [](Bytes& b) { b[20] ^= 0x10; }),
       false},
      {"wiznet 0x80000 bytes", Endpoint, wiznet(pattern(kMaxEndpointImage - 8)), true, K::Wiznet},
      {"wiznet 0x80001 bytes", Endpoint, wiznet(pattern(kMaxEndpointImage - 7)), false},
      {"other leading bytes", Endpoint, with(wiznet(pattern(16)), [](Bytes& b) { b[0] = 'w'; }), false},
      // "SSVK"
      {"ssvk format 5, 2 entries", Endpoint, ssvk(5, 2, {100, 40}), true, K::Ssvk, 5},
      {"ssvk format 6, 6 entries", Endpoint, good6, true, K::Ssvk, 6},
      {"ssvk format 7", Endpoint, ssvk(7, 6, {10, 10, 10, 10, 10, 10}), true, K::Ssvk, 7},
      {"ssvk format byte is signed", Endpoint, ssvk(-1, 2, {10, 10}), true, K::Ssvk, -1},
      {"ssvk empty leading section", Endpoint, ssvk(5, 2, {10, 0}), true, K::Ssvk, 5},
      {"ssvk entries past the leading ones unchecked", Endpoint,
       with(ssvk(5, 3, {10, 10}),
            [](Bytes& b) {
              putLe32(b, 56, 5);
              putLe32(b, 60, 0xFFFFFF00u);
            }),
       true, K::Ssvk, 5},
      {"ssvk format 6 with 2 entries", Endpoint, ssvk(6, 6, {10, 10}), false},
      {"ssvk table ends at 0xFFFFFFFF", Endpoint,
       with(ssvk(5, 2, {10, 10}), [](Bytes& b) { putLe32(b, 44, 0xFFFFFFFFu); }), false},
      {"ssvk CRC off by one bit", Endpoint, with(good6, [](Bytes& b) { b[44 + 32 + 12 * 6] ^= 0x01; }),
       false},
      {"ssvk stored CRC off by one bit", Endpoint, with(good6, [](Bytes& b) { b[40 + 12 * 3] ^= 0x80; }),
       false},
      {"ssvk 8 bytes", Endpoint, Bytes{'S', 'S', 'V', 'K', 0, 0, 0, 0}, false},
      {"ssvk 9 bytes", Endpoint, Bytes{'S', 'S', 'V', 'K', 0, 0, 0, 0, 5}, false},
      {"ssvk just its 2-entry table", Endpoint, ssvkInHeader(5, 2), true, K::Ssvk, 5},
      {"ssvk 2-entry table one byte short", Endpoint,
       with(ssvkInHeader(5, 2), [](Bytes& b) { b.pop_back(); }), false},
      {"ssvk just its 6-entry table", Endpoint, ssvkInHeader(6, 6), true, K::Ssvk, 6},
      {"ssvk 6-entry table one byte short", Endpoint,
       with(ssvkInHeader(6, 6), [](Bytes& b) { b.pop_back(); }), false},
      {"ssvk section one byte past the end", Endpoint,
       with(ssvk(5, 2, {10, 10}), [](Bytes& b) { b.pop_back(); }), false},
      {"ssvk section wraps 32 bits", Endpoint,
       with(ssvk(5, 2, {10, 10}),
            [](Bytes& b) {
              putLe32(b, 44, 0xFFFFFF00u);
              putLe32(b, 48, 0x200);
            }),
       false},
      {"ssvk 0x80000 bytes", Endpoint, ssvk(5, 2, {1000, 1000}, kMaxEndpointImage), true, K::Ssvk, 5},
      {"ssvk 0x80001 bytes", Endpoint, ssvk(5, 2, {1000, 1000}, kMaxEndpointImage + 1), false},
      {"size 0", Endpoint, Bytes{}, false},
      {"null image", Endpoint, Bytes(64, 0), false, K::Invalid, 0, true},
      // "DLVK"
      {"dlvk", Dlvk, dlvk(16, 2033), true},
      {"dlvk longer header, unchecked tail", Dlvk, dlvk(40, 100, 30), true},
      {"dlvk header only", Dlvk, dlvk(16, 0), true},
      {"dlvk over 0x80000 bytes", Dlvk, dlvk(16, kMaxEndpointImage), true},
      {"dlvk of 1 MiB", Dlvk, dlvk(16, kMaxDlvkImage - 16), true},
      {"dlvk one byte over 1 MiB", Dlvk, dlvk(16, kMaxDlvkImage - 15), false},
      {"dlvk over 1 MiB in an unchecked tail", Dlvk, dlvk(16, 100, kMaxDlvkImage), false},
      {"dlvk header only, data at 0", Dlvk, dlvkAtZero(16), true},
      {"dlvk 15 bytes", Dlvk, dlvkAtZero(15), false},
      {"dlvk CRC off by one bit", Dlvk, with(dlvk(16, 500), [](Bytes& b) { b[300] ^= 0x04; }), false},
      {"dlvk range one byte past the end", Dlvk, with(dlvk(16, 500), [](Bytes& b) { b.pop_back(); }), false},
      {"dlvk range wraps 32 bits", Dlvk, with(dlvk(16, 500), [](Bytes& b) { putLe32(b, 12, 0xFFFFFFFFu); }),
       false},
      {"dlvk other leading bytes", Dlvk, with(dlvk(16, 50), [](Bytes& b) { b[3] = 'X'; }), false},
      {"dlvk size 0", Dlvk, Bytes{}, false},
      {"dlvk null image", Dlvk, dlvk(16, 10), false, K::Invalid, 0, true},
      // Zone controller
      {"zone controller 24 bytes", Zone, zoneController(24), true},
      {"zone controller 12 bytes", Zone, zoneController(12), true},
      {"zone controller sum over 14 bits", Zone, zoneController(1200, 0xFF), true},
      {"zone controller 65532 bytes", Zone, zoneController(65532), true},
      {"zone controller 65544 bytes", Zone, zoneController(65544), false},
      {"zone controller 25 bytes", Zone, zoneController(25), false},
      {"zone controller 11 bytes", Zone, zoneController(11), false},
      {"zone controller size 0", Zone, Bytes{}, false},
      {"zone controller first byte not 0x8A", Zone, with(zoneController(24), [](Bytes& b) { b[0] = 0x8B; }),
       false},
      {"zone controller bad 14-bit sum", Zone, with(zoneController(24), [](Bytes& b) { b[22] ^= 0x01; }),
       false},
      {"zone controller sum with bit 14 set", Zone,
       with(zoneController(1200, 0xFF), [](Bytes& b) { b[b.size() - 1] |= 0x40; }), false},
      {"zone controller sum with bit 15 set", Zone,
       with(zoneController(24), [](Bytes& b) { b[b.size() - 1] |= 0x80; }), false},
      {"zone controller null image", Zone, zoneController(24), false, K::Invalid, 0, true},
  };
  return c;
}

TEST(FirmwareImages, TableOfImages) {
  for (const auto& c : imageCases()) {
    SCOPED_TRACE(c.name);
    // Each image is a vector of exactly its length, so a read past it is
    // caught by the address sanitizer; an empty image is still a pointer.
    static const std::uint8_t none = 0;
    Bytes exact = c.image;
    const std::uint8_t* p = c.nullPointer ? nullptr : exact.empty() ? &none : exact.data();
    switch (c.check) {
      case Endpoint: {
        EndpointImageInfo info = checkEndpointImage(p, exact.size());
        EXPECT_EQ(info.kind != EndpointImageKind::Invalid, c.valid);
        EXPECT_EQ(info.kind, c.kind);
        if (c.kind == EndpointImageKind::Ssvk) {
          EXPECT_EQ(info.format, c.format);
        }
        // Every check takes only its own family.
        EXPECT_FALSE(checkDlvkImage(p, exact.size()));
        break;
      }
      case Dlvk:
        EXPECT_EQ(checkDlvkImage(p, exact.size()), c.valid);
        EXPECT_EQ(checkEndpointImage(p, exact.size()).kind, EndpointImageKind::Invalid);
        break;
      case Zone:
        EXPECT_EQ(checkZoneControllerImage(p, exact.size()), c.valid);
        EXPECT_EQ(checkEndpointImage(p, exact.size()).kind, EndpointImageKind::Invalid);
        break;
    }
  }
}

// ---------------------------------------------------------------- send length

TEST(FirmwareImages, SendLength) {
  const Bytes w = wiznet(pattern(500));
  const Bytes f5 = ssvk(5, 2, {300, 200});
  // Six leading entries, two of them empty: four count in the reduced
  // length.
  const Bytes f6 = ssvk(6, 6, {300, 200, 0, 50, 0, 40});
  const Bytes f7 = ssvk(7, 6, {100, 60, 10, 10, 10, 10});
  const std::size_t reduced6 = 44 + 12 * 4 + 300 + 200;
  const std::size_t reduced7 = 44 + 12 * 6 + 100 + 60;
  // Sections 0 and 1 over the same bytes: the reduced length passes the
  // end of the image although every section lies inside it.
  const Bytes overlapping = with(ssvk(6, 6, {300, 200, 10, 10, 10, 10}), [](Bytes& b) {
    putLe32(b, 44, 32 + 72);
    putLe32(b, 48, 300);
    putLe32(b, 52, bitwiseCrc(b.data() + 104, 300));
  });
  ASSERT_NE(checkEndpointImage(overlapping.data(), overlapping.size()).kind, EndpointImageKind::Invalid);
  ASSERT_GT(44 + 12 * 6 + 300 + 300u, overlapping.size());

  struct Case {
    const char* name;
    const Bytes& image;
    int version;
    std::size_t expected;
  } cases[] = {
      {"wiznet to version 3", w, 3, w.size()},
      {"format 5 to version 5", f5, 5, f5.size()},
      {"format 5 to version 6", f5, 6, f5.size()},
      {"format 6 to version 6", f6, 6, f6.size()},
      {"format 6 to version 7", f6, 7, f6.size()},
      {"format 6 to version 5", f6, 5, reduced6},
      {"format 6 to version 0", f6, 0, reduced6},
      {"format 6 to version -1", f6, -1, reduced6},
      {"format 7 to version 5", f7, 5, reduced7},
      {"reduced past the end", overlapping, 5, 0},
      {"reduced not needed", overlapping, 6, overlapping.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endpointSendLength(c.image.data(), c.image.size(), c.version), c.expected);
  }
  // An invalid image has nothing to send.
  const Bytes bad = with(f6, [](Bytes& b) { b[200] ^= 1; });
  EXPECT_EQ(endpointSendLength(bad.data(), bad.size(), 6), 0u);
  EXPECT_EQ(endpointSendLength(bad.data(), bad.size(), 5), 0u);
  EXPECT_EQ(endpointSendLength(nullptr, 100, 6), 0u);
}

}  // namespace
}  // namespace tarnbridge
