// The factory server on Qt's D-Bus module. Its connection, objects and
// watchers live on a thread of their own with its own event loop, so it
// works the same whether the program's UI thread runs Qt or not.
#include "platform/bus/factory_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::bus {

namespace {

// Serves one creation to one client over the session bus. startFactoryServer starts a thread in
// run() and waits until it reports success or an error. Incoming messages pass through two
// BusObject instances into handle(), which parks the create message in pending_ under a request
// number until replyCreated or replyFailed takes it out. A release call, the holder's disconnect
// and a lost bus all end in fireRelease, which reports the first of them. m_ guards the state
// shared between the threads, and the callbacks run with it unlocked.
QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Qt keeps its bus connections in a process-wide table by name, so each server needs a name of its
// own; the first gets the suffix 1.
std::atomic<int> connectionCount{0};

class QtFactoryServer;

// One object on the bus; its messages go to the server.
class BusObject : public QDBusVirtualObject {
 public:
  BusObject(QtFactoryServer& server, bool factory) : server_(server), factory_(factory) {}
  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  // Stays valid because both objects live on the stack of run(), whose thread the server's
  // destructor joins.
  QtFactoryServer& server_;
  bool factory_;
};

class QtFactoryServer : public FactoryServer {
 public:
  QtFactoryServer(FactoryConfig config, FactoryEvents events)
      : config_(std::move(config)), events_(std::move(events)) {
    connectionName_ = "tavorin-factory-" + std::to_string(++connectionCount);
  }

