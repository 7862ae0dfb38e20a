// Random texts through every path text function in both styles: no crash;
// sanitised names keep no character Windows refuses (a drive's colon and
// the long-path prefix's '?' excepted); a stripped root leaves no root.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/file_ops.h"

using namespace complib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte only chooses the split, which lies in 0..size-1. With size 10 and split 4, a is
  // bytes 1 to 3 and b is bytes 4 to 9. With split 0 or 1, a is empty and b starts at byte 1.
  const std::size_t split = data[0] % (size);
  const std::string a(reinterpret_cast<const char*>(data) + 1, split > 0 ? split - 1 : 0);
  const std::string b(reinterpret_cast<const char*>(data) + (split > 0 ? split : 1),
                      size - (split > 0 ? split : 1));
  SilentLog log;
  for (PathStyle style : {PathStyle::Native, PathStyle::Windows}) {
    const char sep = style == PathStyle::Windows ? '\\' : '/';
    MultiFormText p, q, out;
    p.setUtf8Bytes(a.data(), static_cast<std::uint32_t>(a.size()));
    q.setUtf8Bytes(b.data(), static_cast<std::uint32_t>(b.size()));
    // These results are overwritten unread; the calls are only there to show that they do not
    // crash.
    FileOps::getFullPath(p, out, style);
    FileOps::getFileNamePart(p, out, style);
    FileOps::joinDirAndFileName(p, q, out, style);
    FileOps::resolveAgainstBase(p, q, out, style);
    FileOps::combinePath(p, q, out, style);
    FileOps::addLongPathPrefix(p, out, style);
    FileOps::isAbsolutePath(p.getUtf8());
    FileOps::isValidFileName(p.getAnsi(), &log);
    MultiFormText r;
    // The calls that edit their argument in place get copies, so p and q keep the fuzzed text for
    // later steps.
    r.copyFrom(p);
    FileOps::removeFileNamePart(r, style);
    MultiFormText s;
    s.copyFrom(q);
    FileOps::stripPathRoot(s, style);
    const std::string stripped = s.getUtf8();
    // A root is the style's own separator in front, or a colon as the second character.
    if (!stripped.empty() && (stripped[0] == sep || (stripped.size() >= 2 && stripped[1] == ':')))
      std::abort();
    MultiFormText t;
    t.copyFrom(p);
    FileOps::sanitizeFileName(t, true, &log);
    const std::string clean = t.getUtf8();
    for (char c : std::string("|*<>\"\r\n"))
      if (clean.find(c) != std::string::npos) std::abort();
    // A '?' may appear once, directly after two backslashes. In \\?\C:\a it sits at index 2 and
    // the compare starts at 0. The q1 < 2 test comes first because q1 - 2 would wrap.
    const std::size_t q1 = clean.find('?');
    if (q1 != std::string::npos &&
        (q1 < 2 || clean.compare(q1 - 2, 3, "\\\\?") != 0 || clean.find('?', q1 + 1) != std::string::npos))
      std::abort();
    // At most one colon: the drive's.
    const std::size_t c1 = clean.find(':');
    if (c1 != std::string::npos && clean.find(':', c1 + 1) != std::string::npos) std::abort();
  }
  return 0;
}
