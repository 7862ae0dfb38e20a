// Data exchange between dialog members and controls.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "platform/ui/ui.h"

namespace ui {

namespace {
// Thrown by DataExchange::Fail() to leave DoDataExchange() from any depth and caught in
// UpdateData(). Being local to these sources, it cannot be caught by name in a dialog's own code.
// Mistakes in the program, such as a wrong control id, are thrown as std::logic_error instead and
// pass through UpdateData().
struct ExchangeFailed {};

// A dialog without a link to an App uses the current one, which may be null as well.
App* appOf(const Dialog& d) { return d.app() ? d.app() : App::current(); }

std::string text(const Dialog& d, int id) {
  App* a = appOf(d);
  return a ? a->strings().get(id) : std::string();
}

// Parses an optionally signed decimal integer with surrounding blanks.
bool parseInteger(const std::string& s, long long& out, bool& overflow) {
  overflow = false;
  std::size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  std::string t = s.substr(i, n - i);
  if (t.empty()) return false;
  // A sign with no digit after it is no number; the check that follows refuses it.
  std::size_t k = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (k == t.size()) return false;
  for (std::size_t j = k; j < t.size(); ++j)
    if (t[j] < '0' || t[j] > '9') return false;
  // strtoll() sets errno on overflow but does not reset it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  out = std::strtoll(t.c_str(), nullptr, 10);
  // Overflow still counts as parsed, so the user is told the permitted range and not that the text
  // is no integer.
  if (errno == ERANGE) overflow = true;
  return true;
}

// Moves one integer between control and member. On saving, value is written last, after the text
// has passed each check, so a failure leaves it alone.
template <class T>
void ddxInteger(DataExchange& dx, int id, T& value) {
  Wnd* w = dx.prepareCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    w->SetWindowText(std::to_string(static_cast<long long>(value)));
    return;
  }
  long long v = 0;
  bool overflow = false;
  if (!parseInteger(w->GetWindowText(), v, overflow)) {
    // A type narrower than the parser names its range, as that is what the
    // user must fix.
    if constexpr (sizeof(T) < sizeof(int) || !std::numeric_limits<T>::is_signed)
      dx.fail(formatMessage(text(dx.dialog, IDS_UI_PARSE_INT_RANGE),
                            {std::to_string(static_cast<long long>(std::numeric_limits<T>::min())),
                             std::to_string(static_cast<unsigned long long>(std::numeric_limits<T>::max()))}));
    // Reached by int and long long alone: fail() throws, so the narrower and the unsigned types
    // have left above.
    dx.fail(text(dx.dialog, IDS_UI_PARSE_INT));
  }
  constexpr long long lo = static_cast<long long>(std::numeric_limits<T>::min());
  constexpr unsigned long long hi = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  // The test for v > 0 comes before the cast because -5 as unsigned would exceed any upper bound
  // and be refused for a signed type. For std::uint8_t, "300" fails against 255 and "-1" against
  // 0.
  if (overflow || v < lo || (v > 0 && static_cast<unsigned long long>(v) > hi))
    dx.fail(formatMessage(text(dx.dialog, IDS_UI_PARSE_INT_RANGE),
                          {std::to_string(lo), std::to_string(hi)}));
  // Must come before the assignment, as it is the old value that rollback() puts back if a later
  // control fails.
  dx.remember(value);
  value = static_cast<T>(v);
}

// A control of the wrong kind is a mistake in the dialog, not in the input, so it throws
// std::logic_error and shows no message to the user.
template <class T>
T& controlAs(DataExchange& dx, int id, const char* what) {
  Wnd* w = dx.prepareCtrl(id);
  T* c = dynamic_cast<T*>(w);
  if (!c)
    throw std::logic_error("control " + std::to_string(id) + " of dialog " +
                           std::to_string(dx.dialog.templateId()) + " is not a " + what);
  return *c;
}
}  // namespace

Wnd* DataExchange::prepareCtrl(int id) {
  Wnd* w = dialog.GetDlgItem(id);
  if (!w)
    throw std::logic_error("dialog " + std::to_string(dialog.templateId()) + " has no control " +
                           std::to_string(id));
  // The DDV functions and Fail() work on the control prepared last, so a DDV call belongs right
  // after the DDX call for the same control.
  last_ = w;
  return w;
}

// Does not return. The box comes first and the focus moves afterwards, so the user is back at the
// faulty control once the box is closed.
void DataExchange::fail(const std::string& msg) {
  App* a = appOf(dialog);
  if (a) a->MessageBox(&dialog, msg, a->title, MB_OK | MB_ICONEXCLAMATION);
  Fail();
}

