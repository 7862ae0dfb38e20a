// The XML file loaders: they read through the file layer, so they are
// compiled here rather than with the parser.
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/markup/xml_node.h"
#include "complib/markup/xml_parser.h"

namespace complib {

bool XmlParser::loadFileBytes(const char* utf8Path, ByteBuffer& bytes, LogSink* log) {
  bool converted = false;
  return loadFileBytes(utf8Path, bytes, log, converted);
}

bool XmlParser::loadFileBytes(const char* utf8Path, ByteBuffer& bytes, LogSink* log, bool& converted) {
  converted = false;
  SilentLog silent;
  LogSink& sink = log ? *log : silent;
  if (!bytes.loadFile(utf8Path, &sink)) return false;
  // An empty file converts to nothing; the parse then finds no element.
  if (bytes.getSize()) convertToUtf8(bytes, &sink, converted);
  return true;
}

bool XmlParser::loadFile(const char* utf8Path, LogSink* log, ProgressTracker* progress, XmlNode** out,
                         bool compact) {
  if (out) *out = nullptr;
  SilentLog silent;
  LogSink& sink = log ? *log : silent;
  ByteBuffer bytes;
  bool converted = false;
  if (!loadFileBytes(utf8Path, bytes, &sink, converted)) return false;
  const bool ok = parseBytes(bytes, progress, &sink, out, compact);
  if (ok && out) markUtf8(*out, converted);
  return ok;
}

}  // namespace complib
