// State-machine fuzz target of MultiFormText: random sequences of setters,
// appends, getters, edits and ANSI-page changes, checked after every step
// against a model (the text as UTF-16 units).
//
// The model's forms are made with the converter itself: what is checked is
// that the object's caching, flags and fit never disagree with the text,
// not the code-page tables.
//
// Generated text holds whole characters only (no U+0000, no U+FEFF, no lone
// surrogates), so every form can hold it; an ANSI page change re-sets the
// text from its UTF-16 form first, as the forms made under the old page no
// longer mean the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cstdio>
#include <cstdlib>
#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"

using namespace complib;

namespace {
// Set before each operation runs, so a failure message can name the step. It stays -1 until the
// first one.
int g_op = -1;
// Aborting makes the fuzzer report a crash and keep the input that led to it.
void checkAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "broken invariant at line %d after operation %d\n", line, g_op);
  std::abort();
}
}  // namespace
// A macro, so that __LINE__ is the line of the failing check and not one inside checkAt.
#define check(x) checkAt((x), __LINE__)

namespace {

// Reads the fuzz data front to back without owning it. Past the end byte() gives 0 for good, so an
// operation that runs out of data halfway still finishes with valid arguments.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  bool done() const { return n == 0; }
};

// A chunk of whole characters.
std::u16string chunk(Input& in) {
  std::u16string s;
  // 0 to 11 characters; an empty chunk is a case the setters and appends must handle too.
  const int count = in.byte() % 12;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t kind = in.byte(), v = in.byte();
    switch (kind % 7) {
      case 0:
        s += static_cast<char16_t>(0x20 + v % 0x5F);
        break;
      case 1:
        // The nine characters match the % 9, so the terminating NUL is never picked. They include
        // the blanks that trim removes and the characters asciiArg returns, so that edits find
        // something to change.
        s += static_cast<char16_t>(" \t\r\nab/\"."[v % 9]);
        break;
      case 2:
        s += static_cast<char16_t>(0xA0 + v);
        break;
      case 3:
        s += static_cast<char16_t>(0x391 + v % 0x70);
        break;
      case 4:
        s += static_cast<char16_t>(0x3041 + v % 0x50);
        break;
      case 5:
        s += static_cast<char16_t>(0x4E00 + v * 37);
        break;
      default:
        // Both halves are added together, so no chunk ends inside a pair. With v = 1 and a next
        // byte of 2 the units are D801 DC08, which is U+10408; at the end of the data the low half
        // is DC00.
        s += static_cast<char16_t>(0xD800 + v % 0x400);
        s += static_cast<char16_t>(0xDC00 + in.byte() * 4);
        break;
    }
  }
  return s;
}

// Returns whatever was written even when the converter reports failure, so a lossy form can be
// compared as well. The verdict goes to exact, and empty input counts as exact without a call.
std::string convert(int from, int to, const std::string& in, bool* exact = nullptr) {
  ByteBuffer out;
  CodePageConverter converter;
  SilentLog log;
  const bool ok =
      in.empty() || converter.convert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, log);
  if (exact) *exact = ok;
  return out.getSize() ? std::string(reinterpret_cast<const char*>(out.getData()), out.getSize())
                       : std::string();
}

