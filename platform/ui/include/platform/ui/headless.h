// Headless backend: a scripted driver for tests and scripted runs, message
// boxes answered from a script, and a deterministic text dump of the window
// tree.
//
// ---------------------------------------------------------------------------
// In a test:
//
//   ui::App app;
//   ui::TestDriver drv(app);            // installs itself, a ManualClock and
//                                       // the scripted message-box responder
//   CMyDlg dlg; dlg.Create();           // modeless: drive it directly
//   drv.setText("1006", "Front door");
//   drv.answer(ui::IDYES, "Save modified record?");
//   drv.click("1004");
//   EXPECT_TRUE(drv.finish()) << drv.report();
//
// or, for code that runs a dialog modally, load a script first; each time a
// modal loop has nothing to do, the driver does the next step:
//
//   drv.loadScript("settext 1006 \"Front door\"\nclick 1\n");
//   dlg.DoModal();
//
// A program offers the same from its command line (see parseUiOptions):
//   prog --ui=headless --ui-script steps.txt --ui-dump out.txt
// runs the program's dialogs against the script and writes the report
// (every "dump" step's window tree, the message boxes shown, and any
// errors) to out.txt.
//
// Controls are named relative to the active dialog (the innermost modal
// dialog, else the newest top-level window): "1006" is control 1006 of that
// dialog or, if it has none, of exactly one of its child dialogs (pages);
// "132/1006" is control 1006 of the child dialog made from template 132.
// A bare id that several pages use is an error that lists the candidates
// ("1008 is ambiguous: 132/1008, 134/1008").
//
// Script format: one step per line; blank lines and lines starting with '#'
// are ignored; words are separated by blanks; texts are in double quotes
// with \" \\ \n \t escapes.
//
//   click C                 click a button or check box
//   settext C "text"        type into an edit (replaces its text; cut to its
//                           limit, refused when read-only)
//   check C 0|1             click a check box until it has that state
//                           (once, twice from the third state)
//   select C N              pick item N of a combo or list box
//   select C "text"         pick the item with that text
//   row C N                 click row N of a list view (-1: empty space)
//   tab C N                 pick tab N
//                           A pick that does not take is an error naming
//                           what was asked and what the program kept: row
//                           N not the one selected row (a click on empty
//                           space picks none, and is not checked), tab N
//                           or the item not current, the check box not in
//                           that state. A dialog may veto a pick
//                           (LVN_ITEMCHANGING, TCN_SELCHANGING) or set it
//                           back; when it says why (App::explainKeptPick,
//                           e.g. a record sent from the row waits for its
//                           endpoint's answer), the error says so too.
//   focus C                 move the focus to C (edits then get EN_KILLFOCUS)
//   menu ID                 menu-bar command of the active dialog
//   syscommand ID           system-menu command of the active dialog
//   close                   the active dialog's close button
//   minimize                the active dialog's minimise button
//   escape | enter          the Escape or Enter key in the active dialog
//   answer B "text" ["caption"]
//                           the next message box whose text (and caption,
//                           when given) matches gets button B: OK, CANCEL,
//                           YES, NO, ABORT, RETRY, IGNORE (or IDOK, ... or a
//                           number). "*" and "?" in text and caption are
//                           wildcards. A rule that names the box (gives
//                           its very text) is used before the rules that
//                           match it through wildcards, whatever their
//                           order; among rules of one kind the first given
//                           wins. Answer steps waiting at the head of the
//                           script are taken as soon as a box comes, so a
//                           box shown while a program starts (before any
//                           dialog waits for a step) finds its answer. Any
//                           box nobody expected is an error and gets the
//                           cancelling answer (OK for MB_OK).
//   time MS                 advance the manual clock by MS ms (due timers
//                           fire); with the real clock, wait MS ms
//   wait MS                 wait MS ms of real time, handling posted messages
//   waitend MS              wait, as wait does, until the innermost modal
//                           dialog has ended (something posted from another
//                           thread ends it); an error when it has not after
//                           MS ms. When the last dialog has already ended
//                           as the step is reached (ended while the step
//                           before it ran), the step is met.
//   expect C "text"         error unless C shows that text (edit, static,
//                           button: its text; combo, list box: the current
//                           item; tab: the current tab; list view: the
//                           first column of the first selected row)
//   waitrows C N MS         wait, as wait does, until the list view (or
//                           list or combo box) C has at least N rows; an
//                           error naming C and N, with the rows it has,
//                           when it has not after MS ms. C need not exist
//                           yet (its dialog may still be opening).
//   waittext C "text" MS    wait until C shows that text (as expect reads
//                           it); an error naming C, the text and what C
//                           shows when it does not after MS ms. Both end,
//                           with the error, when the modal dialog they
//                           run in ends meanwhile.
//   waitstate NAME MS       wait until the program's state NAME holds (a
//                           program names the states it offers with
//                           TestDriver::offerState; Mirevale offers "taken",
//                           a client of its automation object has taken the
//                           instance, and "released", it has let go since);
//                           an error naming the state when it does not hold
//                           after MS ms, or when the program offers no
//                           state of that name (with the names it offers).
//                           A state that holds as its dialog ends (the
//                           release ended the program) is met, also when
//                           the dialog ended while the step before ran; a
//                           dialog that ends without it is an error saying
//                           how long the step waited.
//
// A step that needs something another thread or the network brings (an
// endpoint listed, a reply shown, a client holding the program) waits for
// it with waitrows, waittext or waitstate
// and a generous limit: the limit is only reached when it never comes, so
// a busy machine costs time, not a failed run. A fixed "wait" is for
// giving time, never for waiting for an outcome.
//   tray ID                 click tray icon ID (left button)
//   dump ["label"]          add the window tree to the report (the report
//                           lists every box shown, its answer, text and
//                           caption, and on the line below its buttons'
//                           texts as the string table gives them)
//   png FILE                save a picture of the active dialog as a PNG
//                           file (drawn by the Qt backend on its offscreen
//                           platform; an error in a program built without
//                           it, see TestDriver::setPngWriter)
//
// Headless, nothing is started by OpenerService and no tray icon is shown:
// the driver records both, and the report lists them.
//
// When a modal dialog is still open after the last step, that is an error
// and the dialog is ended with IDCANCEL, so a script can never hang a run.
//
// A failed step: a program's script run (HeadlessRun, Mirevale's
// --ui-script) stops at the first error, whatever step it comes from (a
// control not found, a refused action or pick, an "expect" that does not
// match, a wait whose limit passed, a box nobody expected): nothing after
// the failed step runs, and the open dialogs are ended with IDCANCEL
// straight away, without their own close handlers (which would ask to
// save). What the steps before it did stands: a record they sent was sent,
// settings they accepted are written as the program ends, as on any close.
// From the first error on, even inside the handler that caused it, every
// box gets the answer that does nothing (NO, else CANCEL, else OK), marked
// "(after the stop)" in the report; no answer step is used any more. The
// report names the line that failed and says how many steps did not run.
// The in-process driver of a test goes on after an error unless the test
// asks for the stop (setStopAtFirstError).
// ---------------------------------------------------------------------------
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/ui.h"

