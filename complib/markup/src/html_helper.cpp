// The HTML helpers: tag reading and cleaning, charset sniffing and
// re-encoding, the skeleton, titles and metas, tag stripping and numeric
// character references.
#include "complib/markup/html_helper.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/text_cursor.h"

namespace complib {

namespace {

// Reads and rewrites HTML with text searches and small scanners, without building a document tree.
// A tag is copied out by readTag, rewritten by cleanTag so that its values are quoted, and then
// searched by attributeValue; the meta lookups take this path through forEachMeta and MetaValues.
// convertHtmlCharset joins the charset steps: find the declared name, bring the bytes to UTF-8,
// drop the old declaration, insert the new one, then encode for the target. decodeNumericCharRefs
// scans by itself and hands its pieces to RefWriter, which keeps them in order. No state is kept
// between calls.
constexpr const char kBlanks[] = " \t\r\n";

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tag at the cursor (which stands on '<') up to the first '>' outside
// quotes, with the '>' appended; the cursor passes the '>'.
void readTag(TextCursor& cursor, TextBuffer& tag) {
  tag.clear();
  cursor.captureUntilOutsideQuotes('>', tag);
  // Added even when the text ended before a '>', so callers get a closed tag in either case.
  tag.appendChar('>');
  if (!cursor.atEnd()) cursor.nextChar();
}

// The cleaned tag's HTTP-EQUIV (or another attribute) and content values.
struct MetaValues {
  TextBuffer cleaned, content;
  explicit MetaValues(const TextBuffer& tag) {
    // Cleaning comes first because attributeValue looks for the name, '=' and a quote with nothing
    // between them. After it, a tag written as content = text/html can be searched too.
    cleanTag(tag.getString(), cleaned, nullptr);
    getAttributeValue(cleaned.getString(), "content", content);
  }
  void value(const char* name, TextBuffer& out) const { getAttributeValue(cleaned.getString(), name, out); }
  bool is(const char* name, const char* equals) const {
    TextBuffer v;
    value(name, v);
    // A meta with an empty or absent content never matches, so the walks go on to a later one that
    // has a value.
    return v.equalsNoCase(equals) && content.getSize() != 0;
  }
};

// Cuts text at the first '"', else the first ';', else the first blank.
void cutAtValueEnd(const char* text, TextBuffer& out) {
  // The order is a priority, not a race: a '"' anywhere wins over an earlier ';', and a ';' over
  // an earlier blank. With neither quote nor semicolon, "utf-8 x" gives "utf-8"; with none of the
  // three the whole text is taken.
  const char* end = std::strchr(text, '"');
  if (end == nullptr) end = std::strchr(text, ';');
  if (end == nullptr) end = std::strchr(text, ' ');
  out.clear();
  out.appendBytes(
      text, end ? static_cast<std::uint32_t>(end - text) : static_cast<std::uint32_t>(std::strlen(text)));
}

// Walks the metas of a document; fn(values) returns true to stop.
template <class F>
void forEachMeta(const char* document, F&& fn) {
  TextCursor cursor(document);
  TextBuffer tag;
  // readTag leaves the cursor behind the tag, so the next search cannot find the same meta again.
  while (cursor.seekNoCase("<meta")) {
    readTag(cursor, tag);
    MetaValues meta(tag);
    if (fn(meta)) return;
  }
}

// Rebuilds the document without the tags that begin with `start` and that
// `drop` refuses.
template <class F>
void removeTags(TextBuffer& document, const char* start, F&& drop) {
  TextCursor cursor(document.getString());
  TextBuffer out, tag;
  // The pieces are taken from the cursor's own text, and document is replaced only after the loop,
  // so the pointer stays good while out is built.
  const char* text = cursor.textBuffer().getString();
  while (true) {
    const std::int32_t from = cursor.position();
    if (!cursor.seekNoCase(start)) break;
    // Copies the text between the previous tag and this one; the tag itself follows only if drop
    // declines it.
    out.appendBytes(text + from, static_cast<std::uint32_t>(cursor.position() - from));
    readTag(cursor, tag);
    if (!drop(tag)) out.appendBuffer(tag);
  }
  // The rest after the last match. This relies on a failed seek leaving the cursor where it stood.
  out.append(text + cursor.position());
  document.takeFrom(out);
}

bool containsNoCase(const TextBuffer& text, const char* s) {
  return StrUtil::findNoCase(text.getString(), s) != nullptr;
}

void finishTag(TextBuffer& out) {
  // Carriage returns go first, so a CR LF pair inside a tag becomes one blank rather than two.
  out.removeChar('\r');
  out.replaceChar('\n', ' ');
}

void logExit(LogSink* log, const char* key, const TextBuffer& out) {
  if (log != nullptr) log->logData(key, out.getString());
}

}  // namespace

// --- Attributes and tags ---------------------------------------------------

static void attributeValue(const char* tag, const char* name, bool spaced, TextBuffer& out) {
  out.clear();
  if (tag == nullptr || name == nullptr) return;
  // The double-quoted form is looked for in the whole tag before the single-quoted one. The first
  // hit decides, so a repeated attribute gives its first value.
  for (char quote : {'"', '\''}) {
    // The leading blank keeps a name from matching the end of a longer one: " content=" is not
    // found in data-content="x", while "content=" is.
    std::string key = spaced ? " " : "";
    key += name;
    key += '=';
    key += quote;
    const char* at = StrUtil::findNoCase(tag, key.c_str());
    if (at == nullptr) continue;
    const char* start = at + key.size();
    const char* end = StrUtil::findChar(start, quote);
    // An unclosed value leaves out empty, and the single-quoted form is not tried after it.
    if (end == nullptr) return;
    TextBuffer value;
    value.appendBytes(start, static_cast<std::uint32_t>(end - start));
    value.trim();
    // Applies to whatever attribute is asked for, not just to addresses: href="a\b" is returned as
    // a/b.
    value.replaceChar('\\', '/');
    out.appendBuffer(value);
    return;
  }
}

void getAttributeValue(const char* tag, const char* name, TextBuffer& out) {
  attributeValue(tag, name, false, out);
}

void getSpacedAttributeValue(const char* tag, const char* name, TextBuffer& out) {
  attributeValue(tag, name, true, out);
}

// Rewrites a tag with one blank before each attribute and quotes around its value: <META content =
// text/html> becomes <META content="text/html">. A null tag counts as empty and gives an empty
// result. The number in the logged key tells which exit was taken, and a null log turns the
// logging off.
void cleanTag(const char* tag, TextBuffer& out, LogSink* log) {
  out.clear();
  if (log != nullptr) log->logData("cleaning_tag", tag != nullptr ? tag : "");
  TextCursor c(tag != nullptr ? tag : "");
  c.skipTo('<');
  if (c.atEnd()) {
    logExit(log, "clean_tag_1", out);
    return;
  }
  c.nextChar();
  out.appendChar('<');
  c.skipCharsInSet(kBlanks);
  // Only blanks end the name, so a tag without attributes is captured with its '>': "<br>" arrives
  // in out complete.
  c.captureUntilAnyOf(kBlanks, out);
  c.skipCharsInSet(kBlanks);
  const char* rest = c.textBuffer().getString();
  // Reading at the cursor is also valid at the end of the text, where it yields the terminating
  // zero. The tests below count on that zero matching none of their characters.
  if (rest[c.position()] == '>') {
    out.appendChar('>');
    logExit(log, "clean_tag_2", out);
    return;
  }
  // The fixed bound limits the work on a malformed tag to 101 attributes.
  for (int attribute = 0; attribute < 101; ++attribute) {
    // Skips stray quotes left over from the previous value, which would otherwise become part of
    // the next name.
    c.skipCharsInSet("\"'");
    TextBuffer part(" ");
    c.captureUntilAnyOf(" \t\n\r>=", part);
    c.skipCharsInSet(kBlanks);
    char next = rest[c.position()];
    // A letter or '>' after the name means an attribute without a value. In <input checked
    // disabled> the 'd' after the blank shows that checked stands alone, so it is copied without
    // '='.
    if (isLetter(next) || next == '>') {
      out.appendBuffer(part);
      if (next == '>') {
        out.appendChar('>');
        logExit(log, "clean_tag_6", out);
        return;
      }
      continue;
    }
    // Something else follows, such as the end of the text. The pending part is not copied, and the
    // tag is closed with what has been gathered so far.
    if (next != '=') {
      out.trim();
      // The '>' may already be there from the name capture, as with "<br>", and must not be
      // doubled.
      if (out.lastChar() != '>') out.appendChar('>');
      finishTag(out);
      logExit(log, "clean_tag_3", out);
      return;
    }
    out.appendBuffer(part);
    out.appendChar('=');
    c.nextChar();
    c.skipCharsInSet(kBlanks);
    next = rest[c.position()];
    // Steps over a backslash before the opening quote, as in markup held inside a script string,
    // so that the quote is still recognised.
    if (next == '\\') {
      c.nextChar();
      next = rest[c.position()];
    }
    char quote;
    if (next == '"' || next == '\'') {
      quote = next;
      out.appendChar(quote);
      c.nextChar();
      const char set[2] = {quote, 0};
      c.captureUntilUnescapedAnyOf(set, out);
      // Escaped double quotes become entities. Left as they are, they would end the value early in
      // attributeValue, which stops at the first matching quote.
      out.replaceAll("\\\"", "&quot;");
    } else {
      TextBuffer value;
      c.captureUntilAnyOf("\r\n >", value);
      // The added quote must not occur in the value: alt=5" is written as alt='5"', and values
      // without a '"' get double quotes.
      quote = value.containsChar('"') ? '\'' : '"';
      out.appendChar(quote);
      out.appendBuffer(value);
    }
    c.skipCharsInSet(kBlanks);
    next = rest[c.position()];
    // Passes the closing quote of the source; the matching one is written to out below.
    if (next == '"' || next == '\'') c.nextChar();
    // A backslash left at the end of the value would appear to escape the closing quote that
    // follows.
    if (out.lastChar() == '\\') out.shorten(1);
    out.appendChar(quote);
    c.skipCharsInSet(kBlanks);
    if (rest[c.position()] == '>') {
      out.appendChar('>');
      finishTag(out);
      logExit(log, "clean_tag_4", out);
      return;
    }
  }
  finishTag(out);
  logExit(log, "clean_tag_5", out);
}

// --- Charsets --------------------------------------------------------------

bool sniffHtmlCharset(const char* document, TextBuffer& out) {
  if (document == nullptr) return false;
  bool found = false;
  forEachMeta(document, [&](const MetaValues& meta) {
    if (!meta.is("HTTP-EQUIV", "content-type")) return false;
    // For content="text/html; charset=windows-1252" the search lands on the parameter, and
    // skipping its 8 characters leaves windows-1252.
    const char* charset = StrUtil::findNoCase(meta.content.getString(), "CHARSET=");
    if (charset != nullptr) {
      cutAtValueEnd(charset + 8, out);
    } else {
      // Without a charset parameter in the content, a CHARSET attribute of the same tag is used.
      // It may be missing, and out is then empty.
      meta.value("CHARSET", out);
    }
    // Set even when no name came out, so a content-type meta rules out the XML declaration as a
    // source.
    found = true;
    return true;
  });
  if (!found && StrUtil::findNoCase(document, "<?xml ") != nullptr) {
    if (const char* enc = StrUtil::findNoCase(document, "encoding=\"")) {
      const char* start = enc + 10;
      const char* end = std::strchr(start, '"');
      out.appendBytes(start, end ? static_cast<std::uint32_t>(end - start)
                                 : static_cast<std::uint32_t>(std::strlen(start)));
      // The declaration was matched byte by byte, which real UTF-16 text would not allow, so this
      // name is discarded and the caller falls back to its default.
      if (out.equalsNoCase("utf-16")) out.clear();
    }
  }
  return out.getSize() != 0;
}

bool sniffHtmlCharsetText(const TextBuffer& document, TextBuffer& out) {
  return sniffHtmlCharset(document.getString(), out);
}

void removeContentTypeMetas(TextBuffer& document) {
  // Other metas are written back by removeTags; a content-type meta with empty content also stays,
  // because is() refuses it.
  removeTags(document, "<meta",
             [](const TextBuffer& tag) { return MetaValues(tag).is("HTTP-EQUIV", "content-type"); });
}

void removeBaseTags(TextBuffer& document) {
  removeTags(document, "<base", [](const TextBuffer&) { return true; });
}

// Adds the missing parts from the outside in, since each step hangs on a tag the previous ones
// provide. The text "Hi" grows to <html>Hi</html>, then gets <head></head> behind <html>, then
// <body> behind </head>, and ends as <html><head></head><body>Hi</body></html>. Parts already
// present are left in place.
void ensureHtmlSkeleton(TextBuffer& d) {
  if (!containsNoCase(d, "<html")) d.prepend("<html>");
  if (!containsNoCase(d, "</html>")) d.append("</html>");
  if (!containsNoCase(d, "<head")) {
    // The upper-case spelling is turned into lower case first, so that the replacement after it
    // needs to handle one spelling. The same pairing recurs in the steps below.
    d.replaceFirst("<HTML>", "<html>");
    d.replaceFirst("<html>", "<html><head>");
    if (containsNoCase(d, "<body")) {
      d.replaceFirst("<BODY", "<body");
      // With a body present, the head is closed right before it, so what stood between <html> and
      // <body> ends up in the head.
      d.replaceFirst("<body", "</head><body");
    } else {
      d.replaceFirst("</HTML>", "</html>");
      d.replaceFirst("<head>", "<head></head>");
    }
  }
  if (!containsNoCase(d, "<body")) {
    d.replaceFirst("</HEAD>", "</head>");
    d.replaceFirst("</head>", "</head><body>");
  }
  if (!containsNoCase(d, "</body>")) {
    d.replaceFirst("</HTML>", "</html>");
    d.replaceFirst("</html>", "</body></html>");
  }
}

void insertContentTypeMeta(TextBuffer& document, const char* charset) {
  // Must run first: the declaration is hung on the <head> tag, which a fragment may lack.
  ensureHtmlSkeleton(document);
  document.replaceFirst("<HEAD>", "<head>");
  // The replacement repeats <head> because it takes that tag's place. An existing declaration is
  // not looked for here, so callers remove it beforehand, as convertHtmlCharset does.
  TextBuffer declaration("<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=");
  declaration.append(charset);
  declaration.append("\">");
  document.replaceFirst("<head>", declaration.getString());
}

// Rewrites the document in the target charset and puts the source charset's name in detected. The
// result is true only if the target is known and both conversions reported success; on false the
// document has still been replaced.
bool convertHtmlCharset(ByteBuffer& document, const char* targetCharset, const char* defaultCharset,
                        TextBuffer& detected, LogSink& log) {
  TextBuffer sniffText;
  {
    ByteBuffer copy;
    // Zero bytes would end the C string searches early, so the sniffing runs on a copy with blanks
    // in their place. The document keeps its bytes for the conversion.
    copy.append(document.getData(), document.getSize());
    for (std::uint32_t i = 0; i < copy.getSize(); ++i)
      if (copy.getData()[i] == 0) copy.getData()[i] = ' ';
    sniffText.appendBytes(copy.getData(), copy.getSize());
  }
  TextBuffer charset;
  sniffHtmlCharsetText(sniffText, charset);
  if (charset.getSize() == 0) charset.setString(defaultCharset != nullptr ? defaultCharset : "utf-8");
  charset.trim();
  charset.toLower();
  // Holds the trimmed, lower-case name, which may be the default rather than one found in the
  // document.
  detected.setBuffer(charset);

  bool exact = true;
  TextBuffer utf8;
  // The lookup gets its own copy, so charset still holds the reported name when it is passed to
  // the converter.
  TextBuffer known(charset);
  const int declaredPage = CharsetNames::nameToCodePage(known);
  // A declaration that could be read at all is in no UTF-16 or UTF-32
  // document (its bytes would have been every other one a zero): such a
  // name is read as UTF-8, as browsers read it.
  const bool wide = declaredPage == 1200 || declaredPage == 1201 || declaredPage == 65005 ||
                    declaredPage == 65006 || declaredPage == 12000 || declaredPage == 12001;
  if (charset.equals("utf-8") || declaredPage == 0 || wide) {
    // The bytes are taken over unconverted. A name without a code page is handled like UTF-8 here.
    utf8.appendBytes(document.getData(), document.getSize());
  } else {
    CodePageConverter converter;
    ByteBuffer converted;
    if (!converter.convertFromCharset(charset, 65001, document.getData(), document.getSize(), converted, log)) {
      log.logError("Some bytes cannot be read in the document's charset.");
      log.logData("charset", charset.getString());
      exact = false;
    }
    // Runs after a failed conversion too: what could be converted is kept, and the loss shows in
    // the return value.
    utf8.appendBytes(converted.getData(), converted.getSize());
  }
  // Both edits work on the UTF-8 text, before the final encoding, because the searches and
  // inserted tags are byte strings. Removal precedes insertion, or the new declaration would be
  // removed with the old.
  removeContentTypeMetas(utf8);
  insertContentTypeMeta(utf8, targetCharset);

  TextBuffer target(targetCharset != nullptr ? targetCharset : "");
  TextBuffer targetKnown(target);
  // Safe to empty now, as utf8 holds the whole content.
  document.clear();
  if (!isKnownCharset(targetKnown)) {
    log.logError("Unknown charset.");
    log.logData("charset", target.getString());
    // With an unknown target the document is handed back as UTF-8 and the call reports false.
    document.append(utf8.getString(), utf8.getSize());
    return false;
  }
  if (target.equalsNoCase("utf-8")) {
    document.append(utf8.getString(), utf8.getSize());
  } else {
    CodePageConverter converter;
    if (!converter.convertToCharset(65001, target, utf8.getString(), utf8.getSize(), document, log)) {
      log.logError("Some characters cannot be written in this charset.");
      log.logData("charset", target.getString());
      exact = false;
    }
  }
  return exact;
}

// --- Titles and metas ------------------------------------------------------

void getHtmlTitleText(const TextBuffer& document, TextBuffer& out) {
  const char* text = document.getString();
  const char* start = StrUtil::findNoCase(text, "<title>");
  if (start != nullptr) {
    start += 7;
  } else {
    // Second try for a title tag with attributes, such as <title id="x">; the text then starts
    // behind the next '>'.
    start = StrUtil::findNoCase(text, "<title");
    if (start == nullptr) return;
    start = std::strchr(start + 6, '>');
    if (start == nullptr) return;
    ++start;
  }
  const char* end = StrUtil::findNoCase(start, "</title>");
  if (end == nullptr) return;
  out.appendBytes(start, static_cast<std::uint32_t>(end - start));
}

void getHtmlTitle(MultiFormText& document, MultiFormText& out) {
  TextBuffer title;
  getHtmlTitleText(document.utf8Buffer(), title);
  title.trim();
  out.setUtf8(title.getString());
}

void findMetaContent(const char* document, const char* name, TextBuffer& out) {
  out.clear();
  if (document == nullptr || name == nullptr) return;
  forEachMeta(document, [&](const MetaValues& meta) {
    // The name may stand in either attribute. The first match with non-empty content wins.
    if (meta.is("NAME", name) || meta.is("HTTP-EQUIV", name)) {
      out.setBuffer(meta.content);
      return true;
    }
    return false;
  });
}

void getMetaContentText(const TextBuffer& document, const char* name, TextBuffer& out) {
  findMetaContent(document.getString(), name, out);
}

// Shared by the MultiFormText getters. Unlike the TextBuffer versions it trims the content, and it
// sets out to an empty text when nothing is found.
static void metaTrimmed(MultiFormText& document, const char* name, MultiFormText& out) {
  TextBuffer content;
  findMetaContent(document.getUtf8(), name, content);
  content.trim();
  out.setUtf8(content.getString());
}

void getMetaDescription(MultiFormText& document, MultiFormText& out) {
  metaTrimmed(document, "description", out);
}
void getMetaKeywords(MultiFormText& document, MultiFormText& out) {
  metaTrimmed(document, "keywords", out);
}
void getMetaDescriptionText(const TextBuffer& document, TextBuffer& out) {
  findMetaContent(document.getString(), "description", out);
}
void getMetaKeywordsText(const TextBuffer& document, TextBuffer& out) {
  findMetaContent(document.getString(), "keywords", out);
}

bool getBaseHref(const TextBuffer& document, TextBuffer& out) {
  out.clear();
  // The blank in the search text keeps <basefont> from matching.
  const char* start = StrUtil::findNoCase(document.getString(), "<base ");
  if (start == nullptr) return false;
  const char* end = std::strchr(start, '>');
  if (end == nullptr) return false;
  TextBuffer tag;
  tag.appendBytes(start, static_cast<std::uint32_t>(end - start + 1));
  // The tag is searched as written, without cleanTag, so href must be directly followed by '=' and
  // a quote.
  getAttributeValue(tag.getString(), "href", out);
  return out.getSize() != 0;
}

bool getMetaRefreshUrlBytes(const ByteBuffer& document, TextBuffer& out) {
  TextBuffer text;
  text.appendBytes(document.getData(), document.getSize());
  bool found = false;
  forEachMeta(text.getString(), [&](const MetaValues& meta) {
    // The first refresh meta with content ends the walk, even if it names no URL; the result is
    // then false and out is empty. Content of 5;URL=next.html gives next.html.
    if (!meta.is("HTTP-EQUIV", "refresh")) return false;
    const char* url = StrUtil::findNoCase(meta.content.getString(), "URL=");
    out.clear();
    if (url != nullptr) {
      cutAtValueEnd(url + 4, out);
      found = true;
    }
    return true;
  });
  return found;
}

bool getMetaRefreshUrl(MultiFormText& document, MultiFormText& out) {
  out.clear();
  const TextBuffer& ansi = document.ansiBuffer();
  ByteBuffer bytes;
  bytes.append(ansi.getString(), ansi.getSize());
  TextBuffer url;
  const bool found = getMetaRefreshUrlBytes(bytes, url);
  // On failure out stays empty from the clear at the start.
  if (found) out.setAnsi(url.getString());
  return found;
}

// --- Text ------------------------------------------------------------------

void stripHtmlTags(TextBuffer& text) {
  TextBuffer out;
  bool inTag = false, escaped = false;
  char quote = 0;
  for (std::uint32_t i = 0; i < text.getSize(); ++i) {
    const char c = text.charAt(i);
    if (!inTag) {
      if (c == '<')
        inTag = true;
      else
        out.appendChar(c);
      continue;
    }
    // Escapes are tested before quotes, so that \" neither opens nor closes a quoted value.
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      inTag = false;
    }
  }
  text.takeFrom(out);
}

