// TextBuffer markup escapes, HTML entities and XML element writers.
#include <cstdio>
#include <cstring>

#include "complib/core/ptr_array.h"
#include "complib/core/stable_input.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

// UTF-8 forms of the Windows-1252 bytes 0x80-0xFF; the five bytes the code
// page leaves undefined map to the C1 control of the same number.
const char* const kCp1252Utf8[128] = {
    "\xE2\x82\xAC", "\xC2\x81", "\xE2\x80\x9A", "\xC6\x92", "\xE2\x80\x9E", "\xE2\x80\xA6",
    "\xE2\x80\xA0", "\xE2\x80\xA1", "\xCB\x86", "\xE2\x80\xB0", "\xC5\xA0", "\xE2\x80\xB9",
    "\xC5\x92", "\xC2\x8D", "\xC5\xBD", "\xC2\x8F", "\xC2\x90", "\xE2\x80\x98",
    "\xE2\x80\x99", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\xA2", "\xE2\x80\x93", "\xE2\x80\x94",
    "\xCB\x9C", "\xE2\x84\xA2", "\xC5\xA1", "\xE2\x80\xBA", "\xC5\x93", "\xC2\x9D",
    "\xC5\xBE", "\xC5\xB8", "\xC2\xA0", "\xC2\xA1", "\xC2\xA2", "\xC2\xA3",
    "\xC2\xA4", "\xC2\xA5", "\xC2\xA6", "\xC2\xA7", "\xC2\xA8", "\xC2\xA9",
    "\xC2\xAA", "\xC2\xAB", "\xC2\xAC", "\xC2\xAD", "\xC2\xAE", "\xC2\xAF",
    "\xC2\xB0", "\xC2\xB1", "\xC2\xB2", "\xC2\xB3", "\xC2\xB4", "\xC2\xB5",
    "\xC2\xB6", "\xC2\xB7", "\xC2\xB8", "\xC2\xB9", "\xC2\xBA", "\xC2\xBB",
    "\xC2\xBC", "\xC2\xBD", "\xC2\xBE", "\xC2\xBF", "\xC3\x80", "\xC3\x81",
    "\xC3\x82", "\xC3\x83", "\xC3\x84", "\xC3\x85", "\xC3\x86", "\xC3\x87",
    "\xC3\x88", "\xC3\x89", "\xC3\x8A", "\xC3\x8B", "\xC3\x8C", "\xC3\x8D",
    "\xC3\x8E", "\xC3\x8F", "\xC3\x90", "\xC3\x91", "\xC3\x92", "\xC3\x93",
    "\xC3\x94", "\xC3\x95", "\xC3\x96", "\xC3\x97", "\xC3\x98", "\xC3\x99",
    "\xC3\x9A", "\xC3\x9B", "\xC3\x9C", "\xC3\x9D", "\xC3\x9E", "\xC3\x9F",
    "\xC3\xA0", "\xC3\xA1", "\xC3\xA2", "\xC3\xA3", "\xC3\xA4", "\xC3\xA5",
    "\xC3\xA6", "\xC3\xA7", "\xC3\xA8", "\xC3\xA9", "\xC3\xAA", "\xC3\xAB",
    "\xC3\xAC", "\xC3\xAD", "\xC3\xAE", "\xC3\xAF", "\xC3\xB0", "\xC3\xB1",
    "\xC3\xB2", "\xC3\xB3", "\xC3\xB4", "\xC3\xB5", "\xC3\xB6", "\xC3\xB7",
    "\xC3\xB8", "\xC3\xB9", "\xC3\xBA", "\xC3\xBB", "\xC3\xBC", "\xC3\xBD",
    "\xC3\xBE", "\xC3\xBF",
};

// byte is the Windows-1252 code and codePoint the Unicode one. In the table below they differ for
// the bytes under 0xA0, such as 0x80 and 8364, and are equal from 0xA1 up.
struct NamedChar {
  unsigned char byte;
  const char* name;
  int codePoint;
};

