// The settings store with many values in one key: reading and writing take
// time in proportion to the file. Full size (a file of 7 MB) with its bound
// only in the optimised build (TAVORIN_OPTIMISED=1); the sanitizer build
// runs the same steps on a small file.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace platform;

namespace {

bool optimisedLeg() {
  const char* v = std::getenv("TAVORIN_OPTIMISED");
  return v && std::string(v) == "1";
}

}  // namespace

TEST(RegistryScale, AKeyOfManyValuesIsWrittenAndReadWithoutHanging) {
  // Each value read (and each value a batch set) was compared with every
  // one before it: a file of 300000 values took minutes, a 16 MiB one
  // hours, and a program reading it at start never came up. The work runs
  // in a child process that says when it has finished; the bound is only
  // reached when it hangs.
  const int count = optimisedLeg() ? 300000 : 10000;
  char tmpl[] = "/tmp/regscale.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string folder = tmpl;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RegistryStore s(folder);
    AppProfile p(s, "Co", "App");
    AppProfile::Batch batch(p);
    for (int i = 0; i < count; ++i) batch.writeInt("many", "value" + std::to_string(i), i);
    bool ok = batch.commit();
    RegistryStore fresh(folder);
    ok = ok && fresh.fileState(RegRoot::CurrentUser) == RegistryStore::FileState::Read;
    // A name differing only in case is the same value, kept in its place.
    ok = ok && AppProfile(fresh, "Co", "App").writeInt("many", "VALUE" + std::to_string(count - 1), -1);
    ok = ok && AppProfile(fresh, "Co", "App").deleteEntry("many", "value0");
    ok = ok && AppProfile(fresh, "Co", "App").writeInt("many", "value0", 7);
    const RegKey tree = fresh.snapshot(RegRoot::CurrentUser);
    const RegKey* key = tree.find("Software\\Co\\App\\many");
    ok = ok && key && key->values().size() == static_cast<std::size_t>(count) &&
         key->values()[count - 2].first == "value" + std::to_string(count - 1) &&
         key->values()[count - 2].second.dword == 0xFFFFFFFFu && key->values().back().first == "value0" &&
         key->values().back().second.dword == 7u && key->value("value500") && key->value("value500")->dword == 500u;
    (void)!write(done[1], ok ? "y" : "n", 1);
    _exit(0);
  }
  close(done[1]);
  struct pollfd pfd {done[0], POLLIN, 0};
  const int ready = poll(&pfd, 1, 90000);
  char verdict = 0;
  if (ready == 1) (void)!read(done[0], &verdict, 1);
  if (ready != 1) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(done[0]);
  std::system(("rm -rf '" + folder + "'").c_str());
  ASSERT_EQ(ready, 1) << "writing and reading " << count << " values of one key took more than 90 s";
  EXPECT_EQ(verdict, 'y') << "the values did not read back as written";
}