namespace ui {

// What a control shows, as the "expect" and "waittext" steps read it.
std::string shownText(const Wnd& w);

// Deterministic text form of one window and everything below it.
std::string dumpWindow(const Wnd& w);
// Every top-level window, oldest first.
std::string dumpWindows(const App& app);
// A text in double quotes with \" \\ \n \r \t escapes, as the dump and
// the script write it.
std::string quoteText(std::string_view s);

struct BoxRecord {
  std::string text;
  std::string caption;
  unsigned type = 0;
  int answer = 0;
  bool expected = false;
  bool afterStop = false;  // came after the script stopped
  std::vector<std::string> buttons;  // the buttons' texts, in order (the string table's)
};

class ScriptedResponder : public MessageBoxService {
public:
  // Runs before a box is matched (the driver takes waiting answer steps).
  void setBeforeMatch(std::function<void()> fn) { beforeMatch_ = std::move(fn); }
  // Where the buttons' texts come from (the App's string table).
  void setStrings(const StringTable* strings) { strings_ = strings; }
  void expect(int answer, std::string text, std::optional<std::string> caption = std::nullopt);
  int show(Wnd* owner, const std::string& text, const std::string& caption, unsigned type) override;
  const std::vector<BoxRecord>& shown() const { return shown_; }
  // Expectations not yet met, described.
  std::vector<std::string> pending() const;
  // Errors (unexpected boxes) since the last call.
  std::vector<std::string> takeErrors();
  // The script stopped: the rules left are dropped, and every box from now
  // on gets the answer that does nothing (NO, else CANCEL, else OK), not an
  // error.
  void stop();
  // With on, the first error (an unexpected box, or one the driver reports
  // through halt) makes every later box get that answer at once, though
  // the rules stay for the report until stop().
  void setHaltOnError(bool on) { haltOnError_ = on; }
  void halt() {
    if (haltOnError_) stopped_ = true;
  }

private:
  struct Expectation {
    int answer;
    std::string text;
    std::optional<std::string> caption;
  };
  std::vector<Expectation> expect_;
  std::function<void()> beforeMatch_;
  const StringTable* strings_ = nullptr;
  std::vector<BoxRecord> shown_;
  std::vector<std::string> errors_;
  bool stopped_ = false;
  bool haltOnError_ = false;
};

struct ScriptStep {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
  std::vector<bool> quoted;  // per argument: was it a "text"
};
// Parses script text. False with a message naming the line on a syntax
// error (unknown verb, wrong arguments, unterminated text).
bool parseScript(std::string_view text, std::vector<ScriptStep>& out, std::string& error);
// Button name (OK, YES, IDNO, 7, ...) to its id; 0 when unknown.
int parseButton(std::string_view name);

struct TrayRecord {
  Handle target = 0;
  std::uint32_t id = 0;
  std::uint32_t callbackMsg = 0;
  std::string tip;
};

class TestDriver : public Backend {
public:
  // Installs itself as the App's backend, message-box, tray-icon and opener
  // service and, with manualClock, a ManualClock; the destructor puts the
  // App back.
  explicit TestDriver(App& app, bool manualClock = true);
  ~TestDriver() override;

