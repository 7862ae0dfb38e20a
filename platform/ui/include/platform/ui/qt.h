// Qt Widgets backend of the dialog layer (Qt 5, also builds with Qt 6).
//
// It shows the model: one Qt window per top-level dialog, one widget per
// control, placed at the template's pixel rectangles. User input never
// changes the model directly: every click, keystroke, selection or menu
// command is posted to the App's queue as a user action, and the widgets are
// brought back in line with the model whenever the queue runs dry. So a
// refused list selection or a vetoed tab change simply snaps back.
//
//   int qtArgc = argc;                    // must outlive the backend
//   ui::App app;
//   ui::QtBackend qt(app, qtArgc, argv);  // makes the QApplication if needed
//   CMainDlg dlg; dlg.DoModal();
//
// The system menu's own items (GetSystemMenu) appear as the window's context
// menu. Keyboard moves in a list view become row clicks.
//
// Message boxes become QMessageBox windows; while one is open the App's queue
// keeps running, as it would under a native message box.
//
// With QT_QPA_PLATFORM=offscreen nothing needs a display; savePng renders
// a dialog to a PNG file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ui.h"

class QWidget;

namespace ui {

class QtBackend : public Backend {
 public:
  QtBackend(App& app, int& argc, char** argv);
  ~QtBackend() override;
  QtBackend(const QtBackend&) = delete;
  QtBackend& operator=(const QtBackend&) = delete;

  // Renders a top-level dialog (modeless or running modally) to a PNG file.
  // false with the reason in *why (when given) if nothing was written.
  bool savePng(const Dialog& dlg, const std::string& path, std::string* why = nullptr);
  // Brings the widgets in line with the model now.
  void sync();
  // Handles pending Qt events and posted messages, then syncs.
  void processEvents();
  // The widget that shows a window (the Qt window for a top-level dialog),
  // or null.
  QWidget* widgetFor(const Wnd& w) const;
  // Where tray icon id sits on the screen (global pixels); false when it is
  // not shown or not docked yet.
  bool trayIconGeometry(std::uint32_t id, int& x, int& y, int& w, int& h) const;

  void windowCreated(Dialog& top) override;
  void windowDestroyed(Dialog& top) override;
  void afterDispatch() override;
  bool idle(Dialog& modal, int waitMs) override;
  void actionRefused(const std::string& why) override;
  void activate(Dialog& top) override;
  void waitForWork(App& app, int waitMs) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> d_;
};

// Whether Qt can show windows here: a display to show them on that takes a
// connection (the X server DISPLAY names, tried as Qt would; a Wayland
// compositor only where this Qt has the Wayland platform), or a platform
// named in QT_QPA_PLATFORM that needs none (such as offscreen). False, with
// what is missing or which display could not be opened in why, when
// starting Qt would only end the program with its own error (an abort).
bool windowsCanBeShown(std::string& why);

// Draws a dialog of an App that another backend drives (the headless
// driver of a scripted run) into a PNG file, with Qt's offscreen platform:
// nothing appears on a display. The Qt application it needs is made on the
// first call and kept until the process ends. False with a reason on
// failure. UI thread only.
bool renderPng(App& app, const Dialog& dlg, const std::string& path, std::string& error);

// Makes the Qt application object, on the offscreen platform, when there is
// none yet (a headless run that needs Qt for more than pictures); it is
// kept until the process ends. UI thread only.
void ensureOffscreenQtApplication();

}  // namespace ui
