// The factory server on a private bus: creation, the single use of the
// name, release by the holder only, release when the holder goes or the
// bus does. dbus-send and a Qt client connection are the clients.
#include "platform/bus/factory_server.h"

#include "private_bus.h"
#include "scratch_home.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// The tests spell these names out again in their dbus-send lines and Qt calls, so a change here
// has to be made there as well. The bus name and the factory's interface are the same string,
// while the instance carries two interfaces, its own and the lifetime one.
platform::bus::FactoryConfig config() {
  platform::bus::FactoryConfig c;
  c.busName = "Tavorin.Test.Factory";
  c.factoryPath = "/Tavorin/Test";
  c.factoryInterface = "Tavorin.Test.Factory";
  c.createMethod = "CreateInstance";
  c.instancePath = "/Tavorin/Test/Instance";
  c.instanceInterface = "Tavorin.Test";
  c.lifetimeInterface = "Tavorin.Test.Lifetime";
  c.releaseMethod = "Release";
  c.instanceTakenError = "Tavorin.Test.Error.InstanceTaken";
  c.notHeldError = "Tavorin.Test.Error.NotHeld";
  return c;
}

// Each test gets a fresh home, a private bus in it and, after start(), a server on that bus. The
// server reports through two callbacks that only record: creates_ counts creations and releases_
// keeps the reasons given. The test's own thread then polls those records, as the callbacks run on
// another thread.
class FactoryServer : public ::testing::Test {
 protected:
  // One application object serves the whole process and is not deleted. It keeps a reference to
  // argc and uses argv for as long as it lives, hence the statics.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "bus_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  // A fatal failure here skips the test's body but not TearDown, which copes with pointers that
  // are still null.
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    bus_ = std::make_unique<PrivateBus>(home_.path(), home_.path() + "/services");
    ASSERT_TRUE(bus_->ok());
  }
  // The server goes first. With the bus gone before it, it would report a lost bus during
  // teardown. It must also go before the members are destroyed: m_ and releases_ are declared
  // after server_ and would be destroyed earlier, while the callbacks still use them.
  void TearDown() override {
    server_.reset();
    bus_.reset();
  }
  // Starts the server; creations are answered at once from the bus thread.
  void start() {
    platform::bus::FactoryEvents ev;
    ev.create = [this](std::uint64_t r) {
      ++creates_;
      if (server_)
        server_->replyCreated(r);
      else
        pendingReply_ = r;
    };
    // Every call is kept, not just the latest, so that a test can tell one release from two.
    ev.release = [this](const std::string& why) {
      std::lock_guard<std::mutex> lock(m_);
      releases_.push_back(why);
    };
    std::string error;
    server_ = platform::bus::startFactoryServer(config(), ev, error);
    ASSERT_NE(server_, nullptr) << error;
  }
  // With --print-reply dbus-send waits for the answer, and an error reply gives a nonzero status.
  // Each run is a connection of its own that closes when the command ends, so to the server every
  // send() is a different client.
  std::string send(const std::string& args, int* status = nullptr) {
    return shellOutput("dbus-send --session --print-reply " + args, status);
  }
  // A minute at most: only a release that never comes takes it.
  bool waitRelease(int ms = 60000) {
    // The default makes 3000 rounds of 20 ms. The lock is dropped before each sleep, or the
    // callback could not get in to record the release. An ms below 20 gives no round at all and so
    // returns false.
    for (int i = 0; i < ms / 20; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_);
        if (!releases_.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // A copy made under the lock, so the caller can compare it while the bus thread goes on
  // recording.
  std::vector<std::string> releases() {
    std::lock_guard<std::mutex> lock(m_);
    return releases_;
  }
  // Asks the bus daemon rather than the server, and asking does not start a service. A failed
  // command has no "boolean true" in its output and reads as not owned.
  bool nameOwned() {
    return send(
               "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
               "string:Tavorin.Test.Factory")
               .find("boolean true") != std::string::npos;
  }

  ScratchHome home_{"bustest"};
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<platform::bus::FactoryServer> server_;
  // Atomic because the bus thread counts while the test thread reads.
  std::atomic<int> creates_{0};
  std::uint64_t pendingReply_ = 0;
  std::mutex m_;
  std::vector<std::string> releases_;
};

TEST_F(FactoryServer, TheFirstClientGetsTheInstanceAndTheNameGoes) {
  start();
  EXPECT_TRUE(nameOwned());
  int status = -1;
  std::string out =
      send("--dest=Tavorin.Test.Factory /Tavorin/Test Tavorin.Test.Factory.CreateInstance", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("object path \"/Tavorin/Test/Instance\""), std::string::npos) << out;
  EXPECT_EQ(creates_, 1);
  // dbus-send's connection ended with its call: that lets the instance go.
  ASSERT_TRUE(waitRelease());
  // Comparing the whole list checks the reason and also that there was just one release.
  EXPECT_EQ(releases(), std::vector<std::string>{"its client's connection ended"});
  EXPECT_FALSE(nameOwned()) << "single use: the next call starts a new program";

  // A second creation, through the unique name, is refused.
  out =
      send("--dest=" + server_->uniqueName() + " /Tavorin/Test Tavorin.Test.Factory.CreateInstance", &status);
  // The unique name still reaches the server after the well-known one was given up, and the
  // instance stays used up even though its client has left.
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("Tavorin.Test.Error.InstanceTaken"), std::string::npos) << out;
  EXPECT_EQ(creates_, 1);
}