  App& app() { return app_; }
  ManualClock& clock() { return clock_; }
  ScriptedResponder& boxes() { return boxes_; }

  // Immediate actions on the active dialog: each posts the user action,
  // pumps until idle and returns false (recording an error) when the control
  // was not found, the action was refused, or an unexpected box came up.
  bool click(std::string_view ctrl);
  bool setText(std::string_view ctrl, std::string text);
  bool check(std::string_view ctrl, int state);
  bool selectCombo(std::string_view ctrl, int index);
  bool selectCombo(std::string_view ctrl, std::string_view itemText);
  bool clickRow(std::string_view ctrl, int row);
  bool selectTab(std::string_view ctrl, int index);
  bool focus(std::string_view ctrl);
  bool menu(int id);
  bool sysCommand(int id);
  bool close();
  bool minimize();
  bool escape();
  bool enter();
  // Clicks tray icon id (posts its callback message).
  bool clickTray(std::uint32_t id);
  const std::vector<TrayRecord>& trayIcons() const { return tray_.icons; }
  // Everything given to the opener service, in order.
  const std::vector<std::string>& opened() const { return opener_.opened; }
  void answer(int button, std::string text, std::optional<std::string> caption = std::nullopt) {
    boxes_.expect(button, std::move(text), std::move(caption));
  }
  // Manual clock: advances it and pumps (due timers fire, one WM_TIMER per
  // timer per step of at most its period). Real clock: waits, pumping.
  void advanceTime(std::uint64_t ms);
  // Waits real time, handling posted messages (from other threads).
  void wait(int ms);
  // Waits up to ms for the innermost modal dialog to end; false (an error)
  // when it has not.
  bool waitEnd(int ms);
  // Wait up to ms (real time, handling posted messages) until list view
  // (or list or combo box) ctrl has at least rows rows, or until ctrl shows
  // text (as the "expect" step reads it); false, recording an error that
  // names what was awaited and what there was, when the time passed.
  bool waitRows(std::string_view ctrl, int rows, int ms);
  bool waitText(std::string_view ctrl, std::string_view text, int ms);
  // States a program offers to "waitstate" steps: holds is asked on the UI
  // thread while a step waits. A state is withdrawn before what it reads
  // goes away; withdrawing asks it a last time (for a waitstate step left
  // when the program has ended, see finish()).
  void offerState(const std::string& name, std::function<bool()> holds);
  void withdrawState(const std::string& name);
  bool waitState(std::string_view name, int ms);
  void pumpUntilIdle();
  std::string dump() const { return dumpWindows(app_); }
  // The control a name refers to, or null (with why, when given, saying
  // what is wrong: no such control, or an ambiguous id and its candidates).
  Wnd* find(std::string_view ctrl, std::string* why = nullptr) const;
  // find for a step: a control that is not there is the step's error.
  Wnd* findForStep(std::string_view ctrl);

  // Draws a dialog into a PNG file; false with a reason on failure.
  using PngWriter = std::function<bool(const Dialog& dlg, const std::string& path, std::string& error)>;
  // Who draws for the "png" step (none: the step is an error).
  void setPngWriter(PngWriter writer) { png_ = std::move(writer); }
  // Saves a picture of the active dialog.
  bool png(const std::string& path);

  // Scripts: steps run one at a time whenever a modal loop is idle.
  bool loadScript(std::string_view text);  // appends; false on a syntax error
  bool loadScriptFile(const std::string& path);
  bool runStep(const ScriptStep& step);
  // Runs every remaining step now (for modeless dialogs).
  bool runScript();
  std::size_t stepsLeft() const { return steps_.size() - next_; }
  // With on, the first error stops the script (see the step list at the
  // top); a program's script run sets it, a test may.
  void setStopAtFirstError(bool on) {
    stopAtFirstError_ = on;
    boxes_.setHaltOnError(on);
  }
  // Whether the script has stopped at an error.
  bool stopped() const { return stopped_; }