// HTML 4 names of the Windows-1252 characters 0x80-0x9F and 0xA1-0xFF.
const NamedChar kEntities[] = {
    {0x80, "euro", 8364},
    {0x82, "sbquo", 8218},
    {0x84, "bdquo", 8222},
    {0x85, "hellip", 8230},
    {0x86, "dagger", 8224},
    {0x87, "Dagger", 8225},
    {0x88, "circ", 710},
    {0x89, "permil", 8240},
    {0x8A, "Scaron", 352},
    {0x8B, "lsaquo", 8249},
    {0x8C, "OElig", 338},
    {0x91, "lsquo", 8216},
    {0x92, "rsquo", 8217},
    {0x93, "ldquo", 8220},
    {0x94, "rdquo", 8221},
    {0x95, "bull", 8226},
    {0x96, "ndash", 8211},
    {0x97, "mdash", 8212},
    {0x98, "tilde", 732},
    {0x99, "trade", 8482},
    {0x9A, "scaron", 353},
    {0x9B, "rsaquo", 8250},
    {0x9C, "oelig", 339},
    {0x9F, "Yuml", 376},
    {0xA1, "iexcl", 161},
    {0xA2, "cent", 162},
    {0xA3, "pound", 163},
    {0xA4, "curren", 164},
    {0xA5, "yen", 165},
    {0xA6, "brvbar", 166},
    {0xA7, "sect", 167},
    {0xA8, "uml", 168},
    {0xA9, "copy", 169},
    {0xAA, "ordf", 170},
    {0xAB, "laquo", 171},
    {0xAC, "not", 172},
    {0xAD, "shy", 173},
    {0xAE, "reg", 174},
    {0xAF, "macr", 175},
    {0xB0, "deg", 176},
    {0xB1, "plusmn", 177},
    {0xB2, "sup2", 178},
    {0xB3, "sup3", 179},
    {0xB4, "acute", 180},
    {0xB5, "micro", 181},
    {0xB6, "para", 182},
    {0xB7, "middot", 183},
    {0xB8, "cedil", 184},
    {0xB9, "sup1", 185},
    {0xBA, "ordm", 186},
    {0xBB, "raquo", 187},
    {0xBC, "frac14", 188},
    {0xBD, "frac12", 189},
    {0xBE, "frac34", 190},
    {0xBF, "iquest", 191},
    {0xC0, "Agrave", 192},
    {0xC1, "Aacute", 193},
    {0xC2, "Acirc", 194},
    {0xC3, "Atilde", 195},
    {0xC4, "Auml", 196},
    {0xC5, "Aring", 197},
    {0xC6, "AElig", 198},
    {0xC7, "Ccedil", 199},
    {0xC8, "Egrave", 200},
    {0xC9, "Eacute", 201},
    {0xCA, "Ecirc", 202},
    {0xCB, "Euml", 203},
    {0xCC, "Igrave", 204},
    {0xCD, "Iacute", 205},
    {0xCE, "Icirc", 206},
    {0xCF, "Iuml", 207},
    {0xD0, "ETH", 208},
    {0xD1, "Ntilde", 209},
    {0xD2, "Ograve", 210},
    {0xD3, "Oacute", 211},
    {0xD4, "Ocirc", 212},
    {0xD5, "Otilde", 213},
    {0xD6, "Ouml", 214},
    {0xD7, "times", 215},
    {0xD8, "Oslash", 216},
    {0xD9, "Ugrave", 217},
    {0xDA, "Uacute", 218},
    {0xDB, "Ucirc", 219},
    {0xDC, "Uuml", 220},
    {0xDD, "Yacute", 221},
    {0xDE, "THORN", 222},
    {0xDF, "szlig", 223},
    {0xE0, "agrave", 224},
    {0xE1, "aacute", 225},
    {0xE2, "acirc", 226},
    {0xE3, "atilde", 227},
    {0xE4, "auml", 228},
    {0xE5, "aring", 229},
    {0xE6, "aelig", 230},
    {0xE7, "ccedil", 231},
    {0xE8, "egrave", 232},
    {0xE9, "eacute", 233},
    {0xEA, "ecirc", 234},
    {0xEB, "euml", 235},
    {0xEC, "igrave", 236},
    {0xED, "iacute", 237},
    {0xEE, "icirc", 238},
    {0xEF, "iuml", 239},
    {0xF0, "eth", 240},
    {0xF1, "ntilde", 241},
    {0xF2, "ograve", 242},
    {0xF3, "oacute", 243},
    {0xF4, "ocirc", 244},
    {0xF5, "otilde", 245},
    {0xF6, "ouml", 246},
    {0xF7, "divide", 247},
    {0xF8, "oslash", 248},
    {0xF9, "ugrave", 249},
    {0xFA, "uacute", 250},
    {0xFB, "ucirc", 251},
    {0xFC, "uuml", 252},
    {0xFD, "yacute", 253},
    {0xFE, "thorn", 254},
    {0xFF, "yuml", 255},
};

