// The portable base64 loops, and the choice between them and the vector
// ones (base64_avx2.cpp).
#include "base64_paths.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "complib/charset/testing/base64_testing.h"
#include "complib/charset/transfer_codec.h"

namespace complib::base64_detail {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Two letters for each 12-bit value: one lookup gives half a group.
struct PairTable {
  // Row v holds the letters for the upper and the lower six bits of a 12-bit value. For v = 77, v
  // >> 6 is 1 and v & 63 is 13, so the row reads "BN".
  std::uint8_t pair[4096][2];
  constexpr explicit PairTable(const char* alpha) : pair{} {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = std::uint8_t(alpha[v >> 6]);
      pair[v][1] = std::uint8_t(alpha[v & 63]);
    }
  }
};
// The order must match the results 0 and 1 of knownAlphabet, which encodeGroupsPortable uses as
// the index here.
constexpr PairTable kPairs[2] = {PairTable(kStandard), PairTable(kUrl)};

// Each letter's value placed where it lands in the group's 24 bits, one
// table per position; anything but a letter has a bit above the 24.
constexpr std::uint32_t kNotLetter = 0xFF000000u;
// Only the standard alphabet is filled in, so '-' and '_' keep the mark and stop the decoder like
// any other foreign byte.
struct GroupTables {
  std::uint32_t at[4][256];
  constexpr GroupTables() : at{} {
    for (int pos = 0; pos < 4; ++pos) {
      for (int c = 0; c < 256; ++c) at[pos][c] = kNotLetter;
      for (int k = 0; k < 64; ++k) at[pos][std::uint8_t(kStandard[k])] = std::uint32_t(k) << (18 - 6 * pos);
    }
  }
};
constexpr GroupTables kGroup;

// The four fields don't overlap, so OR joins them, and one foreign byte is enough to mark the
// whole group. "TWFu" has the values 19, 22, 5 and 46, which give 0x4D616E, the bytes of "Man".
inline std::uint32_t groupValue(const std::uint8_t* s) {
  return kGroup.at[0][s[0]] | kGroup.at[1][s[1]] | kGroup.at[2][s[2]] | kGroup.at[3][s[3]];
}

inline void put3(std::uint8_t* out, std::uint32_t v) {
  out[0] = std::uint8_t(v >> 16);
  out[1] = std::uint8_t(v >> 8);
  out[2] = std::uint8_t(v);
}

}  // namespace

int knownAlphabet(const char* alpha) {
  // Comparing addresses settles the usual callers without reading a letter. The memcmp calls then
  // recognise a copy of either alphabet held elsewhere, so alpha must have 64 readable bytes.
  if (alpha == kBase64Alphabet) return 0;
  if (alpha == kBase64UrlAlphabet) return 1;
  if (std::memcmp(alpha, kStandard, 64) == 0) return 0;
  if (std::memcmp(alpha, kUrl, 64) == 0) return 1;
  return -1;
}

// Handles whole groups only: a tail of one or two bytes and its padding are the caller's work.
// With groups at 0 nothing is read from in or written to out.
void encodeGroupsPortable(const std::uint8_t* in, std::size_t groups, std::uint8_t* out, const char* alpha) {
  const int known = knownAlphabet(alpha);
  if (known < 0) {
    for (; groups; --groups, in += 3, out += 4) {
      const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
      out[0] = std::uint8_t(alpha[v >> 18]);
      out[1] = std::uint8_t(alpha[(v >> 12) & 63]);
      out[2] = std::uint8_t(alpha[(v >> 6) & 63]);
      out[3] = std::uint8_t(alpha[v & 63]);
    }
    return;
  }
  const auto& t = kPairs[known].pair;
  for (; groups >= 2; groups -= 2, in += 6, out += 8) {
    const std::uint32_t v0 = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    const std::uint32_t v1 = (std::uint32_t(in[3]) << 16) | (std::uint32_t(in[4]) << 8) | in[5];
    // v0 has 24 bits, so v0 >> 12 and v0 & 0xFFF both stay below the table's 4096 rows.
    std::memcpy(out, t[v0 >> 12], 2);
    std::memcpy(out + 2, t[v0 & 0xFFF], 2);
    std::memcpy(out + 4, t[v1 >> 12], 2);
    std::memcpy(out + 6, t[v1 & 0xFFF], 2);
  }
  if (groups) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    std::memcpy(out, t[v >> 12], 2);
    std::memcpy(out + 2, t[v & 0xFFF], 2);
  }
}