void latin1ToUtf8IfNeeded(TextBuffer& text, LogSink& log) {
  // Pure ASCII is the same in both encodings and needs no work.
  if (text.is7Bit()) return;
  const auto* p = reinterpret_cast<const unsigned char*>(text.getString());
  // C2 or C3 followed by a byte from 80 up is how UTF-8 writes U+0080 to U+00FF, so such text is
  // taken to be converted already. Bytes E9 20 are converted to C3 A9 20; C3 A9 stays.
  for (std::uint32_t i = 0; i + 1 < text.getSize(); ++i)
    if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) return;
  CodePageConverter converter;
  ByteBuffer out;
  converter.convert(28591, 65001, text.getString(), text.getSize(), out, log);
  // If the conversion yields nothing, the original text is kept.
  if (out.getSize() != 0) {
    TextBuffer converted;
    converted.appendBytes(out.getData(), out.getSize());
    text.takeFrom(converted);
  }
}

namespace {

// The two pending buffers of decodeNumericCharRefs.
class RefWriter {
 public:
  // out and log are held by reference and must outlive the writer.
  RefWriter(ByteBuffer& out, int codePage, LogSink& log) : out_(out), page_(codePage), log_(log) {}

  void plain(char c) {
    // Units that came earlier must be written before this byte, or the output order would change.
    flushUnits();
    // Plain text is converted in pieces; a piece ends only where a UTF-8
    // sequence begins, so no character is cut in two.
    if (plain_.size() >= 40 && (static_cast<unsigned char>(c) & 0xC0) != 0x80) flushPlain();
    plain_ += c;
  }
  // Units are gathered rather than converted singly, so both halves of a surrogate pair reach the
  // converter in one call.
  void unit(char16_t u) {
    flushPlain();
    units_ += u;
  }
  void codePoint(std::uint32_t v) {
    // Zero, lone surrogates and values beyond Unicode have no valid encoding and become the
    // replacement character U+FFFD.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) v = 0xFFFD;
    if (v > 0xFFFF) {
      // For 1F600 the remainder is F600; its upper bits 3D give D83D and its lower ten bits 200
      // give DE00.
      v -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (v >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(v));
    }
  }
  // Everything pending, in the order it came (only one of the two is
  // ever pending).
  void flush() {
    flushPlain();
    flushUnits();
  }
  // Bypasses the code page conversion, so s should be plain ASCII, as both uses in
  // decodeNumericCharRefs are. Flushing first keeps the order.
  void write(const std::string& s) {
    flush();
    out_.append(s.data(), static_cast<std::uint32_t>(s.size()));
  }