// Gives the bare name, without ampersand and semicolon, or null when the byte has none and is to
// be copied as it is. 0xA0 is such a byte, since the table skips it.
const char* markupName(unsigned char c) {
  switch (c) {
    case '"': return "quot";
    case '\'': return "apos";
    case '&': return "amp";
    case '<': return "lt";
    case '>': return "gt";
    default: break;
  }
  // The rest of ASCII has no entry in the table, so the linear search is spared for ordinary text.
  if (c < 0x80) return nullptr;
  for (const NamedChar& e : kEntities)
    if (e.byte == c) return e.name;
  return nullptr;
}

// Names escapeBareMarkup leaves alone after an ampersand.
const char* const kExactNames[] = {
    "amp", "apos", "aacute", "acirc", "atilde", "auml", "acute", "aring", "aElig", "aelig",
    "agrave", "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Aelig", "Agrave", "lt",
    "gt", "quot", "shy", "sect", "sup1", "sup2", "sup3", "szlig", "nbsp", "not",
    "ntilde", "frac12", "frac14", "frac34", "bull", "brkbar", "middot", "micro", "pound", "laquo",
    "hibar", "raquo", "para", "deg", "reg", "plusmn", "divide", "trade", "tilde", "times"};
// In these names just the first letter may be of either case. Each entry must therefore start with
// a small letter, as the comparison lowers the first letter of the text: "ETH" is found through
// "eTH", while "Eth" is found through "eth".
const char* const kEitherCaseNames[] = {
    "ccedil", "cedil", "cent", "copy", "curren", "eacute", "ecirc", "euml", "eTH", "eth",
    "egrave", "iacute", "icirc", "iuml", "igrave", "iquest", "iexcl", "oacute", "ocirc", "otilde",
    "ordf", "ordm", "ouml", "oslash", "oElig", "oelig", "ograve", "uacute", "ucirc", "utilde",
    "uuml", "uml", "ugrave", "yacute", "yuml", "yen", "tHORN", "thorn"};

