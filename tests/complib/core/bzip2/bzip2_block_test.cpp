// Compressed blocks: the header, the stream the bzip2 tool writes at -3, the
// rules of the reader, and the one-call buffer forms.
#include "complib/core/bzip2_codec.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"

namespace complib {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty vector may have a null data pointer, so append is skipped and the new buffer stays
// empty.
ByteBuffer bufferOf(const Bytes& b) {
  ByteBuffer out;
  if (!b.empty()) out.append(b.data(), std::uint32_t(b.size()));
  return out;
}

Bytes bytesOf(const ByteBuffer& b) {
  return Bytes(b.getData(), b.getData() + b.getSize());
}

// Text-like bytes (compressible) with some noise.
Bytes sample(std::size_t n, unsigned seed) {
  // The C++ standard fixes the sequence mt19937 gives for a seed, so a size and seed name the same
  // bytes on each run.
  std::mt19937 rng(seed);
  const std::string words[] = {"block ", "stream ", "table ", "bzip2 ", "\n", "page 932 ", "0123456789"};
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    // About one turn in eleven adds a random byte; the others add a word. The size test in the
    // inner loop cuts the last word short, so the result has exactly n bytes.
    if (rng() % 11 == 0) {
      out.push_back(std::uint8_t(rng()));
      continue;
    }
    for (char c : words[rng() % 7])
      if (out.size() < n) out.push_back(std::uint8_t(c));
  }
  return out;
}

