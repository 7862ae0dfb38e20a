// The path text functions of FileOps: full paths, name and directory parts,
// joining, roots, the long-path form, the name check and the sanitiser.
#include <algorithm>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/file_ops.h"
#include "io_internal.h"
#include "platform/native_fs.h"

namespace complib {

namespace {

using io_internal::utf8Of;

bool isSep(char c) {
  return c == '/' || c == '\\';
}

char sepOf(PathStyle style) {
  return style == PathStyle::Windows ? '\\' : '/';
}

// Every separator becomes the style's.
std::string withSeparators(std::string s, PathStyle style) {
  const char sep = sepOf(style);
  for (char& c : s)
    if (isSep(c)) c = sep;
  return s;
}

// Strips spaces, tabs and line breaks at both ends; text made of nothing else comes back empty.
std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void setOut(MultiFormText& out, const std::string& s) {
  out.setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Either slash matches, so "//?/" counts too, but the separator after the '?' is required.
bool beginsLongPrefix(const std::string& s) {
  return s.size() >= 4 && isSep(s[0]) && isSep(s[1]) && s[2] == '?' && isSep(s[3]);
}

// The full path as text: relative paths are joined to the current
// directory, "." and ".." collapse (".." at a root stays), repeated
// separators become one, a trailing separator stays.
std::string fullPathOf(const std::string& input, PathStyle style) {
  const char sep = sepOf(style);
  std::string p = input;
  // Empty input stays empty instead of becoming the current directory.
  if (p.empty()) return p;
  // Text behind a long-path prefix is taken literally: separators are rewritten, but "." and ".."
  // stay. The prefix itself gets backslashes in both styles.
  if (beginsLongPrefix(p))
    return withSeparators(p.substr(0, 4), PathStyle::Windows) + withSeparators(p.substr(4), style);
  std::string root;
  std::string rest;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share\...
    std::size_t i = 2;
    while (i < p.size() && !isSep(p[i])) ++i;
    // The root takes in the share as well, so ".." cannot climb out of it: "\\srv\share\a" splits
    // into root "\\srv\share\" and rest "a". A missing share leaves rest empty.
    std::size_t j = i < p.size() ? i + 1 : i;
    while (j < p.size() && !isSep(p[j])) ++j;
    root = withSeparators(p.substr(0, j), style);
    root += sep;
    rest = j < p.size() ? p.substr(j + 1) : std::string();
  } else if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    root = p.substr(0, 2) + sep;
    rest = p.substr(2);  // "C:x" counts as "C:\x"
  } else if (isSep(p[0])) {
    root = std::string(1, sep);
    rest = p.substr(1);
  } else {
    // The joined text goes through this function once more to be split and collapsed. Even an
    // empty current directory leaves a leading separator, so the second pass finds a root.
    std::string cwd = platform::currentDirectory();
    if (style == PathStyle::Windows) cwd = withSeparators(cwd, style);
    return fullPathOf(cwd + sep + p, style);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Running one step past the end flushes the last component, which has no separator after it. For
  // "C:\a\.\b\..\c\" the parts end up as "a" and "c", and the result is "C:\a\c\".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || isSep(rest[i])) {
      std::string part = rest.substr(start, i - start);
      start = i + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  }
  std::string out = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  // Without parts the output is the bare root, which already ends in a separator, so "/a/.." gives
  // "/" and not "//".
  if (!parts.empty() && !rest.empty() && isSep(rest.back())) out += sep;
  return out;
}

// The last component of a full path; empty when it ends in a separator.
std::string filePartOf(const std::string& full) {
  if (full.empty() || isSep(full.back())) return {};
  std::size_t i = full.find_last_of("/\\");
  return i == std::string::npos ? full : full.substr(i + 1);
}

// The name is taken from the full path, so "." yields the name of the current directory, which is
// not in the input text. When the full path ends in a separator, the raw text after its last
// separator is used: "C:" has none and comes back whole, and "dir\" gives an empty name.
std::string fileNamePartOf(const std::string& path, PathStyle style) {
  std::string part = filePartOf(fullPathOf(path, style));
  if (!part.empty()) return part;
  std::size_t i = path.rfind('\\');
  if (i == std::string::npos) i = path.rfind('/');
  return i == std::string::npos ? path : path.substr(i + 1);
}

// Expects separators already in the given style. Any character before the ':' counts as a drive
// here, while fullPathOf asks for a letter.
bool hasRoot(const std::string& p, char sep) {
  return (!p.empty() && p[0] == sep) || (p.size() >= 2 && p[1] == ':');
}

std::string stripRootOnce(std::string p, char sep);

// The root goes as often as the text still has one ("C:D:x" is "x"), so
// what is left can always be put under another directory.
std::string stripRootOf(const std::string& input, PathStyle style) {
  const char sep = sepOf(style);
  std::string p = withSeparators(input, style);
  // Each pass that meets a root shortens the text, so the loop ends. "\\?\C:\a" first loses the
  // prefix, then the drive, and leaves "a".
  do {
    p = stripRootOnce(p, sep);
  } while (hasRoot(p, sep));
  return p;
}

std::string stripRootOnce(std::string p, char sep) {
  const std::string longPrefix = std::string(2, sep) + "?" + sep;
  const std::string uncPrefix = longPrefix + "UNC" + sep;
  // The UNC form must be tested first because it also begins with the plain prefix; otherwise
  // "UNC\srv\share\a" would be left as if it were a relative path. Rewritten to "\\srv\share\a",
  // it falls into the server and share branch below.
  if (p.compare(0, uncPrefix.size(), uncPrefix) == 0)
    p = std::string(2, sep) + p.substr(uncPrefix.size());
  else if (p.compare(0, longPrefix.size(), longPrefix) == 0)
    p = p.substr(longPrefix.size());
  if (p.size() >= 2 && p[0] == sep && p[1] == sep) {
    std::size_t i = 2;
    while (i < p.size() && p[i] != sep) ++i;  // server
    // Text that stops within the server or share name is all root, so nothing is left.
    if (i >= p.size()) return {};
    ++i;
    while (i < p.size() && p[i] != sep) ++i;  // share
    if (i >= p.size()) return {};
    while (i < p.size() && p[i] == sep) ++i;
    return p.substr(i);
  }
  if (p.size() >= 2 && p[1] == ':') {
    std::size_t i = 2;
    while (i < p.size() && p[i] == sep) ++i;
    return p.substr(i);
  }
  std::size_t i = 0;
  while (i < p.size() && p[i] == sep) ++i;
  return p.substr(i);
}

// Puts path under base even when path has a root of its own: "C:\out" and "D:\in\a.txt" give
// "C:\out\in\a.txt". A blank base adds nothing, and path then keeps its root. Blanks are trimmed
// from base but not from path.
std::string combineOf(const std::string& base, const std::string& path, PathStyle style) {
  const char sep = sepOf(style);
  std::string out = withSeparators(trimmed(base), style);
  if (out.empty()) return withSeparators(path, style);
  if (out.back() != sep) out += sep;
  out += stripRootOf(path, style);
  return out;
}

// Character position of the first c in UTF-8 text, -1 when absent.
int charIndexOf(const std::string& s, char c) {
  int chars = 0;
  for (char b : s) {
    if (b == c) return chars;
    // UTF-8 continuation bytes are not counted, so a two-byte letter before the match adds one
    // position. Since bytes are compared, c has to be ASCII.
    if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) ++chars;
  }
  return -1;
}

