// Qt Widgets backend: widgets made from the model and kept in line with it;
// user input posted back as actions. Plain lambda connections, no moc.
#include "platform/ui/qt.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace ui {

namespace {

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// A static's "&" marks a mnemonic; "&&" is a literal ampersand.
QString labelText(const std::string& s) {
  QString out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] != '&') ++j;
    out += QString::fromStdString(s.substr(i, j - i));
    i = j - 1;
  }
  return out;
}

Qt::Alignment columnAlign(int fmt) {
  switch (fmt) {
    case LVCFMT_CENTER:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case LVCFMT_RIGHT:
      return Qt::AlignRight | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// The top-level window of a dialog: the close button and the Escape and
// Enter keys become actions.
class TopWindow : public QWidget {
 public:
  std::function<void(ActionKind)> onAction;
  std::function<void(const QPoint&)> onContextMenu;
  QWidget* client = nullptr;
  // Holds the client: it scrolls when the screen is too small for the
  // dialog, and is exactly the client's size (no bars) when it is not.
  QScrollArea* scroll = nullptr;
  QMenuBar* menuBar = nullptr;
  // The dialog size and screen room the window was last fitted to (a
  // window the user resized since keeps its size until either changes).
  QSize fittedContent, fittedRoom;
  int frameLooks = 0;  // looks for the desktop's frame since the window showed
  std::string menuShape;
  std::string iconFile;
  bool syncing = false;  // state changes made to follow the model

 protected:
  // The user (or the desktop) minimising or restoring the window.
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::WindowStateChange && !syncing && onAction) {
      auto* sc = static_cast<QWindowStateChangeEvent*>(e);
      bool was = sc->oldState() & Qt::WindowMinimized;
      if (isMinimized() && !was) onAction(ActionKind::Minimize);
      if (!isMinimized() && was) onAction(ActionKind::Restore);
    }
    QWidget::changeEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (onAction) onAction(ActionKind::Close);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (onContextMenu) onContextMenu(e->globalPos());
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && onAction) {
      onAction(ActionKind::Escape);
      return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onAction) {
      onAction(ActionKind::Enter);
      return;
    }
    QWidget::keyPressEvent(e);
  }
};

// A tab control: the tab bar along the top and, when the control is taller
// than the bar, the pane its pages sit on, framed and joined to the selected
// tab as the desktop style draws a tab widget.
// A group box whose title sits in its top border, the frame's line running
// through the middle of the title's height, as the dialog templates place
// their groups (the title's top at the group's top).
const char kGroupBoxStyle[] =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 8px; padding: 0 3px; }";

// A list view's tree: typing to find a row (Qt's keyboard search) makes
// the found row current the way a click does, through the model, which
// may refuse it; the tree itself keeps painting the model's selection.
class ListTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  std::function<void(int)> onFound;
  void keyboardSearch(const QString& search) override {
    const QModelIndex before = currentIndex();
    const QItemSelection selected = selectionModel()->selection();
    QModelIndex found;
    {
      QSignalBlocker block(selectionModel());
      // The search reads the current cell's column: the rows are found by
      // their first column, wherever the last click was.
      if (before.isValid() && before.column() != 0)
        selectionModel()->setCurrentIndex(before.sibling(before.row(), 0), QItemSelectionModel::NoUpdate);
      QTreeWidget::keyboardSearch(search);
      found = currentIndex();
      selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
      selectionModel()->setCurrentIndex(before, QItemSelectionModel::NoUpdate);
    }
    viewport()->update();
    if (found.isValid() && found.row() != before.row() && onFound) onFound(found.row());
  }
};

// Draws a list view's grid lines (LVS_EX_GRIDLINES): each cell's right and
// bottom edge.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QStyledItemDelegate::paint(p, o, i);
    p->save();
    p->setPen(o.palette.color(QPalette::Mid));
    p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
    p->drawLine(o.rect.topRight(), o.rect.bottomRight());
    p->restore();
  }
};

// Whether a text is cut (elided with "...") in a width: then its whole text
// is the tooltip. The margin is the view's text margins on both sides.
bool cutIn(const QWidget* w, const QString& text, int width) {
  return !text.isEmpty() && w->fontMetrics().horizontalAdvance(text) + 8 > width;
}

// A list view cell shows its whole text as its tooltip when the column is
// too narrow for it.
void refreshCellTips(QTreeWidget* t, int column) {
  const int width = t->columnWidth(column);
  for (int i = 0; i < t->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = t->topLevelItem(i);
    const QString tip = cutIn(t, it->text(column), width) ? it->text(column) : QString();
    if (it->toolTip(column) != tip) it->setToolTip(column, tip);
  }
}

// A read-only edit looks read-only (the window's colour behind its text),
// and shows a text too long for it as its tooltip.
void showReadOnly(QLineEdit* e, bool readOnly) {
  QPalette pal = QApplication::palette(e);
  if (readOnly) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      pal.setColor(group, QPalette::Base, pal.color(group, QPalette::Window));
  }
  e->setPalette(pal);
}
void refreshEditTip(QLineEdit* e) {
  const QString tip =
      e->isReadOnly() && cutIn(e, e->text(), e->contentsRect().width()) ? e->text() : QString();
  if (e->toolTip() != tip) e->setToolTip(tip);
}

class TabPane : public QWidget {
 public:
  explicit TabPane(QWidget* parent) : QWidget(parent), bar(new QTabBar(this)) {
    bar->setExpanding(false);
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    setFocusProxy(bar);
  }
  QTabBar* const bar;

 protected:
  void resizeEvent(QResizeEvent*) override { layoutBar(); }
  void paintEvent(QPaintEvent*) override {
    if (!hasPane()) return;
    QStyleOptionTabWidgetFrame opt;
    opt.initFrom(this);
    opt.rect = paneRect();
    opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    opt.shape = QTabBar::RoundedNorth;
    opt.tabBarSize = bar->size();
    opt.tabBarRect = bar->geometry();
    opt.selectedTabRect = bar->tabRect(bar->currentIndex()).translated(bar->pos());
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
  }

