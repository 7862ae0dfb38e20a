// The controls: static texts, group boxes, buttons, check boxes, edits,
// combo and list boxes, list views and tab controls. Part of the dialog
// layer (ui.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

// Check-box states.
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2 };

// List-view item states, GetNextItem flags, column formats, extended styles.
enum : std::uint32_t {
  LVIS_FOCUSED = 0x0001, LVIS_SELECTED = 0x0002,
  LVIF_STATE = 0x0008,
  LVNI_ALL = 0x0000, LVNI_FOCUSED = 0x0001, LVNI_SELECTED = 0x0002,
  LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2,
  LVS_EX_GRIDLINES = 0x01, LVS_EX_SUBITEMIMAGES = 0x02,
  LVS_EX_FULLROWSELECT = 0x20,
};

// Combo and list box error result.
constexpr int CB_ERR = -1;
constexpr int LB_ERR = -1;

class Static : public Wnd {
public:
  Static() : Wnd(Kind::Static) {}
};
class GroupBox : public Wnd {
public:
  GroupBox() : Wnd(Kind::Group) {}
};
class Button : public Wnd {
public:
  Button() : Wnd(Kind::Button) {}
protected:
  explicit Button(Kind k) : Wnd(k) {}
};
class CheckBox : public Button {
public:
  CheckBox() : Button(Kind::Check) {}
  int GetCheck() const { return check_; }
  void SetCheck(int state) { check_ = state; }

private:
  int check_ = BST_UNCHECKED;
};

class Edit : public Wnd {
public:
  Edit() : Wnd(Kind::Edit) {}
  // Maximum characters the user may type (0: no limit). Text set by the
  // program is not cut.
  void SetLimitText(int chars) { limit_ = chars < 0 ? 0 : chars; }
  int GetLimitText() const { return limit_; }
  void SetReadOnly(bool ro = true) { ro ? style_ |= ES_READONLY : style_ &= ~ES_READONLY; }
  bool IsReadOnly() const { return style_ & ES_READONLY; }

private:
  int limit_ = 0;
};

// Common part of the combo box (drop-down list) and the list box.
class ItemListWnd : public Wnd {
public:
  struct Item {
    std::string text;
    std::uintptr_t data = 0;
  };
  int AddString(std::string_view text);
  int InsertString(int index, std::string_view text);  // -1 appends
  int DeleteString(int index);                         // count left, or CB_ERR
  void ResetContent();
  int GetCount() const { return static_cast<int>(items_.size()); }
  int GetCurSel() const { return cur_; }
  int SetCurSel(int index);  // -1 clears; returns index or CB_ERR
  bool SetItemData(int index, std::uintptr_t data);
  std::uintptr_t GetItemData(int index) const;  // 0 when out of range
  std::string GetText(int index) const;  // "" when out of range
  std::string GetLBText(int index) const { return GetText(index); }
  int FindStringExact(std::string_view text) const;
  const std::vector<Item>& items() const { return items_; }

protected:
  using Wnd::Wnd;
  std::vector<Item> items_;
  int cur_ = -1;
};
class ComboBox : public ItemListWnd {
public:
  ComboBox() : ItemListWnd(Kind::ComboBox) {}
};
class ListBox : public ItemListWnd {
public:
  ListBox() : ItemListWnd(Kind::ListBox) {}
};

// Report-mode list view.
class ListView : public Wnd {
public:
  struct Column {
    std::string text;
    int fmt = LVCFMT_LEFT;
    int width = 100;
  };
  struct Row {
    std::vector<std::string> texts;  // one per column (sub-item)
    std::uintptr_t data = 0;
    std::uint32_t state = 0;
    int image = 0;
  };
  ListView() : Wnd(Kind::ListView) {}

  int InsertColumn(int col, std::string_view text, int fmt = LVCFMT_LEFT, int width = 100);
  bool DeleteColumn(int col);
  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  const Column& column(int col) const { return columns_.at(col); }
  bool SetColumnWidth(int col, int width);

  int InsertItem(int index, std::string_view text, int image = 0);  // index or -1
  bool DeleteItem(int index);
  bool DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(rows_.size()); }
  bool SetItemText(int index, int sub, std::string_view text);
  std::string GetItemText(int index, int sub) const;
  bool SetItemData(int index, std::uintptr_t data);
  std::uintptr_t GetItemData(int index) const;
  // Changes the state bits in mask (LVIS_SELECTED, LVIS_FOCUSED) of a row
  // (index -1: every row). Sends LVN_ITEMCHANGING to the parent for every row
  // whose state would change; a non-zero answer refuses that row's change.
  // With LVS_SINGLESEL, selecting a row first deselects the others, and
  // focus is always on one row at most; a refusal there stops the whole
  // change. False when anything was refused.
  bool SetItemState(int index, std::uint32_t state, std::uint32_t mask);
  std::uint32_t GetItemState(int index, std::uint32_t mask) const;
  // Next row after start (-1: from the first) whose state has all flags.
  int GetNextItem(int start, std::uint32_t flags) const;
  int GetSelectedCount() const;
  // Stable sort by a compare function over item data (negative: first goes
  // first).
  void SortItems(const std::function<int(std::uintptr_t, std::uintptr_t)>& cmp);
  std::uint32_t SetExtendedStyle(std::uint32_t ex) {
    auto old = exStyle_;
    exStyle_ = ex;
    return old;
  }
  std::uint32_t GetExtendedStyle() const { return exStyle_; }
  bool EnsureVisible(int index, bool /*partialOk*/ = false) { return index >= 0 && index < GetItemCount(); }
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Column>& columns() const { return columns_; }

private:
  friend class App;
  // One row's state change with its notifications; false when refused.
  bool changeState(int index, std::uint32_t newState);
  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::uint32_t exStyle_ = 0;
};

// Tab control: tabs only; pages are sibling windows shown and hidden by the
// dialog.
class TabCtrl : public Wnd {
public:
  TabCtrl() : Wnd(Kind::TabCtrl) {}
  int InsertItem(int index, std::string_view text);
  bool DeleteItem(int index);
  bool DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(tabs_.size()); }
  std::string GetItemText(int index) const;
  int GetCurSel() const { return cur_; }
  int SetCurSel(int index);  // returns the previous selection, or -1
  const std::vector<std::string>& tabs() const { return tabs_; }

private:
  std::vector<std::string> tabs_;
  int cur_ = -1;
};

}  // namespace ui
