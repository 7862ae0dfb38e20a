// Headless backend: dump, scripted message boxes, test driver.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/ui/headless.h"

namespace ui {

// ---- Dump ------------------------------------------------------------------
std::string quoteText(std::string_view s) {
  // Keeps a text on one line of a dump. Bytes without an escape here, UTF-8 included, are copied
  // unchanged.
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

namespace {
std::string quote(std::string_view s) { return quoteText(s); }

std::string dataText(std::uintptr_t d) {
  // Small numbers are shown; pointers differ from run to run, so they are not.
  if (d < (1u << 20)) return std::to_string(d);
  return "ptr";
}

const char* fmtName(int fmt) {
  switch (fmt) {
    case LVCFMT_RIGHT: return "right";
    case LVCFMT_CENTER: return "center";
    default: return "left";
  }
}

// Writes one line for each item, two spaces of indent per level, with a popup's items below it one
// level deeper.
void dumpMenu(const Menu& m, int depth, std::string& out) {
  std::string ind(depth * 2, ' ');
  for (int i = 0; i < m.GetMenuItemCount(); ++i) {
    const Menu::Item& it = m.item(i);
    if (it.separator) {
      out += ind + "separator\n";
    } else if (it.popup) {
      out += ind + "popup " + quote(it.text) + (it.enabled ? "" : " disabled") + "\n";
      dumpMenu(*it.popup, depth + 1, out);
    } else {
      out += ind + "item " + std::to_string(it.id) + " " + quote(it.text) +
             (it.checked ? " checked" : "") + (it.enabled ? "" : " disabled") + "\n";
    }
  }
}

// Writes w on one line, then its menus, items, tabs, columns and rows, and then its children one
// level deeper. Flags appear only when they differ from the plain case, so the order and wording
// here are what stored dumps depend on.
void dumpTree(const Wnd& w, int depth, std::string& out) {
  std::string ind(depth * 2, ' ');
  const Rect r = w.GetWindowRect();
  out += ind + kindName(w.kind()) + " ";
  const auto* dlg = dynamic_cast<const Dialog*>(&w);
  out += std::to_string(dlg ? dlg->templateId() : w.GetDlgCtrlID());
  out += " " + quote(w.GetWindowText());
  out += " @" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "x" +
         std::to_string(r.h);
  if (!w.IsWindowEnabled()) out += " disabled";
  // This is the window's own flag: a control is not marked hidden because its parent is.
  if (!w.visibleFlag()) out += " hidden";
  if (w.IsIconic()) out += " minimized";
  if (w.iconId()) out += " icon " + std::to_string(w.iconId());
  if (w.HasFocus()) out += " focus";
  if (dlg && dlg->isModal()) out += " modal";
  if (auto* e = dynamic_cast<const Edit*>(&w)) {
    if (e->IsReadOnly()) out += " readonly";
    // A limit of 0 means that there is none.
    if (e->GetLimitText()) out += " limit=" + std::to_string(e->GetLimitText());
  }
  if (auto* c = dynamic_cast<const CheckBox*>(&w))
    out += c->GetCheck() == BST_CHECKED ? " checked" : c->GetCheck() == BST_INDETERMINATE ? " indeterminate" : " unchecked";
  if (auto* l = dynamic_cast<const ItemListWnd*>(&w)) out += " cur=" + std::to_string(l->GetCurSel());
  if (auto* t = dynamic_cast<const TabCtrl*>(&w)) out += " cur=" + std::to_string(t->GetCurSel());
  out += "\n";

  if (dlg && dlg->GetMenu()) {
    out += ind + "  menu\n";
    dumpMenu(*dlg->GetMenu(), depth + 2, out);
  }
  if (dlg && dlg->GetSystemMenu().GetMenuItemCount()) {
    out += ind + "  sysmenu\n";
    dumpMenu(dlg->GetSystemMenu(), depth + 2, out);
  }
  if (auto* l = dynamic_cast<const ItemListWnd*>(&w)) {
    for (std::size_t i = 0; i < l->items().size(); ++i) {
      const auto& it = l->items()[i];
      out += ind + "  item " + std::to_string(i) + " " + quote(it.text);
      if (it.data) out += " data=" + dataText(it.data);
      out += "\n";
    }
  }
  if (auto* t = dynamic_cast<const TabCtrl*>(&w)) {
    for (std::size_t i = 0; i < t->tabs().size(); ++i)
      out += ind + "  tab " + std::to_string(i) + " " + quote(t->tabs()[i]) + "\n";
  }
  if (auto* lv = dynamic_cast<const ListView*>(&w)) {
    for (std::size_t i = 0; i < lv->columns().size(); ++i) {
      const auto& c = lv->columns()[i];
      out += ind + "  column " + std::to_string(i) + " " + quote(c.text) + " width=" +
             std::to_string(c.width) + " " + fmtName(c.fmt) + "\n";
    }
    for (std::size_t i = 0; i < lv->rows().size(); ++i) {
      const auto& row = lv->rows()[i];
      out += ind + "  row " + std::to_string(i);
      if (row.state & LVIS_SELECTED) out += " selected";
      if (row.state & LVIS_FOCUSED) out += " focused";
      if (row.data) out += " data=" + dataText(row.data);
      // A list without columns still has the text of column 0, so at least one cell is written for
      // each row.
      int n = std::max<int>(static_cast<int>(lv->columns().size()), 1);
      for (int c = 0; c < n; ++c) out += (c ? " | " : " : ") + quote(lv->GetItemText(static_cast<int>(i), c));
      out += "\n";
    }
  }
  for (const Wnd* c : w.children()) dumpTree(*c, depth + 1, out);
}

// Shell-style match with * and ?.
bool wildMatch(std::string_view pat, std::string_view s) {
  // Goes through both strings once and remembers the last "*". On a mismatch that star takes one
  // more character and matching resumes behind it. With "a*c" and "abcc", the star takes "b"; "c"
  // then matches too early, so it goes back and takes "bc", and the last "c" ends the pattern.
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == s[i])) {
      ++p;
      ++i;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

const char* buttonName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "CANCEL";
    case IDABORT: return "ABORT";
    case IDRETRY: return "RETRY";
    case IDIGNORE: return "IGNORE";
    case IDYES: return "YES";
    case IDNO: return "NO";
  }
  return "?";
}

// Buttons a box of this type offers.
bool offers(unsigned type, int id) {
  // Must name the same buttons as boxAnswers(), or show() would accept an answer that the box does
  // not have.
  switch (type & 0x0F) {
    case MB_OK: return id == IDOK;
    case MB_OKCANCEL: return id == IDOK || id == IDCANCEL;
    case MB_ABORTRETRYIGNORE: return id == IDABORT || id == IDRETRY || id == IDIGNORE;
    case MB_YESNOCANCEL: return id == IDYES || id == IDNO || id == IDCANCEL;
    case MB_YESNO: return id == IDYES || id == IDNO;
    case MB_RETRYCANCEL: return id == IDRETRY || id == IDCANCEL;
  }
  return false;
}

// The answer that does nothing: NO, else CANCEL, else OK (ABORT for the
// one box that offers none of them).
int inertAnswer(unsigned type) {
  // The order matters for a box with Yes, No and Cancel: this gives IDNO, where defaultAnswer()
  // gives IDCANCEL.
  for (int id : {IDNO, IDCANCEL, IDOK})
    if (offers(type, id)) return id;
  return defaultAnswer(type);
}
}  // namespace