// `p` points just after an ampersand of a NUL-terminated text.
bool beginsKnownReference(const char* p) {
  // Anything that starts like a numeric reference is accepted, without a look at its digits.
  if (*p == '#') return true;
  for (const char* name : kExactNames) {
    size_t n = std::strlen(name);
    // The semicolon is required, so "amp" followed by a blank is not a reference. p[n] is read
    // only after n bytes have matched, which keeps the read within the terminated text.
    if (std::strncmp(p, name, n) == 0 && p[n] == ';') return true;
  }
  for (const char* name : kEitherCaseNames) {
    size_t n = std::strlen(name);
    char first = p[0];
    // Adding 32 turns an ASCII capital into its small letter. The other letters are compared
    // exactly.
    if (first >= 'A' && first <= 'Z') first = char(first + 32);
    if (first == name[0] && std::strncmp(p + 1, name + 1, n - 1) == 0 && p[n] == ';') return true;
  }
  return false;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The argument must have passed isHexDigit. The order of the tests relies on ASCII, where digits
// come before capitals and capitals before small letters.
unsigned hexValue(char c) {
  if (c <= '9') return unsigned(c - '0');
  if (c >= 'a') return unsigned(c - 'a' + 10);
  return unsigned(c - 'A' + 10);
}

// v is a Windows-1252 code of at most 255. With utf8 set, 128 becomes the three bytes of the euro
// sign; without it, the single byte 0x80 is written. Values below 128 are the same in both.
void appendCode(TextBuffer& out, unsigned v, bool utf8) {
  if (v >= 128 && utf8)
    out.append(TextBuffer::cp1252ToUtf8(static_cast<uint8_t>(v)));
  else
    out.appendChar(static_cast<char>(v));
}

// Numeric references "&#x" hex or "&#" decimal. The digits are read in full
// (the value capped so it cannot overflow), and only a real ';' after them
// is consumed; nothing past the end of the text is read.
int decodeRefs(const char* text, uint32_t n, TextBuffer& out, bool hex, bool utf8) {
  // The shortest complete references are "&#x9;" with 5 bytes and "&#9;" with 4. The same number
  // is the least that must remain from an ampersand on, which also keeps the look at the bytes
  // after it within the text.
  uint32_t minLen = hex ? 5 : 4;
  // Here nothing is appended, while a longer text without references is copied in full. A result
  // of 0 therefore does not tell whether out holds the text, and decodeHtmlEntities takes out only
  // for a count above 0.
  if (!text || n < minLen) return 0;
  // text may belong to out, whose storage the appends below can move, so the loop reads through
  // stable.
  const StableInput stable(text, n, out);
  if (!stable.ok()) return 0;
  text = stable.chars();
  unsigned maxValue = hex ? 255 : 254;
  int count = 0;
  uint32_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '&' && n - i - 1 >= minLen - 1 && text[i + 1] == '#' && (!hex || text[i + 2] == 'x')) {
      uint32_t j = i + (hex ? 3 : 2);
      unsigned v = 0;
      uint32_t digits = 0;
      while (j < n && (hex ? isHexDigit(text[j]) : (text[j] >= '0' && text[j] <= '9'))) {
        unsigned d = hex ? hexValue(text[j]) : unsigned(text[j] - '0');
        // Once above maxValue, v stays as it is, however many digits follow. For decimal 8364 it
        // goes 8, 83, 836 and remains 836, which the range test below rejects.
        v = v > maxValue ? v : v * (hex ? 16u : 10u) + d;
        ++j;
        ++digits;
      }
      // A reference without digits, with value 0 or above maxValue is not decoded. Control then
      // falls to the plain copy, which emits the ampersand and lets the loop go on with the next
      // byte.
      if (digits && v >= 1 && v <= maxValue) {
        appendCode(out, v, utf8);
        // The semicolon may be missing: "&#65;" gives A, and "&#65B" in decimal gives AB.
        if (j < n && text[j] == ';') ++j;
        i = j;
        ++count;
        continue;
      }
    }
    out.appendChar(c);
    ++i;
  }
  return count;
}

// Appends str with the five XML entities, staged in a small block.
void appendEscaped(TextBuffer& t, const char* str, uint32_t maxBytes) {
  if (!str) return;
  // str may be t's own text, which the appends below move.
  const uint32_t n = uint32_t(strnlen(str, maxBytes));
  const StableInput stable(str, n, t);
  if (!stable.ok()) return;
  str = stable.chars();
  char stage[250];
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char* rep = nullptr;
    switch (str[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      default: break;
    }
    uint32_t need = rep ? uint32_t(std::strlen(rep)) : 1;
    // Flushed before the entity would overrun the block, so an entity is never cut in two. The
    // longest one has 6 bytes, far less than the block holds.
    if (used + need > sizeof stage) {
      t.appendBytes(stage, used);
      used = 0;
    }
    if (rep) {
      std::memcpy(stage + used, rep, need);
      used += need;
    } else {
      stage[used++] = str[i];
    }
  }
  // Writes what is left since the last flush.
  t.appendBytes(stage, used);
}