 private:
  int barHeight() const { return std::min(bar->sizeHint().height(), height()); }
  // Whether every tab, its frame included, lies inside the control.
  bool tabsFit() const {
    int right = 0;
    for (int i = 0; i < bar->count(); ++i) right = std::max(right, bar->tabRect(i).right() + 1);
    return std::max(right, bar->sizeHint().width()) <= width();
  }
  bool hasPane() const { return height() > barHeight() + 4; }
  QRect paneRect() const {
    QStyleOptionTab tab;
    tab.initFrom(bar);
    tab.shape = QTabBar::RoundedNorth;
    int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, &tab, bar);
    int top = barHeight() - overlap;
    return QRect(0, top, width(), height() - top);
  }
  void layoutBar() {
    // Labels too wide for the control's width take a smaller font, as far
    // as they stay readable; when even that is too wide, the bar scrolls:
    // a tab is never cut.
    QFont f = font();
    bar->setUsesScrollButtons(false);
    bar->setFont(f);
    for (int i = 0; i < 4 && f.pointSizeF() > 0 && !tabsFit(); ++i) {
      f.setPointSizeF(f.pointSizeF() * 0.92);
      bar->setFont(f);
    }
    bar->setUsesScrollButtons(!tabsFit());
    // Without a pane the bar draws its own base line.
    bar->setDrawBase(!hasPane());
    bar->setGeometry(0, 0, width(), barHeight());
  }

 public:
  void relayout() {
    layoutBar();
    update();
  }
};

// Watches widgets for focus changes made by the user and for clicks on the
// empty part of a list view.
class Watcher : public QObject {
 public:
  std::function<bool(QObject*, QEvent*)> onEvent;  // true: event consumed

 protected:
  bool eventFilter(QObject* o, QEvent* e) override { return onEvent && onEvent(o, e); }
};

QMessageBox::StandardButton standardButton(int answer) {
  switch (answer) {
    case IDOK:
      return QMessageBox::Ok;
    case IDCANCEL:
      return QMessageBox::Cancel;
    case IDYES:
      return QMessageBox::Yes;
    case IDNO:
      return QMessageBox::No;
    case IDABORT:
      return QMessageBox::Abort;
    case IDRETRY:
      return QMessageBox::Retry;
    case IDIGNORE:
      return QMessageBox::Ignore;
    default:
      return QMessageBox::NoButton;
  }
}

int buttonId(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Abort:
      return IDABORT;
    case QMessageBox::Retry:
      return IDRETRY;
    case QMessageBox::Ignore:
      return IDIGNORE;
    default:
      return 0;
  }
}

}  // namespace

struct QtTray : TrayIconService {
  App& app;
  std::map<std::uint32_t, std::unique_ptr<QSystemTrayIcon>> icons;
  explicit QtTray(App& a) : app(a) {}
  bool add(Handle target, std::uint32_t id, std::uint32_t msg, const std::string& tip,
           const std::string& iconPath) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    QIcon icon;
    if (!iconPath.empty()) icon = QIcon(QString::fromStdString(iconPath));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    auto t = std::make_unique<QSystemTrayIcon>(icon);
    t->setToolTip(QString::fromStdString(tip));
    App* a = &app;
    QObject::connect(t.get(), &QSystemTrayIcon::activated,
                     [a, target, id, msg](QSystemTrayIcon::ActivationReason r) {
                       if (r == QSystemTrayIcon::Trigger) a->post(target, msg, id, WM_LBUTTONUP);
                     });
    t->show();
    icons[id] = std::move(t);
    return true;
  }
  void remove(std::uint32_t id) override { icons.erase(id); }
};

struct QtBackend::Impl : MessageBoxService {
  App& app;
  QtBackend& self;
  std::unique_ptr<QApplication> ownApp;
  std::unique_ptr<QtTray> tray;
  TrayIconService* oldTray = nullptr;
  MessageBoxService* oldBoxes = nullptr;
  Backend* oldBackend = nullptr;
  std::map<Handle, QPointer<QWidget>> widgets;    // controls and child dialogs
  std::map<Handle, QPointer<TopWindow>> windows;  // top-level dialogs
  std::map<QObject*, Handle> handleOf;
  Watcher watcher;
  QTimer wakeTimer;
  bool dirty = true;
  bool syncing = false;
  QMetaObject::Connection focusFollow;
  Handle lastFocus = 0;

  Impl(App& a, QtBackend& s) : app(a), self(s) {
    wakeTimer.setSingleShot(true);
    watcher.onEvent = [this](QObject* o, QEvent* e) { return watch(o, e); };
  }

  // ---- user input -> actions ----
  void post(Handle h, ActionKind k, int index = 0, std::string text = {}) {
    if (syncing) return;
    app.postAction(h, k, index, std::move(text));
  }

  bool watch(QObject* o, QEvent* e) {
    if (syncing) return false;
    if (e->type() == QEvent::FocusIn) {
      auto r = static_cast<QFocusEvent*>(e)->reason();
      auto it = handleOf.find(o);
      if (it == handleOf.end()) return false;
      // A mouse press on a button moves the focus as part of its click.
      if (r == Qt::MouseFocusReason && qobject_cast<QAbstractButton*>(o)) return false;
      if (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
          r == Qt::ShortcutFocusReason)
        post(it->second, ActionKind::Focus);
    } else if (e->type() == QEvent::KeyPress && qobject_cast<QTreeWidget*>(o)) {
      // Moving through a list view with the keys clicks the rows, so the
      // model (and its veto) decides.
      auto it = handleOf.find(o);
      auto* lv = it == handleOf.end() ? nullptr : dynamic_cast<ListView*>(app.fromHandle(it->second));
      if (!lv || lv->GetItemCount() == 0) return false;
      int cur = lv->GetNextItem(-1, LVNI_FOCUSED);
      int last = lv->GetItemCount() - 1, row = -2;
      int page = std::max(1, static_cast<QTreeWidget*>(o)->viewport()->height() / 20);
      switch (static_cast<QKeyEvent*>(e)->key()) {
        case Qt::Key_Up:
          row = std::max(0, cur - 1);
          break;
        case Qt::Key_Down:
          row = std::min(last, cur + 1);
          break;
        case Qt::Key_Home:
          row = 0;
          break;
        case Qt::Key_End:
          row = last;
          break;
        case Qt::Key_PageUp:
          row = std::max(0, cur - page);
          break;
        case Qt::Key_PageDown:
          row = std::min(last, std::max(cur, 0) + page);
          break;
        default:
          return false;
      }
      post(it->second, ActionKind::ClickRow, row);
      return true;
    } else if (e->type() == QEvent::MouseButtonPress) {
      // The viewport of a list view: a press below the rows is a click on
      // empty space.
      auto* vp = qobject_cast<QWidget*>(o);
      auto* tree = vp ? qobject_cast<QTreeWidget*>(vp->parentWidget()) : nullptr;
      if (!tree) return false;
      auto* me = static_cast<QMouseEvent*>(e);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
      QPoint p = me->position().toPoint();
#else
      QPoint p = me->pos();
#endif
      if (!tree->itemAt(p)) {
        auto it = handleOf.find(tree);
        if (it != handleOf.end()) post(it->second, ActionKind::ClickRow, -1);
      }
    }
    return false;
  }

