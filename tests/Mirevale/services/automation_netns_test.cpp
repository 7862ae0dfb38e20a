// The automation object on a private session bus: the service file, a
// client holding the program (closing then hides it), the end when the
// client lets go, the single use of the name and activation. Every test
// starts its own bus daemon; the program loads the library, so all of it
// runs in the harness's private network namespace.
#include "private_bus.h"
#include "program_run.h"
#include "scratch_home.h"
#include "services/automation.h"
#include "services/registration.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace mirevale;
namespace fs = std::filesystem;

namespace {

bool portHeld(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return !bound;
}

// A program started in the background.
struct Running {
  pid_t pid = -1;
  bool alive() { return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0; }
  // Its exit code within ms, else -1.
  int waitExit(int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  ~Running() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  int status = 0;
};

Running startProgram(const std::string& dir, std::vector<std::string> argv) {
  Running r;
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  r.pid = ::fork();
  if (r.pid == 0) {
    int o = ::open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  return r;
}

class AutomationBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "automation_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    services_ = root_ + "/services";
    fs::create_directories(services_);
    bus_ = std::make_unique<PrivateBus>(root_, services_);
    ASSERT_TRUE(bus_->ok());
  }
  void TearDown() override {
    for (const std::string& c : clients_) QDBusConnection::disconnectFromBus(QString::fromStdString(c));
    bus_.reset();
  }
  // A client connection of its own.
  QDBusConnection client(const std::string& name) {
    clients_.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(bus_->address()),
                                         QString::fromStdString(name));
  }
  static QDBusMessage create(QDBusConnection& c, const std::string& dest = kBusName) {
    return c.call(QDBusMessage::createMethodCall(QString::fromStdString(dest), kFactoryPath,
                                                 kFactoryInterface, "CreateInstance"),
                  QDBus::Block, 60000);
  }
  static QDBusMessage release(QDBusConnection& c, const std::string& dest) {
    return c.call(QDBusMessage::createMethodCall(QString::fromStdString(dest), kInstancePath,
                                                 kLifetimeInterface, "Release"),
                  QDBus::Block, 60000);
  }
  bool nameOwned(QDBusConnection& c) { return c.interface()->isServiceRegistered(kBusName).value(); }
  Running embedded(const std::string& script) {
    writeText(root_ + "/script.txt", script);
    return startProgram(root_, {MIREVALE_EXE, "-Embedding", "--ui=headless", "--ui-script",
                                root_ + "/script.txt", "--ui-dump", root_ + "/report.txt"});
  }
  // A script step that leaves a file behind: the test waits for it to know
  // the steps before it have run.
  std::string marker(const std::string& name) {
    return "png " + ui::quoteText(root_ + "/" + name + ".png") + "\n";
  }
  bool waitFile(const std::string& name, int ms = 60000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (fs::exists(root_ + "/" + name + ".png")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the program owns the name.
  bool waitName(QDBusConnection& c, int ms = 60000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (nameOwned(c)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string settingsFile() { return readAll(root_ + "/config/Tavorin/user.reg"); }

  ScratchHome home_{"mvauto"};
  std::string root_, services_;
  std::unique_ptr<PrivateBus> bus_;
  std::vector<std::string> clients_;
};

TEST_F(AutomationBus, RegserverWritesTheServiceFileAndUnregserverRemovesIt) {
  // The program in a folder whose name holds a blank.
  const std::string bin = root_ + "/my tools";
  fs::create_directories(bin);
  fs::copy_file(MIREVALE_EXE, bin + "/Mirevale");
  const std::string file = root_ + "/data/dbus-1/services/Mirevale.Application.service";
  Outcome o = execute(root_, {bin + "/Mirevale", "-Regserver"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readAll(file),
            "[D-BUS Service]\nName=Mirevale.Application\nExec=\"" + bin + "/Mirevale\" -Embedding\n");
  platform::RegistryStore store(root_ + "/config/Tavorin");
  EXPECT_TRUE(isServerRegistered(store));
  o = execute(root_, {bin + "/Mirevale", "/UNREGSERVER"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(isServerRegistered(store));
}

TEST_F(AutomationBus, APlainStartWritesOnlyIntoItsScratchFoldersAndOwnsNoName) {
  QDBusConnection c = client("observer");
  writeText(root_ + "/script.txt", "wait 1500\nclick 1\n");
  Running p = startProgram(root_, {MIREVALE_EXE, "--ui=headless", "--ui-script", root_ + "/script.txt"});
  // A start that serves the factory claims the name before it writes the
  // service file.
  for (int i = 0; i < 3000 && !fs::exists(root_ + "/data/dbus-1/services/Mirevale.Application.service"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(nameOwned(c)) << "only a client's start serves the factory";
  EXPECT_EQ(p.waitExit(60000), 0) << readAll(root_ + "/stderr.txt");
  // The service file is in the scratch data folder (XDG_DATA_HOME).
  EXPECT_TRUE(fs::exists(root_ + "/data/dbus-1/services/Mirevale.Application.service"));
}

TEST_F(AutomationBus, WithoutABusAnEmbeddedStartRunsAsAPlainOne) {
  writeText(root_ + "/script.txt", "dump \"plain\"\nclick 1\n");
  Outcome o = execute(root_,
                      {MIREVALE_EXE, "-Embedding", "--ui=headless", "--ui-script", root_ + "/script.txt",
                       "--ui-dump", root_ + "/report.txt"},
                      {"DBUS_SESSION_BUS_ADDRESS"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(
      o.err.find("Mirevale: no automation object on the session bus (DBUS_SESSION_BUS_ADDRESS is not set); "
                 "running as a plain start\n"),
      std::string::npos)
      << o.err;
  EXPECT_NE(readAll(root_ + "/report.txt").find("--- dump plain"), std::string::npos);
}

TEST_F(AutomationBus, CloseHidesWhileHeldAndReleaseEndsTheProgram) {
  QDBusConnection c = client("holder");
  // (The first step waits for the client to take the instance.)
  Running p = embedded("waitstate taken 60000\nclose\ndump \"held\"\n" + marker("closed") + "waitend 60000\n");
  ASSERT_TRUE(waitName(c)) << readAll(root_ + "/stderr.txt");
  QDBusMessage reply = create(c);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path().toStdString(), kInstancePath);
  const std::string program = reply.service().toStdString();
  EXPECT_FALSE(nameOwned(c)) << "the name is free after the first creation";

  // A second client is refused.
  QDBusConnection other = client("other");
  QDBusMessage second = create(other, program);
  EXPECT_EQ(second.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(second.errorName().toStdString(), kInstanceTakenError);
  // Nor may it release the instance.
  QDBusMessage foreign = release(other, program);
  EXPECT_EQ(foreign.errorName().toStdString(), "org.freedesktop.DBus.Error.AccessDenied");

  // Once the script's close has run: hidden, alive, the port held.
  ASSERT_TRUE(waitFile("closed")) << readAll(root_ + "/stderr.txt");
  EXPECT_TRUE(p.alive());
  EXPECT_TRUE(portHeld(3000));
  QDBusMessage r = release(c, program);
  EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  // The release ends it: the script's last step, waiting for the dialog to
  // end, would otherwise report an error (the report below has none).
  EXPECT_EQ(p.waitExit(60000), 0) << readAll(root_ + "/stderr.txt");
  const std::string report = readAll(root_ + "/report.txt");
  EXPECT_NE(
      report.find("--- dump held (line 3)\ndialog 102 \"Tavorin - Endpoint Discovery / SIP Configuration\" "
                  "@0,0,800x600 hidden icon 144 modal\n"),
      std::string::npos)
      << report;
  EXPECT_EQ(report.substr(report.find("errors:")), "errors:\n") << report;
  EXPECT_FALSE(portHeld(3000));
  EXPECT_NE(settingsFile().find("\"hideMinimized\""), std::string::npos) << "the settings were written";
}

TEST_F(AutomationBus, AClientThatGoesWithoutReleasingEndsItToo) {
  Running p = embedded("waitstate taken 60000\nclose\n" + marker("closed") + "waitend 60000\n");
  {
    QDBusConnection c = client("leaver");
    ASSERT_TRUE(waitName(c));
    ASSERT_EQ(create(c).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFile("closed")) << readAll(root_ + "/stderr.txt");
    EXPECT_TRUE(p.alive());
  }
  QDBusConnection::disconnectFromBus("leaver");  // as if killed
  EXPECT_EQ(p.waitExit(60000), 0) << readAll(root_ + "/stderr.txt");
}

TEST_F(AutomationBus, ReleasedWhileShownTheProgramRunsOnUntilClosed) {
  QDBusConnection c = client("brief");
  Running p = embedded("waitstate released 60000\ndump \"after\"\nclose\n");
  ASSERT_TRUE(waitName(c));
  QDBusMessage reply = create(c);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  ASSERT_EQ(release(c, reply.service().toStdString()).type(), QDBusMessage::ReplyMessage);
  // Shown, it is the user's now: it runs on to the script's dump and close
  // (a program that ended at the release would leave the dump out).
  EXPECT_EQ(p.waitExit(60000), 0) << readAll(root_ + "/stderr.txt");
  const std::string report = readAll(root_ + "/report.txt");
  EXPECT_NE(
      report.find("--- dump after (line 2)\ndialog 102 \"Tavorin - Endpoint Discovery / SIP Configuration\" "
                  "@0,0,800x600 icon 144 modal\n"),
      std::string::npos)
      << report;
}

// The script that waits for a client's release: taken, Close (held, that
// only hides the window), released. The release ends the hidden program,
// which meets the last step: status 0 and no error, whether the client
// lets go once the window is hidden or at once (as the help page's
// dbus-send does; the window is then still shown, and Close ends it).
TEST_F(AutomationBus, AScriptThatWaitsForTheReleaseEndsClean) {
  const std::string steps = "waitstate taken 60000\nclick 1\nwaitstate released 60000\n";
  for (const bool afterHidden : {true, false}) {
    SCOPED_TRACE(afterHidden ? "released once hidden" : "released at once");
    QDBusConnection c = client(afterHidden ? "patient" : "hasty");
    // (A marker after the Close tells the test the window is hidden.)
    Running p = embedded(afterHidden ? "waitstate taken 60000\nclick 1\n" + marker("hidden") +
                                           "waitstate released 60000\n"
                                     : steps);
    ASSERT_TRUE(waitName(c)) << readAll(root_ + "/stderr.txt");
    QDBusMessage reply = create(c);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (afterHidden) {
      ASSERT_TRUE(waitFile("hidden")) << readAll(root_ + "/stderr.txt");
      EXPECT_TRUE(p.alive());
    }
    QDBusMessage r = release(c, reply.service().toStdString());
    EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
    EXPECT_EQ(p.waitExit(60000), 0) << readAll(root_ + "/stderr.txt");
    const std::string report = readAll(root_ + "/report.txt");
    EXPECT_EQ(report.substr(report.find("errors:")), "errors:\n") << report;
    std::remove((root_ + "/hidden.png").c_str());
  }
}

TEST_F(AutomationBus, EachClientsCallStartsAProgramOfItsOwn) {
  // Each program closes after a while; held, that only hides it, and it
  // ends once released (waitend), however long the other's start takes.
  // Each runs in a network namespace of its own: in one namespace the
  // second could not take the library's ports, would show its start box and
  // end at once, before the test could see it on the bus. (The bus listens
  // on a path, which both namespaces reach.)
  writeText(root_ + "/script.txt", "waitstate taken 60000\nclick 1\nwaitend 60000\n");
  writeText(services_ + "/Mirevale.Application.service",
            "[D-BUS Service]\nName=Mirevale.Application\nExec=/usr/bin/unshare -r -n " + std::string(MIREVALE_EXE) +
                " -Embedding --ui=headless --ui-script " + root_ + "/script.txt\n");
  QDBusConnection a = client("first"), b = client("second");
  QDBusMessage ra = create(a);
  ASSERT_EQ(ra.type(), QDBusMessage::ReplyMessage) << ra.errorMessage().toStdString();
  QDBusMessage rb = create(b);
  ASSERT_EQ(rb.type(), QDBusMessage::ReplyMessage) << rb.errorMessage().toStdString();
  const QString na = ra.service(), nb = rb.service();
  EXPECT_NE(na, nb);
  const unsigned pa = a.interface()->servicePid(na).value(), pb = a.interface()->servicePid(nb).value();
  EXPECT_NE(pa, 0u);
  EXPECT_NE(pb, 0u);
  EXPECT_NE(pa, pb);
  // Both end by their script once their clients have gone.
  release(a, na.toStdString());
  release(b, nb.toStdString());
  for (int i = 0; i < 3000 && (a.interface()->isServiceRegistered(na).value() ||
                               a.interface()->isServiceRegistered(nb).value());
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(a.interface()->isServiceRegistered(na).value());
  EXPECT_FALSE(a.interface()->isServiceRegistered(nb).value());
}

}  // namespace

namespace {

// The program's objects answer misuse as bus services do: wrong arguments
// get InvalidArgs and take nothing, an unknown method of the factory's
// interface UnknownMethod, a release when nothing is held NotHeld (before
// the creation, and the holder's second release).
TEST_F(AutomationBus, MisusedCallsGetTheBusesOwnErrors) {
  QDBusConnection c = client("misuser");
  // Shown, the program runs on after the release until the test ends it.
  Running p = embedded("waitstate released 60000\n" + marker("released") + "wait 60000\nclose\n");
  ASSERT_TRUE(waitName(c)) << readAll(root_ + "/stderr.txt");
  auto call = [&](const char* path, const char* iface, const char* member, QVariantList args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kBusName, path, iface, member);
    m.setArguments(args);
    return c.call(m, QDBus::Block, 60000);
  };
  QDBusMessage r = call(kFactoryPath, kFactoryInterface, "CreateInstance", {QVariant("x"), QVariant(1)});
  EXPECT_EQ(r.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs") << r.errorMessage().toStdString();
  r = call(kFactoryPath, kFactoryInterface, "Frobnicate", {});
  EXPECT_EQ(r.errorName().toStdString(), "org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(r.errorMessage().toStdString(),
            "No such method 'Frobnicate' in interface 'Mirevale.Application.Factory' at object path "
            "'/Mirevale/Application' (signature '')");
  r = call(kInstancePath, kLifetimeInterface, "Release", {});
  EXPECT_EQ(r.errorName().toStdString(), kNotHeldError);
  EXPECT_TRUE(nameOwned(c)) << "nothing was taken";

  r = create(c);
  ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  const std::string program = r.service().toStdString();
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromStdString(program), kInstancePath,
                                                  kLifetimeInterface, "Release");
  m.setArguments({QVariant(1)});
  r = c.call(m, QDBus::Block, 60000);
  EXPECT_EQ(r.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_FALSE(fs::exists(root_ + "/released.png")) << "still held";
  r = release(c, program);
  EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
  ASSERT_TRUE(waitFile("released")) << readAll(root_ + "/stderr.txt");
  r = release(c, program);
  EXPECT_EQ(r.errorName().toStdString(), kNotHeldError);
  EXPECT_EQ(r.errorMessage().toStdString(), "nothing is held: the instance was released already");
  EXPECT_TRUE(p.alive());
}

}  // namespace
