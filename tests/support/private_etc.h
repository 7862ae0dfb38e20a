// A private /etc for tests that use the system's resolver, so they depend
// on neither the machine's hosts file nor its name servers: in a mount
// namespace of the process's own, /etc shows the hosts, resolv.conf and
// nsswitch.conf the test writes, and every other entry of the real /etc
// through a symbolic link.
//
// It needs the harness's user namespace (tavorin_add_gtest(... NETNS)),
// where the test holds the rights to make mounts; make it before any
// lookup, on the thread that starts the others (the new mount namespace is
// that thread's and its later threads').
//
//   PrivateEtc etc;
//   ASSERT_TRUE(etc.ok()) << etc.error();
//   etc.write("hosts", "10.77.50.5 gw.test\n");
//   etc.write("nsswitch.conf", "hosts: files\n");
#pragma once

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

class PrivateEtc {
 public:
  PrivateEtc() {
    std::string tmpl = "/tmp/private-etc.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      fail("mkdtemp");
      return;
    }
    root_ = tmpl;
    real_ = root_ + "/real";
    etc_ = root_ + "/etc";
    if (::mkdir(real_.c_str(), 0755) != 0 || ::mkdir(etc_.c_str(), 0755) != 0) {
      fail("mkdir");
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      fail("unshare(CLONE_NEWNS)");
      return;
    }
    // Nothing mounted here may reach the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fail("mount --make-rprivate /");
      return;
    }
    if (::mount("/etc", real_.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      fail("mount --bind /etc");
      return;
    }
    realMounted_ = true;
    if (DIR* d = ::opendir(real_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || ours(name)) continue;
        if (::symlink((real_ + "/" + name).c_str(), (etc_ + "/" + name).c_str()) != 0) {
          ::closedir(d);
          {
            fail("symlink " + name);
            return;
          }
        }
      }
      ::closedir(d);
    }
    write("hosts", "127.0.0.1 localhost\n");
    write("resolv.conf", "");
    write("nsswitch.conf", "hosts: files dns\n");
    if (::mount(etc_.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
      fail("mount --bind over /etc");
      return;
    }
    etcMounted_ = true;
    ok_ = true;
  }

  ~PrivateEtc() {
    if (etcMounted_) ::umount2("/etc", MNT_DETACH);
    bool realGone = !realMounted_ || ::umount2(real_.c_str(), MNT_DETACH) == 0;
    if (root_.empty()) return;
    // Only what this object made goes: the links and files in etc/, and
    // the empty mount point once nothing is mounted on it.
    if (DIR* d = ::opendir(etc_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") ::unlink((etc_ + "/" + name).c_str());
      }
      ::closedir(d);
    }
    ::rmdir(etc_.c_str());
    if (realGone) ::rmdir(real_.c_str());
    ::rmdir(root_.c_str());
  }
  PrivateEtc(const PrivateEtc&) = delete;
  PrivateEtc& operator=(const PrivateEtc&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // Replaces one of the files this /etc holds (hosts, resolv.conf,
  // nsswitch.conf, host.conf, gai.conf). A new file each time, so the C
  // library notices the change at its next lookup.
  bool write(const std::string& name, const std::string& text) {
    if (!ours(name)) return false;
    std::string tmp = etc_ + "/." + name + ".new";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f.flush()) return false;
    }
    return std::rename(tmp.c_str(), (etc_ + "/" + name).c_str()) == 0;
  }

 private:
  static bool ours(const std::string& name) {
    return name == "hosts" || name == "resolv.conf" || name == "nsswitch.conf" || name == "host.conf" ||
           name == "gai.conf";
  }
  void fail(const std::string& what) { error_ = what + ": " + std::strerror(errno); }

  std::string root_, real_, etc_, error_;
  bool ok_ = false;
  bool realMounted_ = false;
  bool etcMounted_ = false;
};