  // With stopping_ set, a late disconnect or bus loss no longer reaches the release callback. The
  // quit is queued because the destructor may come after ready_ is set but before loop.exec()
  // begins: a direct quit would be lost then, a posted one waits for the loop. Holding m_ keeps
  // loop_ alive while posting, since run() clears it under the same lock.
  ~QtFactoryServer() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
      if (loop_)
        QMetaObject::invokeMethod(
            loop_, [l = loop_] { l->quit(); }, Qt::QueuedConnection);
    }
    if (thread_.joinable()) thread_.join();
  }

  bool start(std::string& error) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(m_);
    // The predicate also covers a thread that reported before this wait began, and spurious
    // wakeups.
    cv_.wait(lock, [this] { return ready_; });
    error = startError_;
    return startError_.empty();
  }

  void replyCreated(std::uint64_t request) override {
    QDBusMessage msg;
    // An unknown or already answered request is dropped without a word, so a second answer does
    // nothing.
    if (!takePending(request, msg)) return;
    connection().send(msg.createReply(QVariant::fromValue(QDBusObjectPath(qs(config_.instancePath)))));
  }

  void replyFailed(std::uint64_t request, const std::string& errorName, const std::string& text) override {
    QDBusMessage msg;
    if (!takePending(request, msg)) return;
    connection().send(msg.createErrorReply(qs(errorName), qs(text)));
  }

  // Read without the lock: run() writes unique_ once, before it sets ready_, and start() has
  // waited for that.
  std::string uniqueName() const override { return unique_; }

  // ---- from the objects (the bus's own thread) ----
  QString introspect(bool factory) const {
    if (factory)
      return qs("<interface name=\"" + config_.factoryInterface + "\"><method name=\"" +
                config_.createMethod +
                "\"><arg name=\"instance\" type=\"o\" direction=\"out\"/></method></interface>");
    return qs("<interface name=\"" + config_.instanceInterface + "\"/><interface name=\"" +
              config_.lifetimeInterface + "\"><method name=\"" + config_.releaseMethod + "\"/></interface>");
  }

  // True means the message was answered or will be; false hands it back to Qt's connection for its
  // own reply.
  bool handle(bool factory, const QDBusMessage& msg) {
    const std::string iface = msg.interface().toStdString(), member = msg.member().toStdString();
    const std::string sender = msg.service().toStdString();
    // What the object offers: its interfaces and its one method.
    const std::string& ownInterface = factory ? config_.factoryInterface : config_.lifetimeInterface;
    const std::string& method = factory ? config_.createMethod : config_.releaseMethod;
    // D-Bus lets a caller leave out the interface, so an empty one counts as known.
    bool known = iface.empty() || iface == ownInterface || (!factory && iface == config_.instanceInterface);
    if (!known) return false;  // the connection answers the standard interfaces, and UnknownInterface
    // A call on instanceInterface passes the check above but ends here whatever its member, since
    // that interface has no methods.
    if (member != method || (!iface.empty() && iface != ownInterface)) {
      // A call without an interface may still be meant for a standard one.
      if (iface.empty() && isStandardMember(member)) return false;
      const std::string path = msg.path().toStdString();
      return sendError(msg, "org.freedesktop.DBus.Error.UnknownMethod",
                       "No such method '" + member + "' in interface '" + (iface.empty() ? ownInterface : iface) +
                           "' at object path '" + path + "' (signature '" + msg.signature().toStdString() + "')");
    }
    if (!msg.signature().isEmpty())
      return sendError(msg, "org.freedesktop.DBus.Error.InvalidArgs",
                       method + " takes no arguments, not ones of signature '" + msg.signature().toStdString() +
                           "'");
    if (factory) {
      std::uint64_t request = 0;
      {
        std::lock_guard<std::mutex> lock(m_);
        // Test and set happen under one lock, so of two create calls just one wins. created_ is
        // never reset: later calls are refused even after a release or a replyFailed.
        if (created_) {
          connection().send(
              msg.createErrorReply(qs(config_.instanceTakenError),
                                   qs("this program's instance is taken; a new call starts a new program")));
          return true;
        }
        created_ = true;
        creator_ = sender;
        request = ++nextRequest_;
        // Stored before the create callback runs, so an answer given from inside the callback
        // already finds it.
        pending_[request] = msg;
        // Single use: the name goes, and the holder's connection is watched.
        if (context_)
          QMetaObject::invokeMethod(
              context_, [this] { afterCreate(); }, Qt::QueuedConnection);
      }
      // Outside the lock, because the callback may call replyCreated, which takes m_ itself.
      if (events_.create) events_.create(request);
      return true;
    }
    bool created, held, holder;
    {
      std::lock_guard<std::mutex> lock(m_);
      created = created_;
      held = created_ && !released_;
      holder = sender == creator_;
    }
    // Checked before the caller's identity, so a stranger's release with nothing held gets
    // notHeldError, not AccessDenied.
    if (!held)
      return sendError(msg, config_.notHeldError,
                       created ? "nothing is held: the instance was released already"
                               : "nothing is held: the instance was never created");
    if (!holder)
      return sendError(msg, "org.freedesktop.DBus.Error.AccessDenied",
                       "only the client that created the instance may release it");
    // The reply goes out first, as the release callback may lead the program to shut down.
    connection().send(msg.createReply());
    fireRelease("released by its client");
    return true;
  }

 private:
  // Looked up by name on each call, so the threads share no handle. Once run() has disconnected,
  // this yields an unconnected one.
  QDBusConnection connection() const { return QDBusConnection(qs(connectionName_)); }

  // Returns true so that handle() can return its result directly as "answered".
  bool sendError(const QDBusMessage& msg, const std::string& name, const std::string& text) {
    connection().send(msg.createErrorReply(qs(name), qs(text)));
    return true;
  }

  // Members of the standard interfaces that the connection itself answers
  // (introspection, properties, peer).
  static bool isStandardMember(const std::string& member) {
    for (const char* m : {"Introspect", "Get", "Set", "GetAll", "Ping", "GetMachineId"})
      if (member == m) return true;
    return false;
  }

  // Finding and erasing under one lock lets a request be answered once at most, even if
  // replyCreated and replyFailed race on two threads.
  bool takePending(std::uint64_t request, QDBusMessage& msg) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = pending_.find(request);
    if (it == pending_.end()) return false;
    msg = it->second;
    pending_.erase(it);
    return true;
  }

  // May be called repeatedly, for example by the release call, then the watcher, then each poll
  // tick; released_ lets the first through. created_ is not consulted, so a bus lost before any
  // creation is reported too.
  void fireRelease(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (released_ || stopping_) return;
      released_ = true;
    }
    if (events_.release) events_.release(why);
  }

  // On the server's thread, after the first creation.
  void afterCreate() {
    QDBusConnection conn = connection();
    // Given up before the watch is set up, so that the next client's call can already start a new
    // program.
    conn.interface()->unregisterService(qs(config_.busName));
    std::string creator;
    {
      std::lock_guard<std::mutex> lock(m_);
      creator = creator_;
    }
    // context_ is read without the lock because this thread is the one that writes it. As the
    // watcher's parent, it also deletes the watcher when run() ends.
    auto* watcher =
        new QDBusServiceWatcher(qs(creator), conn, QDBusServiceWatcher::WatchForUnregistration, context_);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, context_,
                     [this](const QString&) { fireRelease("its client's connection ended"); });
    // The client may have gone before the watch began.
    if (!conn.interface()->isServiceRegistered(qs(creator)).value())
      fireRelease("its client's connection ended");
  }

  // Every way out sets ready_, through fail() or just before the loop; otherwise start() would
  // wait forever.
  void run() {
    QEventLoop loop;
    QObject context;
    BusObject factory(*this, true), instance(*this, false);
    // start() may return as soon as this unlocks, but the server's destructor joins the thread, so
    // members stay usable for the cleanup after it. context_ is cleared because it points to a
    // local of run().
    auto fail = [&](const std::string& why) {
      std::lock_guard<std::mutex> lock(m_);
      context_ = nullptr;
      startError_ = why;
      ready_ = true;
      cv_.notify_all();
    };
    {
      // Set before any message can come in.
      std::lock_guard<std::mutex> lock(m_);
      context_ = &context;
    }
    if (!QCoreApplication::instance()) return fail("no Qt application object");
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return fail("DBUS_SESSION_BUS_ADDRESS is not set");
    // By address: the bus library keeps the first session address it saw.
    QDBusConnection conn = QDBusConnection::connectToBus(QString::fromUtf8(address), qs(connectionName_));
    auto disconnect = [&] { QDBusConnection::disconnectFromBus(qs(connectionName_)); };
    if (!conn.isConnected()) {
      fail("cannot connect to the session bus: " + conn.lastError().message().toStdString());
      return disconnect();
    }
    unique_ = conn.baseService().toStdString();
    // Registered before the name is claimed, so a client that calls as soon as the name appears
    // finds the objects there.
    if (!conn.registerVirtualObject(qs(config_.factoryPath), &factory) ||
        !conn.registerVirtualObject(qs(config_.instancePath), &instance)) {
      fail("cannot serve the objects: " + conn.lastError().message().toStdString());
      return disconnect();
    }
    auto claim =
        conn.interface()->registerService(qs(config_.busName), QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply other than ServiceRegistered means another owner has the name; an invalid one
    // is a bus error, whose text is added in brackets.
    if (!claim.isValid() || claim.value() != QDBusConnectionInterface::ServiceRegistered) {
      fail("the name " + config_.busName + " is taken" +
           (claim.isValid() ? std::string() : " (" + claim.error().message().toStdString() + ")"));
      conn.unregisterObject(qs(config_.factoryPath));
      conn.unregisterObject(qs(config_.instancePath));
      return disconnect();
    }
    // The bus going away ends the instance too.
    QTimer poll(&context);
    QObject::connect(&poll, &QTimer::timeout, &context, [this] {
      if (!connection().isConnected()) fireRelease("the session bus connection was lost");
    });
    // A lost connection is noticed within about a quarter of a second.
    poll.start(250);
    {
      std::lock_guard<std::mutex> lock(m_);
      // Published together with ready_, so once start() succeeds the destructor has a loop to
      // quit.
      loop_ = &loop;
      ready_ = true;
      if (stopping_) loop.quit();
    }
    cv_.notify_all();
    loop.exec();
    {
      // Cleared before the locals they point to go away. A create call arriving from here on finds
      // context_ null and posts nothing.
      std::lock_guard<std::mutex> lock(m_);
      loop_ = nullptr;
      context_ = nullptr;
    }
    poll.stop();
    // The objects are locals, so the connection must let go of them before run() returns.
    conn.unregisterObject(qs(config_.factoryPath));
    conn.unregisterObject(qs(config_.instancePath));
    disconnect();
    QCoreApplication::sendPostedEvents(&context);
  }

  FactoryConfig config_;
  FactoryEvents events_;
  std::string connectionName_;
  std::string unique_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool stopping_ = false;
  std::string startError_;
  QEventLoop* loop_ = nullptr;
  QObject* context_ = nullptr;
  // With released_ this gives the state: neither set is waiting, created_ alone is held, both is
  // let go.
  bool created_ = false;
  bool released_ = false;
  // The creating connection's unique bus name, compared with the sender of a release call.
  std::string creator_;
  std::uint64_t nextRequest_ = 0;
  // Create messages awaiting an answer, kept whole because the reply is built from them.
  std::map<std::uint64_t, QDBusMessage> pending_;
};

QString BusObject::introspect(const QString&) const {
  return server_.introspect(factory_);
}

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
  return server_.handle(factory_, message);
}

}  // namespace

std::unique_ptr<FactoryServer> startFactoryServer(const FactoryConfig& config, FactoryEvents events,
                                                  std::string& error) {
  auto server = std::make_unique<QtFactoryServer>(config, std::move(events));
  // On failure the server is destroyed here, which joins its thread; on success error has been set
  // to empty.
  if (!server->start(error)) return nullptr;
  return server;
}

}  // namespace platform::bus
