// The table-driven AES path and the key schedule. Every table is computed
// at compile time from the cipher's definition: the S-box from inversion in
// GF(2^8) followed by the affine map, the round tables from the S-box and
// the MixColumns coefficients.
#include <array>
#include <cstring>

#include "aes_core.h"

namespace complib::aes {

namespace {

// Multiplies by x in GF(2^8). When the top bit was set, the shift leaves the field and XOR with
// 0x1B reduces it; the cast drops bit 8. So 0x80 becomes 0x11B and then 0x1B. expandKey steps its
// round constant with the same function.
constexpr std::uint8_t xtime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift-and-add product: a doubles once per bit of b, and the doublings whose bit is set are XORed
// together. For gmul(0x80, 3) that is 0x80 ^ 0x1B = 0x9B. A zero b skips the loop and gives 0.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// x is widened to int before the shifts, so the cast is what discards the bits pushed past the
// eighth. n must lie in 1 to 7 for this to be a plain rotation.
constexpr std::uint8_t rotl8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

struct SBoxes {
  std::array<std::uint8_t, 256> fwd{};
  std::array<std::uint8_t, 256> inv{};
};

constexpr SBoxes makeSBoxes() {
  // Powers of the generator 3 give every non-zero element; the inverse of
  // 3^i is 3^(255-i).
  std::array<std::uint8_t, 256> exp{}, log{};
  std::uint8_t x = 1;
  // 255 steps visit the non-zero elements once each. The generator would be back at 1 on the next
  // step, so the loop stops there; log[0] keeps its filler 0 and is not consulted.
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<std::uint8_t>(i);
    x = gmul(x, 3);
  }
  SBoxes s;
  for (int v = 0; v < 256; ++v) {
    // Zero has no inverse and is mapped to itself. The modulus serves v = 1, whose log is 0: index
    // 255 was not filled, while 255 % 255 = 0 gives exp[0] = 1. For v = 2 the log is 25, and
    // exp[230] is 0x8D, its inverse.
    const std::uint8_t b = v == 0 ? 0 : exp[(255 - log[v]) % 255];
    // The affine step: b XOR its four left rotations XOR 0x63. For v = 1, b is 1, the rotations
    // combine to 0x1F, and the entry is 0x7C.
    const std::uint8_t t =
        static_cast<std::uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    s.fwd[v] = t;
    // The forward map is a permutation, so filling the inverse by output value leaves no gaps.
    s.inv[t] = static_cast<std::uint8_t>(v);
  }
  return s;
}

constexpr SBoxes kS = makeSBoxes();
// Stops the build if a change to the field arithmetic breaks known S-box entries.
static_assert(kS.fwd[0x00] == 0x63 && kS.fwd[0x53] == 0xED && kS.inv[0x63] == 0x00);

constexpr std::uint32_t ror8(std::uint32_t w) {
  return (w >> 8) | (w << 24);
}

struct RoundTables {
  std::array<std::array<std::uint32_t, 256>, 4> te{};
  std::array<std::array<std::uint32_t, 256>, 4> td{};
};

// Entry v of te[0] is the MixColumns column for one substituted byte, packed from the top as 2s,
// s, s, 3s. For v = 0, s is 0x63 and the word is 0xC66363A5. Tables 1 to 3 hold the same word
// turned right a byte at a time, so te[1][0] is 0xA5C66363. The td tables do likewise with the
// inverse S-box and the factors 14, 9, 13, 11.
constexpr RoundTables makeRoundTables() {
  RoundTables t;
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t s = kS.fwd[v];
    std::uint32_t e =
        (std::uint32_t(gmul(s, 2)) << 24) | (std::uint32_t(s) << 16) | (std::uint32_t(s) << 8) | gmul(s, 3);
    const std::uint8_t si = kS.inv[v];
    std::uint32_t d = (std::uint32_t(gmul(si, 14)) << 24) | (std::uint32_t(gmul(si, 9)) << 16) |
                      (std::uint32_t(gmul(si, 13)) << 8) | gmul(si, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][v] = e;
      t.td[k][v] = d;
      e = ror8(e);
      d = ror8(d);
    }
  }
  return t;
}

constexpr RoundTables kT = makeRoundTables();

// Assembles the word from bytes, top byte first, so the result depends on neither the host's byte
// order nor the pointer's alignment. store32 is its mirror, and the tables assume this layout.
inline std::uint32_t load32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

inline std::uint32_t subWord(std::uint32_t w) {
  return (std::uint32_t(kS.fwd[w >> 24]) << 24) | (std::uint32_t(kS.fwd[(w >> 16) & 0xFF]) << 16) |
         (std::uint32_t(kS.fwd[(w >> 8) & 0xFF]) << 8) | kS.fwd[w & 0xFF];
}

// The table number is the position of the looked-up byte in its word: 0 for the top byte, 3 for
// the lowest.
const auto& Te0 = kT.te[0];
const auto& Te1 = kT.te[1];
const auto& Te2 = kT.te[2];
const auto& Te3 = kT.te[3];
const auto& Td0 = kT.td[0];
const auto& Td1 = kT.td[1];
const auto& Td2 = kT.td[2];
const auto& Td3 = kT.td[3];

