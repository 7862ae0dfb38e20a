// Services installed into the App and replaced by tests and the headless
// driver: clocks, message boxes, the tray icon, the opener, the string
// table. Part of the dialog layer (ui.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ui/messages.h"

namespace ui {

// Dialog results and message-box answers.
enum : int {
  IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
  IDNO = 7,
};

// Message-box types (low nibble: buttons; next: icon; next: which button
// Enter presses, the first unless told).
enum : unsigned {
  MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02,
  MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04, MB_RETRYCANCEL = 0x05,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
  MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};

// Built-in string-table ids of the data-exchange messages; a language file
// may replace them. %1 and %2 stand for the numbers.
enum : int {
  IDS_UI_PARSE_INT = 0xF100,        // "Enter an integer."
  IDS_UI_PARSE_INT_RANGE = 0xF101,  // "Enter an integer between %1 and %2."
  IDS_UI_STRING_SIZE = 0xF102,      // "Enter no more than %1 characters."
  // Message-box buttons, with their mnemonics.
  IDS_UI_BUTTON_OK = 0xF103,      // "OK"
  IDS_UI_BUTTON_CANCEL = 0xF104,  // "Cancel"
  IDS_UI_BUTTON_ABORT = 0xF105,   // "&Abort"
  IDS_UI_BUTTON_RETRY = 0xF106,   // "&Retry"
  IDS_UI_BUTTON_IGNORE = 0xF107,  // "&Ignore"
  IDS_UI_BUTTON_YES = 0xF108,     // "&Yes"
  IDS_UI_BUTTON_NO = 0xF109,      // "&No"
};

// The answers a box of this type offers, in the order its buttons stand.
std::vector<int> boxAnswers(unsigned type);
// The string-table id of the text of the button that gives answer (IDOK,
// IDYES, ...); 0 for none.
int boxButtonTextId(int answer);

// ---- Services --------------------------------------------------------------
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::uint64_t nowMs() = 0;
  // True when time moves by itself (waiting for a timer makes sense).
  virtual bool realTime() const { return true; }
};
class SystemClock : public Clock {
public:
  std::uint64_t nowMs() override;
};
class ManualClock : public Clock {
public:
  std::uint64_t nowMs() override { return now_; }
  bool realTime() const override { return false; }
  void advance(std::uint64_t ms) { now_ += ms; }
  void set(std::uint64_t ms) { now_ = ms; }

private:
  std::uint64_t now_ = 1000;
};

class MessageBoxService {
public:
  virtual ~MessageBoxService() = default;
  // Shows a box and returns the button pressed (IDOK, IDYES, ...). owner may
  // be null.
  virtual int show(Wnd* owner, const std::string& text, const std::string& caption,
                   unsigned type) = 0;
};

// Notification-area (tray) icon. A click with the left button posts
// (callbackMsg, wParam = id, lParam = WM_LBUTTONUP) to the target window.
class TrayIconService {
public:
  virtual ~TrayIconService() = default;
  // False when the desktop has no notification area. iconPath may be empty
  // (a stock icon is used).
  virtual bool add(Handle target, std::uint32_t id, std::uint32_t callbackMsg, const std::string& tip,
                   const std::string& iconPath = {}) = 0;
  virtual void remove(std::uint32_t id) = 0;
};

// Opens a document or address with the desktop's handler (the "open" verb).
class OpenerService {
public:
  virtual ~OpenerService() = default;
  // False when the target could not be opened; lastError() then says why.
  virtual bool open(const std::string& target) = 0;
  virtual std::string lastError() const { return {}; }
};
// Starts program (default xdg-open) with the target as its last argument:
// an argument vector, never a shell, so the target is taken literally. The
// program runs detached. It is given waitMs to fail: when it ends within
// that time with a status other than 0 (or cannot be started), open is
// false and lastError names the program and its status; when it is still
// running then (a browser it became), or ended with 0, open is true.
class SpawnOpener : public OpenerService {
public:
  explicit SpawnOpener(std::vector<std::string> program = {"xdg-open"}, int waitMs = 1500)
      : program_(std::move(program)), waitMs_(waitMs) {}
  bool open(const std::string& target) override;
  std::string lastError() const override { return error_; }

private:
  std::vector<std::string> program_;
  int waitMs_;
  std::string error_;
};

// String table (id -> text) plus per-dialog overrides, as a language
// resource file would supply them: texts (dialog template id, control key
// -> text), places and sizes (dialog template id, control key -> place) and
// the items of combo and list boxes (dialog template id, control key,
// index -> text). A control key is the control's id; control key 0 is the
// dialog itself (its caption; its width and height); a control without an
// id of its own (0 or less) has the key dialogControlKey(n) of its place n
// in the template, counted from 0.
struct DialogPlace {
  int x = 0, y = 0, w = 0, h = 0;
};
inline int dialogControlKey(int index) {
  return -1 - index;
}
class StringTable {
public:
  StringTable();
  void set(int id, std::string text) { strings_[id] = std::move(text); }
  bool LoadString(int id, std::string& out) const;
  std::string get(int id) const;  // "" when absent
  bool has(int id) const { return strings_.count(id) != 0; }
  void setDialogText(int dialogId, int controlId, std::string text) {
    dialogTexts_[{dialogId, controlId}] = std::move(text);
  }
  const std::string* dialogText(int dialogId, int controlId) const;
  void setDialogPlace(int dialogId, int controlKey, DialogPlace p) { dialogPlaces_[{dialogId, controlKey}] = p; }
  const DialogPlace* dialogPlace(int dialogId, int controlKey) const;
  void setItemText(int dialogId, int controlKey, int index, std::string text) {
    itemTexts_[{dialogId, controlKey, index}] = std::move(text);
  }
  const std::string* itemText(int dialogId, int controlKey, int index) const;

private:
  std::map<int, std::string> strings_;
  std::map<std::pair<int, int>, std::string> dialogTexts_;
  std::map<std::pair<int, int>, DialogPlace> dialogPlaces_;
  std::map<std::tuple<int, int, int>, std::string> itemTexts_;
};

// Fills %1, %2 in a string-table text.
std::string formatMessage(std::string text, const std::vector<std::string>& args);

}  // namespace ui