std::string dumpWindow(const Wnd& w) {
  std::string out;
  dumpTree(w, 0, out);
  return out;
}

// Goes in the order of topLevels(); with no modal dialog open, the last one is what activeDialog()
// returns.
std::string dumpWindows(const App& app) {
  std::string out;
  for (const Dialog* d : app.topLevels()) dumpTree(*d, 0, out);
  return out;
}

// ---- ScriptedResponder -----------------------------------------------------
void ScriptedResponder::expect(int answer, std::string text, std::optional<std::string> caption) {
  // Rules are kept in the order given, and each one serves a single box. Two equal boxes need two
  // rules.
  expect_.push_back(Expectation{answer, std::move(text), std::move(caption)});
}

// Stands in for the user: picks the answer from the rules, records the box, and reports one that
// no rule matches. Each way out adds a record to shown_, so the report lists the box whether or
// not it was expected.
int ScriptedResponder::show(Wnd*, const std::string& text, const std::string& caption, unsigned type) {
  std::vector<std::string> buttons;
  // Without a table from the program, the built-in button texts are recorded.
  const StringTable defaults;
  const StringTable& strings = strings_ ? *strings_ : defaults;
  for (int answer : boxAnswers(type)) buttons.push_back(strings.get(boxButtonTextId(answer)));
  if (stopped_) {
    // The script has failed: nothing the program asks from now on may save
    // or send anything, and no answer step is used.
    BoxRecord rec{text, caption, type, inertAnswer(type), false, true, buttons};
    shown_.push_back(rec);
    return rec.answer;
  }
  // TestDriver uses this to run the "answer" steps next in its script, so an answer written after
  // the step that raises the box still arrives in time.
  if (beforeMatch_) beforeMatch_();
  BoxRecord rec{text, caption, type, 0, false, false, buttons};
  // A rule without a caption accepts any caption.
  auto matches = [&](const Expectation& e) {
    return wildMatch(e.text, text) && (!e.caption || wildMatch(*e.caption, caption));
  };
  // A rule that names this box (its very text) goes before the rules that
  // match it through wildcards.
  auto it = std::find_if(expect_.begin(), expect_.end(),
                         [&](const Expectation& e) { return e.text == text && matches(e); });
  // Among the wildcard rules the one added first wins, so a narrow pattern has to come before a
  // broad one.
  if (it == expect_.end()) it = std::find_if(expect_.begin(), expect_.end(), matches);
  if (it != expect_.end()) {
    rec.expected = true;
    // Copied out before erase(), which leaves it pointing at nothing.
    rec.answer = it->answer;
    expect_.erase(it);
    // The rule is used up even when its button does not exist; the box then gets the default
    // answer and the mismatch becomes an error.
    if (!offers(type, rec.answer)) {
      errors_.push_back("message box " + quote(text) + " has no button " + buttonName(rec.answer));
      rec.answer = defaultAnswer(type);
      halt();
    }
    shown_.push_back(rec);
    return rec.answer;
  }
  rec.answer = defaultAnswer(type);
  errors_.push_back("unexpected message box " + quote(text) + " caption " + quote(caption));
  shown_.push_back(rec);
  // A later box, even one this handler shows next, finds the run stopped.
  halt();
  return rec.answer;
}