 private:
  void flushPlain() {
    if (plain_.empty()) return;
    // For UTF-8 output the bytes pass through unchanged, including malformed ones.
    if (page_ == 65001) {
      out_.append(plain_.data(), static_cast<std::uint32_t>(plain_.size()));
    } else {
      CodePageConverter converter;
      ByteBuffer converted;
      converter.convert(65001, page_, plain_.data(), static_cast<std::uint32_t>(plain_.size()), converted,
                        log_);
      out_.appendBuffer(converted);
    }
    plain_.clear();
  }
  void flushUnits() {
    if (units_.empty()) return;
    std::string bytes;
    for (char16_t u : units_) {
      // Code page 1200 is little-endian UTF-16, so the low byte goes first: 20AC is stored as AC
      // 20.
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    CodePageConverter converter;
    ByteBuffer converted;
    converter.convert(1200, page_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), converted, log_);
    out_.appendBuffer(converted);
    units_.clear();
  }

  ByteBuffer& out_;
  int page_;
  LogSink& log_;
  std::string plain_;
  std::u16string units_;
};

bool isDigitOf(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

}  // namespace

// Decodes decimal and hex references and writes the result in codePage; the text is read as UTF-8.
// With page 65001, A&#8364;B gives 41 E2 82 AC 42. Named entities pass through unchanged.
void decodeNumericCharRefs(const TextBuffer& text, ByteBuffer& out, int codePage, LogSink& log) {
  out.clear();
  RefWriter writer(out, codePage, log);
  const char* s = text.getString();
  const std::uint32_t n = text.getSize();
  std::uint32_t i = 0;
  while (i < n) {
    if (s[i] != '&') {
      writer.plain(s[i]);
      ++i;
      continue;
    }
    if (i + 1 >= n || s[i + 1] != '#') {
      // A '&' that starts no numeric reference is written alone, and the scan resumes at the next
      // byte.
      writer.write("&");
      ++i;
      continue;
    }
    std::uint32_t j = i + 2;
    const bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::uint32_t digitsStart = j;
    while (j < n && j - digitsStart < 6 && isDigitOf(s[j], hex)) ++j;
    const std::uint32_t digits = j - digitsStart;
    // At most five digits are decoded: &#x1F600; is converted, while &#128512; has six and is
    // copied as text. This also keeps the value well inside the range of unsigned.
    if (digits == 6 || j >= n || s[j] != ';') {
      // Unfinished: written as it stands; after six digits scanning goes
      // on behind them, otherwise at the byte that stopped it.
      writer.write(std::string(s + i, j - i));
      i = j;
      continue;
    }
    unsigned value = 0;
    const std::string number(s + digitsStart, digits);
    if (std::sscanf(number.c_str(), hex ? "%x" : "%u", &value) == 1)
      writer.codePoint(value);
    else
      writer.flush();
    i = j + 1;
  }
  writer.flush();
}

}  // namespace complib
