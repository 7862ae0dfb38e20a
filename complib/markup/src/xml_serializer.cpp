// Writes an XmlNode tree in the library's fixed layout: four blanks of
// indent per level (at most 50 levels deep), CR LF line ends, attributes
// double-quoted, content escaped or in CDATA sections.
#include <cstring>
#include <string>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"
#include "xml_names.h"

namespace complib {

namespace {

constexpr int kMaxIndentDepth = 50;

void writeIndent(TextBuffer& out, int depth) {
  if (depth > kMaxIndentDepth) depth = kMaxIndentDepth;
  if (depth > 0) out.appendRepeated(' ', static_cast<std::uint32_t>(depth) * 4);
}

// The tag as XML allows it (an empty one, or one with nothing XML takes,
// as "nothing"): the open and the close tag write the same.
void writeTag(TextBuffer& out, const XmlNode& node) {
  const char* tag = node.tag();
  const auto n = static_cast<std::uint32_t>(std::strlen(tag));
  if (xmlnames::isPlainXmlName(tag, n)) {
    out.appendBytes(tag, n);
    return;
  }
  std::string name;
  xmlnames::writtenXmlName(tag, n, name);
  out.append(name.empty() ? "nothing" : name.c_str());
}

void writeEscapedContent(TextBuffer& out, const char* text, std::uint32_t length) {
  const char* p = text;
  const char* end = text + length;
  const char* run = p;
  for (; p < end; ++p) {
    const char* rep;
    switch (*p) {
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = "&quot;";
        break;
      case '\'':
        rep = "&apos;";
        break;
      case '&':
        rep = "&amp;";
        break;
      default:
        continue;
    }
    out.appendBytes(run, static_cast<std::uint32_t>(p - run));
    out.append(rep);
    run = p + 1;
  }
  out.appendBytes(run, static_cast<std::uint32_t>(p - run));
}

// A CDATA section cannot hold "]]>": each one is split across two sections
// ("]]" ends the first, ">" starts the next), which a reader joins again.
void writeCdataContent(TextBuffer& out, const char* text, std::uint32_t length) {
  out.append("<![CDATA[");
  const char* p = text;
  const char* end = text + length;
  while (p < end) {
    const char* hit = nullptr;
    for (const char* q = p; q + 2 < end; ++q) {
      q = static_cast<const char*>(std::memchr(q, ']', static_cast<std::size_t>(end - q)));
      if (!q || q + 2 >= end) break;
      if (q[1] == ']' && q[2] == '>') {
        hit = q;
        break;
      }
    }
    if (!hit) {
      out.appendBytes(p, static_cast<std::uint32_t>(end - p));
      break;
    }
    out.appendBytes(p, static_cast<std::uint32_t>(hit - p));
    out.append("]]]]><![CDATA[>");
    p = hit + 3;
  }
  out.append("]]>");
}

}  // namespace

bool XmlNode::writeOpenTag(TextBuffer& out, int depth) const {
  writeIndent(out, depth);
  out.appendChar('<');
  writeTag(out, *this);
  if (attributes_) attributes_->write(out);
  if (contentLength() != 0 || children_) {
    out.appendChar('>');
    return false;
  }
  out.append(" />\r\n");
  return true;
}

bool XmlNode::writeContent(TextBuffer& out) const {
  if (!content_ || !content_->length()) return false;
  if (cdata_) {
    writeCdataContent(out, content_->text(), content_->length());
  } else {
    writeEscapedContent(out, content_->text(), content_->length());
  }
  return true;
}

void XmlNode::writeCloseTag(TextBuffer& out, int depth) const {
  if (children_) writeIndent(out, depth);
  out.appendTwoChars('<', '/');
  writeTag(out, *this);
  out.append(">\r\n");
}

void XmlNode::writeStylesheets(TextBuffer& out) const {
  if (!document_ || !document_->isLive()) return;
  const PtrArray& sheets = document_->stylesheets;
  for (int i = 0; i < sheets.getSize(); ++i) {
    auto* sheet = static_cast<XmlNode*>(sheets.elementAt(i));
    if (!sheet || !sheet->attributes_) continue;
    out.append("<?xml-stylesheet");
    sheet->attributes_->write(out);
    out.append(" ?>\r\n");
  }
}

void XmlNode::serialize(TextBuffer& out, int indexInParent, int depth, bool omitProlog) {
  if (!isLive() || !document_ || !document_->isLive()) return;
  if (document_->root == this) {
    XmlNode* prolog = document_->prolog;
    if (!omitProlog && prolog) {
      out.append("<?xml");
      if (prolog->attributes_) {
        TextBuffer standalone;
        if (prolog->attributes_->valueOf("standalone", standalone)) {
          // Written last, as the declaration's grammar wants it.
          prolog->removeAttribute("standalone");
          prolog->addAttribute("standalone", 10, standalone.getString(), standalone.getSize());
        }
        prolog->attributes_->write(out);
      }
      out.append(" ?>\r\n");
    }
    writeStylesheets(out);
    if (document_->doctypeText && document_->doctypeText->getSize()) {
      out.appendBuffer(*document_->doctypeText);
      out.append("\r\n");
    }
    if (document_->instructionsText && document_->instructionsText->getSize()) {
      out.appendBuffer(*document_->instructionsText);
      out.append("\r\n");
    }
  }
  // Iterative walk in document order: the sibling and parent links lead on,
  // so the depth of the tree costs no stack.
  XmlNode* node = this;
  int index = indexInParent;
  int level = depth;
  for (;;) {
    bool finished = false;
    if (node != document_->root && index == 0) out.append("\r\n");
    if (node->writeOpenTag(out, level)) {
      finished = true;
    } else {
      node->writeContent(out);
      XmlNode* first = node->childAt(0);
      if (first) {
        node = first;
        index = 0;
        ++level;
        continue;
      }
      node->writeCloseTag(out, level);
      finished = true;
    }
    // Climb while the finished node is the last of its siblings.
    while (finished) {
      if (node == this) return;
      if (node->nextSibling_) {
        node = node->nextSibling_;
        ++index;
        break;
      }
      node = node->parent_;
      --level;
      if (!node) return;
      node->writeCloseTag(out, level);
    }
  }
}

}  // namespace complib
