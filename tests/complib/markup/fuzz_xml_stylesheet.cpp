// Style-sheet lines from arbitrary text into a tree's record, then written.
#include <cstdint>
#include <string>

#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"

using complib::TextBuffer;
using complib::XmlNode;

// Cuts the input at its first NUL through c_str(), parses that text into a fresh one-node tree,
// then serializes and frees it, so reading and writing of the record both run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  XmlNode* root = XmlNode::createRoot("r");
  if (!root) return 0;
  root->parseStylesheetLine(text.c_str(), nullptr);
  TextBuffer out;
  root->serialize(out, 0, 0, false);
  root->deleteDocument();
  return 0;
}
