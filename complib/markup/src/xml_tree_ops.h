// The reader's own steps on the tree it builds.
//
// A child the reader cuts from the open arena of its document is linked as
// it is made (its document, parent and siblings), while its memory is at
// hand, and joins its parent's list of children together with the other
// children read for that parent, in one go, when the parent ends. Until
// then the parent's list lacks it: only the reader sees the tree.
#pragma once

#include "complib/markup/xml_node.h"

namespace complib {

struct XmlTreeOps {
  // For a bare node (no record, parent, parts or handles) cut from the
  // open arena of parent's document: the node joins the document as
  // parent's child behind lastBegun (the last node begun for parent and
  // not yet adopted) or, without one, behind parent's last listed child.
  // False, nothing done, for any other node: it joins through appendChild
  // (after the nodes begun before it are adopted).
  static bool beginReadChild(XmlNode* parent, XmlNode* node, XmlNode* lastBegun);
  // The nodes begun for parent since its list last grew, in order, join
  // the list; false, nothing done, when the list cannot grow.
  static bool adoptReadChildren(XmlNode* parent, LibObject* const* nodes, int count);
  // After a failed adoption: the chain of begun nodes starting at first is
  // cut from the listed child before it, so that they can be released.
  static void detachBegun(XmlNode* first);
};

}  // namespace complib