// Gives the units in the machine's own byte order; page 1200 is UTF-16LE, so this relies on a
// little-endian host.
std::string bytesOf(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

std::u16string unitsOf(const std::string& b) {
  return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
}

std::string toUtf8(const std::u16string& s) {
  return convert(1200, 65001, bytesOf(s));
}

// Reads the ANSI page at every call, so the same text may give other bytes once operation 19 has
// changed the page.
std::string toAnsi(const std::u16string& s, bool* exact) {
  return convert(1200, LibraryGlobals::ansiCodePage(), bytesOf(s), exact);
}

std::u16string fromAnsi(const std::string& b) {
  return unitsOf(convert(LibraryGlobals::ansiCodePage(), 1200, b));
}

// 'a' and 'b' can also be trail bytes in double-byte pages such as 932. An edit that went through
// ANSI text byte by byte would therefore part from the model.
char asciiArg(Input& in) {
  return "ab/\". "[in.byte() % 6];
}

// On t itself only the forms marked valid are read. The converting getters run on a copy, so that
// checking does not fill t's cache and hide states from the next operation.
void checkForms(MultiFormText& t, const std::u16string& model) {
  check(t.utf8IsValid() || t.ansiIsValid() || t.utf16IsValid());
  bool exact;
  const std::string ansi = toAnsi(model, &exact);
  if (t.utf16IsValid())
    check(std::u16string(reinterpret_cast<const char16_t*>(t.utf16Buffer().getData())) == model);
  if (t.utf8IsValid())
    check(std::string(t.utf8Buffer().getString(), t.utf8Buffer().getSize()) == toUtf8(model));
  if (t.ansiIsValid()) check(std::string(t.ansiBuffer().getString(), t.ansiBuffer().getSize()) == ansi);
  // Only 1 (all fits) and 2 (something is lost) are claims to verify; any other value passes.
  if (t.ansiFit() == 1) check(exact);
  if (t.ansiFit() == 2) check(!exact);
  MultiFormText copy;
  copy.copyFrom(t);
  check(copy.fitsAnsi() == exact);
  if (copy.getUtf16Length() != model.size() && std::getenv("FUZZ_TRACE")) {
    for (char16_t c : model) std::fprintf(stderr, "%04X ", c);
    std::fprintf(stderr, "\n");
    for (const char16_t* p = copy.getUtf16(); *p; ++p) std::fprintf(stderr, "%04X ", *p);
    std::fprintf(stderr, "\npage %d flags %d%d%d fit %d\n", LibraryGlobals::ansiCodePage(), t.utf8IsValid(),
                 t.ansiIsValid(), t.utf16IsValid(), t.ansiFit());
  }
  check(copy.getUtf16Length() == model.size());
  check(std::string(copy.getUtf8()) == toUtf8(model));
  check(std::u16string(copy.getUtf16()) == model);
}

// The longest text the steps let grow: every path is reached with far less,
// and the checks after each step convert the whole text.
constexpr std::size_t kMaxUnits = 4096;

// Must name the same characters as MultiFormText::trim. U+00A0, which chunk can produce, is not
// among them.
bool isTrim(char16_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int kPages[] = {1252, 1250, 1251, 1253, 932, 936, 949, 950};
  // The pages are global, so each input starts from the same ones and a failure can be repeated
  // from its data alone.
  LibraryGlobals::setCodePages(1252, 437);
  Input in{data, size};
  MultiFormText t;
  std::u16string model;
  for (int step = 0; step < 64 && !in.done(); ++step) {
    const std::uint8_t op = in.byte();
    g_op = op % 24;
    switch (op % 24) {
      case 0:
        model = chunk(in);
        t.setUtf8(toUtf8(model).c_str());
        break;
      case 1: {
        bool exact;
        const std::string bytes = toAnsi(chunk(in), &exact);
        t.setAnsi(bytes.c_str());
        // Characters the page lacks are lost on the way to ANSI, so the model is read back from
        // the bytes and not taken from the chunk.
        model = fromAnsi(bytes);
        break;
      }
      case 2:
        model = chunk(in);
        t.setUtf16(model.c_str());
        break;
      case 3: {
        const std::u16string c = chunk(in);
        t.appendUtf8(toUtf8(c).c_str());
        model += c;
        break;
      }
      case 4: {
        bool exact;
        const std::string bytes = toAnsi(chunk(in), &exact);
        t.appendAnsi(bytes.c_str());
        model += fromAnsi(bytes);
        break;
      }
      case 5: {
        const std::u16string c = chunk(in);
        t.appendUtf16(c.c_str());
        model += c;
        break;
      }
      case 6:
        t.getUtf8();
        break;
      case 7:
        t.getAnsi();
        break;
      case 8:
        t.getUtf16();
        break;
      case 9:
        t.fitsAnsi();
        break;
      case 10:
        t.dropExtraForms();
        break;
      case 11: {
        MultiFormText other;
        const std::u16string c = chunk(in);
        other.setUtf16(c.c_str());
        // Sometimes gives the source a second form, so copying and appending meet sources with one
        // form and with several.
        if (in.byte() & 1) other.getAnsi();
        if (in.byte() & 1) {
          t.copyFrom(other);
          model = c;
        } else {
          t.appendText(other);
          model += c;
        }
        break;
      }
      case 12: {
        t.trim();
        std::size_t b = 0, e = model.size();
        while (b < e && isTrim(model[b])) ++b;
        while (e > b && isTrim(model[e - 1])) --e;
        model = model.substr(b, e - b);
        break;
      }
      case 13: {
        const char from[2] = {asciiArg(in), 0}, to[3] = {asciiArg(in), asciiArg(in), 0};
        // Each pass may double the text; past the cap the step does nothing,
        // or a few dozen steps would make it gigabytes long.
        if (model.size() > kMaxUnits / 2) break;
        t.replaceAll(from, to);
        // One pass, in which inserted text is not searched again: replacing "a" by "ab" turns "aa"
        // into "abab".
        std::u16string out;
        for (char16_t c : model) {
          if (c == static_cast<char16_t>(from[0])) {
            out += static_cast<char16_t>(to[0]);
            out += static_cast<char16_t>(to[1]);
          } else {
            out += c;
          }
        }
        model = out;
        break;
      }
      case 14: {
        const std::uint32_t n = in.byte() % 8;
        t.shortenBy(n);
        // Shortening by more than the length empties the text; the test also keeps the unsigned
        // subtraction from wrapping.
        model.resize(n >= model.size() ? 0 : model.size() - n);
        break;
      }
      case 15: {
        const std::uint32_t start = in.byte() % 16, count = in.byte() % 8;
        t.removeUnits(start, count);
        // erase throws if start lies past the end, hence the test; a count that is too long is cut
        // at the end.
        if (start < model.size()) model.erase(start, count);
        break;
      }
      case 16: {
        const char from = asciiArg(in), to = asciiArg(in);
        t.replaceAnsiChar(from, to);
        for (char16_t& c : model)
          if (c == static_cast<char16_t>(from)) c = static_cast<char16_t>(to);
        break;
      }
      case 17: {
        const char c = asciiArg(in);
        t.truncateAtAnsiChar(c);
        // The first match goes too: "ab/a" cut at '/' leaves "ab". Without a match nothing
        // changes.
        const std::size_t at = model.find(static_cast<char16_t>(c));
        if (at != std::u16string::npos) model.resize(at);
        break;
      }
      case 18: {
        const char c = asciiArg(in);
        t.removeAnsiChar(c);
        std::u16string out;
        for (char16_t u : model)
          if (u != static_cast<char16_t>(c)) out += u;
        model = out;
        break;
      }
      case 19: {
        // Copied out first, so the setter is not handed a pointer into the object it is changing.
        // The model stays as it is, since UTF-16 does not depend on the page.
        const std::u16string units(t.getUtf16());
        t.setUtf16(units.c_str());
        LibraryGlobals::setCodePages(kPages[in.byte() % 8], 437);
        break;
      }
      case 20: {
        const std::u16string c = chunk(in);
        t.prependUtf8(toUtf8(c).c_str());
        model = c + model;
        break;
      }
      case 21:
        t.clear();
        model.clear();
        break;
      case 22: {
        MultiFormText out;
        const std::int32_t start = in.byte() % 12 - 2, count = in.byte() % 10 - 2;
        t.substringTo(start, count, out);
        // A negative start counts as 0, a negative count means up to the end, and a start past the
        // end gives empty text. On "abcd", start -1 with count 2 gives "ab".
        const std::size_t s = start < 0 ? 0 : static_cast<std::size_t>(start);
        const std::u16string expected =
            s >= model.size() ? u"" : model.substr(s, count < 0 ? std::u16string::npos : count);
        check(std::u16string(out.getUtf16()) == expected);
        break;
      }
      default: {
        bool exact;
        toAnsi(model, &exact);
        // Asks t itself, which may answer from a remembered verdict, while checkForms asks a copy.
        check(t.fitsAnsi() == exact);
        break;
      }
    }
    checkForms(t, model);
  }
  LibraryGlobals::setCodePages(1252, 437);
  return 0;
}