void replaceAll(std::string& s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
}

bool replaceFirst(std::string& s, const std::string& from, const std::string& to) {
  std::size_t i = s.find(from);
  if (i == std::string::npos) return false;
  s.replace(i, from.size(), to);
  return true;
}

bool replaceLast(std::string& s, const std::string& from, const std::string& to) {
  std::size_t i = s.rfind(from);
  if (i == std::string::npos) return false;
  s.replace(i, from.size(), to);
  return true;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The reserved device name a last component begins with ("con", "com3",
// ...), with its own letters; empty when there is none.
std::string deviceNameOf(const std::string& name) {
  static const char* const kFixed[] = {"con", "prn", "aux", "nul", "clock$"};
  for (const char* d : kFixed) {
    const std::size_t n = std::char_traits<char>::length(d);
    // A name matches only with a dot directly behind it: "con.txt" does, "console.txt" does not.
    // The original letters are returned, because sanitized searches for them in the text:
    // "CON.txt" gives "CON".
    if (name.size() > n && name[n] == '.') {
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i) same = lower(name[i]) == d[i];
      if (same) return name.substr(0, n);
    }
  }
  if (name.size() >= 5 && name[4] == '.' && name[3] >= '0' && name[3] <= '9') {
    const std::string head = {lower(name[0]), lower(name[1]), lower(name[2])};
    if (head == "com" || head == "lpt") return name.substr(0, 4);
  }
  return {};
}

// Logs the text as it was, so callers pass it before changing it or keep a copy. A null log is
// accepted.
void logStep(LogSink* log, const char* message, const std::string& before) {
  if (!log) return;
  log->logInfo(message);
  log->logData("filename", before.c_str());
}

}  // namespace