  void systemMenu(Handle h, const QPoint& at) {
    auto* d = dynamic_cast<Dialog*>(app.fromHandle(h));
    if (!d || d->GetSystemMenu().GetMenuItemCount() == 0) return;
    auto* menu = new QMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Menu& sys = d->GetSystemMenu();
    for (int i = 0; i < sys.GetMenuItemCount(); ++i) {
      const auto& it = sys.item(i);
      if (it.separator) {
        if (!menu->isEmpty()) menu->addSeparator();
        continue;
      }
      if (it.popup) continue;
      QAction* a = menu->addAction(qs(it.text));
      a->setEnabled(it.enabled);
      const int id = it.id;
      QObject::connect(a, &QAction::triggered, [this, h, id] { post(h, ActionKind::SysCommand, id); });
    }
    menu->popup(at);
  }

  // ---- model -> widgets ----
  QWidget* make(Wnd& w, QWidget* parent) {
    const Handle h = w.GetSafeHwnd();
    QWidget* q = nullptr;
    switch (w.kind()) {
      case Kind::Static:
        q = new QLabel(parent);
        break;
      case Kind::Group: {
        auto* g = new QGroupBox(parent);
        g->setStyleSheet(QString::fromLatin1(kGroupBoxStyle));
        q = g;
        break;
      }
      case Kind::Button: {
        auto* b = new QPushButton(parent);
        QObject::connect(b, &QPushButton::clicked, [this, h] { post(h, ActionKind::Click); });
        q = b;
        break;
      }
      case Kind::Check: {
        auto* c = new QCheckBox(parent);
        QObject::connect(c, &QCheckBox::clicked, [this, h] { post(h, ActionKind::Click); });
        q = c;
        break;
      }
      case Kind::Edit: {
        auto* e = new QLineEdit(parent);
        if (w.GetStyle() & ES_NUMBER)
          e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
        QObject::connect(e, &QLineEdit::textEdited,
                         [this, h](const QString& t) { post(h, ActionKind::SetText, 0, t.toStdString()); });
        q = e;
        break;
      }
      case Kind::ComboBox: {
        auto* c = new QComboBox(parent);
        QObject::connect(c, QOverload<int>::of(&QComboBox::activated),
                         [this, h](int i) { post(h, ActionKind::SelectItem, i); });
        q = c;
        break;
      }
      case Kind::ListBox: {
        auto* l = new QListWidget(parent);
        QObject::connect(l, &QListWidget::currentRowChanged, [this, h](int i) {
          if (i >= 0) post(h, ActionKind::SelectItem, i);
        });
        q = l;
        break;
      }
      case Kind::ListView: {
        auto* t = new ListTree(parent);
        t->onFound = [this, h](int row) { post(h, ActionKind::ClickRow, row); };
        t->setRootIsDecorated(false);
        t->setUniformRowHeights(true);
        t->setAllColumnsShowFocus(true);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        QObject::connect(t, &QTreeWidget::itemPressed, [this, h, t](QTreeWidgetItem* it, int) {
          post(h, ActionKind::ClickRow, t->indexOfTopLevelItem(it));
        });
        t->viewport()->installEventFilter(&watcher);
        QObject::connect(t->header(), &QHeaderView::sectionResized,
                         [t](int column, int, int) { refreshCellTips(t, column); });
        q = t;
        break;
      }
      case Kind::TabCtrl: {
        auto* t = new TabPane(parent);
        QObject::connect(t->bar, &QTabBar::currentChanged, [this, h](int i) {
          if (i >= 0) post(h, ActionKind::SelectTab, i);
        });
        t->bar->installEventFilter(&watcher);
        handleOf[t->bar] = h;
        QObject::connect(t->bar, &QObject::destroyed, [this](QObject* o) { handleOf.erase(o); });
        q = t;
        break;
      }
      case Kind::Dialog:
        q = new QWidget(parent);
        break;
    }
    q->installEventFilter(&watcher);
    handleOf[q] = h;
    QObject::connect(q, &QObject::destroyed, [this](QObject* o) { handleOf.erase(o); });
    widgets[h] = q;
    return q;
  }

