// A full disk for one test: a small tmpfs mounted on a folder in a mount
// namespace of the calling thread's own, filled until the file system
// refuses another byte. Files made there before the fill can be kept, and
// room can be made again, so a test can write, fill, fail, make room and
// read back what is on the disk.
//
// The mount needs the rights of a user namespace: the test harness
// (scripts/test.sh, and tavorin_add_gtest(... NETNS) programs) runs every
// test as root of one, where the thread may make a mount namespace of its
// own. A process that is not in one and has no other threads makes a user
// namespace of its own here first (its user id stays the same). Make the
// disk before starting threads that must see it: the namespace is the
// calling thread's and that of the threads and processes it starts later.
//
//   FullDisk disk(dir + "/full");
//   ASSERT_TRUE(disk.ok()) << disk.error();
//   ... writes under disk.path() fail with ENOSPC ...
//   disk.makeRoom();
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

class FullDisk {
 public:
  // size: the file system's size in bytes (whole pages are what tmpfs
  // counts). The files in keep (name, content) are written before the
  // disk is filled.
  explicit FullDisk(std::string dir, std::size_t size = 64 * 1024,
                    const std::vector<std::pair<std::string, std::string>>& keep = {})
      : dir_(std::move(dir)) {
    setUp(size, keep);
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool ok() const { return mounted_ && error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return dir_; }
  // The filler's name in the folder.
  static constexpr const char* kFiller = ".filler";

  // Fills what room there is (again); false (error() says why) when the
  // file system took no end of bytes.
  bool fill() {
    const std::string filler = dir_ + "/" + kFiller;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open the filler");
    static const char kBlock[4096] = {};
    std::size_t piece = sizeof kBlock;
    for (long written = 0; piece > 0;) {
      const ssize_t n = ::write(fd, kBlock, piece);
      if (n > 0) {
        written += n;
        if (written > (1L << 30)) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != ENOSPC) break;
      piece /= 2;  // the last page may still take a few bytes
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    if (piece != 0 || err != ENOSPC) return fail("fill the disk");
    return true;
  }
  // Removes the filler: room for what the test writes next.
  void makeRoom() { ::unlink((dir_ + "/" + kFiller).c_str()); }
  // Frees that many bytes of the filler (tmpfs frees whole pages): room
  // for part of what comes next. False (error() says why) when the filler
  // is smaller.
  bool leaveRoom(std::size_t bytes) {
    const std::string filler = dir_ + "/" + kFiller;
    struct stat st {};
    if (::stat(filler.c_str(), &st) != 0) return fail("stat the filler");
    if (static_cast<std::size_t>(st.st_size) < bytes) {
      errno = ENOSPC;
      return fail("leave room");
    }
    if (::truncate(filler.c_str(), st.st_size - static_cast<off_t>(bytes)) != 0) return fail("truncate the filler");
    return true;
  }

  // The names in the folder but the filler, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != kFiller) out.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  bool setUp(std::size_t size, const std::vector<std::pair<std::string, std::string>>& keep) {
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir " + dir_);
    if (!privateMounts()) return false;
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) return fail("mount tmpfs on " + dir_);
    mounted_ = true;
    for (const auto& [name, content] : keep) {
      std::ofstream f(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
      f << content;
      if (!f.flush()) return fail("write " + name + " before the fill");
    }
    return fill();
  }
  bool privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) return fail("unshare(CLONE_NEWNS)");
      // Not in a user namespace: make one (a process with one thread
      // only), mapping our own ids onto themselves.
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fail("unshare(CLONE_NEWUSER | CLONE_NEWNS) (run the test under 'unshare -r')");
      if (!writeFile("/proc/self/setgroups", "deny") ||
          !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return fail("map the ids of the new user namespace");
    }
    // Nothing mounted here reaches the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return fail("mount --make-rprivate /");
    return true;
  }
  static bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }
  // Notes the first failure with the system's reason; always false.
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = what + ": " + std::strerror(errno);
    return false;
  }

  std::string dir_;
  std::string error_;
  bool mounted_ = false;
};
