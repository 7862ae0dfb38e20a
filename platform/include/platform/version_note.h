// The file version of a binary, carried as an ELF note so a reader of the
// file (fileVersionText in file_version.h, or `readelf -n`) finds the text
// the binary was built with. Header-only: a shared library that links
// nothing else of ours can carry one too.
//
//   TAVORIN_FILE_VERSION_NOTE("1.8.1.0");   // once, at namespace scope, in
//                                            // one source file of the binary
//
// The note: owner "Tavorin", type 1, the text with its terminating zero as
// description. Its section is allocated (it lands in a PT_NOTE segment,
// which `strip` keeps) and retained, so neither the compiler nor a linker
// that drops unused sections removes it.
#pragma once

#define TAVORIN_NOTE_STRINGIZE_(x) #x
#define TAVORIN_NOTE_STRINGIZE(x) TAVORIN_NOTE_STRINGIZE_(x)

// text: a string literal (or a macro that expands to one).
#define TAVORIN_FILE_VERSION_NOTE(text)                                                                  \
  __asm__(".pushsection .note.tavorin.version,\"aR\",%note\n"                                           \
          ".balign 4\n"                                                                                  \
          ".long 8\n"               /* name size: "Tavorin" and its zero */                              \
          ".long 8762f - 8761f\n"   /* description size */                                               \
          ".long 1\n"               /* type: file version */                                             \
          ".asciz \"Tavorin\"\n"                                                                         \
          ".balign 4\n"                                                                                  \
          "8761:\n"                                                                                      \
          ".asciz " TAVORIN_NOTE_STRINGIZE(text) "\n"                                                    \
          "8762:\n"                                                                                      \
          ".balign 4\n"                                                                                  \
          ".popsection\n")

namespace platform {
inline constexpr const char* kVersionNoteOwner = "Tavorin";
inline constexpr unsigned kVersionNoteType = 1;
}  // namespace platform
