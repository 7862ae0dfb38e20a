// What a message box may say: texts of the string table. A box's text is
// one of the table's texts (the loaded language's, else the English one)
// with its conversions (%s, %d, ... and the layer's %1, %2) filled in any
// way, or several of them joined by blank lines; its caption is empty, the
// application's title or a table text. A text written in code matches
// none, so no language file could translate it.
#pragma once

#include "language.h"
#include "resource.h"

#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace boxtexts {

// The string ids the program and its dialog layer know.
inline std::vector<int> knownIds() {
  std::vector<int> ids;
  for (int id = 0; id < 0x10000; ++id)
    if (mirevale::englishString(id) || (id >= ui::IDS_UI_PARSE_INT && id <= ui::IDS_UI_STRING_SIZE))
      ids.push_back(id);
  return ids;
}

// A table text as a pattern: literal pieces with a conversion (any text)
// between each two. A text whose words are all conversions (such as
// "%s: %s") is no pattern: it would match nearly anything.
inline bool patternOf(const std::string& text, std::vector<std::string>& pieces) {
  pieces.assign(1, std::string());
  bool letters = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size()) {
      if (text[i + 1] == '%') {
        pieces.back() += '%';
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < text.size() && std::string("-+ #0123456789.").find(text[j]) != std::string::npos) ++j;
      if (j < text.size() && std::string("sdiuxX").find(text[j]) != std::string::npos) {
        pieces.emplace_back();
        i = j;
        continue;
      }
      if (text[i + 1] >= '1' && text[i + 1] <= '9') {
        pieces.emplace_back();
        ++i;
        continue;
      }
    }
    if (std::isalpha(static_cast<unsigned char>(c))) letters = true;
    pieces.back() += c;
  }
  return letters;
}

// Whether s is the pieces with any texts between them.
inline bool matches(std::string_view s, const std::vector<std::string>& pieces) {
  if (pieces.size() == 1) return s == pieces[0];
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (s.size() < first.size() + last.size() || s.substr(0, first.size()) != first ||
      s.substr(s.size() - last.size()) != last)
    return false;
  // The middle pieces, each at its first place after the one before: the
  // earliest places leave the most room for the rest.
  std::size_t at = first.size();
  const std::size_t end = s.size() - last.size();
  for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
    const std::size_t f = s.substr(0, end).find(pieces[k], at);
    if (f == std::string_view::npos) return false;
    at = f + pieces[k].size();
  }
  return at <= end;
}

inline std::string tableText(const ui::StringTable* table, int id) {
  if (table && table->has(id)) return table->get(id);
  const char* e = mirevale::englishString(id);
  static const ui::StringTable layer;  // the dialog layer's own texts
  return e ? e : layer.get(id);
}

// Whether text is made of the table's texts (table null: the English ones).
inline bool fromStringTable(const std::string& text, const ui::StringTable* table) {
  std::vector<std::vector<std::string>> patterns;
  for (int id : knownIds()) {
    std::vector<std::string> p;
    if (patternOf(tableText(table, id), p)) patterns.push_back(std::move(p));
  }
  // ok[i]: text from i on is table texts joined by blank lines.
  std::vector<char> ok(text.size() + 1, 0);
  std::vector<std::size_t> ends;  // where a part may end: before a blank line, or at the end
  for (std::size_t k = text.find("\n\n"); k != std::string::npos; k = text.find("\n\n", k + 1)) ends.push_back(k);
  for (std::size_t i = text.size() + 1; i-- > 0;) {
    if (i != 0 && (i < 2 || text.compare(i - 2, 2, "\n\n") != 0)) continue;  // no part starts here
    auto part = [&](std::size_t e) {
      for (const auto& p : patterns)
        if (matches(std::string_view(text).substr(i, e - i), p)) return true;
      return false;
    };
    bool good = part(text.size());
    for (std::size_t e : ends)
      if (!good && e >= i && ok[e + 2] && part(e)) good = true;
    ok[i] = good;
  }
  return ok[0] != 0;
}

inline bool captionFromStringTable(const std::string& caption, const ui::StringTable* table,
                                   const std::string& title) {
  if (caption.empty() || caption == title) return true;
  // A table text, or one with its conversions filled in (a caption that
  // names the endpoint).
  for (int id : knownIds()) {
    const std::string t = tableText(table, id);
    std::vector<std::string> p;
    if (t == caption || (patternOf(t, p) && p.size() > 1 && matches(caption, p))) return true;
  }
  return false;
}

// A quoted text of a headless report from at (on its opening quote); false
// when there is none.
inline bool unquote(const std::string& s, std::size_t& at, std::string& out) {
  out.clear();
  if (at >= s.size() || s[at] != '"') return false;
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\' && at + 1 < s.size()) {
      c = s[++at];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += c;
    }
  }
  return false;
}

// The boxes a headless report lists, as text and caption.
inline std::vector<std::pair<std::string, std::string>> reportBoxes(const std::string& report) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = report.find("\nmessage boxes:\n");
  if (at == std::string::npos) at = report.rfind("message boxes:\n", 0);
  if (at == std::string::npos) return out;
  at = report.find('\n', at + 1) + 1;
  while (report.compare(at, 2, "  ") == 0) {
    if (report.compare(at, 4, "    ") == 0) {  // a box's buttons
      at = report.find('\n', at);
      if (at == std::string::npos) break;
      ++at;
      continue;
    }
    std::size_t q = report.find('"', at);
    std::string text, caption;
    bool ok = unquote(report, q, text) && report.compare(q, 9, " caption ") == 0;
    q += 9;
    ok = ok && unquote(report, q, caption);
    EXPECT_TRUE(ok) << "a box line the check cannot read: " << report.substr(at, report.find('\n', at) - at);
    if (!ok) break;
    out.emplace_back(text, caption);
    at = report.find('\n', q);
    if (at == std::string::npos) break;
    ++at;
  }
  return out;
}

// Every box of a program run's headless report says texts of the string
// table: the English one, or that of a language file beside the program.
inline void expectReportBoxesFromTable(const std::string& reportFile, const std::string& programFolder) {
  std::ifstream f(reportFile, std::ios::binary);
  if (!f) return;  // the run wrote none: the test says what it expected
  std::stringstream ss;
  ss << f.rdbuf();
  std::vector<ui::StringTable> tables(1);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(programFolder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != 17 || name.rfind("Mirevale", 0) != 0 || e.path().extension() != ".lang") continue;
    ui::StringTable t;
    const int id = std::stoi(name.substr(8, 4), nullptr, 16);
    if (mirevale::loadLanguage(programFolder, {id}, t, "Mirevale").id == id) tables.push_back(std::move(t));
  }
  for (const auto& [text, caption] : reportBoxes(ss.str())) {
    bool textOk = false, captionOk = false;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const ui::StringTable* t = i == 0 ? nullptr : &tables[i];
      textOk = textOk || fromStringTable(text, t);
      captionOk = captionOk || captionFromStringTable(caption, t, "Mirevale");
    }
    EXPECT_TRUE(textOk) << "a box text not in the string table: " << text;
    EXPECT_TRUE(captionOk) << "a box caption not in the string table: " << caption;
  }
}

}  // namespace boxtexts