  void syncMenu(TopWindow& win, Dialog& dlg) {
    Menu* m = dlg.GetMenu();
    std::string shape;
    std::function<void(const Menu&)> describe = [&](const Menu& mm) {
      for (int i = 0; i < mm.GetMenuItemCount(); ++i) {
        const auto& it = mm.item(i);
        shape += it.separator ? "-" : it.popup ? "[" + it.text : std::to_string(it.id) + it.text;
        shape += '\n';
        if (it.popup) {
          describe(*it.popup);
          shape += "]\n";
        }
      }
    };
    if (m) describe(*m);
    if (shape != win.menuShape) {
      win.menuShape = shape;
      delete win.menuBar;
      win.menuBar = nullptr;
      if (m && m->GetMenuItemCount()) {
        win.menuBar = new QMenuBar(&win);
        const Handle h = dlg.GetSafeHwnd();
        std::function<void(const Menu&, QWidget*)> build = [&](const Menu& mm, QWidget* into) {
          for (int i = 0; i < mm.GetMenuItemCount(); ++i) {
            const auto& it = mm.item(i);
            if (it.separator) {
              if (auto* menu = qobject_cast<QMenu*>(into)) menu->addSeparator();
              continue;
            }
            if (it.popup) {
              QMenu* sub = new QMenu(qs(it.text), into);
              if (auto* bar = qobject_cast<QMenuBar*>(into))
                bar->addMenu(sub);
              else
                static_cast<QMenu*>(into)->addMenu(sub);
              build(*it.popup, sub);
              continue;
            }
            QAction* a = new QAction(qs(it.text), into);
            a->setData(it.id);
            into->addAction(a);
            const int id = it.id;
            QObject::connect(a, &QAction::triggered, [this, h, id] { post(h, ActionKind::Menu, id); });
          }
        };
        build(*m, win.menuBar);
        win.menuBar->show();
      }
    }
    if (win.menuBar && m) {
      for (QAction* a : win.menuBar->findChildren<QAction*>()) {
        if (!a->data().isValid()) continue;
        const Menu::Item* it = m->findItem(a->data().toInt());
        if (!it) continue;
        a->setCheckable(it->checked);
        a->setChecked(it->checked);
        a->setEnabled(it->enabled);
      }
    }
  }

  void syncWnd(Wnd& w, QWidget* parent) {
    const Handle h = w.GetSafeHwnd();
    QWidget* q = nullptr;
    auto found = widgets.find(h);
    if (found != widgets.end() && found->second) q = found->second;
    if (!q) q = make(w, parent);
    QSignalBlocker block(q);
    const Rect r = w.GetWindowRect();
    if (q->geometry() != QRect(r.x, r.y, r.w, r.h)) q->setGeometry(r.x, r.y, r.w, r.h);
    q->setEnabled(w.IsWindowEnabled());
    const std::string& text = w.GetWindowText();
    switch (w.kind()) {
      case Kind::Static: {
        auto* l = static_cast<QLabel*>(q);
        if (w.GetStyle() & SS_ICON) {
          const QString file = qs(app.iconFile(w.iconId()));
          if (l->property("iconFile").toString() != file) {
            l->setProperty("iconFile", file);
            QIcon icon(file);
            if (!icon.isNull()) l->setPixmap(icon.pixmap(QSize(r.w, r.h)));
          }
          break;
        }
        if (l->text() != labelText(text)) l->setText(labelText(text));
        l->setAlignment(w.GetStyle() & SS_CENTER  ? Qt::AlignHCenter | Qt::AlignVCenter
                        : w.GetStyle() & SS_RIGHT ? Qt::AlignRight | Qt::AlignVCenter
                                                  : Qt::AlignLeft | Qt::AlignVCenter);
        break;
      }
      case Kind::Group:
        static_cast<QGroupBox*>(q)->setTitle(labelText(text));
        break;
      case Kind::Button: {
        auto* b = static_cast<QPushButton*>(q);
        if (b->text() != qs(text)) b->setText(qs(text));
        b->setDefault(w.GetStyle() & BS_DEFPUSHBUTTON);
        break;
      }
      case Kind::Check: {
        auto* c = static_cast<QCheckBox*>(q);
        if (c->text() != qs(text)) c->setText(qs(text));
        int s = static_cast<CheckBox&>(w).GetCheck();
        c->setTristate(s == BST_INDETERMINATE);
        c->setCheckState(s == BST_CHECKED         ? Qt::Checked
                         : s == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                  : Qt::Unchecked);
        break;
      }
      case Kind::Edit: {
        auto* e = static_cast<QLineEdit*>(q);
        auto& ed = static_cast<Edit&>(w);
        if (e->text() != qs(text)) {
          // Text the program put there shows from its start, as a long
          // value would otherwise show only its end.
          e->setText(qs(text));
          e->setCursorPosition(0);
        }
        // Only real changes: setting the length limit sets the text again,
        // which moves the cursor to the end.
        if (e->isReadOnly() != ed.IsReadOnly()) {
          e->setReadOnly(ed.IsReadOnly());
          showReadOnly(e, ed.IsReadOnly());
        }
        refreshEditTip(e);
        const int maxLength = ed.GetLimitText() > 0 ? ed.GetLimitText() : 32767;
        if (e->maxLength() != maxLength) e->setMaxLength(maxLength);
        const auto echo = ed.GetStyle() & ES_PASSWORD ? QLineEdit::Password : QLineEdit::Normal;
        if (e->echoMode() != echo) e->setEchoMode(echo);
        const Qt::Alignment align = ed.GetStyle() & ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
        if (e->alignment() != align) e->setAlignment(align);
        break;
      }
      case Kind::ComboBox: {
        auto* c = static_cast<QComboBox*>(q);
        auto& m = static_cast<ComboBox&>(w);
        bool same = c->count() == m.GetCount();
        for (int i = 0; same && i < m.GetCount(); ++i) same = c->itemText(i) == qs(m.GetText(i));
        if (!same) {
          c->clear();
          for (auto& it : m.items()) c->addItem(qs(it.text));
        }
        c->setCurrentIndex(m.GetCurSel());
        break;
      }
      case Kind::ListBox: {
        auto* l = static_cast<QListWidget*>(q);
        auto& m = static_cast<ListBox&>(w);
        bool same = l->count() == m.GetCount();
        for (int i = 0; same && i < m.GetCount(); ++i) same = l->item(i)->text() == qs(m.GetText(i));
        if (!same) {
          l->clear();
          for (auto& it : m.items()) l->addItem(qs(it.text));
        }
        l->setCurrentRow(m.GetCurSel());
        break;
      }
      case Kind::ListView:
        syncList(static_cast<QTreeWidget*>(q), static_cast<ListView&>(w));
        break;
      case Kind::TabCtrl: {
        auto* pane = static_cast<TabPane*>(q);
        QTabBar* t = pane->bar;
        QSignalBlocker blockBar(t);
        auto& m = static_cast<TabCtrl&>(w);
        while (t->count() > m.GetItemCount()) t->removeTab(t->count() - 1);
        for (int i = 0; i < m.GetItemCount(); ++i) {
          if (i >= t->count())
            t->addTab(qs(m.GetItemText(i)));
          else if (t->tabText(i) != qs(m.GetItemText(i)))
            t->setTabText(i, qs(m.GetItemText(i)));
        }
        if (m.GetCurSel() >= 0) t->setCurrentIndex(m.GetCurSel());
        pane->relayout();
        break;
      }
      case Kind::Dialog:
        break;
    }
    for (Wnd* c : w.children()) syncWnd(*c, q);
    q->setVisible(w.visibleFlag());
  }

