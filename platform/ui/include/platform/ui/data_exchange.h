// Data exchange between a dialog's members and its controls (DDX_ and DDV_
// functions). Part of the dialog layer (ui.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/messages.h"

namespace ui {

// ---- Data exchange ---------------------------------------------------------
class DataExchange {
public:
  DataExchange(Dialog& dlg, bool saveAndValidate) : dialog(dlg), m_bSaveAndValidate(saveAndValidate) {}
  Dialog& dialog;
  const bool m_bSaveAndValidate;

  // Looks up a control of the dialog and remembers it as the one a later
  // failure focuses. Null (and a failure) when absent.
  Wnd* prepareCtrl(int id);
  Wnd* lastControl() const { return last_; }
  // Shows text in a box (MB_OK | MB_ICONEXCLAMATION, caption: the App's
  // title), focuses the last control and abandons the exchange.
  [[noreturn]] void fail(const std::string& text);
  [[noreturn]] void Fail();  // abandons without a box (after the caller's own)
  // Remembers a member's value so a failure puts it back.
  template <class T>
  void remember(T& member) {
    undo_.push_back([&member, old = member] { member = old; });
  }
  void rollback();

private:
  Wnd* last_ = nullptr;
  std::vector<std::function<void()>> undo_;
};

void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
void DDX_Text(DataExchange& dx, int id, long long& value);
void DDX_Text(DataExchange& dx, int id, std::int16_t& value);
void DDX_Text(DataExchange& dx, int id, std::uint16_t& value);
void DDX_Text(DataExchange& dx, int id, std::uint8_t& value);
void DDX_Check(DataExchange& dx, int id, int& value);
void DDX_Check(DataExchange& dx, int id, bool& value);
void DDX_CBIndex(DataExchange& dx, int id, int& index);
void DDX_LBIndex(DataExchange& dx, int id, int& index);
// Loading: limits the last edit control to n characters; saving: refuses a
// longer text.
void DDV_MaxChars(DataExchange& dx, const std::string& value, int n);
void DDV_MinMaxInt(DataExchange& dx, long long value, long long min, long long max);
void DDV_MinMaxUInt(DataExchange& dx, unsigned long long value, unsigned long long min,
                    unsigned long long max);
inline void DDV_MinMaxByte(DataExchange& dx, std::uint8_t v, std::uint8_t min, std::uint8_t max) {
  DDV_MinMaxUInt(dx, v, min, max);
}

// Characters (UTF-8 code points) in a string.
std::size_t charCount(std::string_view utf8);
// The first n characters.
std::string cutChars(std::string_view utf8, std::size_t n);

}  // namespace ui