std::size_t decodeGroupsPortable(const std::uint8_t* s, std::size_t n, std::uint8_t* out) {
  std::size_t done = 0;
  // done grows only when at least eight letters are left, so 4 * done never passes n and the
  // unsigned subtraction can't wrap.
  for (; n - 4 * done >= 8; done += 2) {
    const std::uint32_t a = groupValue(s + 4 * done), b = groupValue(s + 4 * done + 4);
    // Leaves before either group is written. The step after the loop then tries the first of the
    // two again: "TWFuTW==" fails here as a pair but still yields one group there.
    if ((a | b) & kNotLetter) break;
    put3(out + 3 * done, a);
    put3(out + 3 * done + 3, b);
  }
  if (n - 4 * done >= 4) {
    const std::uint32_t a = groupValue(s + 4 * done);
    if (!(a & kNotLetter)) {
      put3(out + 3 * done, a);
      ++done;
    }
  }
  return done;
}

namespace {

struct Path {
  const char* name;
  // Null means that the path needs no check of the processor.
  bool (*usable)();
  EncodeGroups encode;
  DecodeGroups decode;
};

// Listed in order of preference, since bestPath takes the first usable row. The portable row comes
// last and has no condition, so the search always ends with a path.
constexpr Path kPaths[] = {
#ifdef COMPLIB_BASE64_X86
    {"avx2", hasAvx2, encodeGroupsAvx2, decodeGroupsAvx2},
#endif
    {"portable", nullptr, encodeGroupsPortable, decodeGroupsPortable},
};
constexpr int kPathCount = int(std::size(kPaths));

bool usable(const Path& p) {
  return !p.usable || p.usable();
}

int bestPath() {
  for (int k = 0; k < kPathCount; ++k)
    if (usable(kPaths[k])) return k;
  return kPathCount - 1;
}

// The path in use; -1 until the first call chooses.
constinit std::atomic<int> g_path{-1};

const Path& current() {
  int k = g_path.load(std::memory_order_relaxed);
  if (k < 0) {
    int none = -1;
    // If another thread or forcePath has stored a path meanwhile, the exchange fails and the load
    // after it picks up that choice. Relaxed order is enough because the index is all that is
    // shared; kPaths is constant.
    g_path.compare_exchange_strong(none, bestPath(), std::memory_order_relaxed);
    k = g_path.load(std::memory_order_relaxed);
  }
  return kPaths[k];
}

}  // namespace

// The pointer reflects the choice at the time of the call. A later forcePath doesn't change one
// already fetched.
EncodeGroups encodeGroups() {
  return current().encode;
}
DecodeGroups decodeGroups() {
  return current().decode;
}

}  // namespace complib::base64_detail

namespace complib::base64_testing {

using base64_detail::kPathCount;
using base64_detail::kPaths;

std::vector<std::string> usablePaths() {
  std::vector<std::string> names;
  for (const auto& p : kPaths)
    if (base64_detail::usable(p)) names.emplace_back(p.name);
  return names;
}

std::string currentPath() {
  return base64_detail::current().name;
}

// A name that is unknown, or whose path this processor can't run, leaves the current choice as it
// was.
bool forcePath(std::string_view name) {
  for (int k = 0; k < kPathCount; ++k)
    if (name == kPaths[k].name && base64_detail::usable(kPaths[k])) {
      base64_detail::g_path.store(k, std::memory_order_relaxed);
      return true;
    }
  return false;
}

void useBestPath() {
  base64_detail::g_path.store(base64_detail::bestPath(), std::memory_order_relaxed);
}

}  // namespace complib::base64_testing
