// Reads the file version text a binary carries (version_note.h) from its
// ELF headers and notes. Every read is bounded by the file's size and by
// the headers' own sizes; a damaged or foreign file gives "".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The version text of the file at path: the description of its first note
// with owner "Tavorin" and type 1. "" when the file cannot be read, is no
// ELF file, has no such note, or the note is damaged (sizes past its
// section, a text without its terminating zero).
std::string fileVersionText(const std::string& path);

// The same over a file's bytes in memory.
std::string fileVersionTextOf(const std::uint8_t* data, std::size_t size);

}  // namespace platform