// What `bzip2 -3 -c` writes for the bytes.
Bytes bzip2Tool(const Bytes& input) {
  // A writable array, because mkstemp replaces the X characters with the name it picked.
  char path[] = "/tmp/bzip2_block_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_NE(fd, -1);
  // EXPECT_NE does not leave the function, and gtest's ASSERT macros cannot be used in one that
  // returns a value, so the early return is written out.
  if (fd == -1) return {};
  if (!input.empty()) {
    EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
  }
  close(fd);
  // popen gives a pipe in one direction only. The tool therefore reads its input from the file by
  // redirection, and the pipe carries its output.
  const std::string command = std::string(BZIP2_TOOL) + " -3 -c < " + path;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  Bytes out;
  std::uint8_t chunk[65536];
  std::size_t got;
  while (pipe && (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    out.insert(out.end(), chunk, chunk + got);
  if (pipe) {
    // pclose waits for the command and returns its status; 0 means the tool succeeded.
    EXPECT_EQ(pclose(pipe), 0);
  }
  // Must come after pclose, because the shell opens the file by name and might not have done so
  // earlier.
  unlink(path);
  return out;
}

// Builds the 8 bytes in front of the stream: four fixed magic bytes, then the uncompressed length
// with its lowest byte first. A length of 1000 is 0x3E8 and gives E8 03 00 00.
Bytes header(std::uint32_t length) {
  return {0xE1,
          0xA7,
          0x94,
          0xB3,
          std::uint8_t(length),
          std::uint8_t(length >> 8),
          std::uint8_t(length >> 16),
          std::uint8_t(length >> 24)};
}

TEST(CompressedBlock, EmptyInputIsTheHeaderAlone) {
  ByteBuffer in, out;
  // Old contents in both output buffers show that a result replaces what was there and is not
  // appended.
  out.append("old", 3);
  ASSERT_TRUE(Bzip2Codec::compressBlock(in, out));
  EXPECT_EQ(bytesOf(out), (Bytes{0xE1, 0xA7, 0x94, 0xB3, 0, 0, 0, 0}));
  ByteBuffer back;
  back.append("old", 3);
  EXPECT_TRUE(Bzip2Codec::decompressBlock(out, back));
  EXPECT_EQ(back.getSize(), 0u);
}

// Bytes 8.. are exactly what the bzip2 tool writes at -3, on both sides of
// the 300,000-byte block boundary; the block decodes back to the input.
TEST(CompressedBlock, StreamIsTheBzip2ToolsAtBlockSize3) {
  for (std::size_t n :
       {std::size_t(1), std::size_t(2), std::size_t(1000), std::size_t(299999), std::size_t(300000),
        std::size_t(300001), std::size_t(600001), std::size_t(1000000)}) {
    SCOPED_TRACE(n);
    const Bytes input = sample(n, unsigned(n));
    ByteBuffer block;
    ASSERT_TRUE(Bzip2Codec::compressBlock(bufferOf(input), block));
    const Bytes got = bytesOf(block);
    // Fatal on failure, because the slices below need at least 8 bytes.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), header(std::uint32_t(n)));
    EXPECT_TRUE(Bytes(got.begin() + 8, got.end()) == bzip2Tool(input)) << "differs from bzip2 -3";
    ByteBuffer back;
    ASSERT_TRUE(Bzip2Codec::decompressBlock(block, back));
    EXPECT_TRUE(bytesOf(back) == input);
  }
}

TEST(CompressedBlock, MillionBytesRoundTripWithTheirLengthField) {
  Bytes input(1000000);
  std::mt19937 rng(7);
  for (auto& b : input) b = std::uint8_t(rng() & 0x0F);
  ByteBuffer block;
  ASSERT_TRUE(Bzip2Codec::compressBlock(bufferOf(input), block));
  // 1000000 is 0x0F4240, stored with the lowest byte first.
  EXPECT_EQ(Bytes(block.getData() + 4, block.getData() + 8), (Bytes{0x40, 0x42, 0x0F, 0x00}));
  ByteBuffer back;
  ASSERT_TRUE(Bzip2Codec::decompressBlock(block, back));
  EXPECT_TRUE(bytesOf(back) == input);
}

// The reader's rules, as a table: input bytes, whether it succeeds, and what
// the output holds afterwards ("untouched" keeps the old contents).
TEST(CompressedBlock, ReaderRules) {
  ByteBuffer good;
  const Bytes payload = sample(100, 1);
  ASSERT_TRUE(Bzip2Codec::compressBlock(bufferOf(payload), good));
  // The stream without its header, so that rows can put any stored length in front of the same
  // valid data.
  const Bytes stream(good.getData() + 8, good.getData() + good.getSize());
  auto withLength = [&](std::uint32_t length) {
    Bytes b = header(length);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
  };
  Bytes truncated = withLength(100);
  // Removes the end of the stream, so the decoder runs out of input before it can finish.
  truncated.resize(truncated.size() - 10);
  Bytes corrupt = withLength(100);
  // Byte 20 lies 12 bytes into the stream. Magic and length are still good, so the failure has to
  // come from the decoder.
  corrupt[20] ^= 0x55;
  Bytes wrongMagic = withLength(100);
  wrongMagic[0] = 0xE0;

  // A wrong magic leaves the output alone. Once the magic is accepted, a failure empties it, as
  // does a success with nothing to decode.
  enum Expect { kEmpty, kUntouched, kPayload };
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
    Expect output;
  };
  // Fewer than 8 bytes count as an empty block, even without a full header. The room for decoding
  // is the stored length plus 20: 80 gives 100, just enough for the 100-byte payload, while 79
  // gives 99, one short. A stored length that is too large does no harm to the result, whose size
  // is what was decoded. With length 0 a stream that follows is ignored.
  const Case cases[] = {
      {"no bytes", {}, true, kEmpty},
      {"7 bytes", {0xE1, 0xA7, 0x94, 0xB3, 1, 0, 0}, true, kEmpty},
      {"8 bytes, other magic", {1, 2, 3, 4, 0, 0, 0, 0}, false, kUntouched},
      {"other magic before a good stream", wrongMagic, false, kUntouched},
      {"8 bytes, length 0", header(0), true, kEmpty},
      {"8 bytes, length 5: no stream", header(5), false, kEmpty},
      {"8 bytes, length 0xFFFFFFFF: no stream", header(0xFFFFFFFF), false, kEmpty},
      {"exact length", withLength(100), true, kPayload},
      {"stored length 80: the stream fits length + 20", withLength(80), true, kPayload},
      {"stored length 79: the stream does not fit", withLength(79), false, kEmpty},
      {"stored length larger than the stream", withLength(5000), true, kPayload},
      {"truncated stream", truncated, false, kEmpty},
      {"corrupt stream", corrupt, false, kEmpty},
      {"length 0 before a stream", withLength(0), true, kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer out;
    // Contents put there beforehand make an emptied output differ from an untouched one.
    out.append("keep", 4);
    EXPECT_EQ(Bzip2Codec::decompressBlock(bufferOf(c.input), out), c.ok);
    switch (c.output) {
      case kEmpty:
        EXPECT_EQ(out.getSize(), 0u);
        break;
      case kUntouched:
        EXPECT_EQ(bytesOf(out), (Bytes{'k', 'e', 'e', 'p'}));
        break;
      case kPayload:
        EXPECT_TRUE(bytesOf(out) == payload);
        break;
    }
  }
}

TEST(CompressedBlock, OneBufferServesAsInputAndOutput) {
  const Bytes input = sample(5000, 3);
  ByteBuffer b = bufferOf(input);
  // Input and output are the same object, so the codec must not destroy the input before it has
  // finished reading it.
  ASSERT_TRUE(Bzip2Codec::compressBlock(b, b));
  ASSERT_TRUE(Bzip2Codec::decompressBlock(b, b));
  EXPECT_TRUE(bytesOf(b) == input);
}

TEST(Bzip2Buffers, CompressBufferRefusesBadArgumentsAndAgreesWithLibbz2) {
  const Bytes input = sample(4000, 4);
  // Twice the input size, well above the 1% plus 600 bytes that libbz2 asks for in the worst case.
  std::vector<char> dest(8000);
  std::uint32_t room = std::uint32_t(dest.size());
  // Valid block sizes are 1 to 9. A refused call must leave the length as it was, which the next
  // line checks.
  for (int blockSize : {0, 10, -1}) {
    EXPECT_FALSE(Bzip2Codec::compressBuffer(dest.data(), &room, input.data(), 4000, blockSize));
    EXPECT_EQ(room, dest.size());
  }
  EXPECT_FALSE(Bzip2Codec::compressBuffer(nullptr, &room, input.data(), 4000, 3));
  EXPECT_FALSE(Bzip2Codec::compressBuffer(dest.data(), nullptr, input.data(), 4000, 3));
  EXPECT_FALSE(Bzip2Codec::compressBuffer(dest.data(), &room, nullptr, 4000, 3));
  for (int blockSize = 1; blockSize <= 9; ++blockSize) {
    SCOPED_TRACE(blockSize);
    // The length is room on entry and bytes written on return, so it is reset for each block size.
    room = std::uint32_t(dest.size());
    ASSERT_TRUE(Bzip2Codec::compressBuffer(dest.data(), &room, input.data(), 4000, blockSize));
    std::vector<char> peer(8000);
    unsigned peerRoom = unsigned(peer.size());
    // The last two arguments are verbosity 0 and work factor 30.
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(peer.data(), &peerRoom,
                                       reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data())), 4000,
                                       blockSize, 0, 30),
              BZ_OK);
    ASSERT_EQ(room, peerRoom);
    EXPECT_EQ(0, std::memcmp(dest.data(), peer.data(), room));
  }
  // Too little room: false.
  room = 20;
  EXPECT_FALSE(Bzip2Codec::compressBuffer(dest.data(), &room, input.data(), 4000, 3));
}

