// Plain records with the layouts of two Windows time structures, so that
// dates can be copied to and from them field by field and stored files
// keep their byte order. Nothing here calls the operating system.
#pragma once

#include <cstdint>

namespace complib {

// A calendar date and time of day, field for field as SYSTEMTIME lays it
// out: year, month (1-12), day of week (0 = Sunday), day (1-31), hour,
// minute, second, milliseconds.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};
static_assert(sizeof(SystemTime) == 16, "SystemTime has SYSTEMTIME's layout");

// A count of 100-nanosecond intervals since 1601-01-01 00:00 UTC, split as
// FILETIME splits it: the low 32-bit word first, then the high word.
struct FileTime {
  std::uint32_t low = 0;
  std::uint32_t high = 0;

  std::uint64_t value() const { return (std::uint64_t{high} << 32) | low; }
  static FileTime fromValue(std::uint64_t v) {
    return FileTime{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
  }
};
static_assert(sizeof(FileTime) == 8, "FileTime has FILETIME's layout");

}  // namespace complib
