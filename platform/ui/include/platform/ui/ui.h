// The dialog layer: windows, controls, dialogs, menus, string tables, data
// exchange, a posted-message queue and window timers. This model is the only
// place user-interface state lives; a backend (headless.h for tests and
// scripted runs, qt.h for a real screen) only shows it and feeds user actions
// back in.
//
// ---------------------------------------------------------------------------
// How to use it (the short version)
//
//   ui::App app;                       // one per program, on the UI thread
//   ui::TestDriver drv(app);           // or: ui::QtBackend qt(app, argc, argv)
//
//   static const ui::DialogTemplate kMain{
//     102, "Main", 400, 300, {
//       {ui::Kind::ListView, 1000, "", {8, 8, 200, 200}, ui::LVS_SINGLESEL},
//       {ui::Kind::Edit,     1006, "", {220, 8, 150, 22}},
//       {ui::Kind::Button,   ui::IDOK, "Close", {300, 260, 80, 26},
//        ui::BS_DEFPUSHBUTTON},
//     }};
//
//   class CMainDlg : public ui::Dialog {
//   public:
//     CMainDlg() : Dialog(kMain) {}
//     std::string name;
//     bool OnInitDialog() override {
//       Dialog::OnInitDialog();                 // runs UpdateData(false)
//       control<ui::ListView>(1000).InsertColumn(0, "Name", ui::LVCFMT_CENTER, 150);
//       return true;
//     }
//     void DoDataExchange(ui::DataExchange& dx) override {
//       ui::DDX_Text(dx, 1006, name);
//       ui::DDV_MaxChars(dx, name, 47);
//     }
//     bool OnCommand(int id, int code) override { ... return handled; }
//     intptr_t OnNotify(const ui::NmHdr& h) override { ... return result; }
//     intptr_t OnMessage(ui::Message& m) override { ... }   // posted messages
//     void OnTimer(int id) override { ... }
//   };
//   CMainDlg dlg; intptr_t r = dlg.DoModal();   // IDOK, IDCANCEL, ...
//
// Windows and handles. Every live window (dialog or control) has a Handle,
// a number that is never reused. Posting goes by handle, so a message to a
// window that has gone is dropped (and its payload freed) rather than
// delivered to freed memory.
//
// Threads. Everything here is for the UI thread (the thread that made the
// App), except ui::PostMessage / App::post and App::mainWndHandle, which any
// thread may call (a library callback thread posts its records to the main
// window by handle).
//
// Posted messages. post(target, msg, wParam, lParam, payload) queues a
// Message; payload is a std::unique_ptr<Payload> owned by the queue, then by
// the handler. A handler may move it out of Message::payload to keep it;
// otherwise it is freed after the handler returns. Messages still queued when
// the App ends (or whose window has gone) are freed unhandled.
//
// User actions (clicks, typing, picking items, menu commands, closing) enter
// through the same queue as UIM_ACTION messages, from both backends, and are
// applied on the UI thread by the model. Handlers therefore never run inside
// a toolkit callback: a handler may open a message box or a nested modal
// dialog, or veto a list selection, without re-entering the toolkit.
//
// Notifications. Controls tell their parent dialog about changes the way the
// classic dialog API does: WM_COMMAND with (control id, code) for BN_CLICKED,
// CBN_SELCHANGE, LBN_SELCHANGE, EN_CHANGE, EN_SETFOCUS, EN_KILLFOCUS, which
// reach Dialog::OnCommand; WM_NOTIFY with an NmHdr (or NmListView) for
// LVN_ITEMCHANGING (return non-zero to refuse the change), LVN_ITEMCHANGED,
// NM_CLICK, TCN_SELCHANGING (non-zero refuses), TCN_SELCHANGE, which reach
// Dialog::OnNotify. Programmatic state changes notify as they do there:
// ListView::SetItemState sends LVN_ITEMCHANGING/CHANGED, TabCtrl::SetCurSel,
// ComboBox::SetCurSel and SetWindowText send nothing.
//
// Focus. Each user action on a control first moves the focus to it; an edit
// losing the focus sends EN_KILLFOCUS to its dialog (which may take the focus
// back, e.g. after a validation box). A click on a button whose focus was
// taken back does not happen.
//
// Timers. Wnd::SetTimer(id, ms) makes WM_TIMER -> OnTimer(id) come every ms
// on the App's Clock (replaceable: ManualClock makes time move only when told).
// A timer message is made only when no posted message waits; several missed
// periods give one WM_TIMER; periods below 10 ms count as 10 ms.
//
// Data exchange. UpdateData(true) reads controls into members, UpdateData
// (false) writes members into controls, both through DoDataExchange. A failed
// parse or validation shows a message box (texts from the string table,
// ids IDS_UI_*), focuses the control, puts every member already read back as
// it was, and UpdateData returns false: the store does not happen.
//
// Dialogs. DoModal creates the windows from the template, sends OnInitDialog,
// shows the dialog and pumps the App's queue until EndDialog; modal loops
// nest; while one runs, user actions aimed at other windows are refused, and
// while a message box is open, every user action is.
// Create(parent) makes a modeless child dialog (a tab page) or a modeless
// top-level window. A page's controls notify the page, not its parent
// dialog. A Dialog keeps a reference to its template: make templates static.
//
// Texts are UTF-8 throughout. Converting record bytes (code page 1252) to and
// from these strings is the caller's business.
//
// Services are small interfaces installed into the App; tests and the
// headless driver replace them: MessageBoxService (App::MessageBox,
// Wnd::MessageBox, AfxMessageBox), Clock (timers), TrayIconService,
// OpenerService (the "open" verb for addresses and documents; default
// SpawnOpener = xdg-open), Backend (the screen). With no message-box service
// a box goes to standard error and gets defaultAnswer (IDOK for MB_OK, else
// the cancelling or negative button).
// ---------------------------------------------------------------------------
#pragma once

// The dialog layer by concern; including this header brings all of it.
#include "platform/ui/app.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/services.h"
#include "platform/ui/templates.h"
#include "platform/ui/window.h"