// A null text needs no section, so callers may pass null on to the escaping path, which ignores
// it.
bool needsCdata(const char* s) { return s && (std::strchr(s, '\n') || std::strchr(s, '\t')); }

// A CDATA section; an "]]>" inside the text is split across two sections so
// that it cannot end the section early.
void appendCdata(TextBuffer& t, const char* s) {
  // s may be t's own text, which the appends below move: read a copy with
  // its terminator.
  const StableInput stable(s, uint32_t(std::strlen(s)) + 1, t);
  if (!stable.ok()) return;
  s = stable.chars();
  t.append("<![CDATA[");
  for (const char* p = s;;) {
    const char* m = std::strstr(p, "]]>");
    if (!m) {
      t.append(p);
      break;
    }
    // The two brackets go into the first section and p then stands on the '>', which opens the
    // next one. For a]]>b the first section holds a]] and the second >b, so a parser that joins
    // them gets the text back.
    t.appendBytes(p, uint32_t(m - p + 2));
    t.append("]]><![CDATA[");
    p = m + 2;
  }
  t.append("]]>");
}

// "<name attr="value" ...>" without a line feed. A CDATA section is not
// allowed inside an attribute, so values are always escaped, with tabs and
// line feeds as character references so that a reader sees them unchanged.
void writeStartTag(TextBuffer& t, const char* name, const PtrArray* attributes) {
  t.appendChar('<');
  t.append(name);
  if (attributes) {
    for (int i = 0; i < attributes->getSize(); ++i) {
      const NameValuePair* a = static_cast<const NameValuePair*>(attributes->elementAt(i));
      // Null entries in the array are skipped and leave no gap in the tag.
      if (!a) continue;
      t.appendChar(' ');
      t.append(a->getName());
      t.append("=\"");
      TextBuffer v;
      // Escaping must come before the two replacements. The other way round, the ampersand of
      // "&#10;" would be escaped as well and a reader would get the reference as text.
      v.appendXmlEscaped(a->getValue());
      v.replaceAll("\n", "&#10;");
      v.replaceAll("\t", "&#9;");
      t.appendBuffer(v);
      t.appendChar('"');
    }
  }
  t.appendChar('>');
}

}  // namespace

// The table starts at byte 0x80, hence the subtraction. ASCII has no entry, and the callers here
// handle it themselves before they come to this function. The result points to static text and
// must not be freed.
const char* TextBuffer::cp1252ToUtf8(uint8_t byte) { return byte >= 0x80 ? kCp1252Utf8[byte - 0x80] : ""; }

// ---- XML entities ---------------------------------------------------------------

