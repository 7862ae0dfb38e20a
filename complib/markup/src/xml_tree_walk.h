// Allocation-free walks over an XmlNode subtree along the parent and
// sibling links.
#pragma once

#include "complib/markup/xml_node.h"

namespace complib::xmlwalk {

// The node after n in document order within the subtree of top; null after
// the last one.
template <typename Node>
Node* nextInSubtree(Node* n, const XmlNode* top) {
  if (n->childCount() > 0) return n->childAt(0);
  while (n != top) {
    if (n->nextSibling()) return n->nextSibling();
    n = n->parent();
    if (!n) return nullptr;
  }
  return nullptr;
}

// Whether a is b or one of b's ancestors.
inline bool isAncestorOrSelf(const XmlNode* a, const XmlNode* b) {
  for (const XmlNode* n = b; n; n = n->parent())
    if (n == a) return true;
  return false;
}

}  // namespace complib::xmlwalk