// The length is passed both ways, so it is set again before the calls that depend on it. Running
// out of room or of input keeps the value passed in, while data that is not bzip2 sets it to 0.
TEST(Bzip2Buffers, DecompressBufferResults) {
  const Bytes input = sample(4000, 5);
  std::vector<char> packed(8000);
  std::uint32_t packedLength = std::uint32_t(packed.size());
  ASSERT_TRUE(Bzip2Codec::compressBuffer(packed.data(), &packedLength, input.data(), 4000, 3));
  std::vector<char> out(5000);

  std::uint32_t room = 5000;
  ASSERT_TRUE(Bzip2Codec::decompressBuffer(out.data(), &room, packed.data(), packedLength));
  EXPECT_EQ(room, 4000u);
  EXPECT_EQ(0, std::memcmp(out.data(), input.data(), 4000));

  room = 3999;  // the room runs out: false, length unchanged
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(out.data(), &room, packed.data(), packedLength));
  EXPECT_EQ(room, 3999u);
  room = 5000;  // the input runs out: false, length unchanged
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(out.data(), &room, packed.data(), packedLength - 5));
  EXPECT_EQ(room, 5000u);
  room = 5000;  // not a bzip2 stream: false, length 0
  // A bzip2 stream starts with "BZh", so this text is rejected at its first byte.
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(out.data(), &room, "not bzip2 data", 14));
  EXPECT_EQ(room, 0u);
  room = 5000;  // no input: true, length 0
  // The pointer is valid and only the length is 0. A null input pointer is refused instead, as the
  // last check shows.
  EXPECT_TRUE(Bzip2Codec::decompressBuffer(out.data(), &room, packed.data(), 0));
  EXPECT_EQ(room, 0u);
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(nullptr, &room, packed.data(), packedLength));
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(out.data(), nullptr, packed.data(), packedLength));
  EXPECT_FALSE(Bzip2Codec::decompressBuffer(out.data(), &room, nullptr, packedLength));
}

}  // namespace
}  // namespace complib
