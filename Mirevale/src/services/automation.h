// The automation object: a client on the desktop's session bus creates it
// through the program's factory and so holds the program. While it is held
// (a proxy attached to the main dialog), closing the dialog only hides it;
// when the client lets go and the dialog is hidden, the program cleans up
// and ends.
//
// The bus side (platform/bus) learns of creations and releases on a thread
// of its own and only posts them to the main window (WM_AUTOMATION_CREATE,
// WM_AUTOMATION_RELEASE); everything else happens on the UI thread.
#pragma once

#include "platform/ui/ui.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirevale {

// Names on the bus: the programmatic id is the well-known name.
inline constexpr const char* kBusName = "Mirevale.Application";
inline constexpr const char* kFactoryPath = "/Mirevale/Application";
inline constexpr const char* kFactoryInterface = "Mirevale.Application.Factory";
inline constexpr const char* kInstancePath = "/Mirevale/Application/Instance";
inline constexpr const char* kInstanceInterface = "Mirevale.Application";
inline constexpr const char* kLifetimeInterface = "Mirevale.Application.Lifetime";
inline constexpr const char* kInstanceTakenError = "Mirevale.Application.Error.InstanceTaken";
inline constexpr const char* kNotHeldError = "Mirevale.Application.Error.NotHeld";

// Posted to the main window: a creation (wParam: its request) and the
// client letting go.
inline constexpr std::uint32_t WM_AUTOMATION_CREATE = 0x1404;
inline constexpr std::uint32_t WM_AUTOMATION_RELEASE = 0x1405;

// The bus side as the program sees it.
class AutomationChannel {
 public:
  virtual ~AutomationChannel() = default;
  // The creation of request is done: the client gets the instance's path.
  virtual void replyCreated(std::uint64_t request) = 0;
  // It could not be done: the client gets an error.
  virtual void replyRefused(std::uint64_t request, const std::string& why) = 0;
};

class CMirevaleDlgAutoProxy;

// The window a client holds: the main dialog. While a proxy is attached
// (m_pAutoProxy set), closing it only hides it; the window clears the
// proxy's m_pDialog when it goes first.
class AutomatedWindow {
 public:
  CMirevaleDlgAutoProxy* m_pAutoProxy = nullptr;

 protected:
  ~AutomatedWindow() = default;
};

// Stands for the main dialog while a client holds the program.
class CMirevaleDlgAutoProxy {
 public:
  // Attaches to the window (none: to nothing).
  explicit CMirevaleDlgAutoProxy(AutomatedWindow* window);
  // Detaches: the window's pointer to it is cleared.
  ~CMirevaleDlgAutoProxy();
  CMirevaleDlgAutoProxy(const CMirevaleDlgAutoProxy&) = delete;
  CMirevaleDlgAutoProxy& operator=(const CMirevaleDlgAutoProxy&) = delete;

  AutomatedWindow* m_pDialog = nullptr;
};

class Automation {
 public:
  explicit Automation(AutomationChannel& channel) : channel_(channel) {}

  // Bus thread: a creation and the release, posted to the main window once
  // it has its handle (held until then).
  void requestCreate(std::uint64_t request);
  void requestRelease();

  // UI thread. The main window has its handle: what was held is posted;
  // the proxies made from now on attach to window.
  void setMainWindow(ui::Handle handle, AutomatedWindow* window);
  // WM_AUTOMATION_CREATE: makes the proxy and answers the client.
  void create(std::uint64_t request);
  // WM_AUTOMATION_RELEASE: destroys the proxy; false when there was none.
  bool release();
  CMirevaleDlgAutoProxy* proxy() const { return proxy_.get(); }
  // A client has taken the instance (it may have let go since); one took
  // it and has let go. Both stay true once they are.
  bool taken() const { return everHeld_; }
  bool released() const { return everHeld_ && !proxy_; }

 private:
  AutomationChannel& channel_;
  std::mutex m_;
  ui::Handle window_ = 0;
  AutomatedWindow* held_ = nullptr;
  std::vector<std::uint64_t> heldCreates_;
  bool heldRelease_ = false;
  std::unique_ptr<CMirevaleDlgAutoProxy> proxy_;
  bool everHeld_ = false;
};

}  // namespace mirevale