namespace io_internal {

std::string fullPath(const std::string& path, PathStyle style) {
  return fullPathOf(path, style);
}

std::string sanitized(const std::string& input, bool deviceNames, LogSink* log) {
  std::string s = input;
  // 1. Colons, past a drive or a long-path prefix.
  // A colon first in the text is no drive's: it goes like one past the
  // eighth character.
  const int colon = charIndexOf(s, ':');
  // The position is in characters, and -1 for no colon fails both branches. A drive colon sits at
  // 1, or at 5 behind "\\?\", so a first colon from 1 to 7 is kept.
  if (colon > 7 || colon == 0) {
    logStep(log, "The : character is not allowed in Windows filenames.", s);
    replaceAll(s, ':', '_');
    if (log) log->logData("modifiedFilename", s.c_str());
  } else if (colon >= 1) {
    // The first colon hides behind a marker while the others are replaced, on a copy that is
    // dropped when there is no second colon. "C:\a:b" becomes "C_COLON_\a:b", then "C_COLON_\a_b",
    // then "C:\a_b".
    std::string t = s;
    replaceFirst(t, ":", "_COLON_");
    if (t.find(':') != std::string::npos) {
      logStep(log, "The : character is not allowed in Windows filenames..", s);
      replaceAll(t, ':', '_');
      replaceFirst(t, "_COLON_", ":");
      s = t;
      if (log) log->logData("modifiedFilename", s.c_str());
    }
  }
  // 2. Vertical bars.
  if (s.find('|') != std::string::npos) {
    logStep(log, "The | character is not allowed in Windows filenames.", s);
    replaceAll(s, '|', '_');
  }
  // 3. Question marks, keeping the long-path prefix.
  if (s.find('?') != std::string::npos) {
    // The log needs this copy, since s already holds the marker by then. "\\?\C:\a?b" becomes
    // "\\_QM_\C:\a?b" and ends as "\\?\C:\a_b"; a lone prefix is restored without a log entry.
    const std::string before = s;
    if (replaceFirst(s, "\\\\?", "\\\\_QM_")) {
      if (s.find('?') != std::string::npos) {
        logStep(log, "The ? character is not allowed in Windows filenames.", before);
        replaceAll(s, '?', '_');
      }
      replaceFirst(s, "\\\\_QM_", "\\\\?");
    } else {
      logStep(log, "The ? character is not allowed in Windows filenames.", s);
      replaceAll(s, '?', '_');
    }
  }
  struct Rule {
    char c;
    const char* message;
  } rules[] = {
      {'*', "The asterisk character is not allowed in Windows filenames."},
      {'<', "The open-angle-bracket character is not allowed in Windows filenames."},
      {'>', "The close-angle-bracket character is not allowed in Windows filenames."},
      {'"', "The double-quote character is not allowed in Windows filenames."},
  };
  for (const auto& r : rules) {
    if (s.find(r.c) == std::string::npos) continue;
    logStep(log, r.message, s);
    replaceAll(s, r.c, '_');
  }
  // 8. Line breaks go silently.
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }), s.end());
  // 9. Reserved device names get a '_' in front.
  if (deviceNames) {
    // Runs after line breaks are gone, so a device name that was split by one is found as well.
    // Windows rules apply on every platform.
    const std::string name = fileNamePartOf(s, PathStyle::Windows);
    const std::string device = deviceNameOf(name);
    if (!device.empty()) {
      std::string sepText;
      if (s.find('/') != std::string::npos)
        sepText = "/";
      else if (s.find('\\') != std::string::npos)
        sepText = "\\";
      if (sepText.empty()) {
        // Without a separator the name is expected at the very start: "con.txt" becomes
        // "_con.txt".
        if (s.compare(0, device.size() + 1, device + ".") == 0) s = "_" + s;
      } else {
        // The last match is the one to change, since a directory may bear the same name:
        // "D:\con.d\con.txt" becomes "D:\con.d\_con.txt".
        replaceLast(s, sepText + device + ".", sepText + "_" + device + ".");
      }
    }
  }
  return s;
}

}  // namespace io_internal

// The result is complete before out is written, so path and out may be the same object.
void FileOps::getFullPath(const MultiFormText& path, MultiFormText& out, PathStyle style) {
  const std::string full = fullPathOf(utf8Of(path), style);
  setOut(out, full);
}

void FileOps::getFileNamePart(const MultiFormText& path, MultiFormText& out, PathStyle style) {
  setOut(out, fileNamePartOf(utf8Of(path), style));
}

