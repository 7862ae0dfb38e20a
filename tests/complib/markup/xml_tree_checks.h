// Shared by the tree fuzz targets: the tree's invariants, and its nodes in
// document order.
#pragma once

#include <cstdlib>
#include <vector>

#include "complib/markup/xml_node.h"

namespace xml_tree_checks {

// Aborts unless links agree with the lists, the tree has one record and the
// handle totals add up.
inline void check(complib::XmlNode* root) {
  if (!root->checkHandleCounts()) std::abort();
  std::vector<complib::XmlNode*> stack{root};
  while (!stack.empty()) {
    complib::XmlNode* n = stack.back();
    stack.pop_back();
    for (int i = 0; i < n->childCount(); ++i) {
      complib::XmlNode* c = n->childAt(i);
      if (c->parent() != n || c->document() != root->document()) std::abort();
      if (c->previousSibling() != (i ? n->childAt(i - 1) : nullptr) || c->nextSibling() != n->childAt(i + 1))
        std::abort();
      stack.push_back(c);
    }
  }
}

// Appends the tree's nodes in document order.
inline void collect(complib::XmlNode* root, std::vector<complib::XmlNode*>& all) {
  std::vector<complib::XmlNode*> stack{root};
  while (!stack.empty()) {
    complib::XmlNode* n = stack.back();
    stack.pop_back();
    all.push_back(n);
    for (int i = n->childCount() - 1; i >= 0; --i) stack.push_back(n->childAt(i));
  }
}

}  // namespace xml_tree_checks
