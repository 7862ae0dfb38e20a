// Trees built and changed by arbitrary operation bytes: searches, sorts,
// gatherings and the tree edits, with the tree's invariants checked after
// every step (links agree with the lists, one record per tree, handle
// totals add up).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "xml_tree_checks.h"

using complib::ByteBuffer;
using complib::TextBuffer;
using complib::XmlNode;

namespace {

// Turns each group of three input bytes into one edit or query on a single tree, then checks that
// tree. The first byte picks the operation, the second picks node n and a text, and the third
// picks node m, a tag and the flag. One byte serves several choices, so they are linked: n and the
// text move together. The tree grows and shrinks across steps while its root stays the same until
// the final release.
const char* const kTags[] = {"a", "b", "c", "1d", "e-f"};
const char* const kTexts[] = {"", "x", "10", "-2147483648", "2147483647", "QUJD", "a&nbsp;b", "zz"};

using xml_tree_checks::check;

// The nodes of the tree in document order.
std::vector<XmlNode*> nodesOf(XmlNode* root) {
  std::vector<XmlNode*> all;
  xml_tree_checks::collect(root, all);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  XmlNode* root = XmlNode::createRoot("r");
  if (!root) return 0;
  root->addHandle();  // the fuzzer's own hold on the tree
  for (size_t i = 0; i + 2 < size; i += 3) {
    // The list is gathered anew in each step, since the step before may have freed or moved nodes
    // that an older list still points to.
    std::vector<XmlNode*> nodes = nodesOf(root);
    XmlNode* n = nodes[data[i + 1] % nodes.size()];
    XmlNode* m = nodes[data[i + 2] % nodes.size()];
    const char* tag = kTags[data[i + 2] % 5];
    const char* text = kTexts[data[i + 1] % 8];
    const bool flag = data[i + 2] & 1;
    TextBuffer out;
    ByteBuffer bytes;
    switch (data[i] % 20) {
      case 0:
        XmlNode::createChildWithContent(n, tag, text);
        break;
      case 1:
        // The name length is 1, so "1d" is passed as the name "1" and "e-f" as "e".
        n->setAttribute(tag, 1, text, static_cast<std::uint32_t>(std::strlen(text)));
        break;
      case 2:
        n->removeChildAt(data[i + 2] % 4);
        break;
      case 3:
        n->removeChildrenWithTag(tag);
        break;
      case 4:
        n->moveChildDown(text);
        break;
      case 5:
        n->moveChildUp(text);
        break;
      case 6:
        n->swapWith(*m);
        break;
      case 7:
        n->sortChildrenByChildContentInt(tag, flag);
        break;
      case 8:
        n->sortChildrenByAttributeInt(tag, flag);
        break;
      case 9:
        n->sortChildrenByContent(flag, data[i + 1] & 1);
        break;
      case 10:
        n->sortChildrenByChildAttribute(tag, tag, flag, false);
        break;
      case 11:
        n->findDescendantByTag(m, tag);
        break;
      case 12:
        n->findDescendantByContentPattern(nullptr, "*x*");
        break;
      case 13:
        n->joinAllContents(out, "b|c");
        break;
      case 14:
        n->collectDecodedContent(bytes, nullptr);
        break;
      case 15:
        n->findNthTextBlock(data[i + 2] % 3, 1, nullptr, nullptr);
        break;
      case 16:
        n->insertChildSorted(tag, text);
        break;
      case 17:
        // The root is left out because later steps and the final release still need it; a detached
        // node has no other holder here and is deleted at once.
        if (n != root && n->detach()) n->deleteDocument();
        break;
      case 18:
        n->serialize(out, 0, 0, false);
        break;
      case 19:
        n->setCdata(flag), n->appendContent(text);
        break;
    }
    check(root);
  }
  // The handle is given back while the root still exists; after deleteDocument() there would be no
  // node to release it on.
  root->releaseHandle();
  root->deleteDocument();
  return 0;
}