// Takes the schedule as expandKey leaves it, not one passed through invertSchedule. The whole
// input is loaded before any output is stored, so in and out may be the same block; cbcEncrypt
// relies on that.
void encryptBlock(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint32_t* rk = ks.rk;
  std::uint32_t s0 = load32(in) ^ rk[0], s1 = load32(in + 4) ^ rk[1];
  std::uint32_t s2 = load32(in + 8) ^ rk[2], s3 = load32(in + 12) ^ rk[3];
  for (int r = 1; r < ks.rounds; ++r) {
    rk += 4;
    // Taking the four bytes from columns j, j+1, j+2 and j+3 performs ShiftRows within the
    // lookups. Each new word reads all four old ones, hence the temporaries: assigning s0 early
    // would corrupt t1 to t3.
    const std::uint32_t t0 =
        Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xFF] ^ Te2[(s2 >> 8) & 0xFF] ^ Te3[s3 & 0xFF] ^ rk[0];
    const std::uint32_t t1 =
        Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xFF] ^ Te2[(s3 >> 8) & 0xFF] ^ Te3[s0 & 0xFF] ^ rk[1];
    const std::uint32_t t2 =
        Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xFF] ^ Te2[(s0 >> 8) & 0xFF] ^ Te3[s1 & 0xFF] ^ rk[2];
    const std::uint32_t t3 =
        Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xFF] ^ Te2[(s1 >> 8) & 0xFF] ^ Te3[s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& S = kS.fwd;
  // The final round has no MixColumns, so it uses the bare S-box and places the bytes by shifting.
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return (std::uint32_t(S[a >> 24]) << 24) ^ (std::uint32_t(S[(b >> 16) & 0xFF]) << 16) ^
           (std::uint32_t(S[(c >> 8) & 0xFF]) << 8) ^ std::uint32_t(S[d & 0xFF]) ^ k;
  };
  store32(out, last(s0, s1, s2, s3, rk[0]));
  store32(out + 4, last(s1, s2, s3, s0, rk[1]));
  store32(out + 8, last(s2, s3, s0, s1, rk[2]));
  store32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// N blocks at once through the decryption rounds: one block's table
// lookups wait on the previous round of that block only, so interleaving
// independent blocks keeps the processor's loads busy. (CBC decryption and
// ECB have independent blocks; CBC encryption chains them.)
template <int N>
void decryptBlocks(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out) {
  // Round keys are read from the last back to the first; with 10 rounds this starts at word 40.
  // The schedule must have gone through invertSchedule, because the middle rounds XOR the key
  // after InvMixColumns has been folded into the tables.
  const std::uint32_t* rk = ks.rk + 4 * ks.rounds;
  std::uint32_t s[N][4];
#pragma GCC unroll 4
  for (int b = 0; b < N; ++b)
    for (int j = 0; j < 4; ++j) s[b][j] = load32(in + 16 * b + 4 * j) ^ rk[j];
  for (int r = ks.rounds - 1; r >= 1; --r) {
    rk -= 4;
#pragma GCC unroll 4
    for (int b = 0; b < N; ++b) {
      // The old state is copied out because each new word draws on all four. The columns run 0, 3,
      // 2, 1 here, undoing the row shift of encryption.
      const std::uint32_t s0 = s[b][0], s1 = s[b][1], s2 = s[b][2], s3 = s[b][3];
      s[b][0] = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xFF] ^ Td2[(s2 >> 8) & 0xFF] ^ Td3[s1 & 0xFF] ^ rk[0];
      s[b][1] = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xFF] ^ Td2[(s3 >> 8) & 0xFF] ^ Td3[s2 & 0xFF] ^ rk[1];
      s[b][2] = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xFF] ^ Td2[(s0 >> 8) & 0xFF] ^ Td3[s3 & 0xFF] ^ rk[2];
      s[b][3] = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xFF] ^ Td2[(s1 >> 8) & 0xFF] ^ Td3[s0 & 0xFF] ^ rk[3];
    }
  }
  // Now at words 0 to 3, which invertSchedule leaves as they were.
  rk -= 4;
  const auto& Si = kS.inv;
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return (std::uint32_t(Si[a >> 24]) << 24) ^ (std::uint32_t(Si[(b >> 16) & 0xFF]) << 16) ^
           (std::uint32_t(Si[(c >> 8) & 0xFF]) << 8) ^ std::uint32_t(Si[d & 0xFF]) ^ k;
  };
#pragma GCC unroll 4
  for (int b = 0; b < N; ++b) {
    const std::uint32_t s0 = s[b][0], s1 = s[b][1], s2 = s[b][2], s3 = s[b][3];
    store32(out + 16 * b, last(s0, s3, s2, s1, rk[0]));
    store32(out + 16 * b + 4, last(s1, s0, s3, s2, rk[1]));
    store32(out + 16 * b + 8, last(s2, s1, s0, s3, rk[2]));
    store32(out + 16 * b + 12, last(s3, s2, s1, s0, rk[3]));
  }
}

