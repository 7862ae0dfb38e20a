// Helpers shared by the tests of the multi-form text and the buffers'
// conversions.
#pragma once

#include <cstdint>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/text_buffer.h"

namespace text_forms {

inline std::u16string u16(const char16_t* s) {
  return s ? std::u16string(s) : std::u16string();
}

inline std::string bytes(const complib::ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

inline std::string bytes(const complib::TextBuffer& t) {
  return std::string(t.getString(), t.getSize());
}

// The library's ANSI page for the life of a scope (the OEM page kept).
class AnsiPage {
 public:
  explicit AnsiPage(int page) : oldAnsi_(complib::LibraryGlobals::ansiCodePage()) {
    complib::LibraryGlobals::setCodePages(page, complib::LibraryGlobals::oemCodePage());
  }
  ~AnsiPage() { complib::LibraryGlobals::setCodePages(oldAnsi_, complib::LibraryGlobals::oemCodePage()); }
  AnsiPage(const AnsiPage&) = delete;
  AnsiPage& operator=(const AnsiPage&) = delete;

 private:
  int oldAnsi_;
};

}  // namespace text_forms
