// The dialogs' texts in the Qt window (offscreen, the backend's font), in
// English and in each language file of the repository: every label, check
// box, button, group title and combo box item fits its control, a label's
// or check box's text keeps clear of the control after it on its row,
// buttons leave a margin around their text, and each bounded edit shows its
// longest value whole (dialog_layouts.h). The main dialog is the real one,
// with its pages on the tab control below the tabs, and its tab bar shows
// every tab whole or scrolls. Each dialog and page is drawn into
// SCREENSHOT_DIR/dialogs-<language>/.
#include "dialog_layouts.h"

#include "scratch_home.h"

#include "pages.h"
#include "platform/registry.h"
#include "platform/ui/qt.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace layouttest {
namespace {

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new qttest::ApplicationEnvironment);

// A text keeps this much from the next control on its row; a button's text
// this much from each of its sides. Controls on a page keep kPaneMargin
// from the tab control's sides and from the bottom of its tabs.
constexpr int kTextGap = 8;
constexpr int kButtonMargin = 10;
constexpr int kPaneMargin = 8;

// A text as drawn: "&&" is "&", a single "&" marks the mnemonic.
QString shown(QString t) {
  t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  t.remove(QLatin1Char('&'));
  t.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return t;
}

std::string name(const ui::Wnd& w) {
  return std::string(ui::kindName(w.kind())) + ' ' + std::to_string(w.GetDlgCtrlID()) + " \"" +
         w.GetWindowText() + '"';
}

// Where the text of a label or check box ends, in its dialog's coordinates;
// -1 when it has none.
int checkText(ui::QtBackend& qt, const ui::Wnd& c, const std::map<int, std::string>& longest) {
  QWidget* w = qt.widgetFor(c);
  if (!w) {
    ADD_FAILURE() << "no widget";
    return -1;
  }
  const ui::Rect r = c.GetWindowRect();
  const QFontMetrics fm = w->fontMetrics();
  switch (c.kind()) {
    case ui::Kind::Static: {
      auto* l = qobject_cast<QLabel*>(w);
      if (!l || (c.GetStyle() & ui::SS_ICON) || l->text().isEmpty()) return -1;
      const int adv = fm.horizontalAdvance(l->text());
      EXPECT_LE(adv, r.w) << "text cut";
      // The line's box may stand out a pixel above and below.
      EXPECT_LE(fm.height(), r.h + 2) << "too low for its line";
      if (l->alignment() & Qt::AlignRight) return r.x + r.w;
      if (l->alignment() & Qt::AlignHCenter) return r.x + (r.w + adv) / 2;
      return r.x + adv;
    }
    case ui::Kind::Check: {
      auto* b = qobject_cast<QCheckBox*>(w);
      if (!b) return -1;
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.rect = b->rect();
      opt.text = b->text();
      const QRect contents = b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b);
      const int end = contents.x() + fm.horizontalAdvance(shown(b->text()));
      EXPECT_LE(end, r.w) << "text cut";
      return r.x + end;
    }
    case ui::Kind::Button: {
      if (auto* b = qobject_cast<QPushButton*>(w)) {
        EXPECT_LE(fm.horizontalAdvance(shown(b->text())) + 2 * kButtonMargin, r.w) << "text fills the button";
      }
      return -1;
    }
    case ui::Kind::Group: {
      if (auto* g = qobject_cast<QGroupBox*>(w)) {
        EXPECT_LE(fm.horizontalAdvance(g->title()) + 2 * kButtonMargin, r.w) << "title cut";
      }
      return -1;
    }
    case ui::Kind::ComboBox: {
      auto* b = qobject_cast<QComboBox*>(w);
      if (!b) return -1;
      QStyleOptionComboBox opt;
      opt.initFrom(b);
      opt.rect = b->rect();
      const QRect field =
          b->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, b);
      // The style draws the item 1 pixel inside the field on each side.
      for (int i = 0; i < b->count(); ++i)
        EXPECT_LE(fm.horizontalAdvance(b->itemText(i)), field.width() - 2)
            << "item \"" << b->itemText(i).toStdString() << "\" cut";
      return -1;
    }
    case ui::Kind::Edit: {
      auto* e = qobject_cast<QLineEdit*>(w);
      auto it = longest.find(c.GetDlgCtrlID());
      if (!e || it == longest.end()) return -1;
      QStyleOptionFrame opt;
      opt.initFrom(e);
      opt.rect = e->rect();
      opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
      opt.midLineWidth = 0;
      opt.state |= QStyle::State_Sunken;
      const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
      // QLineEdit keeps 2 pixels inside its contents on each side.
      const QMargins m = e->textMargins();
      EXPECT_LE(fm.horizontalAdvance(QString::fromStdString(it->second)),
                contents.width() - m.left() - m.right() - 4)
          << "\"" << it->second << "\" cut";
      return -1;
    }
    default:
      return -1;
  }
}