void FileOps::removeFileNamePart(MultiFormText& path, PathStyle style) {
  const std::string s = utf8Of(path);
  const std::string name = fileNamePartOf(s, style);
  // The name can come from the current directory and be longer than the text, as for "." in a
  // directory called "work". Such a path is left alone, which also keeps the subtraction below
  // from wrapping.
  if (name.empty() || name.size() > s.size()) return;
  setOut(path, s.substr(0, s.size() - name.size()));
}

// Keeps just the last component of path, where combinePath keeps its directories too: "C:\out" and
// "D:\in\a.txt" give "C:\out\a.txt". With a blank dir the bare name is the result.
void FileOps::joinDirAndFileName(const MultiFormText& dir, const MultiFormText& path, MultiFormText& out,
                                 PathStyle style) {
  const std::string name = fileNamePartOf(utf8Of(path), style);
  std::string s = withSeparators(trimmed(utf8Of(dir)), style);
  if (s.empty()) {
    setOut(out, name);
    return;
  }
  if (s.back() != sepOf(style)) s += sepOf(style);
  setOut(out, s + name);
}

void FileOps::stripPathRoot(MultiFormText& path, PathStyle style) {
  setOut(path, stripRootOf(utf8Of(path), style));
}

// A leading separator or a ':' in second place is enough, so "C:x" counts as absolute. Surrounding
// blanks are ignored, and null or blank text is not absolute.
bool FileOps::isAbsolutePath(const char* utf8Text) {
  if (utf8Text == nullptr) return false;
  const std::string s = trimmed(utf8Text);
  if (s.empty()) return false;
  return isSep(s[0]) || (s.size() >= 2 && s[1] == ':');
}

// An absolute path is passed on untouched, without even a change of separators; a relative one
// goes under base and takes the style's separators.
void FileOps::resolveAgainstBase(const MultiFormText& base, const MultiFormText& path, MultiFormText& out,
                                 PathStyle style) {
  const std::string p = utf8Of(path);
  if (isAbsolutePath(p.c_str())) {
    setOut(out, p);
    return;
  }
  setOut(out, combineOf(utf8Of(base), p, style));
}

// Unlike resolveAgainstBase, an absolute path loses its root and still lands under base.
void FileOps::combinePath(const MultiFormText& base, const MultiFormText& path, MultiFormText& out,
                          PathStyle style) {
  setOut(out, combineOf(utf8Of(base), utf8Of(path), style));
}

// The path is made full first because Windows does not resolve relative parts behind the prefix.
// Native style gets the full path with no prefix.
void FileOps::addLongPathPrefix(const MultiFormText& path, MultiFormText& out, PathStyle style) {
  const std::string full = fullPathOf(utf8Of(path), style);
  if (style == PathStyle::Native) {
    setOut(out, full);
    return;
  }
  // Order matters, as a prefixed path also begins with two backslashes. For a share, substr(1)
  // drops one of them, so "\\srv\share\a" becomes "\\?\UNC\srv\share\a"; "C:\a" becomes
  // "\\?\C:\a".
  if (full.compare(0, 4, "\\\\?\\") == 0)
    setOut(out, full);
  else if (full.compare(0, 2, "\\\\") == 0)
    setOut(out, "\\\\?\\UNC" + full.substr(1));
  else
    setOut(out, "\\\\?\\" + full);
}

// Stops at the first rule that matches, so at most one error is logged. Colons and separators are
// not checked, so text with directories can pass. Null fails without a log entry.
bool FileOps::isValidFileName(const char* narrowText, LogSink* log) {
  if (narrowText == nullptr) return false;
  const std::string s = narrowText;
  struct Rule {
    char c;
    const char* message;
  } rules[] = {
      {'<', "Filename cannot contain a '<'"},
      {'>', "Filename cannot contain a '>'"},
      {'"', "Filename cannot contain a double-quote character"},
      {'?', "Filename cannot contain a question-mark character"},
      {'*', "Filename cannot contain a * character"},
      {'|', "Filename cannot contain a | character"},
  };
  for (const auto& r : rules) {
    if (s.find(r.c) != std::string::npos) {
      if (log) log->logError(r.message);
      return false;
    }
  }
  return true;
}

void FileOps::sanitizeFileName(MultiFormText& path, bool deviceNames, LogSink* log) {
  const std::string before = utf8Of(path);
  const std::string after = io_internal::sanitized(before, deviceNames, log);
  // Text that needed no change is not written back, so the object keeps what it holds.
  if (after != before) setOut(path, after);
}

}  // namespace complib