std::vector<std::string> ScriptedResponder::pending() const {
  std::vector<std::string> out;
  for (auto& e : expect_)
    out.push_back(std::string("answer ") + buttonName(e.answer) + " " + quote(e.text) +
                  (e.caption ? " " + quote(*e.caption) : ""));
  return out;
}

// Hands the errors over and forgets them, so each one reaches the driver once.
std::vector<std::string> ScriptedResponder::takeErrors() {
  std::vector<std::string> e;
  e.swap(errors_);
  return e;
}

// Dropping the rules also keeps them from being listed as never shown: the script did not get far
// enough to need them.
void ScriptedResponder::stop() {
  stopped_ = true;
  expect_.clear();
}

// ---- TestDriver ------------------------------------------------------------
TestDriver::TestDriver(App& app, bool manualClock)
    : app_(app),
      oldClock_(&app.clock()),
      oldBoxes_(app.messageBoxService()),
      oldTray_(app.trayIconService()),
      oldOpener_(&app.opener()),
      oldBackend_(app.backend()),
      manual_(manualClock) {
  // The initialiser list has read the services in use by now; from here on they are replaced with
  // the driver's own.
  app_.setBackend(this);
  app_.setMessageBoxService(&boxes_);
  boxes_.setStrings(&app_.strings());
  boxes_.setBeforeMatch([this] {
    while (next_ < steps_.size() && steps_[next_].verb == "answer") runStep(steps_[next_++]);
  });
  app_.setTrayIconService(&tray_);
  app_.setOpenerService(&opener_);
  // With the manual clock, timers come due through advanceTime() and not through the passing of
  // real time.
  if (manual_) app_.setClock(&clock_);
}

// Puts a service back only if the driver's own is still in place. What someone else has set since
// then stays.
TestDriver::~TestDriver() {
  if (app_.backend() == this) app_.setBackend(oldBackend_);
  if (app_.messageBoxService() == &boxes_) app_.setMessageBoxService(oldBoxes_);
  if (app_.trayIconService() == &tray_) app_.setTrayIconService(oldTray_);
  if (&app_.opener() == &opener_) app_.setOpenerService(oldOpener_);
  if (&app_.clock() == &clock_) app_.setClock(oldClock_);
}

void TestDriver::error(std::string e) {
  errors_.push_back(std::move(e));
  // In a program's run the stop begins here, not when the step returns: a
  // box the same handler shows next gets the answer that does nothing.
  boxes_.halt();
}

// Moves the errors of the box service into errors_. Methods that compare counts call it before
// taking the first count, so that older errors are not charged to the step at hand.
void TestDriver::collectBoxErrors() {
  for (auto& e : boxes_.takeErrors()) error(std::move(e));
}

void TestDriver::actionRefused(const std::string& why) { error("refused: " + why); }

// Ends the script at the first error when the driver is set to do so. line is the step that
// failed, or 0 for an error found between steps. Later calls return at once, so the note describes
// the first stop.
void TestDriver::stopOnError(int line) {
  if (!stopAtFirstError_ || stopped_) return;
  collectBoxErrors();
  if (errors_.empty()) return;
  stopped_ = true;
  // Counted before next_ moves to the end. With 10 steps and next_ at 4, the note speaks of 6 that
  // did not run.
  const std::size_t left = steps_.size() - next_;
  next_ = steps_.size();
  boxes_.stop();
  std::string where = line ? "script stopped at line " + std::to_string(line) + ", which failed"
                    : lastLine_ ? "script stopped after line " + std::to_string(lastLine_) +
                                      " at an error that came before the next step"
                                : std::string("script stopped before its first step at an error");
  stopNote_ = where + (left ? "; the " + std::to_string(left) + " step(s) after it did not run" : std::string()) +
              "; the dialogs still open were ended without their close handlers; what the steps before it did "
              "stands";
}

// Leaves the errors in place. takeErrors() empties the list, so finish() will not count what was
// taken.
std::vector<std::string> TestDriver::errors() {
  collectBoxErrors();
  return errors_;
}

std::vector<std::string> TestDriver::takeErrors() {
  collectBoxErrors();
  std::vector<std::string> e;
  e.swap(errors_);
  return e;
}

Wnd* TestDriver::findForStep(std::string_view ctrl) {
  std::string why;
  Wnd* w = find(ctrl, &why);
  if (!w) error(why);
  return w;
}