// Every control of one dialog (not its child dialogs).
void checkDialog(ui::QtBackend& qt, const ui::Wnd& dlg, const std::map<int, std::string>& longest) {
  const std::vector<ui::Wnd*>& kids = dlg.children();
  for (const ui::Wnd* c : kids) {
    if (c->kind() == ui::Kind::Dialog) continue;
    SCOPED_TRACE(name(*c));
    const int end = checkText(qt, *c, longest);
    if (end < 0) continue;
    // The nearest control to its right on its row.
    const ui::Rect r = c->GetWindowRect();
    for (const ui::Wnd* o : kids) {
      const ui::Rect s = o->GetWindowRect();
      if (o == c || o->kind() == ui::Kind::Dialog || o->kind() == ui::Kind::Group) continue;
      if (s.y >= r.y + r.h || r.y >= s.y + s.h || s.x <= r.x) continue;
      EXPECT_GE(s.x - end, kTextGap) << "text close to " << name(*o);
    }
  }
}

std::map<int, std::string> longestOf(const ui::DialogTemplate& t) {
  for (const Layout& l : layouts())
    if (&l.tpl() == &t) return {l.longest.begin(), l.longest.end()};
  ADD_FAILURE() << "template " << t.id << " is not in dialog_layouts.h";
  return {};
}

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

std::string pictureDir(const Language& l) {
  const std::string dir = std::string(SCREENSHOT_DIR) + "/dialogs-" + l.name;
  std::filesystem::create_directories(dir);
  return dir;
}

void savePicture(ui::QtBackend& qt, const ui::Dialog& w, const std::string& path) {
  std::remove(path.c_str());
  EXPECT_TRUE(qt.savePng(w, path)) << path;
}

// The main dialog (without the library) and its three pages, as the
// program fills them.
class DialogTextsQt : public ::testing::TestWithParam<Language> {};

TEST_P(DialogTextsQt, MainDialogAndItsPages) {
  ScratchHome home("mvlayout-qt");
  ASSERT_TRUE(home.ok());
  platform::RegistryStore store(platform::RegistryStore::defaultFolder());
  ASSERT_TRUE(store.ensureFolder());
  NoHost host;
  CMirevaleApp app(host, store);
  app.LoadSettings();
  ui::App ui;
  ASSERT_NO_FATAL_FAILURE(loadInto(GetParam(), ui.strings()));
  ui::QtBackend qt(ui, qttest::argc(), qttest::argv());
  CMirevaleDlg dlg(app);
  ui.setMainWnd(&dlg);
  dlg.setLibraryPaths({});
  ASSERT_TRUE(dlg.Create());
  for (int i = 0; i < 3; ++i) qt.processEvents();

  {
    SCOPED_TRACE("main dialog");
    checkDialog(qt, dlg, longestOf(mainDialogTemplate()));
  }
  QWidget* tabs = qt.widgetFor(dlg.tabs());
  ASSERT_NE(tabs, nullptr);
  auto* bar = tabs->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  // No tab is cut: each lies inside the bar, or the bar scrolls.
  if (!bar->usesScrollButtons())
    for (int i = 0; i < bar->count(); ++i) {
      SCOPED_TRACE("tab " + bar->tabText(i).toStdString());
      EXPECT_LE(bar->tabRect(i).right(), bar->width() - 1) << "tab cut";
      EXPECT_LE(bar->geometry().right(), tabs->width() - 1);
    }
  const QRect pane = tabs->geometry();
  const int below = pane.y() + bar->geometry().bottom();
  ui::Dialog* pages[] = {&dlg.pages()->general(), &dlg.pages()->sip(), &dlg.pages()->advanced()};
  const char* pictures[] = {"main-general.png", "main-sip.png", "main-advanced.png"};
  for (int tab = 0; tab < 3; ++tab) {
    ui::Dialog* p = pages[tab];
    SCOPED_TRACE("page " + std::to_string(p->templateId()));
    dlg.tabs().SetCurSel(tab);
    dlg.showPage(tab);
    for (int i = 0; i < 3; ++i) qt.processEvents();
    savePicture(qt, dlg, pictureDir(GetParam()) + "/" + pictures[tab]);
    checkDialog(qt, *p, longestOf(p->dialogTemplate()));
    const ui::Rect at = p->GetWindowRect();
    for (const ui::Wnd* c : p->children()) {
      SCOPED_TRACE(name(*c));
      ui::Rect r = c->GetWindowRect();
      r.x += at.x;
      r.y += at.y;
      EXPECT_GE(r.y - below, kPaneMargin) << "close to the tabs";
      EXPECT_GE(r.x - pane.x(), kPaneMargin);
      EXPECT_GE(pane.x() + pane.width() - (r.x + r.w), kPaneMargin);
      EXPECT_GE(pane.y() + pane.height() - (r.y + r.h), kPaneMargin);
    }
  }
  dlg.cleanUp();
  dlg.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Languages, DialogTextsQt, ::testing::ValuesIn(languages()), languageTestName);

