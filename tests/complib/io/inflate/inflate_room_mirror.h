// The output side the inflate tests and fuzz targets share: what was
// written, mirrored in a block of its own after which room is offered to
// the decoder as a memory output offers it. The block is allocated to the
// byte, so that a write past the room is caught by the address checks, and
// grown by copying. Free of any test framework (the fuzz targets use it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace inflate_test {

struct RoomMirror {
  enum class Room {
    None,    // no room offered
    Ample,   // what is asked for and half as much again
    Tight,   // exactly what is asked for
    Spoilt,  // ample, but the byte before it no longer the last one written
  };
  std::vector<std::uint8_t> data;
  Room room = Room::Ample;
  std::unique_ptr<std::uint8_t[]> block;
  std::size_t blockSize = 0;
  int rooms = 0;

  // Appends written bytes; false when they come from the room but not in
  // order from its start (they are appended all the same).
  bool append(const std::uint8_t* p, std::uint32_t n) {
    const std::size_t at = data.size();
    const std::uint8_t* b = block.get();
    const bool inBlock = b && p >= b && p < b + blockSize;
    const bool inOrder = !inBlock || p == b + at;
    data.insert(data.end(), p, p + n);
    if (b && !inBlock) {
      if (at + n > blockSize) grow(at + n);
      std::memcpy(block.get() + at, p, n);
    }
    return inOrder;
  }
  void grow(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[size]);
    if (block) std::memcpy(bigger.get(), block.get(), std::min(blockSize, data.size()));
    block = std::move(bigger);
    blockSize = size;
  }
  // The room after what was written (null with Room::None).
  std::uint8_t* offer(std::uint32_t wanted, std::uint32_t& size, std::uint32_t& before) {
    size = before = 0;
    if (room == Room::None) return nullptr;
    ++rooms;
    const std::size_t at = data.size();
    const std::size_t want = at + (room == Room::Tight ? wanted : wanted + wanted / 2);
    if (!block || blockSize < want || (room == Room::Tight && blockSize != want)) grow(want);
    if (room == Room::Spoilt && at) block[at - 1] ^= 0x5A;
    size = static_cast<std::uint32_t>(blockSize - at);
    before = static_cast<std::uint32_t>(at);
    return block.get() + at;
  }
};

}  // namespace inflate_test