  void syncList(QTreeWidget* t, ListView& m) {
    const int cols = std::max(1, m.GetColumnCount());
    if (t->columnCount() != cols) t->setColumnCount(cols);
    QTreeWidgetItem* header = t->headerItem();
    for (int c = 0; c < m.GetColumnCount(); ++c) {
      const auto& col = m.column(c);
      if (header->text(c) != qs(col.text)) header->setText(c, qs(col.text));
      header->setTextAlignment(c, columnAlign(col.fmt));
      if (t->columnWidth(c) != col.width) t->setColumnWidth(c, col.width);
    }
    t->setHeaderHidden(m.GetColumnCount() == 0);
    while (t->topLevelItemCount() > m.GetItemCount()) delete t->takeTopLevelItem(t->topLevelItemCount() - 1);
    while (t->topLevelItemCount() < m.GetItemCount()) t->addTopLevelItem(new QTreeWidgetItem());
    int current = -1;
    for (int i = 0; i < m.GetItemCount(); ++i) {
      QTreeWidgetItem* it = t->topLevelItem(i);
      for (int c = 0; c < cols; ++c) {
        QString s = qs(m.GetItemText(i, c));
        if (it->text(c) != s) it->setText(c, s);
        if (c < m.GetColumnCount()) it->setTextAlignment(c, columnAlign(m.column(c).fmt));
      }
      it->setSelected(m.GetItemState(i, LVIS_SELECTED) != 0);
      if (m.GetItemState(i, LVIS_FOCUSED)) current = i;
    }
    for (int c = 0; c < cols; ++c) refreshCellTips(t, c);
    const bool grid = (m.GetExtendedStyle() & LVS_EX_GRIDLINES) != 0;
    if (grid != (dynamic_cast<GridDelegate*>(t->itemDelegate()) != nullptr))
      t->setItemDelegate(grid ? new GridDelegate(t) : new QStyledItemDelegate(t));
    if (current >= 0 && t->currentItem() != t->topLevelItem(current)) {
      // Setting the current item would select it; keep the model's selection.
      t->selectionModel()->setCurrentIndex(t->model()->index(current, 0), QItemSelectionModel::NoUpdate);
    }
  }

  void syncAll() {
    syncing = true;
    for (Dialog* d : app.topLevels()) {
      auto it = windows.find(d->GetSafeHwnd());
      if (it == windows.end() || !it->second) continue;
      TopWindow& win = *it->second;
      syncMenu(win, *d);
      int top = win.menuBar ? win.menuBar->sizeHint().height() : 0;
      win.setWindowTitle(qs(d->GetWindowText()));
      if (std::string icon = app.iconFile(d->iconId()); icon != win.iconFile) {
        win.iconFile = icon;
        win.setWindowIcon(icon.empty() ? QIcon() : QIcon(qs(icon)));
      }
      win.setEnabled(d->IsWindowEnabled());
      const Rect r = d->GetWindowRect();
      fitToScreen(win, QSize(r.w, r.h + top), r);
      if (win.menuBar) win.menuBar->setGeometry(0, 0, win.width(), top);
      win.scroll->setGeometry(0, top, win.width(), std::max(0, win.height() - top));
      if (win.client->size() != QSize(r.w, r.h)) win.client->resize(r.w, r.h);
      for (Wnd* c : d->children()) syncWnd(*c, win.client);
      if (d->visibleFlag() != win.isVisible()) win.setVisible(d->visibleFlag());
      if (d->visibleFlag() && d->IsIconic() != win.isMinimized()) {
        win.syncing = true;
        if (d->IsIconic())
          win.showMinimized();
        else
          win.showNormal();
        win.syncing = false;
      }
    }
    // Widgets whose window has gone.
    for (auto it = widgets.begin(); it != widgets.end();) {
      if (!it->second || !app.fromHandle(it->first)) {
        if (it->second) delete it->second.data();
        it = widgets.erase(it);
      } else {
        ++it;
      }
    }
    // Focus: the widget of the model's focus control gets the Qt focus when
    // another widget of ours has it (a kill-focus handler may have taken it
    // back) or none has (the window is not active: this sets the widget that
    // gets it on activation), or when the model moved it since the last look.
    Wnd* f = app.focus();
    Handle fh = f ? f->GetSafeHwnd() : 0;
    auto it = widgets.find(fh);
    QWidget* want = it != widgets.end() ? it->second.data() : nullptr;
    QWidget* has = QApplication::focusWidget();
    bool oursHasIt = has && handleOf.count(has);
    if (want && has != want && (fh != lastFocus || oursHasIt || !has) && want->isVisible()) {
      want->setFocus(Qt::OtherFocusReason);
      // An edit the program gives the focus to has its text selected, so
      // typing replaces it; the start stays in view.
      if (auto* le = qobject_cast<QLineEdit*>(want)) le->setSelection(le->text().size(), -le->text().size());
    }
    lastFocus = fh;
    syncing = false;
    dirty = false;
  }