int TextBuffer::unescapeXmlFrom(uint32_t start) {
  // Replaces the five XML entities in place, from start to the end, and returns how many it found.
  // Each entity is longer than its character, so w never passes r.
  check();
  if (start >= length_) return 0;
  static const struct {
    const char* ent;
    uint32_t len;
    char ch;
  } kXml[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  int count = 0;
  uint32_t w = start, r = start;
  while (r < length_) {
    if (text_[r] == '&') {
      bool hit = false;
      for (const auto& x : kXml) {
        // The length test comes first, so an entity cut off at the end of the text is not compared
        // past it.
        if (length_ - r >= x.len && std::memcmp(text_ + r, x.ent, x.len) == 0) {
          text_[w++] = x.ch;
          r += x.len;
          ++count;
          hit = true;
          break;
        }
      }
      // The character just written is not looked at again, so "&amp;lt;" becomes "&lt;" and not
      // '<'.
      if (hit) continue;
    }
    text_[w++] = text_[r++];
  }
  setLength(w);
  return count;
}

int TextBuffer::unescapeBasicXml() {
  check();
  if (!containsChar('&')) return 0;
  // The ampersand must come last. If it were first, "&amp;lt;" would turn into "&lt;" and then be
  // decoded a second time.
  replaceStringWithChar("&lt;", '<');
  replaceStringWithChar("&gt;", '>');
  return replaceStringWithChar("&amp;", '&');
}

void TextBuffer::escapeXml() {
  check();
  // The ampersand must come first, or the ones brought in by the other replacements would be
  // escaped again. Apostrophes are left as they are, unlike in appendEscaped.
  replaceAll("&", "&amp;");
  replaceAll("<", "&lt;");
  replaceAll(">", "&gt;");
  replaceAll("\"", "&quot;");
}

int TextBuffer::replaceWithCp1252Char(const char* str, int code) {
  check();
  // A null or empty search text, or a code that does not fit a byte, changes nothing and returns
  // 0.
  if (!str || !*str || code < 0 || code > 255) return 0;
  // ASCII codes replace the match with one byte. Higher ones insert UTF-8 of two or three bytes,
  // so they need the general replacement: code 0x80 gives three bytes.
  if (code < 128) return replaceStringWithChar(str, static_cast<char>(code));
  return replaceAll(str, cp1252ToUtf8(static_cast<uint8_t>(code)));
}

// ---- HTML entities ---------------------------------------------------------------

void TextBuffer::encodeHtmlEntities() {
  check();
  TextBuffer out;
  // Each byte is taken as one Windows-1252 character, so the text must be in that code page. The
  // UTF-8 bytes C3 A9 would come out as two entities, Atilde and copy. An ampersand is encoded
  // even when it already starts an entity.
  for (uint32_t i = 0; i < length_; ++i) {
    const char* name = markupName(static_cast<unsigned char>(text_[i]));
    bool ok = name ? out.appendChar('&') && out.append(name) && out.appendChar(';')
                   : out.appendChar(text_[i]);
    // The result is built aside, so a failed append leaves the text unchanged.
    if (!ok) return;
  }
  takeFrom(out);
}

void TextBuffer::escapeBareMarkup() {
  check();
  TextBuffer out;
  for (uint32_t i = 0; i < length_; ++i) {
    // An ampersand that starts a known reference is kept: "a & b &copy;" becomes "a &amp; b
    // &copy;". For an ampersand at the very end, the check reads the terminator and finds no name.
    char c = text_[i];
    bool ok;
    if (c == '<')
      ok = out.append("&lt;");
    else if (c == '>')
      ok = out.append("&gt;");
    else if (c == '&' && !beginsKnownReference(text_ + i + 1))
      ok = out.append("&amp;");
    else
      ok = out.appendChar(c);
    if (!ok) return;
  }
  takeFrom(out);
}

void TextBuffer::decodeHtmlEntities(bool utf8) {
  check();
  // Writes one Windows-1252 code in the chosen form: for 0x80, three UTF-8 bytes if utf8 is set,
  // else the single byte.
  auto put = [&](const char* ent, int code) {
    if (utf8)
      replaceWithCp1252Char(ent, code);
    else
      replaceStringWithChar(ent, static_cast<char>(code));
  };
  if (containsChar('&')) {
    replaceStringWithChar("&quot;", '"');
    replaceStringWithChar("&apos;", '\'');
    replaceStringWithChar("&amp;", '&');
    replaceStringWithChar("&lt;", '<');
    replaceStringWithChar("&gt;", '>');
    // The no-break space becomes an ordinary blank in both output forms.
    replaceStringWithChar("&nbsp;", ' ');
  }
  // Asked again because the replacements above may have used up the last ampersand, and the loop
  // below searches the text up to twice for each table entry.
  if (containsChar('&')) {
    char ent[24];
    for (const NamedChar& e : kEntities) {
      std::snprintf(ent, sizeof ent, "&%s;", e.name);
      put(ent, e.byte);
      // The code points of the bytes below 0xA0 start at 338, above what decodeRefs accepts, so
      // their decimal form is replaced here, except for 0x95. For example "&#8211;" gives 0x96.
      if (e.byte < 0xA0 && e.byte != 0x95) {
        std::snprintf(ent, sizeof ent, "&#%d;", e.codePoint);
        put(ent, e.byte);
      }
    }
    // Hex 20AC is also beyond the 255 that decodeRefs accepts.
    put("&#x20AC;", 0x80);
    static const char* const kBlanks[] = {"&ensp;", "&emsp;", "&thinsp;", "&zwnj;", "&zwj;", "&lrm;", "&rlm;",
                                          "&#8194;", "&#8195;", "&#8201;", "&#8204;", "&#8205;", "&#8206;", "&#8207;"};
    // Spaces of special width, joiners and direction marks each become one plain blank, whether
    // given by name or by decimal number.
    for (const char* b : kBlanks) replaceStringWithChar(b, ' ');
  }
  replaceStringWithChar("&amp;", '&');
  {
    // The pass writes to a separate buffer, which replaces the text only if something was decoded.
    // The decimal pass after it works on the result of this one.
    TextBuffer out;
    if (decodeRefs(text_, length_, out, true, utf8) > 0) takeFrom(out);
  }
  {
    TextBuffer out;
    if (decodeRefs(text_, length_, out, false, utf8) > 0) takeFrom(out);
  }
}

void TextBuffer::decodeHtmlEntitiesUtf8() { decodeHtmlEntities(true); }
void TextBuffer::decodeHtmlEntitiesAnsi() { decodeHtmlEntities(false); }

// This and the next three functions append the decoded text to out and return the number of
// references decoded. The name picks the digits and the form of codes from 128 up: UTF-8 or a
// single byte.
int TextBuffer::decodeHexRefsUtf8(const char* text, uint32_t n, TextBuffer& out) {
  return decodeRefs(text, n, out, true, true);
}
int TextBuffer::decodeDecimalRefsUtf8(const char* text, uint32_t n, TextBuffer& out) {
  return decodeRefs(text, n, out, false, true);
}
int TextBuffer::decodeHexRefsAnsi(const char* text, uint32_t n, TextBuffer& out) {
  return decodeRefs(text, n, out, true, false);
}
int TextBuffer::decodeDecimalRefsAnsi(const char* text, uint32_t n, TextBuffer& out) {
  return decodeRefs(text, n, out, false, false);
}

// ---- element writers -----------------------------------------------------------------

void TextBuffer::appendXmlEscaped(const char* str) { appendEscaped(*this, str, UINT32_MAX); }

void TextBuffer::appendXmlEscapedN(const char* str, uint32_t maxBytes) { appendEscaped(*this, str, maxBytes); }

void TextBuffer::appendXmlValue(const char* str) {
  check();
  // Text with a line feed or tab goes into a CDATA section, other text is escaped. Null appends
  // nothing.
  if (needsCdata(str))
    appendCdata(*this, str);
  else
    appendXmlEscaped(str);
}

void TextBuffer::appendStartTag(const char* name, const PtrArray* attributes) {
  // attributes may be null, which writes the name alone. The line feed is added here and not in
  // writeStartTag, because appendElement needs the tag without it.
  check();
  writeStartTag(*this, name, attributes);
  appendChar('\n');
}

void TextBuffer::appendElement(const char* name, const PtrArray& attributes, const char* content) {
  check();
  // The content follows the tag directly, since a line feed between them would become part of the
  // element's text. Null content gives a start tag followed at once by the end tag, which closes
  // the line.
  writeStartTag(*this, name, &attributes);
  if (needsCdata(content))
    appendCdata(*this, content);
  else
    appendXmlEscaped(content);
  appendEndTag(name);
}

void TextBuffer::appendEndTag(const char* name) {
  check();
  appendTwoChars('<', '/');
  append(name);
  appendTwoChars('>', '\n');
}

}  // namespace complib
