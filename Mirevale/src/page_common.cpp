#include "page_common.h"

#include "resource.h"

namespace mirevale {

std::string RecordPage::text(int id) const {
  ui::App* a = app() ? app() : ui::App::current();
  if (a && a->strings().has(id)) return a->strings().get(id);
  const char* english = englishString(id);
  return english ? english : "";
}

void RecordPage::refuse(int controlId, const std::string& message) {
  MessageBox(message, text(IDS_FIX_ENTRY), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  if (ui::Wnd* w = GetDlgItem(controlId)) w->SetFocus();
}

std::optional<std::uint32_t> RecordPage::addressOf(int controlId, const std::string& value) {
  auto addr = nameToAddress(recordBytes(value), resolver_);
  if (!addr)
    refuse(controlId, "\"" + value +
                          "\" is not an address.  Enter an address such as 192.168.1.20, or the "
                          "name of a host the DNS server knows.");
  return addr;
}

std::optional<std::string> RecordPage::bytesOf(int controlId, const std::string& value) {
  std::string bytes = recordBytes(value);
  if (recordText(bytes) == value) return bytes;
  refuse(controlId, "\"" + value + "\" holds characters the endpoint cannot store.  Use letters, digits and "
                    "signs of the Western European character set.");
  return std::nullopt;
}

void RecordPage::limitChars(ui::DataExchange& dx, const std::string& value, const std::string& loaded, int n) {
  if (dx.m_bSaveAndValidate && value == loaded) return;
  ui::DDV_MaxChars(dx, value, n);
}

bool RecordPage::checked(int controlId) const {
  return control<ui::CheckBox>(controlId).GetCheck() == ui::BST_CHECKED;
}

void RecordPage::enable(int controlId, bool on) const {
  if (ui::Wnd* w = GetDlgItem(controlId)) w->EnableWindow(on);
}

}  // namespace mirevale