  // Dialogs have a fixed layout: the program sizes them, not the user. A
  // screen whose free area is smaller than the dialog gets a window that
  // fits it, the dialog scrolling inside (every control reachable, the
  // focused one scrolled into view); the user may then resize it up to the
  // dialog's size.
  void fitToScreen(TopWindow& win, const QSize& content, const Rect& r) {
    QScreen* screen = win.screen() ? win.screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), content);
    // The desktop's frame: known once the desktop has framed the shown
    // window, until then a title bar's height is kept free.
    QSize frame = win.frameGeometry().size() - win.size();
    const bool framed = win.isVisible() && !frame.isEmpty();
    if (!framed) frame = QSize(0, win.style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    QSize fit = content.boundedTo(room);
    // A scroll bar one way takes room from the other: where the screen has
    // it, the window grows by the bar, so the dialog scrolls one way only.
    const int bar = win.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (fit.height() < content.height() && fit.width() == content.width() && content.width() + bar <= room.width())
      fit.rwidth() += bar;
    else if (fit.width() < content.width() && fit.height() == content.height() &&
             content.height() + bar <= room.height())
      fit.rheight() += bar;
    const bool whole = fit == content;
    if (whole) {
      if (win.size() != content || win.minimumSize() != content || win.maximumSize() != content)
        win.setFixedSize(content);
      win.fittedContent = content;
      win.fittedRoom = room;
    } else if (win.fittedContent != content || win.fittedRoom != room) {
      win.fittedContent = content;
      win.fittedRoom = room;
      win.setMinimumSize(content.boundedTo(QSize(160, 120)).boundedTo(fit));
      win.setMaximumSize(content.expandedTo(fit));
      win.resize(fit);
      // On the screen: a window placed off its free area comes back in.
      if (!win.isVisible() || !area.contains(win.frameGeometry())) win.move(area.topLeft());
    }
    // A shown window that does not fit, not framed yet: the desktop frames
    // it later (a busy one, well after the window shows), and nothing in
    // the dialog may change then. Look again until the frame is known, for
    // five seconds at most, so the window is fitted to it and its title bar
    // and bottom row stay on the screen.
    if (framed || !win.isVisible()) win.frameLooks = 0;
    if (!whole && win.isVisible() && !framed && win.frameLooks < 100) {
      ++win.frameLooks;
      QTimer::singleShot(50, &win, [this] { dirty = true; });
    }
    // A top-level position of 0,0 leaves the placement to the desktop.
    if ((r.x || r.y) && win.pos() != QPoint(r.x, r.y) && whole) win.move(r.x, r.y);
  }

  void createWindow(Dialog& d) {
    auto* win = new TopWindow();
    const Handle h = d.GetSafeHwnd();
    if (d.isModal()) {
      // Over the window it belongs to: the next modal dialog down, else the
      // newest other top-level window.
      QWidget* owner = nullptr;
      const auto& stack = app.modalStack();
      const auto& tops = app.topLevels();
      Dialog* ownerDlg = nullptr;
      if (stack.size() >= 2 && stack.back() == &d) ownerDlg = stack[stack.size() - 2];
      for (auto it = tops.rbegin(); !ownerDlg && it != tops.rend(); ++it)
        if (*it != &d) ownerDlg = *it;
      if (ownerDlg) {
        auto o = windows.find(ownerDlg->GetSafeHwnd());
        if (o != windows.end()) owner = o->second;
      }
      if (owner) win->setParent(owner, Qt::Dialog);
    }
    win->onAction = [this, h](ActionKind k) { post(h, k); };
    win->onContextMenu = [this, h](const QPoint& at) { systemMenu(h, at); };
    win->scroll = new QScrollArea(win);
    win->scroll->setFrameShape(QFrame::NoFrame);
    win->scroll->setWidgetResizable(false);
    win->client = new QWidget();
    win->scroll->setWidget(win->client);
    win->setAttribute(Qt::WA_DeleteOnClose, false);
    if (d.isModal()) win->setWindowModality(Qt::ApplicationModal);
    windows[h] = win;
    handleOf[win] = h;
    QObject::connect(win, &QObject::destroyed, [this](QObject* o) { handleOf.erase(o); });
  }

  // ---- message boxes ----
  int show(Wnd* owner, const std::string& text, const std::string& caption, unsigned type) override {
    QWidget* parent = nullptr;
    for (Wnd* w = owner; w && !parent; w = w->GetParent()) {
      auto it = windows.find(w->GetSafeHwnd());
      if (it != windows.end()) parent = it->second;
    }
    QMessageBox::StandardButtons buttons;
    switch (type & 0x0F) {
      case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
      case MB_ABORTRETRYIGNORE:
        buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        break;
      case MB_YESNOCANCEL:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
      case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
      case MB_RETRYCANCEL:
        buttons = QMessageBox::Retry | QMessageBox::Cancel;
        break;
      default:
        buttons = QMessageBox::Ok;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (type & 0xF0) {
      case MB_ICONERROR:
        icon = QMessageBox::Critical;
        break;
      case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
      case MB_ICONWARNING:
        icon = QMessageBox::Warning;
        break;
      case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    }
    if (dirty) syncAll();
    QMessageBox box(icon, qs(caption), qs(text), buttons, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // The buttons speak the program's language (its string table), not
    // Qt's: no translation of Qt's own is loaded.
    for (int answer : boxAnswers(type))
      if (QAbstractButton* b = box.button(standardButton(answer)))
        b->setText(qs(app.strings().get(boxButtonTextId(answer))));
    // A caption may name what the box acts on (the endpoint a question
    // saves to): the box is wide enough for the desktop's title bar to show
    // it whole. Qt leaves room for it in a plain font; title bars draw it
    // bold, beside an icon and three buttons. Never wider than the screen.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      QFont title = box.font();
      title.setBold(true);
      const int bar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
      int need = QFontMetrics(title).horizontalAdvance(qs(caption)) + 5 * bar;
      if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        need = std::min(need, screen->availableGeometry().width() * 9 / 10);
      grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                    grid->columnCount());
    }
    // Escape and the title bar's close give the box's Cancel, or OK when OK
    // is all it offers. A box without either (Yes/No, Abort/Retry/Ignore)
    // has no answer that backs out: both are ignored, so a key pressed to
    // back out never answers No for the user.
    Watcher noEscape;
    if (buttons.testFlag(QMessageBox::Cancel)) {
      box.setEscapeButton(QMessageBox::Cancel);
    } else if (buttons == QMessageBox::StandardButtons(QMessageBox::Ok)) {
      box.setEscapeButton(QMessageBox::Ok);
    } else {
      box.setWindowFlags((box.windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
      noEscape.onEvent = [](QObject*, QEvent* e) {
        if (e->type() == QEvent::Close) {
          e->ignore();
          return true;
        }
        return e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape;
      };
      box.installEventFilter(&noEscape);
    }
    // The button Enter presses: the first unless the type names another.
    std::vector<QMessageBox::StandardButton> order;
    switch (type & 0x0F) {
      case MB_OKCANCEL:
        order = {QMessageBox::Ok, QMessageBox::Cancel};
        break;
      case MB_ABORTRETRYIGNORE:
        order = {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore};
        break;
      case MB_YESNOCANCEL:
        order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        break;
      case MB_YESNO:
        order = {QMessageBox::Yes, QMessageBox::No};
        break;
      case MB_RETRYCANCEL:
        order = {QMessageBox::Retry, QMessageBox::Cancel};
        break;
      default:
        order = {QMessageBox::Ok};
    }
    std::size_t def = (type >> 8) & 0x0F;
    box.setDefaultButton(order[def < order.size() ? def : 0]);
    bool done = false;
    QObject::connect(&box, &QMessageBox::finished, [&done](int) { done = true; });
    box.open();
    // Keep the App's queue running while the box is open.
    while (!done) {
      if (app.pumpOne()) continue;
      if (dirty) syncAll();
      waitForWork(app.msUntilNextTimer());
    }
    int id = buttonId(box.standardButton(box.clickedButton()));
    return id ? id : defaultAnswer(type);
  }

  void waitForWork(int waitMs) {
    if (waitMs == 0) return;
    if (waitMs > 0) wakeTimer.start(waitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
};

QtBackend::QtBackend(App& app, int& argc, char** argv) : d_(std::make_unique<Impl>(app, *this)) {
  if (!QApplication::instance()) d_->ownApp = std::make_unique<QApplication>(argc, argv);
  d_->oldBoxes = app.messageBoxService();
  d_->oldBackend = app.backend();
  d_->oldTray = app.trayIconService();
  d_->tray = std::make_unique<QtTray>(app);
  app.setTrayIconService(d_->tray.get());
  app.setBackend(this);
  app.setMessageBoxService(d_.get());
  // Posts from any thread wake the Qt event loop.
  QObject* target = QCoreApplication::instance();
  app.queue().setWakeup([target] {
    QMetaObject::invokeMethod(
        target, [] {}, Qt::QueuedConnection);
  });
  // A control that gets the focus in a window too small for its dialog is
  // scrolled into view (Tab, a mnemonic, the program's SetFocus).
  d_->focusFollow = QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
    for (QWidget* w = now ? now->parentWidget() : nullptr; w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) {
        area->ensureWidgetVisible(now, 8, 8);
        return;
      }
  });
  // Windows that exist already.
  for (Dialog* d : app.topLevels()) windowCreated(*d);
}

QtBackend::~QtBackend() {
  QObject::disconnect(d_->focusFollow);
  App& app = d_->app;
  app.queue().setWakeup(nullptr);
  if (app.backend() == this) app.setBackend(d_->oldBackend);
  if (app.messageBoxService() == d_.get()) app.setMessageBoxService(d_->oldBoxes);
  if (app.trayIconService() == d_->tray.get()) app.setTrayIconService(d_->oldTray);
  d_->tray.reset();
  for (auto& [h, w] : d_->windows) delete w.data();
  d_->windows.clear();
  d_->widgets.clear();
}

void QtBackend::windowCreated(Dialog& top) {
  d_->createWindow(top);
  d_->syncAll();
  auto it = d_->windows.find(top.GetSafeHwnd());
  if (it != d_->windows.end() && it->second && top.visibleFlag()) it->second->show();
}

void QtBackend::windowDestroyed(Dialog& top) {
  auto it = d_->windows.find(top.GetSafeHwnd());
  if (it == d_->windows.end()) return;
  delete it->second.data();  // its widgets go with it
  d_->windows.erase(it);
  for (auto w = d_->widgets.begin(); w != d_->widgets.end();)
    w = w->second ? std::next(w) : d_->widgets.erase(w);
}

void QtBackend::activate(Dialog& top) {
  d_->syncAll();
  auto it = d_->windows.find(top.GetSafeHwnd());
  if (it == d_->windows.end() || !it->second) return;
  it->second->show();
  it->second->raise();
  it->second->activateWindow();
}

void QtBackend::afterDispatch() {
  d_->dirty = true;
}

bool QtBackend::idle(Dialog&, int waitMs) {
  if (d_->dirty) d_->syncAll();
  d_->waitForWork(waitMs);
  return true;
}

void QtBackend::actionRefused(const std::string& why) {
  std::fprintf(stderr, "ui: action refused: %s\n", why.c_str());
}

void QtBackend::waitForWork(App&, int waitMs) {
  if (d_->dirty) d_->syncAll();
  d_->waitForWork(waitMs);
}

void QtBackend::sync() {
  d_->syncAll();
}

void QtBackend::processEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  d_->app.pumpUntilIdle();
  d_->syncAll();
}