void DataExchange::Fail() {
  // The dialog may have been closed while the message box was up, so the window is checked first.
  if (last_ && last_->IsWindow()) last_->SetFocus();
  throw ExchangeFailed{};
}

void DataExchange::rollback() {
  // Newest first matters when a member was saved twice: going from 1 to 2 to 3, the steps put back
  // 2 and then 1. In the other order it would end at 2.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  undo_.clear();
}

// With true, controls are read into members; with false, members are shown in controls. If a check
// fails, the members already read get their old values back and the result is false.
bool Dialog::UpdateData(bool saveAndValidate) {
  if (!IsWindow()) return false;
  DataExchange dx(*this, saveAndValidate);
  try {
    DoDataExchange(dx);
  } catch (const ExchangeFailed&) {
    dx.rollback();
    return false;
  }
  return true;
}

void DDX_Text(DataExchange& dx, int id, std::string& value) {
  Wnd* w = dx.prepareCtrl(id);
  if (dx.m_bSaveAndValidate) {
    dx.remember(value);
    value = w->GetWindowText();
  } else {
    w->SetWindowText(value);
  }
}
void DDX_Text(DataExchange& dx, int id, int& value) { ddxInteger(dx, id, value); }
void DDX_Text(DataExchange& dx, int id, unsigned& value) { ddxInteger(dx, id, value); }
void DDX_Text(DataExchange& dx, int id, long long& value) { ddxInteger(dx, id, value); }
void DDX_Text(DataExchange& dx, int id, std::int16_t& value) { ddxInteger(dx, id, value); }
void DDX_Text(DataExchange& dx, int id, std::uint16_t& value) { ddxInteger(dx, id, value); }
// Goes through the integer code, so the byte is shown as a number: 65 appears as "65" and not as
// "A".
void DDX_Text(DataExchange& dx, int id, std::uint8_t& value) { ddxInteger(dx, id, value); }

// The int form keeps the control's state as it is, including BST_INDETERMINATE; the bool form
// below turns that state into false.
void DDX_Check(DataExchange& dx, int id, int& value) {
  auto& c = controlAs<CheckBox>(dx, id, "check box");
  if (dx.m_bSaveAndValidate) {
    dx.remember(value);
    value = c.GetCheck();
  } else {
    c.SetCheck(value);
  }
}

void DDX_Check(DataExchange& dx, int id, bool& value) {
  auto& c = controlAs<CheckBox>(dx, id, "check box");
  if (dx.m_bSaveAndValidate) {
    dx.remember(value);
    value = c.GetCheck() == BST_CHECKED;
  } else {
    c.SetCheck(value ? BST_CHECKED : BST_UNCHECKED);
  }
}

void DDX_CBIndex(DataExchange& dx, int id, int& index) {
  auto& c = controlAs<ComboBox>(dx, id, "combo box");
  if (dx.m_bSaveAndValidate) {
    dx.remember(index);
    index = c.GetCurSel();
  } else {
    c.SetCurSel(index);
  }
}

void DDX_LBIndex(DataExchange& dx, int id, int& index) {
  auto& c = controlAs<ListBox>(dx, id, "list box");
  if (dx.m_bSaveAndValidate) {
    dx.remember(index);
    index = c.GetCurSel();
  } else {
    c.SetCurSel(index);
  }
}

// When showing, it sets the limit of the edit box prepared last, so the user cannot type too much.
// When saving, it counts characters and not bytes; a negative n allows none.
void DDV_MaxChars(DataExchange& dx, const std::string& value, int n) {
  if (!dx.m_bSaveAndValidate) {
    if (auto* e = dynamic_cast<Edit*>(dx.lastControl())) e->SetLimitText(n);
    return;
  }
  if (charCount(value) > static_cast<std::size_t>(n < 0 ? 0 : n))
    dx.fail(formatMessage(text(dx.dialog, IDS_UI_STRING_SIZE), {std::to_string(n)}));
}

// Both bounds are allowed values. Nothing is checked while members are being shown.
void DDV_MinMaxInt(DataExchange& dx, long long value, long long min, long long max) {
  if (!dx.m_bSaveAndValidate) return;
  if (value < min || value > max)
    dx.fail(formatMessage(text(dx.dialog, IDS_UI_PARSE_INT_RANGE),
                          {std::to_string(min), std::to_string(max)}));
}

// A version of its own, since values above the largest long long would turn negative in the signed
// one.
void DDV_MinMaxUInt(DataExchange& dx, unsigned long long value, unsigned long long min,
                    unsigned long long max) {
  if (!dx.m_bSaveAndValidate) return;
  if (value < min || value > max)
    dx.fail(formatMessage(text(dx.dialog, IDS_UI_PARSE_INT_RANGE),
                          {std::to_string(min), std::to_string(max)}));
}

}  // namespace ui
