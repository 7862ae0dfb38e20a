/*
 * Parses printf-style texts and fills them from a list of numbers and strings. readSpec reads one
 * conversion; textConversions uses it to accept or refuse a whole text, and formatText makes that
 * check before it fills anything. programText and waitText fetch the texts to be filled or shown.
 */
#include "text_format.h"

#include "resource.h"

#include "platform/ui/ui.h"

#include <cstdio>

namespace mirevale {

namespace {

struct Spec {
  std::string flags;  // flags, width and precision as written
  char conv = 0;      // 0: a literal percent sign
  // Index just past the conversion; both loops set i to end - 1 because their ++i adds the last
  // step.
  std::size_t end = 0;
};

// The conversion starting at text[at] == '%'; nullopt when it is none we
// fill.
std::optional<Spec> readSpec(std::string_view text, std::size_t at) {
  Spec s;
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '%') {
    s.end = i + 1;
    return s;
  }
  while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos)
    s.flags += text[i++];
  // At most three digits are taken for a width, and again for a precision. In "%1234d" the 4 is
  // then read as the conversion letter, so the text is refused.
  int digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) s.flags += text[i++], ++digits;
  if (i < text.size() && text[i] == '.') {
    s.flags += text[i++];
    digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) s.flags += text[i++], ++digits;
  }
  if (i >= text.size() || std::string_view("sdiuxX").find(text[i]) == std::string_view::npos)
    return std::nullopt;
  s.conv = text[i];
  s.end = i + 1;
  return s;
}

}  // namespace

std::optional<std::string> textConversions(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    auto s = readSpec(text, i);
    if (!s) return std::nullopt;
    if (s->conv) out += s->conv;
    i = s->end - 1;
  }
  return out;
}

std::string formatText(std::string_view text, const std::vector<TextArg>& args) {
  // Both passes use readSpec, so a text accepted here cannot yield nullopt in the loop below,
  // where the result is dereferenced unchecked.
  if (!textConversions(text)) return std::string(text);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    Spec s = *readSpec(text, i);
    i = s.end - 1;
    if (!s.conv) {
      out += '%';
      continue;
    }
    if (next >= args.size()) continue;
    const TextArg& a = args[next++];
    char buf[64];
    if (s.conv == 's') {
      std::string v = std::holds_alternative<std::string>(a) ? std::get<std::string>(a)
                                                             : std::to_string(std::get<long long>(a));
      const std::string f = "%" + s.flags + "s";
      // The first call only measures; the second writes into a buffer with one extra byte for the
      // terminating zero, which resize then removes.
      int n = std::snprintf(nullptr, 0, f.c_str(), v.c_str());
      if (n > 0) {
        std::string piece(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(piece.data(), piece.size(), f.c_str(), v.c_str());
        piece.resize(static_cast<std::size_t>(n));
        out += piece;
        // A text that ends its sentence itself (a system's reason, "...
        // on the disk.") takes the place of the full stop that follows it.
        if (piece.back() == '.' && i + 1 < text.size() && text[i + 1] == '.') ++i;
      }
      continue;
    }
    long long v = std::holds_alternative<long long>(a) ? std::get<long long>(a) : 0;
    // The value is a long long, so "%5d" has to become "%5lld" before it reaches snprintf.
    const std::string f = "%" + s.flags + "ll" + s.conv;
    int n = std::snprintf(buf, sizeof buf, f.c_str(), v);
    // snprintf returns the full length even when it had to cut, so at most the 63 characters
    // really written are appended.
    if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
  }
  return out;
}

std::string programText(int id) {
  if (ui::App* a = ui::App::current()) {
    std::string s;
    if (a->strings().LoadString(id, s)) return s;
  }
  const char* e = englishString(id);
  return e ? e : "";
}

// Whole seconds lose their unit of thousandths; 0 gives "0 seconds".
std::string waitText(int ms) {
  if (ms % 1000 != 0) return formatText(programText(IDS_WAIT_MS), {ms});
  return ms == 1000 ? programText(IDS_WAIT_ONE_SECOND)
                    : formatText(programText(IDS_WAIT_SECONDS), {ms / 1000});
}

}  // namespace mirevale