QWidget* QtBackend::widgetFor(const Wnd& w) const {
  auto t = d_->windows.find(w.GetSafeHwnd());
  if (t != d_->windows.end()) return t->second;
  auto it = d_->widgets.find(w.GetSafeHwnd());
  return it == d_->widgets.end() ? nullptr : it->second.data();
}

bool QtBackend::trayIconGeometry(std::uint32_t id, int& x, int& y, int& w, int& h) const {
  if (!d_->tray) return false;
  auto it = d_->tray->icons.find(id);
  if (it == d_->tray->icons.end() || !it->second) return false;
  const QRect r = it->second->geometry();
  if (r.width() <= 0 || r.height() <= 0) return false;
  x = r.x();
  y = r.y();
  w = r.width();
  h = r.height();
  return true;
}

bool QtBackend::savePng(const Dialog& dlg, const std::string& path, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  d_->syncAll();
  auto it = d_->windows.find(dlg.GetSafeHwnd());
  if (it == d_->windows.end() || !it->second) return fail("the dialog has no window");
  TopWindow* win = it->second;
  if (!win->isVisible()) win->show();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The whole dialog, also when its window is smaller on a small screen:
  // the menu bar, then the client at its full size.
  const int top = win->menuBar ? win->menuBar->height() : 0;
  QPixmap pm(win->client->width(), top + win->client->height());
  if (pm.isNull()) return fail("the window could not be drawn");
  pm.fill(win->palette().color(QPalette::Window));
  {
    QPainter painter(&pm);
    if (win->menuBar) win->menuBar->render(&painter, QPoint(0, 0));
    win->client->render(&painter, QPoint(0, top));
  }
  QImageWriter writer(QString::fromStdString(path), "PNG");
  if (!writer.write(pm.toImage())) return fail(writer.errorString().toStdString());
  return true;
}

namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Whether the X server a display name names takes a connection, asked the
// way Qt's xcb platform asks (libxcb, loaded for the question: the platform
// plugin loads the same library). Without libxcb the question is left to Qt.
bool xDisplayOpens(const std::string& display, std::string& why) {
  static void* const lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return true;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
  if (!connect || !hasError || !disconnect) return true;
  void* c = connect(display.c_str(), nullptr);
  const int error = hasError(c);
  disconnect(c);
  if (error == 0) return true;
  std::string reason;
  switch (error) {
    case 1:
      reason = "no X server answers there, or it refused the connection";
      break;
    case 5:
      reason = "that is not a display name";
      break;
    case 6:
      reason = "the X server has no such screen";
      break;
    default:
      reason = "libxcb error " + std::to_string(error);
  }
  why = "the X display '" + display + "' cannot be opened: " + reason;
  return false;
}

// Whether Qt has the named platform plugin in its plugin folders.
bool hasPlatformPlugin(const std::string& prefix) {
  std::vector<std::string> folders = {QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString()};
  const std::string extra = envText("QT_PLUGIN_PATH");
  for (std::size_t at = 0; at <= extra.size();) {
    std::size_t end = extra.find(':', at);
    if (end == std::string::npos) end = extra.size();
    if (end > at) folders.push_back(extra.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string& f : folders) {
    QDir dir(QString::fromStdString(f + "/platforms"));
    if (!dir.entryList({QString::fromStdString("libq" + prefix + "*.so")}, QDir::Files).isEmpty())
      return true;
  }
  return false;
}

// Whether the Wayland compositor's socket takes a connection.
bool waylandDisplayOpens(std::string& why) {
  const std::string name = envText("WAYLAND_DISPLAY");
  std::string path = name;
  if (name.empty() || name[0] != '/') {
    if (!envSet("XDG_RUNTIME_DIR")) {
      why = "WAYLAND_DISPLAY is '" + name + "', but XDG_RUNTIME_DIR, where its socket is, is not set";
      return false;
    }
    path = envText("XDG_RUNTIME_DIR") + "/" + name;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = "the Wayland display '" + path + "' cannot be opened: the name is too long";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) why = "the Wayland display '" + path + "' cannot be opened: " + std::strerror(err);
  return ok;
}

}  // namespace

bool windowsCanBeShown(std::string& why) {
  const std::string named = envText("QT_QPA_PLATFORM");
  // The platforms Qt tries, in order: the ones named (a ';' list, each
  // with ':' options), else its default.
  std::vector<std::string> platforms;
  for (std::size_t at = 0; at < named.size();) {
    std::size_t end = named.find(';', at);
    if (end == std::string::npos) end = named.size();
    std::string p = named.substr(at, end - at);
    p = p.substr(0, p.find(':'));
    if (!p.empty()) platforms.push_back(p);
    at = end + 1;
  }
  const bool waylandPlugin = hasPlatformPlugin("wayland");
  if (platforms.empty()) {
    if (!envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY")) {
      why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
      return false;
    }
    // Qt 5 starts on X unless told otherwise; Qt 6 prefers Wayland where
    // it has the plugin.
    if (QT_VERSION_MAJOR >= 6 && waylandPlugin && envSet("WAYLAND_DISPLAY")) platforms.push_back("wayland");
    platforms.push_back("xcb");
  }
  std::string reasons;
  auto add = [&](const std::string& r) { reasons += (reasons.empty() ? "" : "; ") + r; };
  for (const std::string& p : platforms) {
    std::string r;
    if (p == "xcb") {
      if (!envSet("DISPLAY")) {
        if (!named.empty())
          r = "QT_QPA_PLATFORM names xcb, but DISPLAY is not set";
        else
          r = "WAYLAND_DISPLAY is set, but this program's Qt draws on X only (it has no Wayland platform) "
              "and "
              "DISPLAY is not set";
      } else if (xDisplayOpens(envText("DISPLAY"), r)) {
        return true;
      }
    } else if (p.rfind("wayland", 0) == 0) {
      if (!waylandPlugin)
        r = "QT_QPA_PLATFORM names " + p + ", but this program's Qt has no Wayland platform";
      else if (!envSet("WAYLAND_DISPLAY"))
        r = "QT_QPA_PLATFORM names wayland, but WAYLAND_DISPLAY is not set";
      else if (waylandDisplayOpens(r))
        return true;
    } else {
      return true;  // offscreen, minimal, vnc, ...: no display needed
    }
    add(r);
  }
  why = reasons;
  return false;
}

void ensureOffscreenQtApplication() {
  static int argc = 1;
  static char name[] = "ui";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    // Never a window on the user's display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* const qapp = new QApplication(argc, argv);
    (void)qapp;
  }
}

bool renderPng(App& app, const Dialog& dlg, const std::string& path, std::string& error) {
  static int argc = 1;
  static char name[] = "ui";
  static char* argv[] = {name, nullptr};
  ensureOffscreenQtApplication();
  // Draws with a backend of its own for the moment; the App's backend and
  // services are the caller's again when it goes.
  QtBackend qt(app, argc, argv);
  std::string why;
  if (!qt.savePng(dlg, path, &why)) {
    error = "cannot write the picture to " + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace ui
