// Queue, clocks, string table, menus.
#include <algorithm>

#include "platform/clock.h"
#include "platform/ui/ui.h"

namespace ui {

// ---- MessageQueue ----------------------------------------------------------
MessageQueue::~MessageQueue() { close(); }

// May be called from any thread. The wakeup callback runs under m_, so it must not call back into
// this queue, which would lock the same mutex twice.
bool MessageQueue::post(Message m) {
  std::lock_guard<std::mutex> l(m_);
  if (closed_) return false;  // m (and its payload) is freed on return
  q_.push_back(std::move(m));
  cv_.notify_all();
  if (wake_) wake_();
  return true;
}

// Hands out messages in the order they were posted and does not wait; an empty or closed queue
// gives nullopt.
std::optional<Message> MessageQueue::take() {
  std::lock_guard<std::mutex> l(m_);
  if (q_.empty()) return std::nullopt;
  Message m = std::move(q_.front());
  q_.pop_front();
  return m;
}

// Waits for a message but leaves it in the queue for take(). A negative timeout waits without
// limit. False means that the time ran out or the queue was closed.
bool MessageQueue::waitFor(int timeoutMs) {
  std::unique_lock<std::mutex> l(m_);
  auto ready = [this] { return !q_.empty() || closed_; };
  if (timeoutMs < 0) {
    cv_.wait(l, ready);
    return !q_.empty();
  }
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready) && !q_.empty();
}

std::size_t MessageQueue::size() const {
  std::lock_guard<std::mutex> l(m_);
  return q_.size();
}

void MessageQueue::close() {
  // Declared outside the block so that it outlives the lock: a payload whose destructor posts to
  // this queue would otherwise deadlock.
  std::deque<Message> left;
  {
    std::lock_guard<std::mutex> l(m_);
    closed_ = true;
    left.swap(q_);
    // Once close() has returned, the callback is not run again, so what it refers to may go. A
    // second close() finds an empty queue and does no harm.
    wake_ = nullptr;
    cv_.notify_all();
  }
  // Payloads are freed here, outside the lock.
}

// Messages queued before this call do not trigger fn, so whoever sets it must look at the queue
// once itself.
void MessageQueue::setWakeup(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(m_);
  wake_ = std::move(fn);
}

// ---- Clock -----------------------------------------------------------------
std::uint64_t SystemClock::nowMs() { return platform::monotonicMs(); }

// ---- StringTable -----------------------------------------------------------
StringTable::StringTable() {
  strings_[IDS_UI_PARSE_INT] = "Enter an integer.";
  // formatMessage() puts the arguments in place of %1 and %2; the exchange code in ddx.cpp passes
  // the lower bound first.
  strings_[IDS_UI_PARSE_INT_RANGE] = "Enter an integer between %1 and %2.";
  strings_[IDS_UI_STRING_SIZE] = "Enter no more than %1 characters.";
  strings_[IDS_UI_BUTTON_OK] = "OK";
  strings_[IDS_UI_BUTTON_CANCEL] = "Cancel";
  strings_[IDS_UI_BUTTON_ABORT] = "&Abort";
  strings_[IDS_UI_BUTTON_RETRY] = "&Retry";
  strings_[IDS_UI_BUTTON_IGNORE] = "&Ignore";
  strings_[IDS_UI_BUTTON_YES] = "&Yes";
  strings_[IDS_UI_BUTTON_NO] = "&No";
}

