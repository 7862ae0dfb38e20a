// Runs a sequence of ByteBuffer edits taken from the input against a plain
// std::string doing the same, and stops at the first difference. Sources
// inside the buffer's own storage are used on purpose, so AddressSanitizer
// sees any copy from a block that was already given up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "complib/core/byte_buffer.h"

namespace {

// Hands out the input from front to back. Once n is 0, reads give 0 instead of going past the
// data, so an operation cut short still gets defined operands.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // The low byte is read first, in a statement of its own, which fixes the order of the two reads.
  // Bytes 0x34, 0xF2 give 0x34 | 2 << 8 = 564.
  std::uint32_t small() {  // 0..4095
    std::uint32_t low = byte();
    std::uint32_t high = byte() & 0x0F;
    return low | high << 8;
  }
  // Gives fewer than k bytes when the input runs out, so callers must pass on the string's size
  // and not the k they asked for.
  std::string bytes(std::uint32_t k) {
    std::string s;
    while (k-- && n) s += static_cast<char>(byte());
    return s;
  }
};

std::string contents(const complib::ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize())
                     : std::string();
}

// Replaces matches from left to right without overlap and never searches inserted text again. For
// "aaa" with "aa" to "b", the hit at 0 moves pos to 2, no further hit is found, and the rest is
// copied: "ba", count 1.
std::uint32_t modelReplaceAll(std::string& s, const std::string& pat, const std::string& rep) {
  if (pat.empty() || s.empty() || s.find(pat) == std::string::npos) return 0;
  std::string out;
  std::uint32_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = s.find(pat, pos);
    if (hit == std::string::npos) {
      out.append(s, pos);
      break;
    }
    out.append(s, pos, hit - pos);
    out += rep;
    ++count;
    pos = hit + pat.size();
    if (pos >= s.size()) break;
  }
  s = out;
  return count;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  complib::ByteBuffer b;
  std::string m;
  int steps = 0;
  while (in.n && steps++ < 64) {
    std::uint8_t op = in.byte() % 16;
    // The length before this step; the cases use it even after the buffer has been edited.
    std::uint32_t len = static_cast<std::uint32_t>(m.size());
    switch (op) {
      case 0: {
        std::string s = in.bytes(in.byte());
        check(b.append(s.data(), static_cast<std::uint32_t>(s.size())));
        m += s;
        break;
      }
      case 1: {  // a range of itself
        std::uint32_t start = in.small(), count = in.small();
        check(b.appendRange(b, start, count));
        // A start at or past the end adds nothing, though appendRange must still report true. The
        // guard also keeps substr from throwing. With len 10, start 7 and count 100, three bytes
        // are added.
        if (start < len) m += m.substr(start, count);
        break;
      }
      case 2: {
        std::string s = in.bytes(in.byte());
        check(b.prepend(s.data(), static_cast<std::uint32_t>(s.size())));
        m = s + m;
        break;
      }
      case 3: {  // its own bytes in front
        if (!len) break;
        std::uint32_t start = in.small() % len;
        // Keeps the source range inside the buffer and not empty: with len 10 and start 7, count
        // is 1 to 3.
        std::uint32_t count = 1 + in.small() % (len - start);
        check(b.prepend(b.getData() + start, count));
        m = m.substr(start, count) + m;
        break;
      }
      case 4: {
        auto pos = static_cast<std::int32_t>(in.small()) - 8;
        auto count = static_cast<std::int32_t>(in.small()) - 8;
        // Adding 8 undoes the offset above, so count ends within 4095 of INT32_MAX.
        if (in.byte() & 1) count = INT32_MAX - (count + 8);  // pos + count passes 2^31
        b.removeRange(pos, count);
        // A negative pos, a count of zero or less, or a pos at or past the end must leave the
        // buffer as it was. A count that is too large is cut at the end by erase.
        if (pos >= 0 && count > 0 && static_cast<std::uint32_t>(pos) < len)
          m.erase(pos, static_cast<std::uint32_t>(count));
        break;
      }
      case 5: {
        std::uint32_t k = in.small();
        b.removeFirst(k);
        m.erase(0, k);
        break;
      }
      case 6: {
        std::uint32_t k = in.small();
        check(b.dropLast(k) == (k >= len ? 0 : len - k));
        m.resize(k >= len ? 0 : len - k);
        break;
      }
      case 7: {
        // The pattern has 0 to 3 bytes. An empty one must replace nothing and return 0.
        std::string pat = in.bytes(in.byte() % 4);
        std::string rep = in.bytes(in.byte() % 8);
        check(b.replaceAll(pat.data(), static_cast<std::uint32_t>(pat.size()), rep.data(),
                           static_cast<std::uint32_t>(rep.size())) ==
              modelReplaceAll(m, pat, rep));
        break;
      }
      case 8:
        b.reverse();
        m.assign(m.rbegin(), m.rend());
        break;
      case 9: {
        b.swap16();
        // Swaps whole pairs only, so an odd last byte stays: "abcde" becomes "badce".
        for (std::size_t i = 0; i + 1 < m.size(); i += 2) std::swap(m[i], m[i + 1]);
        break;
      }
      case 10: {
        std::uint8_t c = in.byte();
        std::uint32_t k = in.byte();
        check(b.appendRepeated(c, k));
        m.append(k, static_cast<char>(c));
        break;
      }
      // No model step here: the contents must not change, which the comparison after the switch
      // confirms.
      case 11:
        check(b.compact());
        break;
      case 12: {  // pattern and replacement taken from its own bytes
        if (!len) break;
        std::uint32_t start = in.small() % len;
        std::uint32_t plen = 1 + in.byte() % 3;
        if (plen > len - start) plen = len - start;
        std::uint32_t rlen = in.byte() % 6;
        if (rlen > len - start) rlen = len - start;
        // Copied out first, because modelReplaceAll rewrites m. Both ranges begin at start, so one
        // is a prefix of the other.
        std::string pat = m.substr(start, plen), rep = m.substr(start, rlen);
        check(b.replaceAll(b.getData() + start, plen, b.getData() + start, rlen) ==
              modelReplaceAll(m, pat, rep));
        break;
      }
      case 13: {
        if (!len) break;
        std::uint32_t start = in.small() % len;
        // The + 1 lets count be 0, which must leave the buffer empty, and also lets it reach the
        // last byte.
        std::uint32_t count = in.small() % (len - start + 1);
        check(b.assignBytes(b.getData() + start, count));
        m = m.substr(start, count);
        break;
      }
      case 14:
        check(b.appendBuffer(b));
        m += m;
        break;
      case 15:
        b.clear();
        m.clear();
        break;
    }
    check(contents(b) == m);
    check(b.getSize() <= b.getCapacity());
    // Appending the buffer to itself doubles it, so 64 steps could otherwise grow it without a
    // useful bound.
    if (m.size() > 200000) break;
  }
  return 0;
}
