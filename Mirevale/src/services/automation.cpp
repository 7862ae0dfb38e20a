/*
 * Passes client requests from the bus thread to the UI thread and keeps at most one proxy for the
 * held window. requestCreate and requestRelease post to the window, or hold the request until
 * setMainWindow supplies a handle. The mutex guards the handle, the window pointer and the held
 * requests.
 */
#include "services/automation.h"

namespace mirevale {

CMirevaleDlgAutoProxy::CMirevaleDlgAutoProxy(AutomatedWindow* window) {
  if (window) {
    m_pDialog = window;
    window->m_pAutoProxy = this;
  }
}

CMirevaleDlgAutoProxy::~CMirevaleDlgAutoProxy() {
  if (m_pDialog) m_pDialog->m_pAutoProxy = nullptr;
}

void Automation::requestCreate(std::uint64_t request) {
  std::lock_guard<std::mutex> lock(m_);
  // A post that fails is held too. The lock spans test and post, so setMainWindow cannot run in
  // between and miss this request.
  if (window_ == 0 || !ui::PostMessage(window_, WM_AUTOMATION_CREATE, static_cast<std::uintptr_t>(request)))
    heldCreates_.push_back(request);
}

void Automation::requestRelease() {
  std::lock_guard<std::mutex> lock(m_);
  if (window_ == 0 || !ui::PostMessage(window_, WM_AUTOMATION_RELEASE)) heldRelease_ = true;
}

void Automation::setMainWindow(ui::Handle handle, AutomatedWindow* window) {
  std::lock_guard<std::mutex> lock(m_);
  window_ = handle;
  held_ = window;
  if (handle == 0) return;
  // Creations go before the release, which would otherwise find no proxy to destroy.
  for (std::uint64_t r : heldCreates_)
    ui::PostMessage(handle, WM_AUTOMATION_CREATE, static_cast<std::uintptr_t>(r));
  heldCreates_.clear();
  if (heldRelease_) ui::PostMessage(handle, WM_AUTOMATION_RELEASE);
  heldRelease_ = false;
}

void Automation::create(std::uint64_t request) {
  if (proxy_) {
    channel_.replyRefused(request, "the instance is taken");
    return;
  }
  AutomatedWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_);
    window = held_;
  }
  proxy_ = std::make_unique<CMirevaleDlgAutoProxy>(window);
  everHeld_ = true;
  channel_.replyCreated(request);
}

bool Automation::release() {
  if (!proxy_) return false;
  proxy_.reset();
  return true;
}

}  // namespace mirevale
