// Dialog and control templates: what a dialog is built from. Part of the
// dialog layer (ui.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

// ---- Templates -------------------------------------------------------------
struct ControlTemplate {
  Kind kind = Kind::Static;
  int id = 0;
  std::string text;  // caption (ignored when textId names a string)
  Rect rect;
  std::uint32_t style = 0;
  int textId = 0;                  // string-table id of the caption, or 0
  std::vector<std::string> items;  // initial items of a combo or list box

  ControlTemplate() = default;
  ControlTemplate(Kind k, int i, std::string t, Rect r, std::uint32_t s = 0, int tid = 0,
                  std::vector<std::string> it = {})
      : kind(k), id(i), text(std::move(t)), rect(r), style(s), textId(tid), items(std::move(it)) {}
};
struct DialogTemplate {
  int id = 0;
  std::string caption;
  int width = 0;
  int height = 0;
  std::vector<ControlTemplate> controls;
  int captionId = 0;  // string-table id of the caption, or 0
  std::uint32_t style = 0;

  DialogTemplate() = default;
  DialogTemplate(int i, std::string c, int w, int h, std::vector<ControlTemplate> ctl, int cid = 0,
                 std::uint32_t s = 0)
      : id(i), caption(std::move(c)), width(w), height(h), controls(std::move(ctl)), captionId(cid), style(s) {}
};

// A template as a language shows it: the table's texts (else the string
// named by textId or captionId, else the template's own), places, sizes and
// item texts in place of the template's. Ids, kinds and styles stay.
DialogTemplate localizedTemplate(const DialogTemplate& tpl, const StringTable& table);

}  // namespace ui