// Resolves a control name in the active dialog. "1001" is looked up in the dialog itself and then
// in its child dialogs; "200/1001" means control 1001 in the child dialog with template 200. On
// failure why, if given, tells the reason, and no error is recorded here.
Wnd* TestDriver::find(std::string_view ctrl, std::string* why) const {
  auto fail = [&](std::string reason) -> Wnd* {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  Dialog* d = app_.activeDialog();
  if (!d) return fail("no control " + std::string(ctrl) + " (no dialog open)");
  const std::string inDialog = " in dialog " + std::to_string(d->templateId());
  // Reads a whole decimal number, with a minus sign if need be, as ids can be negative. The bound
  // is tested after each digit, so a long row of digits cannot overflow x.
  auto num = [](std::string_view s, int& v) {
    if (s.empty()) return false;
    bool neg = s[0] == '-';
    if (neg) s.remove_prefix(1);
    if (s.empty()) return false;
    long long x = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      x = x * 10 + (c - '0');
      if (x > 0x7FFFFFFF) return false;
    }
    v = static_cast<int>(neg ? -x : x);
    return true;
  };
  // Child dialogs below d, depth first.
  std::vector<Dialog*> subs;
  std::function<void(const Wnd&)> collect = [&](const Wnd& w) {
    for (Wnd* c : w.children())
      if (auto* cd = dynamic_cast<Dialog*>(c)) {
        subs.push_back(cd);
        collect(*cd);
      }
  };
  collect(*d);

  auto slash = ctrl.find('/');
  int id = 0;
  if (slash != std::string_view::npos) {
    int tpl = 0;
    if (!num(ctrl.substr(0, slash), tpl) || !num(ctrl.substr(slash + 1), id))
      return fail("no control " + std::string(ctrl) + inDialog);
    for (Dialog* s : subs)
      if (s->templateId() == tpl) {
        // The first child dialog with this template decides: if it lacks the control, a second one
        // with the same template is not tried.
        if (Wnd* w = s->GetDlgItem(id)) return w;
        break;
      }
    return fail("no control " + std::string(ctrl) + inDialog);
  }
  if (!num(ctrl, id)) return fail("no control " + std::string(ctrl) + inDialog);
  // The dialog's own control wins, even if a child dialog has one with the same id.
  if (Wnd* w = d->GetDlgItem(id)) return w;
  std::vector<std::pair<Dialog*, Wnd*>> found;
  for (Dialog* s : subs)
    if (Wnd* w = s->GetDlgItem(id)) found.emplace_back(s, w);
  if (found.size() == 1) return found[0].second;
  if (found.empty()) return fail("no control " + std::string(ctrl) + inDialog);
  std::string names;
  for (auto& [page, w] : found)
    names += (names.empty() ? "" : ", ") + std::to_string(page->templateId()) + "/" + std::to_string(id);
  // Several pages hold the id, so guessing could act on the wrong one. The message lists the names
  // that would work, such as "200/1001, 201/1001".
  return fail("control " + std::string(ctrl) + " is ambiguous" + inDialog + ": " + names);
}

// Sends the action through the queue, as a real backend does, and runs the program until it is
// idle. True means that no error was added meanwhile. The target may be gone on return, so callers
// look it up again by name.
bool TestDriver::actOn(Wnd* target, ActionKind kind, int index, std::string text) {
  collectBoxErrors();
  std::size_t before = errors_.size();
  if (!app_.postAction(target->GetSafeHwnd(), kind, index, std::move(text))) {
    error("the queue is closed");
    return false;
  }
  pumpUntilIdle();
  collectBoxErrors();
  return errors_.size() == before;
}

bool TestDriver::act(std::string_view ctrl, ActionKind kind, int index, std::string text) {
  Wnd* w = findForStep(ctrl);
  if (!w) return false;
  return actOn(w, kind, index, std::move(text));
}

bool TestDriver::png(const std::string& path) {
  Dialog* d = app_.activeDialog();
  if (!d) return error("png: no dialog open"), false;
  if (!png_) return error("png: this program was built without the Qt window backend that draws pictures"), false;
  // Pending messages are handled first, so the picture shows their effect.
  pumpUntilIdle();
  std::string why;
  if (!png_(*d, path, why)) return error("png " + path + ": " + (why.empty() ? "cannot be written" : why)), false;
  return true;
}

bool TestDriver::click(std::string_view c) { return act(c, ActionKind::Click); }
bool TestDriver::setText(std::string_view c, std::string t) { return act(c, ActionKind::SetText, 0, std::move(t)); }
bool TestDriver::focus(std::string_view c) { return act(c, ActionKind::Focus); }

// Reports a pick that was carried out but did not last, because the program set something else.
// pickNote_ is cleared before each pick, so a note found here belongs to this one.
bool TestDriver::pickFailed(const std::string& step, const std::string& asked, const std::string& kept) {
  error(step + ": " + asked + " asked, the program kept " + kept + (pickNote_.empty() ? "" : "; " + pickNote_));
  return false;
}

namespace {
std::string itemName(const ItemListWnd& l, int i) {
  return i < 0 ? std::string("no item") : "item " + std::to_string(i) + " " + quote(l.GetText(i));
}
}  // namespace

// Picks an item and then checks that the list kept it. A handler that sets the old item back
// raises no refusal, so the comparison afterwards is what reveals it.
bool TestDriver::selectCombo(std::string_view c, int i) {
  Wnd* w = findForStep(c);
  if (!w) return false;
  auto* l = dynamic_cast<ItemListWnd*>(w);
  if (!l) return actOn(w, ActionKind::SelectItem, i, {});  // refused as the wrong kind
  pickNote_.clear();
  if (!actOn(l, ActionKind::SelectItem, i, {})) return false;
  // A handler may have closed the dialog: nothing is left to check.
  l = dynamic_cast<ItemListWnd*>(find(c));
  if (!l || l->GetCurSel() == i) return true;
  return pickFailed("select " + std::string(c), itemName(*l, i), itemName(*l, l->GetCurSel()));
}