TEST_F(FactoryServer, OnlyTheHolderReleasesAndAHolderThatGoesReleasesToo) {
  start();
  // Qt keeps connections by name for the whole process, and a second connectToBus with the same
  // name would hand back the old one. So each test picks another name and disconnects it when
  // done.
  QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "holder");
  ASSERT_TRUE(client.isConnected());
  QDBusMessage create = QDBusMessage::createMethodCall("Tavorin.Test.Factory", "/Tavorin/Test",
                                                       "Tavorin.Test.Factory", "CreateInstance");
  QDBusMessage reply = client.call(create, QDBus::Block, 60000);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // value(0) of an empty argument list is an invalid variant, whose path comes out empty: a reply
  // without arguments fails the comparison and does not crash.
  EXPECT_EQ(qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path().toStdString(),
            "/Tavorin/Test/Instance");

  // Someone else may not release it.
  int status = -1;
  // dbus-send has its own connection, so the server sees a sender other than the holder.
  std::string out = send(
      "--dest=" + server_->uniqueName() + " /Tavorin/Test/Instance Tavorin.Test.Lifetime.Release", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << out;
  // That nothing happens cannot be waited for, so a wrong release gets 300 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(releases().empty());

  // Introspection shows both interfaces of the instance.
  out = send("--dest=" + server_->uniqueName() +
             " /Tavorin/Test/Instance org.freedesktop.DBus.Introspectable.Introspect");
  EXPECT_NE(out.find("interface name=\"Tavorin.Test.Lifetime\""), std::string::npos) << out;
  EXPECT_NE(out.find("interface name=\"Tavorin.Test\""), std::string::npos) << out;
  out = send("--dest=" + server_->uniqueName() +
             " /Tavorin/Test org.freedesktop.DBus.Introspectable.Introspect");
  EXPECT_NE(out.find("method name=\"CreateInstance\""), std::string::npos) << out;

  // The holder releases it.
  QDBusMessage release =
      QDBusMessage::createMethodCall(QString::fromStdString(server_->uniqueName()), "/Tavorin/Test/Instance",
                                     "Tavorin.Test.Lifetime", "Release");
  reply = client.call(release, QDBus::Block, 60000);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  ASSERT_TRUE(waitRelease());
  QDBusConnection::disconnectFromBus("holder");
  // The holder's connection ends after its release. A server still watching it would now report a
  // second release, and the pause gives that time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(releases(), std::vector<std::string>{"released by its client"}) << "once only";
}

