// Menu bars, pop-up menus and the system menu of a dialog. Part of the
// dialog layer (ui.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// ---- Menus -----------------------------------------------------------------
class Menu {
public:
  struct Item {
    int id = 0;  // 0 for popups and separators
    std::string text;
    bool separator = false;
    bool checked = false;
    bool enabled = true;
    std::unique_ptr<Menu> popup;
  };

  Menu& AppendPopup(std::string_view text);  // returns the new sub-menu
  void AppendMenu(int id, std::string_view text);
  void AppendSeparator();
  // By command id, searching sub-menus. False when no such item.
  bool CheckMenuItem(int id, bool checked);
  bool EnableMenuItem(int id, bool enabled);
  // New text for a command (by id, searching sub-menus) or for the popup at
  // a position of this menu. False when there is no such item.
  bool SetItemText(int id, std::string_view text);
  bool SetPopupText(int pos, std::string_view text);
  bool IsChecked(int id) const;
  bool IsEnabled(int id) const;  // false when absent
  const Item* findItem(int id) const;
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  const Item& item(int pos) const { return items_.at(pos); }
  Menu* GetSubMenu(int pos) const;
  Menu* FindPopup(std::string_view text) const;  // direct child popup by text

private:
  Item* find(int id);
  std::vector<Item> items_;
};

}  // namespace ui
