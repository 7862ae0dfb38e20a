// The XML reader over arbitrary bytes. The first byte holds flags: bit 0
// sends the bytes through convertToUtf8 first, bit 1 reads with compact
// whitespace. The written form of what was read must read back to the same
// written form: write(read(write(read(x)))) == write(read(x)).
//
// Known exception, not compared: a tag that begins with '!' (a name byte
// the tag filter keeps, reachable from "< !x>" or "<\x08!x>") is written
// as "<!x", which any reader takes for a declaration.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

using complib::ByteBuffer;
using complib::TextBuffer;
using complib::XmlNode;
using complib::XmlParser;

namespace {

bool hasBangTag(XmlNode* root) {
  std::vector<XmlNode*> stack{root};
  while (!stack.empty()) {
    XmlNode* n = stack.back();
    stack.pop_back();
    if (n->tag()[0] == '!') return true;
    for (int i = 0; i < n->childCount(); ++i) stack.push_back(n->childAt(i));
  }
  return false;
}

bool readAndWrite(const char* bytes, std::uint32_t n, bool compact, TextBuffer& out, bool* bang = nullptr) {
  XmlNode* root = nullptr;
  if (!XmlParser::parseChars(bytes, n, nullptr, &root, compact)) return false;
  if (root && bang) *bang = hasBangTag(root);
  if (root) {
    root->serialize(out, 0, 0, false);
    root->deleteDocument();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const bool convert = data[0] & 1;
  const bool compact = data[0] & 2;
  ByteBuffer bytes;
  bytes.append(data + 1, static_cast<std::uint32_t>(size - 1));
  if (convert && bytes.getSize()) XmlParser::convertToUtf8(bytes, nullptr);
  TextBuffer first;
  bool bang = false;
  if (!readAndWrite(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize(), compact, first, &bang) ||
      bang)
    return 0;
  TextBuffer second;
  if (!readAndWrite(first.getString(), first.getSize(), compact, second)) std::abort();
  if (first.getSize() != second.getSize() ||
      std::memcmp(first.getString(), second.getString(), first.getSize()) != 0)
    std::abort();
  return 0;
}