// Calls are answered as bus services answer them: arguments where none are
// taken, a method an interface does not have, an interface no object has,
// a release when nothing is held. None of them creates or releases.
TEST_F(FactoryServer, MisusedCallsGetTheBusesOwnErrors) {
  start();
  struct Case {
    const char* call;  // dbus-send's arguments after the destination
    const char* error;
    const char* text;
  };
  // These all run before any creation, since one row expects the text for an instance that was
  // never created. Signatures list the argument types in order: string:x int32:1 gives 'si',
  // int32:2 gives 'i' and no argument gives ''. In the last row nothing is held and yet
  // InvalidArgs comes back, so arguments are judged before holding.
  const Case before[] = {
      {"/Tavorin/Test Tavorin.Test.Factory.CreateInstance string:x int32:1", "org.freedesktop.DBus.Error.InvalidArgs",
       "CreateInstance takes no arguments, not ones of signature 'si'"},
      {"/Tavorin/Test Tavorin.Test.Factory.Frobnicate", "org.freedesktop.DBus.Error.UnknownMethod",
       "No such method 'Frobnicate' in interface 'Tavorin.Test.Factory' at object path '/Tavorin/Test' "
       "(signature '')"},
      {"/Tavorin/Test Tavorin.Test.Factory.Release", "org.freedesktop.DBus.Error.UnknownMethod",
       "No such method 'Release' in interface 'Tavorin.Test.Factory'"},
      {"/Tavorin/Test/Instance Tavorin.Test.Lifetime.Frobnicate int32:2", "org.freedesktop.DBus.Error.UnknownMethod",
       "No such method 'Frobnicate' in interface 'Tavorin.Test.Lifetime' at object path '/Tavorin/Test/Instance' "
       "(signature 'i')"},
      {"/Tavorin/Test/Instance Tavorin.Test.Release", "org.freedesktop.DBus.Error.UnknownMethod",
       "No such method 'Release' in interface 'Tavorin.Test'"},
      {"/Tavorin/Test Tavorin.Test.Nothing.CreateInstance", "org.freedesktop.DBus.Error.UnknownInterface", ""},
      {"/Tavorin/Test/Instance Tavorin.Test.Lifetime.Release", "Tavorin.Test.Error.NotHeld",
       "nothing is held: the instance was never created"},
      {"/Tavorin/Test/Instance Tavorin.Test.Lifetime.Release int32:1", "org.freedesktop.DBus.Error.InvalidArgs",
       "Release takes no arguments, not ones of signature 'i'"},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(c.call);
    int status = -1;
    std::string out = send("--dest=Tavorin.Test.Factory " + std::string(c.call), &status);
    EXPECT_NE(status, 0);
    // dbus-send prints an error as "Error name: text". The text is searched for as a part, so a
    // row may give only its beginning, and the empty one checks no more than the error's name.
    EXPECT_NE(out.find(std::string("Error ") + c.error + ": " + c.text), std::string::npos) << out;
  }
  EXPECT_EQ(creates_, 0);
  // A creation would have given the name up, so owning it still is a second sign that no misuse
  // counted as one.
  EXPECT_TRUE(nameOwned()) << "nothing was created";

  QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "holder4");
  ASSERT_TRUE(client.isConnected());
  QDBusMessage reply = client.call(QDBusMessage::createMethodCall("Tavorin.Test.Factory", "/Tavorin/Test",
                                                                  "Tavorin.Test.Factory", "CreateInstance"),
                                   QDBus::Block, 60000);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  const QString program = QString::fromStdString(server_->uniqueName());
  // Sends on the holder's own connection, so what is refused below is refused for its arguments or
  // for the state, not for the sender. An empty list makes a call without arguments.
  auto release = [&](QVariantList args) {
    QDBusMessage m =
        QDBusMessage::createMethodCall(program, "/Tavorin/Test/Instance", "Tavorin.Test.Lifetime", "Release");
    m.setArguments(args);
    return client.call(m, QDBus::Block, 60000);
  };
  // The holder's release with an argument is refused and releases nothing.
  reply = release({QVariant(7)});
  EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.InvalidArgs");
  // The refusal must also leave the instance held, or the proper release that follows would get
  // NotHeld.
  EXPECT_TRUE(releases().empty());
  reply = release({});
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  ASSERT_TRUE(waitRelease());
  // A second release, by the holder or anyone: nothing is held.
  reply = release({});
  EXPECT_EQ(reply.errorName().toStdString(), "Tavorin.Test.Error.NotHeld");
  // The error is the one used before any creation, but the text now says released already: the
  // server tells the two states apart.
  EXPECT_EQ(reply.errorMessage().toStdString(), "nothing is held: the instance was released already");
  // A stranger got AccessDenied while the instance was held. With nothing held it gets the same
  // NotHeld as the former holder.
  std::string out = send("--dest=" + server_->uniqueName() + " /Tavorin/Test/Instance Tavorin.Test.Lifetime.Release");
  EXPECT_NE(out.find("Error Tavorin.Test.Error.NotHeld: nothing is held: the instance was released already"),
            std::string::npos)
      << out;
  EXPECT_EQ(releases(), std::vector<std::string>{"released by its client"});
  QDBusConnection::disconnectFromBus("holder4");
}