// Blocks decrypted four at a time where four remain.
constexpr std::size_t kLanes = 4;

// In these routines n counts 16-byte blocks, not bytes.
void ecbEncrypt(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) encryptBlock(ks, in + 16 * i, out + 16 * i);
}

void ecbDecrypt(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  std::size_t i = 0;
  // i never passes n, so the unsigned difference cannot wrap. Six blocks go as one group of four
  // and two singles.
  for (; n - i >= kLanes; i += kLanes) decryptBlocks<kLanes>(ks, in + 16 * i, out + 16 * i);
  for (; i < n; ++i) decryptBlocks<1>(ks, in + 16 * i, out + 16 * i);
}

void cbcEncrypt(const Schedule& ks, std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                std::size_t n) {
  std::uint8_t chain[16];
  std::memcpy(chain, iv, 16);
  for (std::size_t i = 0; i < n; ++i) {
    // The input block is consumed before its output is written, so out may be in.
    for (int j = 0; j < 16; ++j) chain[j] ^= in[16 * i + j];
    encryptBlock(ks, chain, chain);
    std::memcpy(out + 16 * i, chain, 16);
  }
  // Hands the last ciphertext block back, letting a later call continue the same chain. With n = 0
  // the iv is unchanged.
  std::memcpy(iv, chain, 16);
}

// Each plaintext block is its decrypted block XOR the ciphertext before it;
// the ciphertext is read aside first, as out may be in.
void cbcDecrypt(const Schedule& ks, std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                std::size_t n) {
  // Slot 0 holds the previous ciphertext block and the slots after it the current group, so
  // plain[j] ^ cipher[j] pairs each decrypted block with the ciphertext just before it.
  std::uint8_t cipher[16 * (kLanes + 1)], plain[16 * kLanes];
  std::memcpy(cipher, iv, 16);  // the chain value: block -1
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lanes = n - i >= kLanes ? kLanes : 1;
    std::memcpy(cipher + 16, in + 16 * i, 16 * lanes);
    if (lanes == kLanes)
      decryptBlocks<kLanes>(ks, cipher + 16, plain);
    else
      decryptBlocks<1>(ks, cipher + 16, plain);
    for (std::size_t j = 0; j < 16 * lanes; ++j) out[16 * i + j] = plain[j] ^ cipher[j];
    // The group's last ciphertext block becomes the chain value for the next pass; it must move
    // after the XOR, which still needs the old slot 0.
    std::memcpy(cipher, cipher + 16 * lanes, 16);
    i += lanes;
  }
  std::memcpy(iv, cipher, 16);
}

}  // namespace

// Accepts keys of 16, 24 or 32 bytes. Any other length returns false before out is touched.
bool expandKey(const std::uint8_t* key, int keyBytes, Schedule& out) {
  int nk;
  switch (keyBytes) {
    case 16:
      nk = 4;
      out.rounds = 10;
      break;
    case 24:
      nk = 6;
      out.rounds = 12;
      break;
    case 32:
      nk = 8;
      out.rounds = 14;
      break;
    default:
      return false;
  }
  std::uint32_t* w = out.rk;
  for (int i = 0; i < nk; ++i) w[i] = load32(key + 4 * i);
  std::uint8_t rcon = 1;
  // One round key more than there are rounds: 44, 52 or 60 words.
  const int total = 4 * (out.rounds + 1);
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // Once per nk words the previous word is turned left a byte, substituted, and its top byte
      // is XORed with the round constant. A 16-byte key does this ten times, with constants 1, 2,
      // 4 and so on up to 0x80, then 0x1B and 0x36.
      t = subWord((t << 8) | (t >> 24)) ^ (std::uint32_t(rcon) << 24);
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Reached just for 32-byte keys, halfway through each group of eight words.
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  // Clears the tail that shorter keys do not use, so a reused Schedule keeps no words from an
  // earlier, longer key.
  for (int i = total; i < 60; ++i) w[i] = 0;
  return true;
}

// Turns an expanded schedule, in place, into the one decryptBlocks needs. The first and last round
// keys are skipped because no InvMixColumns applies to them. Call it once per expandKey: a second
// pass would transform the words again.
void invertSchedule(Schedule& s) {
  for (int i = 4; i < 4 * s.rounds; ++i) {
    const std::uint32_t w = s.rk[i];
    // The decryption tables hold InvSubBytes followed by InvMixColumns; the
    // forward S-box in front cancels the first.
    s.rk[i] = Td0[kS.fwd[w >> 24]] ^ Td1[kS.fwd[(w >> 16) & 0xFF]] ^ Td2[kS.fwd[(w >> 8) & 0xFF]] ^
              Td3[kS.fwd[w & 0xFF]];
  }
}

// The functions above have internal linkage, so this table is how they are reached from outside.
// The two decrypt entries need an inverted schedule, the two encrypt entries a plain one.
const Path kTablePath = {"table", nullptr, ecbEncrypt, ecbDecrypt, cbcEncrypt, cbcDecrypt};

}  // namespace complib::aes