// The low four bits choose the set of buttons; icon flags lie above them and are masked off.
// offers() in headless.cpp lists the same sets and must change along with this one.
std::vector<int> boxAnswers(unsigned type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int boxButtonTextId(int answer) {
  switch (answer) {
    case IDOK: return IDS_UI_BUTTON_OK;
    case IDCANCEL: return IDS_UI_BUTTON_CANCEL;
    case IDABORT: return IDS_UI_BUTTON_ABORT;
    case IDRETRY: return IDS_UI_BUTTON_RETRY;
    case IDIGNORE: return IDS_UI_BUTTON_IGNORE;
    case IDYES: return IDS_UI_BUTTON_YES;
    case IDNO: return IDS_UI_BUTTON_NO;
    default: return 0;
  }
}

// On an unknown id out keeps its old value. get() starts from an empty string, so there an unknown
// id reads as empty text.
bool StringTable::LoadString(int id, std::string& out) const {
  auto it = strings_.find(id);
  if (it == strings_.end()) return false;
  out = it->second;
  return true;
}

std::string StringTable::get(int id) const {
  std::string s;
  LoadString(id, s);
  return s;
}

// Null means that there is no entry. Otherwise the pointer leads into the table itself and is no
// copy, so it must not be kept beyond a change of the table.
const std::string* StringTable::dialogText(int dialogId, int controlId) const {
  auto it = dialogTexts_.find({dialogId, controlId});
  return it == dialogTexts_.end() ? nullptr : &it->second;
}

const DialogPlace* StringTable::dialogPlace(int dialogId, int controlKey) const {
  auto it = dialogPlaces_.find({dialogId, controlKey});
  return it == dialogPlaces_.end() ? nullptr : &it->second;
}

const std::string* StringTable::itemText(int dialogId, int controlKey, int index) const {
  auto it = itemTexts_.find({dialogId, controlKey, index});
  return it == itemTexts_.end() ? nullptr : &it->second;
}

// Arguments are copied in and not scanned again, so a "%2" inside the first one stays as it is. A
// number without an argument also stays: "%1 of %3" with the single argument "5" gives "5 of %3".
// One digit is read, so "%10" is the first argument followed by "0".
std::string formatMessage(std::string text, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < args.size()) {
        out += args[n];
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "é" takes
// two bytes and counts as one.
std::size_t charCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string cutChars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts in front of a lead byte, so no character is split. For "aéb" and n = 2 the third lead
      // byte is at index 3, and the three bytes of "aé" are returned.
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

// The answer for when nobody can be asked: the negative one where the box has one, so nothing is
// confirmed by default. A box with three answers including Cancel gives IDCANCEL, not IDNO.
int defaultAnswer(unsigned type) {
  switch (type & 0x0F) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

// ---- Menu ------------------------------------------------------------------
Menu& Menu::AppendPopup(std::string_view text) {
  Item it;
  it.text = text;
  // The submenu lives on the heap, so the reference returned here stays good when later items make
  // items_ move its elements.
  it.popup = std::make_unique<Menu>();
  items_.push_back(std::move(it));
  return *items_.back().popup;
}

void Menu::AppendMenu(int id, std::string_view text) {
  Item it;
  it.id = id;
  it.text = text;
  items_.push_back(std::move(it));
}

void Menu::AppendSeparator() {
  Item it;
  it.separator = true;
  items_.push_back(std::move(it));
}

// Searches depth first and returns the first match. Popups and separators are not found by id,
// whatever their id field holds; popups are reached by position or text.
Menu::Item* Menu::find(int id) {
  for (auto& it : items_) {
    if (it.popup) {
      if (Item* f = it.popup->find(id)) return f;
    } else if (!it.separator && it.id == id) {
      return &it;
    }
  }
  return nullptr;
}

// The cast spares a second copy of the search; find() changes nothing itself.
const Menu::Item* Menu::findItem(int id) const { return const_cast<Menu*>(this)->find(id); }

bool Menu::CheckMenuItem(int id, bool checked) {
  Item* it = find(id);
  if (!it) return false;
  it->checked = checked;
  return true;
}

bool Menu::EnableMenuItem(int id, bool enabled) {
  Item* it = find(id);
  if (!it) return false;
  it->enabled = enabled;
  return true;
}

bool Menu::SetItemText(int id, std::string_view text) {
  Item* it = find(id);
  if (!it) return false;
  it->text = text;
  return true;
}

// Positions count separators and plain items too. A position that holds no popup is refused.
bool Menu::SetPopupText(int pos, std::string_view text) {
  if (pos < 0 || pos >= GetMenuItemCount() || !items_[pos].popup) return false;
  items_[pos].text = text;
  return true;
}

// An id that is not in the menu reads as not checked, and in IsEnabled() as not enabled.
bool Menu::IsChecked(int id) const {
  const Item* it = findItem(id);
  return it && it->checked;
}

bool Menu::IsEnabled(int id) const {
  const Item* it = findItem(id);
  return it && it->enabled;
}

Menu* Menu::GetSubMenu(int pos) const {
  if (pos < 0 || pos >= GetMenuItemCount()) return nullptr;
  return items_[pos].popup.get();
}

// Looks at this level alone and compares the text exactly, including any "&".
Menu* Menu::FindPopup(std::string_view text) const {
  for (auto& it : items_)
    if (it.popup && it.text == text) return it.popup.get();
  return nullptr;
}

// Refusals and window dumps contain these words, so changing one changes the text that dumps are
// compared with.
const char* kindName(Kind k) {
  switch (k) {
    case Kind::Dialog: return "dialog";
    case Kind::Static: return "static";
    case Kind::Group: return "group";
    case Kind::Button: return "button";
    case Kind::Check: return "check";
    case Kind::Edit: return "edit";
    case Kind::ComboBox: return "combo";
    case Kind::ListBox: return "listbox";
    case Kind::ListView: return "listview";
    case Kind::TabCtrl: return "tab";
  }
  return "?";
}

}  // namespace ui