// A row pick holds if the row asked for is the only one selected afterwards; a second selected row
// counts as a failure too.
bool TestDriver::clickRow(std::string_view c, int r) {
  Wnd* w = findForStep(c);
  if (!w) return false;
  pickNote_.clear();
  if (!actOn(w, ActionKind::ClickRow, r, {})) return false;
  // A click on empty space (-1) picks no row: what a list does with it (a
  // list may keep its row) is not a refusal.
  auto* lv = dynamic_cast<ListView*>(find(c));
  if (!lv || r < 0) return true;
  // The rows selected now: the one asked for, alone.
  std::vector<int> selected;
  // Starting at -1 includes row 0; each call goes on behind the row found last, and a negative
  // result ends the list.
  for (int i = lv->GetNextItem(-1, LVNI_SELECTED); i >= 0; i = lv->GetNextItem(i, LVNI_SELECTED))
    selected.push_back(i);
  if (selected == std::vector<int>{r}) return true;
  std::string kept;
  for (int i : selected)
    kept += (kept.empty() ? "row " : ", row ") + std::to_string(i) + " " + quote(lv->GetItemText(i, 0));
  return pickFailed("row " + std::string(c), "row " + std::to_string(r),
                    (kept.empty() ? std::string("no row") : kept) + " selected");
}

// A tab change that the parent vetoes is not refused by applyAction(), so it is noticed here,
// where the old tab is still current.
bool TestDriver::selectTab(std::string_view c, int i) {
  Wnd* w = findForStep(c);
  if (!w) return false;
  pickNote_.clear();
  if (!actOn(w, ActionKind::SelectTab, i, {})) return false;
  auto* tab = dynamic_cast<TabCtrl*>(find(c));
  if (!tab || tab->GetCurSel() == i) return true;
  auto name = [&](int t) {
    return t < 0 ? std::string("no tab") : "tab " + std::to_string(t) + " " + quote(tab->GetItemText(t));
  };
  return pickFailed("tab " + std::string(c), name(i), name(tab->GetCurSel()));
}
// Turns the text into an index and leaves the rest to the version above. Among the errors recorded
// here is a text that no item matches.
bool TestDriver::selectCombo(std::string_view c, std::string_view itemText) {
  std::string why;
  Wnd* w = find(c, &why);
  auto* l = dynamic_cast<ItemListWnd*>(w);
  if (!l) {
    error(w ? "no combo or list box " + std::string(c) : why);
    return false;
  }
  int i = l->FindStringExact(itemText);
  if (i < 0) {
    error("no item " + quote(itemText) + " in " + std::string(c));
    return false;
  }
  return selectCombo(c, i);
}

// Brings the box to a state by clicking, so the program's handlers run as they would for a user. A
// box already in that state gets no click and no notification.
bool TestDriver::check(std::string_view c, int state) {
  std::string why;
  Wnd* w = find(c, &why);
  auto* cb = dynamic_cast<CheckBox*>(w);
  if (!cb) {
    error(w ? "no check box " + std::string(c) : why);
    return false;
  }
  if (state != BST_UNCHECKED && state != BST_CHECKED) {
    error("check " + std::string(c) + ": state " + std::to_string(state) + " cannot be clicked to (0 or 1)");
    return false;
  }
  // A click turns the third state off, so from it "1" takes a second
  // click; never more, so a handler that sets the box back cannot keep
  // the step going.
  const int clicks = cb->GetCheck() == state ? 0 : cb->GetCheck() == BST_INDETERMINATE && state == BST_CHECKED ? 2 : 1;
  pickNote_.clear();
  for (int i = 0; i < clicks; ++i) {
    if (!actOn(cb, ActionKind::Click, 0, {})) return false;
    cb = dynamic_cast<CheckBox*>(find(c));  // a handler may have closed the dialog
    if (!cb) return true;
    if (cb->GetCheck() == state) break;
  }
  if (cb->GetCheck() == state) return true;
  auto name = [](int s) {
    return s == BST_CHECKED ? std::string("state 1 (checked)")
                            : s == BST_UNCHECKED ? std::string("state 0 (unchecked)") : "state " + std::to_string(s);
  };
  return pickFailed("check " + std::string(c), name(state), name(cb->GetCheck()));
}

// Like the methods down to enter(), acts on the active dialog itself and not on a control. Whether
// the dialog can carry it out is decided in applyAction(), whose refusal comes back as an error
// and a false result.
bool TestDriver::menu(int id) {
  Dialog* d = app_.activeDialog();
  if (!d) return error("menu: no dialog open"), false;
  return actOn(d, ActionKind::Menu, id, {});
}
bool TestDriver::sysCommand(int id) {
  Dialog* d = app_.activeDialog();
  if (!d) return error("syscommand: no dialog open"), false;
  return actOn(d, ActionKind::SysCommand, id, {});
}
bool TestDriver::close() {
  Dialog* d = app_.activeDialog();
  if (!d) return error("close: no dialog open"), false;
  return actOn(d, ActionKind::Close, 0, {});
}
bool TestDriver::minimize() {
  Dialog* d = app_.activeDialog();
  if (!d) return error("minimize: no dialog open"), false;
  return actOn(d, ActionKind::Minimize, 0, {});
}
// Sends no key but the action, which applyAction() turns into the IDCANCEL command.
bool TestDriver::escape() {
  Dialog* d = app_.activeDialog();
  if (!d) return error("escape: no dialog open"), false;
  return actOn(d, ActionKind::Escape, 0, {});
}
bool TestDriver::enter() {
  Dialog* d = app_.activeDialog();
  if (!d) return error("enter: no dialog open"), false;
  return actOn(d, ActionKind::Enter, 0, {});
}

