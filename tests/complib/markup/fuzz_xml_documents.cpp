// Documents made by the reader, then changed, taken apart, joined, swapped
// and freed in an order the operation bytes choose. A document keeps pages
// of its own and is freed whole while no block left or joined it; the
// sanitizers report any block freed with the wrong document or never freed.
// The input: one byte giving the length of a first document's text (in
// units of 8 bytes), that text, then operations of three bytes each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_attr_set.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"
#include "xml_tree_checks.h"

using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

const char kSecond[] =
    "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY e \"a>b\">]>"
    "<second-document-root x=\"1\"><a>one &amp; two</a><b y=\"2\" z=\"3\"><c/><d>text</d></b>"
    "<a-rather-long-element-name>long</a-rather-long-element-name><![CDATA[raw]]></second-document-root>";
const char kFallback[] = "<first><p q=\"r\">s</p><t><u>v</u></t></first>";
const char* const kTags[] = {"a", "b", "element-name-beyond-inline"};
const char* const kTexts[] = {"", "x", "a text long enough to need a larger block of content"};

XmlNode* read(const std::string& text) {
  XmlNode* root = nullptr;
  XmlParser::parseChars(text.c_str(), static_cast<std::uint32_t>(text.size()), nullptr, &root, false);
  return root;
}

bool isAncestorOrSelf(const XmlNode* a, const XmlNode* n) {
  for (; n; n = n->parent())
    if (n == a) return true;
  return false;
}

// A tree the fuzzer holds: one handle on its root, so that a detach does
// not free the rest of it.
void hold(std::vector<XmlNode*>& roots, XmlNode* root) {
  root->addHandle();
  roots.push_back(root);
}

void freeTree(std::vector<XmlNode*>& roots, std::size_t k) {
  XmlNode* root = roots[k];
  roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(k));
  root->releaseHandle();
  root->deleteDocument();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::size_t textLength = std::min<std::size_t>(std::size_t{data[0]} * 8, size - 1);
  std::vector<XmlNode*> roots;
  XmlNode* first = read(std::string(reinterpret_cast<const char*>(data + 1), textLength));
  if (!first) first = read(kFallback);
  if (first) hold(roots, first);
  if (XmlNode* second = read(kSecond)) hold(roots, second);
  for (std::size_t i = 1 + textLength; i + 2 < size && !roots.empty(); i += 3) {
    std::vector<XmlNode*> nodes;
    for (XmlNode* root : roots) xml_tree_checks::collect(root, nodes);
    XmlNode* n = nodes[data[i + 1] % nodes.size()];
    XmlNode* m = nodes[data[i + 2] % nodes.size()];
    const char* tag = kTags[data[i + 2] % 3];
    const char* text = kTexts[data[i + 1] % 3];
    TextBuffer out;
    switch (data[i] % 12) {
      case 0:  // move m under n (possibly into another document)
      case 1:
        if (m->parent() && !isAncestorOrSelf(m, n) && m->detach()) {
          if (!(data[i] % 12 == 0 ? n->appendChild(m) : n->insertChildAt(data[i + 2] % 3, m))) hold(roots, m);
        }
        break;
      case 2:  // detach and keep
        if (m->parent() && m->detach()) hold(roots, m);
        break;
      case 3:
        n->swapWith(*m);
        break;
      case 4:
        n->setTag(tag);
        break;
      case 5:
        n->appendContent(text);
        break;
      case 6:
        n->setAttribute(tag, static_cast<std::uint32_t>(std::strlen(tag)), text,
                        static_cast<std::uint32_t>(std::strlen(text)));
        break;
      case 7:
        if (complib::XmlAttrSet* set = n->attributeSet()) set->addBytes("k", 1, text, static_cast<std::uint32_t>(std::strlen(text)));
        break;
      case 8:
        XmlNode::createChildWithContent(n, tag, text);
        break;
      case 9:
        n->removeChildAt(data[i + 2] % 3);
        break;
      case 10:
        freeTree(roots, data[i + 1] % roots.size());
        break;
      case 11:
        n->serialize(out, 0, 0, false);
        break;
    }
    for (XmlNode* root : roots) xml_tree_checks::check(root);
  }
  while (!roots.empty()) freeTree(roots, roots.size() - 1);
  return 0;
}
