// Fuzzes the headless script: parsing, then running the steps against a
// dialog with every kind of control. Real-time waits are left out so each
// input finishes quickly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/headless.h"

using namespace ui;

namespace {
const DialogTemplate kAll{
    200, "All", 300, 200,
    {
        {Kind::Static, 10, "Name:", {4, 4, 60, 20}},
        {Kind::Edit, 11, "", {70, 4, 100, 20}, ES_NUMBER},
        {Kind::ComboBox, 12, "", {70, 30, 100, 20}, 0, 0, {"PCM", "uLaw"}},
        {Kind::ListView, 13, "", {4, 56, 200, 60}, LVS_SINGLESEL},
        {Kind::TabCtrl, 14, "", {210, 4, 80, 20}},
        {Kind::Check, 15, "On", {210, 30, 80, 20}},
        {Kind::ListBox, 16, "", {210, 60, 80, 40}, 0, 0, {"a", "b"}},
        {Kind::Button, IDOK, "OK", {210, 110, 80, 24}},
        {Kind::Button, IDCANCEL, "Cancel", {210, 140, 80, 24}},
    }};

class AllDlg : public Dialog {
public:
  AllDlg() : Dialog(kAll) {}
  int value = 0;
  bool OnInitDialog() override {
    auto& lv = control<ListView>(13);
    lv.InsertColumn(0, "A");
    lv.InsertItem(0, "x");
    lv.InsertItem(1, "y");
    control<TabCtrl>(14).InsertItem(0, "t0");
    control<TabCtrl>(14).InsertItem(1, "t1");
    auto m = std::make_unique<Menu>();
    m->AppendPopup("&File").AppendMenu(100, "E&xit");
    SetMenu(std::move(m));
    GetSystemMenu().AppendMenu(16, "About");
    app()->trayIconService()->add(GetSafeHwnd(), 1, WM_USER, "tip");
    SetTimer(1, 100);
    return Dialog::OnInitDialog();
  }
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 11, value);
    DDV_MinMaxInt(dx, value, 0, 63);
  }
  bool OnCommand(int id, int code) override {
    if (id == 100) {
      EndDialog(IDOK);
      return true;
    }
    if (id == 11 && code == EN_KILLFOCUS && GetDlgItem(11)->GetWindowText() == "9")
      MessageBox("nine", "Check", MB_YESNO);
    return false;
  }
  std::intptr_t OnNotify(const NmHdr& h) override {
    // Refuse every other selection change, with a box.
    if (h.code == LVN_ITEMCHANGING && static_cast<const NmListView&>(h).iItem == 1)
      return MessageBox("Save?", "Save?", MB_YESNO) == IDYES;
    return 0;
  }
  void OnTimer(int) override { KillTimer(1); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptStep> steps;
  std::string err;
  if (!parseScript(text, steps, err)) return 0;
  std::string kept;
  for (const auto& s : steps) {
    if (s.verb == "wait") continue;
    // The waits for a condition run real time: kept with short limits only.
    if ((s.verb == "waitrows" || s.verb == "waittext") && s.args[2].size() > 2) continue;
    if (s.verb == "time" && (s.args[0].size() > 5 || s.args[0][0] == '-')) continue;
    kept += s.verb;
    for (std::size_t i = 0; i < s.args.size(); ++i)
      kept += " " + (s.quoted[i] ? quoteText(s.args[i]) : s.args[i]);
    kept += "\n";
  }
  App app;
  TestDriver drv(app);
  // Half the inputs run as a program's run does, stopping at the first
  // error: then nothing runs past it, and a stopped run never finishes
  // clean.
  const bool stopping = size % 2 == 1;
  drv.setStopAtFirstError(stopping);
  if (!drv.loadScript(kept)) __builtin_trap();  // what was written must read back
  AllDlg dlg;
  dlg.DoModal();
  // An error leaves nothing to run when the run stops.
  if (stopping && !drv.errors().empty() && drv.stepsLeft() != 0) __builtin_trap();
  if (drv.stopped() && !stopping) __builtin_trap();
  // A run is clean only without errors, and a stopped one never is.
  const bool clean = drv.finish();
  if (clean != drv.errors().empty() || (clean && drv.stopped())) __builtin_trap();
  drv.report();
  return 0;
}