// Message boxes in the language: every button says the language's text,
// mnemonic included, and the text fits the button with its margins.
class BoxButtonsQt : public ::testing::TestWithParam<Language> {};

TEST_P(BoxButtonsQt, TheLanguagesTextsFit) {
  ui::App app;
  ASSERT_NO_FATAL_FAILURE(loadInto(GetParam(), app.strings()));
  ui::QtBackend qt(app, qttest::argc(), qttest::argv());
  for (unsigned type : {ui::MB_OK, ui::MB_OKCANCEL, ui::MB_ABORTRETRYIGNORE, ui::MB_YESNOCANCEL, ui::MB_YESNO,
                        ui::MB_RETRYCANCEL}) {
    SCOPED_TRACE(type);
    std::vector<std::pair<QString, int>> seen;  // text, width left for it
    QTimer::singleShot(20, [&seen] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          for (QAbstractButton* b : box->buttons()) {
            // The room the style draws the text in.
            QStyleOptionButton o;
            o.initFrom(b);
            o.text = b->text();
            const int inside = b->style()->subElementRect(QStyle::SE_PushButtonContents, &o, b).width();
            seen.emplace_back(b->text(), inside - b->fontMetrics().horizontalAdvance(shown(b->text())));
          }
          box->done(0);
        }
    });
    app.MessageBox(nullptr,
                   app.strings().has(mirevale::IDS_SAVE_MODIFIED)
                       ? app.strings().get(mirevale::IDS_SAVE_MODIFIED)
                       : mirevale::englishString(mirevale::IDS_SAVE_MODIFIED),
                   "", type);
    const std::vector<int> answers = ui::boxAnswers(type);
    ASSERT_EQ(seen.size(), answers.size());
    for (int answer : answers) {
      const QString want = QString::fromStdString(app.strings().get(ui::boxButtonTextId(answer)));
      bool found = false;
      for (const auto& [text, room] : seen)
        if (text == want) {
          found = true;
          EXPECT_GE(room, 0) << text.toStdString() << " is cut";
        }
      EXPECT_TRUE(found) << want.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, BoxButtonsQt, ::testing::ValuesIn(languages()), languageTestName);

// The other dialogs, each built from its template alone: their texts are
// all in it.
class DialogTextsQtEach : public ::testing::TestWithParam<std::tuple<Language, Layout>> {};

TEST_P(DialogTextsQtEach, TextsFit) {
  const Language& lang = std::get<0>(GetParam());
  const Layout& layout = std::get<1>(GetParam());
  ui::App app;
  ASSERT_NO_FATAL_FAILURE(loadInto(lang, app.strings()));
  ui::QtBackend qt(app, qttest::argc(), qttest::argv());
  ui::Dialog dlg(layout.tpl());
  ASSERT_TRUE(dlg.Create());
  for (int i = 0; i < 3; ++i) qt.processEvents();
  checkDialog(qt, dlg, longestOf(layout.tpl()));
  savePicture(qt, dlg, pictureDir(lang) + "/" + layoutTestName({layout, 0}) + ".png");
  dlg.DestroyWindow();
}

std::vector<Layout> standalone() {
  std::vector<Layout> out;
  for (const Layout& l : layouts()) {
    bool hosted = &l.tpl() == &mainDialogTemplate();
    for (const ui::DialogTemplate* p : pageTemplates()) hosted = hosted || &l.tpl() == p;
    if (!hosted) out.push_back(l);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTextsQtEach,
                         ::testing::Combine(::testing::ValuesIn(languages()), ::testing::ValuesIn(standalone())),
                         [](const ::testing::TestParamInfo<std::tuple<Language, Layout>>& i) {
                           return std::get<0>(i.param).name + "_" +
                                  layoutTestName({std::get<1>(i.param), i.index});
                         });

}  // namespace
}  // namespace layouttest
