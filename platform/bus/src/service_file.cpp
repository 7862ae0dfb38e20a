/*
 * Writes and removes the per-user D-Bus service file that tells the session bus which command line
 * to run for a bus name. Writing and removing derive the path through the same function, so a
 * removal finds what an earlier write made as long as the environment is unchanged. A write
 * creates the folders, fills a temporary beside the target and renames it into place. Failures
 * return false with a message in error.
 */
#include "platform/bus/factory_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::bus {

namespace {

std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share";
}

// Makes each prefix in turn: "/a/b" gives "/a", then, once find returns npos, the whole "/a/b".
// Searching from at + 1 steps over the leading slash. Existing folders pass and keep their mode.
bool makeFolders(const std::string& path, std::string& error) {
  std::string sofar;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    sofar = path.substr(0, at);
    if (sofar.empty()) continue;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the folder '" + sofar + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string serviceFilePath(const std::string& busName) {
  return dataHome() + "/dbus-1/services/" + busName + ".service";
}

std::string execLine(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    // An empty argument must be quoted, as "", or it would vanish from the line.
    bool plain = !a.empty();
    for (unsigned char c : a)
      if (!(std::isalnum(c) || std::strchr("/-_.,:=+@%", c) || c >= 0x80)) plain = false;
    if (plain) {
      out += a;
      continue;
    }
    out += '"';
    for (char c : a) {
      // Inside the quotes these four get a backslash: a $b becomes "a \$b".
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

bool writeServiceFile(const std::string& busName, const std::vector<std::string>& execArgs,
                      std::string& error) {
  const std::string path = serviceFilePath(busName);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!makeFolders(folder, error)) return false;
  const std::string text = "[D-BUS Service]\nName=" + busName + "\nExec=" + execLine(execArgs) + "\n";
  // Same folder, so the rename stays within one file system and swaps the file whole; the process
  // id keeps two processes off each other's temporary.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write '" + tmp + "': " + std::strerror(errno);
    return false;
  }
  // The reason is the failed call's own: a write that comes up short is
  // followed by one more, which says why (the disk is full), and errno is
  // read only right after a call that failed.
  int writeErrno = 0;
  for (std::size_t done = 0; done < text.size() && writeErrno == 0;) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n == 0)
      writeErrno = ENOSPC;
    else if (errno != EINTR)
      writeErrno = errno;
  }
  if (::close(fd) != 0 && writeErrno == 0) writeErrno = errno;
  if (writeErrno != 0) {
    error = "cannot write '" + tmp + "': " + std::strerror(writeErrno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace '" + path + "': " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool removeServiceFile(const std::string& busName, std::string& error) {
  const std::string path = serviceFilePath(busName);
  // A file already gone counts as removed, so repeating the call succeeds.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  error = "cannot remove '" + path + "': " + std::strerror(errno);
  return false;
}

}  // namespace platform::bus
