// The dialog templates' rectangles (dialog_layouts.h): every control inside
// its dialog with the dialog's margins, no two controls overlapping or
// touching, the columns each layout names sharing their edge, no control a
// few pixels out of line with another, and the pages fitting on the main
// dialog's tab control.
#include "dialog_layouts.h"

#include "language.h"
#include "main_dlg.h"
#include "pages.h"

#include <cctype>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace layouttest {
namespace {

// Controls on one row keep this much between them; one above the other,
// kRowGap. Edges closer than kNearMiss that are not equal are a control out
// of line with its column.
constexpr int kColumnGap = 6;
constexpr int kRowGap = 2;
constexpr int kNearMiss = 10;

int right(const ui::Rect& r) {
  return r.x + r.w;
}
int bottom(const ui::Rect& r) {
  return r.y + r.h;
}
bool contains(const ui::Rect& outer, const ui::Rect& in) {
  return in.x >= outer.x && in.y >= outer.y && right(in) <= right(outer) && bottom(in) <= bottom(outer);
}
bool overlapX(const ui::Rect& a, const ui::Rect& b) {
  return a.x < right(b) && b.x < right(a);
}
bool overlapY(const ui::Rect& a, const ui::Rect& b) {
  return a.y < bottom(b) && b.y < bottom(a);
}

std::string describe(const ui::ControlTemplate& c) {
  std::ostringstream s;
  s << ui::kindName(c.kind) << ' ' << c.id;
  if (!c.text.empty()) s << " \"" << c.text << '"';
  s << " {" << c.rect.x << ", " << c.rect.y << ", " << c.rect.w << ", " << c.rect.h << '}';
  return s.str();
}

// The group box a control lies in (null: the dialog itself).
const ui::ControlTemplate* containerOf(const ui::DialogTemplate& t, const ui::ControlTemplate& c) {
  const ui::ControlTemplate* best = nullptr;
  for (const ui::ControlTemplate& g : t.controls)
    if (&g != &c && g.kind == ui::Kind::Group && contains(g.rect, c.rect) &&
        (!best || contains(best->rect, g.rect)))
      best = &g;
  return best;
}

const ui::ControlTemplate* byId(const ui::DialogTemplate& t, int id) {
  for (const ui::ControlTemplate& c : t.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// Each layout in each language: the template with the language's texts,
// places and sizes.
class DialogLayout : public ::testing::TestWithParam<std::tuple<Language, Layout>> {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loadInto(std::get<0>(GetParam()), table_));
    shown_ = ui::localizedTemplate(layout().tpl(), table_);
  }
  const Layout& layout() const { return std::get<1>(GetParam()); }
  const ui::DialogTemplate& shown() const { return shown_; }
  const ui::StringTable& table() const { return table_; }

private:
  ui::StringTable table_;
  ui::DialogTemplate shown_;
};

// The key a text's "&" gives (lower case), or "" for none ("&&" is a
// plain "&").
std::string mnemonic(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    std::size_t n = 1;  // the whole UTF-8 character
    while (i + 1 + n < text.size() && (static_cast<unsigned char>(text[i + 1 + n]) & 0xC0) == 0x80) ++n;
    std::string key = text.substr(i + 1, n);
    if (n == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
  }
  return "";
}

// Alt and a letter press one thing: the buttons and check boxes of a
// dialog have distinct mnemonics, and in the main window those of the
// menu bar are not those of the dialog's buttons (the window would take
// such a key as ambiguous and do nothing).
TEST_P(DialogLayout, MnemonicsAreDistinct) {
  std::map<std::string, std::string> keys;  // key -> what has it
  auto take = [&](const std::string& text, const std::string& what) {
    const std::string key = mnemonic(text);
    if (key.empty()) return;
    auto [it, fresh] = keys.emplace(key, what + " \"" + text + "\"");
    EXPECT_TRUE(fresh) << "Alt+" << key << ": " << it->second << " and " << what << " \"" << text << "\"";
  };
  for (const ui::ControlTemplate& c : shown().controls)
    if (c.kind == ui::Kind::Button || c.kind == ui::Kind::Check) take(c.text, describe(c));
  if (shown().id != mirevale::IDD_MIREVALE_DIALOG) return;
  std::unique_ptr<ui::Menu> menu = mirevale::makeMainMenu();
  mirevale::applyMenuTexts(*menu, table());
  int popups = 0;
  for (int i = 0; i < menu->GetMenuItemCount(); ++i)
    if (menu->item(i).popup) {
      ++popups;
      take(menu->item(i).text, "menu");
    }
  EXPECT_EQ(popups, 3);
}

TEST_P(DialogLayout, ControlsKeepTheMarginsAndDistinctIds) {
  const Layout& l = layout();
  const ui::DialogTemplate& t = shown();
  std::set<int> ids;
  for (const ui::ControlTemplate& c : t.controls) {
    SCOPED_TRACE(describe(c));
    EXPECT_GT(c.rect.w, 0);
    EXPECT_GT(c.rect.h, 0);
    EXPECT_GE(c.rect.x, l.margins.left);
    EXPECT_GE(c.rect.y, l.margins.top);
    EXPECT_LE(right(c.rect), t.width - l.margins.right);
    EXPECT_LE(bottom(c.rect), t.height - l.margins.bottom);
    if (c.id > 0) {
      EXPECT_TRUE(ids.insert(c.id).second) << "id used twice";
    }
  }
}

TEST_P(DialogLayout, NoTwoControlsOverlapOrTouch) {
  const ui::DialogTemplate& t = shown();
  for (std::size_t i = 0; i < t.controls.size(); ++i)
    for (std::size_t j = i + 1; j < t.controls.size(); ++j) {
      const ui::ControlTemplate& a = t.controls[i];
      const ui::ControlTemplate& b = t.controls[j];
      // A group box holds its controls whole.
      if (a.kind == ui::Kind::Group && contains(a.rect, b.rect)) continue;
      if (b.kind == ui::Kind::Group && contains(b.rect, a.rect)) continue;
      SCOPED_TRACE(describe(a) + " and " + describe(b));
      if (overlapY(a.rect, b.rect)) {
        const int gap = a.rect.x < b.rect.x ? b.rect.x - right(a.rect) : a.rect.x - right(b.rect);
        EXPECT_GE(gap, kColumnGap) << "side by side";
      } else if (overlapX(a.rect, b.rect)) {
        const int gap = a.rect.y < b.rect.y ? b.rect.y - bottom(a.rect) : a.rect.y - bottom(b.rect);
        EXPECT_GE(gap, kRowGap) << "one above the other";
      }
    }
}

TEST_P(DialogLayout, NamedColumnsShareTheirEdge) {
  const Layout& l = layout();
  const ui::DialogTemplate& t = shown();
  for (const Column& col : l.columns) {
    ASSERT_GE(col.ids.size(), 2u);
    const ui::ControlTemplate* first = byId(t, col.ids.front());
    ASSERT_NE(first, nullptr) << col.ids.front();
    const int edge = col.edge == Edge::Left ? first->rect.x : right(first->rect);
    for (int id : col.ids) {
      const ui::ControlTemplate* c = byId(t, id);
      ASSERT_NE(c, nullptr) << id;
      EXPECT_EQ(col.edge == Edge::Left ? c->rect.x : right(c->rect), edge)
          << describe(*c) << " out of the " << (col.edge == Edge::Left ? "left" : "right") << " edge of "
          << describe(*first);
    }
  }
}

// Left edges of everything but labels and group boxes, and right edges of
// the fields and buttons (a check box's width is only room for its text),
// are either in line or clearly apart: a few pixels off is a control that
// missed its column. Group boxes indent what they hold, so only controls
// in the same group (or none) are compared.
TEST_P(DialogLayout, NoControlIsAFewPixelsOutOfLine) {
  const ui::DialogTemplate& t = shown();
  auto compared = [](const ui::ControlTemplate& c) {
    return c.kind != ui::Kind::Static && c.kind != ui::Kind::Group;
  };
  auto rightCompared = [&](const ui::ControlTemplate& c) { return compared(c) && c.kind != ui::Kind::Check; };
  for (std::size_t i = 0; i < t.controls.size(); ++i)
    for (std::size_t j = i + 1; j < t.controls.size(); ++j) {
      const ui::ControlTemplate& a = t.controls[i];
      const ui::ControlTemplate& b = t.controls[j];
      if (!compared(a) || !compared(b) || containerOf(t, a) != containerOf(t, b)) continue;
      SCOPED_TRACE(describe(a) + " and " + describe(b));
      const int left = std::abs(a.rect.x - b.rect.x);
      EXPECT_TRUE(left == 0 || left >= kNearMiss) << "left edges " << left << " apart";
      if (rightCompared(a) && rightCompared(b)) {
        const int r = std::abs(right(a.rect) - right(b.rect));
        EXPECT_TRUE(r == 0 || r >= kNearMiss) << "right edges " << r << " apart";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(AllDialogs, DialogLayout,
                         ::testing::Combine(::testing::ValuesIn(languages()), ::testing::ValuesIn(layouts())),
                         [](const ::testing::TestParamInfo<std::tuple<Language, Layout>>& i) {
                           return std::get<0>(i.param).name + "_" +
                                  layoutTestName({std::get<1>(i.param), i.index});
                         });

// Each page, at (kPageX, kPageY), lies on the tab control's page area:
// inside the control, below its tabs, keeping off its frame.
class PageLayout : public ::testing::TestWithParam<Language> {};

TEST_P(PageLayout, PagesFitOnTheTabControl) {
  ui::StringTable table;
  ASSERT_NO_FATAL_FAILURE(loadInto(GetParam(), table));
  const ui::DialogTemplate main = ui::localizedTemplate(mainDialogTemplate(), table);
  const ui::ControlTemplate* tabs = byId(main, IDC_TABS);
  ASSERT_NE(tabs, nullptr);
  const ui::Rect& r = tabs->rect;
  for (const ui::DialogTemplate* tpl : pageTemplates()) {
    const ui::DialogTemplate shown = ui::localizedTemplate(*tpl, table);
    const ui::DialogTemplate* p = &shown;
    SCOPED_TRACE(p->id);
    EXPECT_LE(p->width, kPageMaxWidth);
    EXPECT_LE(p->height, kPageMaxHeight);
    EXPECT_GE(kPageX, r.x + 2);
    EXPECT_LE(kPageX + p->width, right(r) - 2);
    EXPECT_GE(kPageY, r.y + 20);  // below the tabs
    EXPECT_LE(kPageY + p->height, bottom(r) - 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PageLayout, ::testing::ValuesIn(languages()), languageTestName);

}  // namespace
}  // namespace layouttest
