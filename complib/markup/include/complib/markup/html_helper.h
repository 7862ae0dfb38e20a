// HTML helpers: text operations on HTML documents held in memory. Finding
// the declared charset and re-encoding a document with a matching
// declaration, completing the html/head/body skeleton, reading the title,
// meta description and keywords, the base href and the refresh URL,
// removing tags, normalising one tag (cleanTag) and decoding numeric
// character references into a code page.
//
// Matching is textual: no tree is built, comments and scripts are not
// recognised. Nothing keeps state; every buffer is the caller's.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class LogSink;
class MultiFormText;
class TextBuffer;

// The memberless class the helpers are grouped under.
class HtmlHelper {
 public:
  HtmlHelper() = default;
  virtual ~HtmlHelper() = default;
};

// Re-encodes the document into the target charset with a declaration of
// it; detected receives the charset the document declared (or the default,
// or "utf-8"), trimmed and lowered. A declared charset that is not known,
// or is UTF-16 or UTF-32 (a document whose declaration could be read is in
// neither), reads the bytes as UTF-8. True when every character came through; false,
// logged, when the target charset cannot hold some character or bytes do
// not read in the declared charset (the document then holds the rest), and
// for an unknown target charset (the document is then the UTF-8 text).
bool convertHtmlCharset(ByteBuffer& document, const char* targetCharset, const char* defaultCharset,
                        TextBuffer& detected, LogSink& log);
// The charset of the first content-type meta, else of an XML declaration
// (a declared "utf-16" gives nothing). A null document leaves out as it
// is. True when out is not empty.
bool sniffHtmlCharset(const char* document, TextBuffer& out);
bool sniffHtmlCharsetText(const TextBuffer& document, TextBuffer& out);
void removeContentTypeMetas(TextBuffer& document);
void removeBaseTags(TextBuffer& document);
void ensureHtmlSkeleton(TextBuffer& document);
void insertContentTypeMeta(TextBuffer& document, const char* charset);
void getHtmlTitle(MultiFormText& document, MultiFormText& out);
void getHtmlTitleText(const TextBuffer& document, TextBuffer& out);
void findMetaContent(const char* document, const char* name, TextBuffer& out);
void getMetaContentText(const TextBuffer& document, const char* name, TextBuffer& out);
void getMetaDescription(MultiFormText& document, MultiFormText& out);
void getMetaKeywords(MultiFormText& document, MultiFormText& out);
void getMetaDescriptionText(const TextBuffer& document, TextBuffer& out);
void getMetaKeywordsText(const TextBuffer& document, TextBuffer& out);
bool getBaseHref(const TextBuffer& document, TextBuffer& out);
bool getMetaRefreshUrl(MultiFormText& document, MultiFormText& out);
bool getMetaRefreshUrlBytes(const ByteBuffer& document, TextBuffer& out);
// Removes tags (quote-aware); never lengthens the text.
void stripHtmlTags(TextBuffer& text);
// Converts from ISO-8859-1 unless the text is 7-bit or already looks like
// UTF-8.
void latin1ToUtf8IfNeeded(TextBuffer& text, LogSink& log);
// Decodes "&#NNN;" and "&#xHHH;" (up to five digits) of a UTF-8 text into
// out in the code page. A value above U+FFFF becomes a surrogate pair; 0,
// surrogate values and values above U+10FFFF become U+FFFD. A reference
// without its ';' is written as it stands.
void decodeNumericCharRefs(const TextBuffer& text, ByteBuffer& out, int codePage, LogSink& log);
void getAttributeValue(const char* tag, const char* name, TextBuffer& out);
void getSpacedAttributeValue(const char* tag, const char* name, TextBuffer& out);
// The tag with every attribute value quoted; the exit taken is logged as
// "clean_tag_1" ... "clean_tag_6" with the result (and the tag first as
// "cleaning_tag"), when a log is given.
void cleanTag(const char* tag, TextBuffer& out, LogSink* log);

}  // namespace complib