bool TestDriver::Tray::add(Handle target, std::uint32_t id, std::uint32_t msg, const std::string& tip,
                          const std::string&) {
  // An icon added again under the same id replaces the old one, so ids stay unique in icons.
  remove(id);
  icons.push_back(TrayRecord{target, id, msg, tip});
  return true;
}

void TestDriver::Tray::remove(std::uint32_t id) {
  std::erase_if(icons, [id](const TrayRecord& r) { return r.id == id; });
}

bool TestDriver::clickTray(std::uint32_t id) {
  for (auto& r : tray_.icons) {
    if (r.id != id) continue;
    collectBoxErrors();
    std::size_t before = errors_.size();
    // The callback message carries the icon's id in wParam and the mouse message in lParam. r must
    // not be used after the pump below, as a handler may remove the icon.
    app_.post(r.target, r.callbackMsg, id, WM_LBUTTONUP);
    pumpUntilIdle();
    collectBoxErrors();
    return errors_.size() == before;
  }
  error("no tray icon " + std::to_string(id));
  return false;
}

void TestDriver::pumpUntilIdle() { app_.pumpUntilIdle(); }

// Waits for the modal dialog on top to end, while messages go on being handled. One that others
// have opened on top meanwhile does not count.
bool TestDriver::waitEnd(int ms) {
  if (app_.modalStack().empty()) return error("waitend: no modal dialog open"), false;
  Dialog* d = app_.modalStack().back();
  const Handle h = d->GetSafeHwnd();
  const int id = d->templateId();
  // The handle is checked first: once the window is unregistered, d may point to freed memory and
  // is not touched.
  auto over = [&] { return app_.fromHandle(h) != d || d->ended(); };
  // Waits in slices, so an end is noticed soon: for 50 ms these are 20, 20 and 10.
  for (int waited = 0; !over() && waited < ms; waited += 20) wait(std::min(20, ms - waited));
  if (over()) return true;
  error("waitend: dialog " + std::to_string(id) + " still open after " + std::to_string(ms) + " ms");
  return false;
}

// What a user would read off the control: for lists and tabs the current item, for a list view the
// first column of its first selected row, and for others the window text.
std::string shownText(const Wnd& w) {
  if (auto* l = dynamic_cast<const ItemListWnd*>(&w)) return l->GetText(l->GetCurSel());
  if (auto* t = dynamic_cast<const TabCtrl*>(&w)) return t->GetItemText(t->GetCurSel());
  if (auto* lv = dynamic_cast<const ListView*>(&w))
    return lv->GetItemText(lv->GetNextItem(-1, LVNI_SELECTED), 0);
  return w.GetWindowText();
}

// Runs the program until done() holds or the time is up. why is filled in when the modal dialog
// ended and left alone at the time limit; the callers tell the two cases apart by that.
bool TestDriver::waitUntil(int ms, const std::function<bool()>& done, std::string& why) {
  // The limit is real time whatever clock the dialogs run on: what is
  // awaited comes from other threads (the library, sockets).
  SystemClock real;
  const std::uint64_t end = real.nowMs() + static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  // A modal dialog that ends meanwhile ends the wait: its controls can show
  // nothing more.
  Dialog* const modal = app_.modalStack().empty() ? nullptr : app_.modalStack().back();
  const Handle handle = modal ? modal->GetSafeHwnd() : 0;
  const std::uint64_t start = real.nowMs();
  pumpUntilIdle();
  for (;;) {
    // Tested before done(), so a condition that became true as the dialog ended is not seen here;
    // waitState() asks again for that reason.
    if (modal && (app_.fromHandle(handle) != modal || modal->ended())) {
      why = "the dialog ended after " + std::to_string(real.nowMs() - start) + " ms";
      return false;
    }
    // Comes before the time check, so even a limit of 0 gives the condition one try after the
    // pump.
    if (done()) return true;
    const std::uint64_t now = real.nowMs();
    if (now >= end) return false;
    // At most 20 ms at a time, as a condition can change without a message that would wake the
    // queue.
    wait(static_cast<int>(std::min<std::uint64_t>(20, end - now)));
  }
}

