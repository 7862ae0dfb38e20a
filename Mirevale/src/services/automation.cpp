#include "services/automation.h"

#include "main_dialog/main_dlg.h"

namespace mirevale {

CMirevaleDlgAutoProxy::CMirevaleDlgAutoProxy(ui::Wnd* mainWnd) {
  if (auto* dlg = dynamic_cast<CMirevaleDlg*>(mainWnd)) {
    m_pDialog = dlg;
    dlg->m_pAutoProxy = this;
  }
}

CMirevaleDlgAutoProxy::~CMirevaleDlgAutoProxy() {
  if (m_pDialog) m_pDialog->m_pAutoProxy = nullptr;
}

void Automation::requestCreate(std::uint64_t request) {
  std::lock_guard<std::mutex> lock(m_);
  if (window_ == 0 || !ui::PostMessage(window_, WM_AUTOMATION_CREATE, static_cast<std::uintptr_t>(request)))
    heldCreates_.push_back(request);
}

void Automation::requestRelease() {
  std::lock_guard<std::mutex> lock(m_);
  if (window_ == 0 || !ui::PostMessage(window_, WM_AUTOMATION_RELEASE)) heldRelease_ = true;
}

void Automation::setMainWindow(ui::Handle handle) {
  std::lock_guard<std::mutex> lock(m_);
  window_ = handle;
  if (handle == 0) return;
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
  ui::App* app = ui::App::current();
  proxy_ = std::make_unique<CMirevaleDlgAutoProxy>(app ? app->mainWnd() : nullptr);
  everHeld_ = true;
  channel_.replyCreated(request);
}

bool Automation::release() {
  if (!proxy_) return false;
  proxy_.reset();
  return true;
}

}  // namespace mirevale