  // Errors so far (refused actions, unexpected boxes, failed expectations).
  std::vector<std::string> errors();
  // The errors so far, forgotten (for tests that expect some).
  std::vector<std::string> takeErrors();
  // Ends a run: records an error for each answer never used and each step
  // never run (a "waitend" next after the last dialog ended, or a
  // "waitstate" whose state held as it was withdrawn, is met). True when
  // there were no errors at all.
  bool finish();
  // The dumps of "dump" steps, the boxes shown and the errors.
  std::string report();
  bool writeReport(const std::string& path);

  // Backend.
  bool idle(Dialog& modal, int waitMs) override;
  void actionRefused(const std::string& why) override;
  void pickKept(const std::string& why) override { pickNote_ = why; }

private:
  bool act(std::string_view ctrl, ActionKind kind, int index = 0, std::string text = {});
  // Pumps until done() holds or ms of real time have passed, or the
  // innermost modal dialog has ended (false, with why saying so).
  bool waitUntil(int ms, const std::function<bool()>& done, std::string& why);
  bool actOn(Wnd* target, ActionKind kind, int index, std::string text);
  // After a pick: an error naming the step, what was asked and what the
  // program kept, with the dialog's reason when it gave one.
  bool pickFailed(const std::string& step, const std::string& asked, const std::string& kept);
  void error(std::string e);
  void collectBoxErrors();
  // With stopAtFirstError_: stops the script when there is an error. line
  // is the step it came from, 0 for one that came between steps.
  void stopOnError(int line);
  // Whether state name holds, or held as it was withdrawn.
  bool heldAtEnd(const std::string& name) const;

  struct Tray : TrayIconService {
    std::vector<TrayRecord> icons;
    bool add(Handle target, std::uint32_t id, std::uint32_t msg, const std::string& tip,
             const std::string&) override;
    void remove(std::uint32_t id) override;
  };
  struct Opener : OpenerService {
    std::vector<std::string> opened;
    bool open(const std::string& target) override {
      opened.push_back(target);
      return true;
    }
  };

  App& app_;
  ManualClock clock_;
  ScriptedResponder boxes_;
  Tray tray_;
  Opener opener_;
  Clock* oldClock_;
  MessageBoxService* oldBoxes_;
  TrayIconService* oldTray_;
  OpenerService* oldOpener_;
  Backend* oldBackend_;
  bool manual_;
  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  std::size_t stepsRun_ = 0;
  int lastLine_ = 0;  // line of the last step begun
  bool stopAtFirstError_ = false;
  bool stopped_ = false;
  std::string stopNote_;  // what the stop cost, for the report
  std::vector<std::string> errors_;
  std::string dumps_;
  PngWriter png_;
  std::vector<std::pair<std::string, std::function<bool()>>> states_;
  // Whether each withdrawn state held as it went (for a waitstate step
  // left when the program has ended).
  std::vector<std::pair<std::string, bool>> lastStates_;
  std::string pickNote_;  // why the dialog kept its pick, for the step's error
};

// Command-line options of the dialog layer, as a program takes them:
//   --ui=headless | --ui=qt   (default qt when built with it, else headless)
//   --ui-script FILE          script for the headless driver
//   --ui-dump FILE            where the headless report goes
// Recognised options are removed from args.
struct UiOptions {
  std::string backend;  // "headless", "qt" or "" (not given)
  std::string script;
  std::string dump;
};
// False with a message on a malformed option (missing file name, unknown
// backend).
bool parseUiOptions(std::vector<std::string>& args, UiOptions& out, std::string& error);

// A program's headless run: a driver on the real clock with the script of
// the options loaded, stopping at the script's first error. Run the
// program's dialogs, then finish().
//
//   ui::HeadlessRun run(app, opt);
//   if (!run.started()) { fprintf(stderr, "%s\n", run.error().c_str()); return 2; }
//   ... dlg.DoModal() ...
//   return run.finish() ? 0 : 1;
class HeadlessRun {
public:
  HeadlessRun(App& app, const UiOptions& opt);
  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  TestDriver& driver() { return drv_; }
  // Writes the report to the dump file (if one was named) and, when
  // anything went wrong, to standard error. True when all went well.
  bool finish();

private:
  TestDriver drv_;
  UiOptions opt_;
  bool started_ = true;
  std::string error_;
};

}  // namespace ui