bool TestDriver::waitRows(std::string_view ctrl, int rows, int ms) {
  std::string why;
  // -1 means that no count could be taken yet; the error then gives the reason from why.
  int have = -1;
  auto enough = [&] {
    Wnd* w = find(ctrl, &why);
    if (!w) return false;
    if (auto* lv = dynamic_cast<ListView*>(w))
      have = lv->GetItemCount();
    else if (auto* l = dynamic_cast<ItemListWnd*>(w))
      have = l->GetCount();
    else {
      why = "control " + std::string(ctrl) + " is no list";
      have = -1;
      return false;
    }
    // More rows than asked for are enough as well; a count that grows past the number between two
    // looks must not fail the step.
    return have >= rows;
  };
  std::string ended;
  if (waitUntil(ms, enough, ended)) return true;
  const std::string what = "waitrows " + std::string(ctrl) + ": " + std::to_string(rows) + " row(s) awaited";
  const std::string awaited = what + " for " + std::to_string(ms) + " ms";
  if (!ended.empty())
    error(what + "; " + ended + " (limit " + std::to_string(ms) + " ms)");
  else if (have < 0)
    error(awaited + "; " + why);
  else
    error(awaited + ", it has " + std::to_string(have));
  return false;
}

// Waits until the control shows exactly this text; wildcards have no meaning here. The control may
// appear later than the call, since it is looked up on each round.
bool TestDriver::waitText(std::string_view ctrl, std::string_view text, int ms) {
  std::string why, shown;
  bool found = false;
  auto showing = [&] {
    Wnd* w = find(ctrl, &why);
    found = w != nullptr;
    if (!w) return false;
    shown = shownText(*w);
    return shown == text;
  };
  std::string ended;
  if (waitUntil(ms, showing, ended)) return true;
  const std::string what = "waittext " + std::string(ctrl) + ": " + quote(text) + " awaited";
  const std::string awaited = what + " for " + std::to_string(ms) + " ms";
  if (!ended.empty())
    error(what + "; " + ended + " (limit " + std::to_string(ms) + " ms)");
  else if (!found)
    error(awaited + "; " + why);
  else
    error(awaited + ", it shows " + quote(shown));
  return false;
}

// A name has one condition: offering it again replaces the old one and drops the last value
// remembered for it. holds is called until the state is withdrawn, so what it refers to must live
// that long.
void TestDriver::offerState(const std::string& name, std::function<bool()> holds) {
  std::erase_if(states_, [&](const auto& s) { return s.first == name; });
  std::erase_if(lastStates_, [&](const auto& s) { return s.first == name; });
  states_.emplace_back(name, std::move(holds));
}

// Asks the condition one last time and keeps the answer for heldAtEnd(). The program must call
// this before it destroys what the condition looks at.
void TestDriver::withdrawState(const std::string& name) {
  std::erase_if(lastStates_, [&](const auto& s) { return s.first == name; });
  for (const auto& s : states_)
    if (s.first == name) lastStates_.emplace_back(name, s.second());  // still safe to ask
  std::erase_if(states_, [&](const auto& s) { return s.first == name; });
}

bool TestDriver::waitState(std::string_view name, int ms) {
  const std::string awaited = "waitstate " + std::string(name);
  auto known = [&]() -> const std::function<bool()>* {
    for (const auto& s : states_)
      if (s.first == name) return &s.second;
    return nullptr;
  };
  // A name that nobody offers fails at once and does not use up the time limit, as it is likely a
  // slip in the script.
  if (!known()) {
    std::string offered;
    for (const auto& s : states_) offered += (offered.empty() ? "" : ", ") + s.first;
    error(awaited + ": the program offers no such state" +
          (offered.empty() ? std::string(" (it offers none)") : " (it offers " + offered + ")"));
    return false;
  }
  // Asked afresh on every round: the program may withdraw it meanwhile.
  bool gone = false;
  auto holds = [&] {
    const std::function<bool()>* h = known();
    gone = h == nullptr;
    return !gone && (*h)();
  };
  std::string ended;
  if (waitUntil(ms, holds, ended)) return true;
  // What ended the dialog may be what was awaited (a client's release ends
  // the program): a state that holds now is met.
  if (!ended.empty() && holds()) return true;
  if (!ended.empty())
    error(awaited + ": it does not hold; " + ended + " (limit " + std::to_string(ms) + " ms)");
  else if (gone)
    error(awaited + ": the program withdrew the state while it was awaited");
  else
    error(awaited + ": awaited for " + std::to_string(ms) + " ms, it does not hold");
  return false;
}

// A state still on offer is asked now. For a withdrawn one the value saved by withdrawState()
// counts, and an unknown name is false.
bool TestDriver::heldAtEnd(const std::string& name) const {
  for (const auto& s : states_)
    if (s.first == name) return s.second();
  for (const auto& s : lastStates_)
    if (s.first == name) return s.second;
  return false;
}

// With the manual clock, moves time on by ms and lets the timers run. With any other clock it has
// to wait that long in fact.
void TestDriver::advanceTime(std::uint64_t ms) {
  if (&app_.clock() != &clock_) {
    wait(static_cast<int>(ms));
    return;
  }
  // Step from timer to timer so a timer with a short period fires once per
  // period, as it would in real time.
  std::uint64_t end = clock_.nowMs() + ms;
  pumpUntilIdle();
  while (clock_.nowMs() < end) {
    int next = app_.msUntilNextTimer();
    std::uint64_t step = next < 0 ? end - clock_.nowMs()
                                  : std::min<std::uint64_t>(static_cast<std::uint64_t>(next), end - clock_.nowMs());
    // With a period of 100 and ms = 250 the steps are 100, 100 and 50, so the timer fires twice.
    // The step of 1 keeps the loop moving if a timer is due at this very moment.
    clock_.advance(step == 0 ? 1 : step);
    pumpUntilIdle();
  }
}

// Lets real time pass while messages are handled; a limit of 0 or less just handles what is there.
void TestDriver::wait(int ms) {
  SystemClock real;
  std::uint64_t realEnd = real.nowMs() + static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  pumpUntilIdle();
  for (;;) {
    std::uint64_t now = real.nowMs();
    if (now >= realEnd) break;
    int left = static_cast<int>(realEnd - now);
    if (!app_.clock().realTime()) {
      // A manual clock stands still during the wait, so its timers cannot come due and only a
      // message is worth waking for.
      app_.queue().waitFor(left);
    } else {
      int t = app_.msUntilNextTimer();
      app_.queue().waitFor(t < 0 ? left : std::min(t, left));
    }
    pumpUntilIdle();
  }
}

bool TestDriver::idle(Dialog& modal, int /*waitMs*/) {
  // An error that came while the dialogs ran between steps (a box nobody
  // expected, a refused action) stops the script as a failed step does.
  stopOnError(0);
  // Stopped: the dialog is ended with IDCANCEL by its loop, without its own
  // close handlers (which may ask to save).
  if (stopped_) return false;
  if (next_ < steps_.size()) {
    // next_ moves on before the step runs: a step may open another modal dialog, whose loop calls
    // idle() again and must get the step after this one.
    const ScriptStep& s = steps_[next_++];
    runStep(s);
    return true;
  }
  collectBoxErrors();
  // With no steps left nothing would close the dialog, so it becomes an error and the loop is told
  // to end, where it would otherwise wait for good.
  error("script ended with dialog " + std::to_string(modal.templateId()) + " still open");
  return false;
}

// Runs the steps that no modal loop has taken. The result covers errors from this call, not
// earlier ones.
bool TestDriver::runScript() {
  collectBoxErrors();
  std::size_t before = errors_.size();
  stopOnError(0);
  while (next_ < steps_.size()) runStep(steps_[next_++]);
  collectBoxErrors();
  return errors_.size() == before;
}

// The text is parsed in full before a step is added, so a script with a syntax error adds nothing.
// Scripts loaded one after another are run in that order.
bool TestDriver::loadScript(std::string_view text) {
  std::vector<ScriptStep> parsed;
  std::string err;
  if (!parseScript(text, parsed, err)) {
    error(err);
    return false;
  }
  for (auto& s : parsed) steps_.push_back(std::move(s));
  return true;
}

bool TestDriver::loadScriptFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error("cannot read script " + path);
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return loadScript(ss.str());
}

// Settles the account at the end of a run: answers that were not used and steps that did not run
// become errors. True requires that no error is left from the whole run, not just from this call.
bool TestDriver::finish() {
  collectBoxErrors();
  if (stopped_) {
    // The note says what did not run; the answer steps left were dropped
    // at the stop.
    error(stopNote_);
    return false;
  }
  // A "waitend" next when the last dialog has ended before the step was
  // reached (something from another thread ended it while the step before
  // ran): what it would have waited for has happened.
  if (next_ < steps_.size() && steps_[next_].verb == "waitend" && stepsRun_ > 0 && app_.modalStack().empty())
    ++next_;
  // So is a "waitstate" next whose state held as the program withdrew it
  // (or holds now).
  else if (next_ < steps_.size() && steps_[next_].verb == "waitstate" && stepsRun_ > 0 &&
           app_.modalStack().empty() && heldAtEnd(steps_[next_].args.at(0)))
    ++next_;
  for (auto& p : boxes_.pending()) error("never shown: " + p);
  if (next_ < steps_.size())
    error(std::to_string(steps_.size() - next_) + " script step(s) never run, from line " +
          std::to_string(steps_[next_].line));
  // Keeps a second call from reporting the same steps again.
  next_ = steps_.size();
  return errors_.empty();
}

// Puts the dumps first, then boxes, tray icons, opened items and errors. The headings for boxes
// and errors are written even with nothing below them; the other two are left out when empty.
std::string TestDriver::report() {
  collectBoxErrors();
  std::string out = dumps_;
  out += "message boxes:\n";
  for (auto& b : boxes_.shown()) {
    // A box after the stop is marked as such and not as unexpected, since no rule was looked for.
    out += std::string("  ") + buttonName(b.answer) +
           (b.afterStop ? " (after the stop)" : b.expected ? "" : " (unexpected)") + " " + quote(b.text) +
           " caption " + quote(b.caption) + "\n";
    out += "    buttons";
    for (const std::string& t : b.buttons) out += " " + quote(t);
    out += "\n";
  }
  if (!tray_.icons.empty()) {
    out += "tray icons:\n";
    for (auto& t : tray_.icons) out += "  " + std::to_string(t.id) + " " + quote(t.tip) + "\n";
  }
  if (!opener_.opened.empty()) {
    out += "opened:\n";
    for (auto& o : opener_.opened) out += "  " + quote(o) + "\n";
  }
  out += "errors:\n";
  for (auto& e : errors_) out += "  " + e + "\n";
  return out;
}

bool TestDriver::writeReport(const std::string& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f << report();
  // Flushed here so that a failed write, on a full disk for example, shows in the result; the
  // destructor would swallow it.
  return static_cast<bool>(f.flush());
}

}  // namespace ui