// Creates the instance from a Qt client connection of its own, then lets
// the connection go.
void createAndLeave(const std::string& address, const char* name) {
  {
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), name);
    QDBusMessage reply = client.call(QDBusMessage::createMethodCall("Tavorin.Test.Factory", "/Tavorin/Test",
                                                                    "Tavorin.Test.Factory", "CreateInstance"),
                                     QDBus::Block, 60000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  }
  QDBusConnection::disconnectFromBus(name);  // the last reference: the connection closes
}

TEST_F(FactoryServer, AHolderWhoseConnectionEndsReleasesIt) {
  start();
  // The client here lives in this process and leaves without calling Release, so the server can
  // learn of it only from the bus.
  createAndLeave(bus_->address(), "holder2");
  ASSERT_TRUE(waitRelease());
  EXPECT_EQ(releases(), std::vector<std::string>{"its client's connection ended"});
}

TEST_F(FactoryServer, LosingTheBusReleasesTheInstance) {
  start();
  QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), "holder3");
  QDBusMessage reply = client.call(QDBusMessage::createMethodCall("Tavorin.Test.Factory", "/Tavorin/Test",
                                                                  "Tavorin.Test.Factory", "CreateInstance"),
                                   QDBus::Block, 60000);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  // Both ends lose the daemon together while server_ lives on. TearDown's own reset of bus_ then
  // finds it null and does nothing.
  bus_.reset();  // the daemon ends
  ASSERT_TRUE(waitRelease());
  // Told as the holder's end or as the bus's, once.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Which of the two reasons arrives first is a matter of timing, so only their number is
  // compared.
  EXPECT_EQ(releases().size(), 1u);
  QDBusConnection::disconnectFromBus("holder3");
}

TEST_F(FactoryServer, ATakenNameOrNoBusIsAnError) {
  start();
  std::string error;
  // The callbacks stay empty: the three starts below must all fail, and none gets as far as
  // serving a call.
  platform::bus::FactoryEvents ev;
  EXPECT_EQ(platform::bus::startFactoryServer(config(), ev, error), nullptr);
  EXPECT_EQ(error, "the name Tavorin.Test.Factory is taken");
  // Kept so that the variable can be put back at the end.
  const std::string address = bus_->address();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(platform::bus::startFactoryServer(config(), ev, error), nullptr);
  EXPECT_EQ(error, "DBUS_SESSION_BUS_ADDRESS is not set");
  setenv("DBUS_SESSION_BUS_ADDRESS", (address + "-nothing").c_str(), 1);
  EXPECT_EQ(platform::bus::startFactoryServer(config(), ev, error), nullptr);
  // rfind from position 0 tests for a prefix; what follows it, the cause of the failure, is left
  // open.
  EXPECT_EQ(error.rfind("cannot connect to the session bus: ", 0), 0u) << error;
  // Put back before TearDown, so that the server and the bus end in the environment they were
  // started in.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace
