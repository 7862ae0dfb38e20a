// Script steps of the headless driver, and the dialog layer's command-line
// options.
#include <cstdio>
#include <map>

#include "platform/ui/headless.h"

namespace ui {

namespace {
// Parses a headless script into checked steps, carries out one step against the test driver, and
// takes the --ui options off the command line. parseScript finds bad verbs, counts and numbers
// before anything runs, so runStep can index its arguments and convert them without reporting a
// bad number again. runStep picks a driver call by verb and judges the step by whether errors_
// grew while it ran. The options that parseUiOptions collects are what HeadlessRun works from: it
// loads the script when constructed, and finish() writes the report and gives the verdict.
struct VerbInfo {
  int minArgs;
  int maxArgs;
};
// The counts leave out the verb itself. A new verb needs both an entry here and a branch in
// runStep, because runStep has no final else: a verb without a branch would count as run and do
// nothing.
const std::map<std::string, VerbInfo>& verbs() {
  static const std::map<std::string, VerbInfo> v = {
      {"click", {1, 1}},  {"settext", {2, 2}},    {"check", {2, 2}}, {"select", {2, 2}},
      {"row", {2, 2}},    {"tab", {2, 2}},        {"focus", {1, 1}}, {"menu", {1, 1}},
      {"syscommand", {1, 1}}, {"close", {0, 0}},  {"escape", {0, 0}}, {"enter", {0, 0}},
      {"answer", {2, 3}}, {"time", {1, 1}},       {"wait", {1, 1}},  {"expect", {2, 2}},
      {"dump", {0, 1}},   {"tray", {1, 1}},       {"png", {1, 1}},   {"minimize", {0, 0}},
      {"waitend", {1, 1}}, {"waitrows", {3, 3}}, {"waittext", {3, 3}},
      {"waitstate", {2, 2}},
  };
  return v;
}

// Accepts plain decimal with an optional minus and nothing else: no plus sign, blanks or hex. On
// failure v keeps its old value.
bool toInt(const std::string& s, int& v) {
  // Eleven characters is the length of "-2147483648", the longest 32-bit number. The limit keeps x
  // far from overflowing, and the range check below turns away values such as 99999999999.
  if (s.empty() || s.size() > 11) return false;
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  long long x = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    x = x * 10 + (s[i] - '0');
  }
  if (s[0] == '-') x = -x;
  if (x < INT32_MIN || x > INT32_MAX) return false;
  v = static_cast<int>(x);
  return true;
}
}  // namespace

// Ignores case and returns 0 for an unknown name, which parseScript treats as an error.
int parseButton(std::string_view name) {
  std::string n(name);
  for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "idYes" becomes "IDYES" and then "YES". The prefix stays when a digit follows, so "ID6"
  // matches no name and is not a number either, while a bare "6" is accepted below.
  if (n.rfind("ID", 0) == 0 && n.size() > 2 && !(n[2] >= '0' && n[2] <= '9')) n = n.substr(2);
  static const std::map<std::string, int> names = {{"OK", IDOK},         {"CANCEL", IDCANCEL},
                                                   {"ABORT", IDABORT},   {"RETRY", IDRETRY},
                                                   {"IGNORE", IDIGNORE}, {"YES", IDYES},
                                                   {"NO", IDNO}};
  auto it = names.find(n);
  if (it != names.end()) return it->second;
  int v = 0;
  if (toInt(n, v) && v >= IDOK && v <= IDNO) return v;
  return 0;
}

// Appends to out without clearing it. On failure error names the line, and the steps of the lines
// before it are already in out.
bool parseScript(std::string_view text, std::vector<ScriptStep>& out, std::string& error) {
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    // The last line needs no newline; the breaks on eol == text.size() end the loop after it.
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    ScriptStep step;
    step.line = lineNo;
    std::vector<std::string> words;
    std::vector<bool> quoted;
    std::size_t i = 0;
    auto fail = [&](const std::string& why) {
      error = "script line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    while (i < line.size()) {
      char c = line[i];
      // Treating the carriage return as a blank lets scripts with CRLF line ends parse the same.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      // A # opens a comment only before the first word. Later in the line it is an ordinary
      // character, so an argument may begin with it.
      if (c == '#' && words.empty()) break;
      if (c == '"') {
        std::string w;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d == '\\' && i < line.size()) {
            char e = line[i++];
            w += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          } else {
            w += d;
          }
        }
        if (!closed) return fail("unterminated text");
        words.push_back(std::move(w));
        quoted.push_back(true);
        continue;
      }
      // Only a blank ends a bare word, so a quote in the middle of one is ordinary text: a"b c"
      // gives the two words a"b and c".
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      words.emplace_back(line.substr(i, j - i));
      quoted.push_back(false);
      i = j;
    }
    if (words.empty()) {
      if (eol == text.size()) break;
      continue;
    }
    if (quoted[0]) return fail("a step begins with a verb");
    step.verb = words[0];
    auto it = verbs().find(step.verb);
    if (it == verbs().end()) return fail("unknown step \"" + step.verb + "\"");
    int n = static_cast<int>(words.size()) - 1;
    // Must come before the checks below, which index step.args and step.quoted by position.
    if (n < it->second.minArgs || n > it->second.maxArgs) return fail("wrong number of arguments to " + step.verb);
    step.args.assign(words.begin() + 1, words.end());
    step.quoted.assign(quoted.begin() + 1, quoted.end());
    int dummy = 0;
    // Check the numbers now, so a typo is reported before anything runs.
    const std::string& v = step.verb;
    if ((v == "check" || v == "row" || v == "tab") && !toInt(step.args[1], dummy))
      return fail(v + " needs a number");
    if ((v == "menu" || v == "syscommand" || v == "tray" || v == "time" || v == "wait" || v == "waitend") && !toInt(step.args[0], dummy))
      return fail(v + " needs a number");
    if ((v == "settext" || v == "expect" || v == "waittext") && !step.quoted[1])
      return fail(v + " needs a \"text\"");
    if (v == "waitrows" &&
        (!toInt(step.args[1], dummy) || dummy < 0 || !toInt(step.args[2], dummy) || dummy < 0))
      return fail("waitrows needs a control, a number of rows and a time in ms");
    if (v == "waittext" && (!toInt(step.args[2], dummy) || dummy < 0))
      return fail("waittext needs a control, a \"text\" and a time in ms");
    if (v == "waitstate" && (step.quoted[0] || !toInt(step.args[1], dummy) || dummy < 0))
      return fail("waitstate needs a state's name and a time in ms");
    if (v == "answer") {
      if (!parseButton(step.args[0])) return fail("unknown button " + step.args[0]);
      if (!step.quoted[1] || (n == 3 && !step.quoted[2])) return fail("answer needs \"text\" [\"caption\"]");
    }
    // The quotes choose the meaning: select 5 "3" looks for the text 3, select 5 3 takes the index
    // 3. runStep reads the same flag.
    if (v == "select" && !step.quoted[1] && !toInt(step.args[1], dummy))
      return fail("select needs a number or a \"text\"");
    out.push_back(std::move(step));
    if (eol == text.size()) break;
  }
  return true;
}

// Returns true when the step added no error. An error does not throw; it is appended to errors_,
// and stopOnError is told the line.
bool TestDriver::runStep(const ScriptStep& s) {
  // Collected before the count is taken, so that what was pending from earlier is not blamed on
  // this step.
  collectBoxErrors();
  std::size_t before = errors_.size();
  lastLine_ = s.line;

  const std::string& v = s.verb;
  auto arg = [&](std::size_t i) -> const std::string& { return s.args.at(i); };
  auto num = [&](std::size_t i) {
    int x = 0;
    toInt(arg(i), x);
    return x;
  };
  if (v == "click") click(arg(0));
  else if (v == "settext") setText(arg(0), arg(1));
  else if (v == "check") check(arg(0), num(1));
  else if (v == "select") s.quoted[1] ? selectCombo(arg(0), std::string_view(arg(1))) : selectCombo(arg(0), num(1));
  else if (v == "row") clickRow(arg(0), num(1));
  else if (v == "tab") selectTab(arg(0), num(1));
  else if (v == "focus") focus(arg(0));
  else if (v == "menu") menu(num(0));
  else if (v == "syscommand") sysCommand(num(0));
  else if (v == "close") close();
  else if (v == "minimize") minimize();
  else if (v == "waitend") waitEnd(num(0));
  else if (v == "waitrows") waitRows(arg(0), num(1), num(2));
  else if (v == "waittext") waitText(arg(0), arg(1), num(2));
  else if (v == "waitstate") waitState(arg(0), num(1));
  else if (v == "escape") escape();
  else if (v == "enter") enter();
  else if (v == "answer")
    answer(parseButton(arg(0)), arg(1), s.args.size() > 2 ? std::optional<std::string>(arg(2)) : std::nullopt);
  else if (v == "time") advanceTime(static_cast<std::uint64_t>(std::max(0, num(0))));
  else if (v == "wait") wait(num(0));
  else if (v == "tray") clickTray(static_cast<std::uint32_t>(num(0)));
  else if (v == "png") png(arg(0));
  else if (v == "dump") {
    dumps_ += "--- dump";
    if (!s.args.empty()) dumps_ += " " + arg(0);
    dumps_ += " (line " + std::to_string(s.line) + ")\n";
    dumps_ += dump();
  } else if (v == "expect") {
    // A missing control and a wrong text both end as errors. The text must match in full, not just
    // contain the expected part.
    std::string why;
    Wnd* w = find(arg(0), &why);
    if (!w) error(why);
    else if (std::string shown = shownText(*w); shown != arg(1))
      error("control " + arg(0) + " shows " + quoteText(shown) + ", expected " + quoteText(arg(1)));
  }
  ++stepsRun_;
  // Collected again before the lines are prefixed, so errors that came up during the step get its
  // line number and make it fail.
  collectBoxErrors();
  // Errors of the steps a nested modal dialog ran meanwhile carry their
  // own line already.
  for (std::size_t i = before; i < errors_.size(); ++i)
    if (errors_[i].rfind("script line ", 0) != 0)
      errors_[i] = "script line " + std::to_string(s.line) + ": " + errors_[i];
  const bool ok = errors_.size() == before;
  if (!ok) stopOnError(s.line);
  return ok;
}

// A script that cannot be loaded does not throw. It clears started_ and leaves the driver's last
// error, or a general text, in error_. Without a script option nothing is loaded.
HeadlessRun::HeadlessRun(App& app, const UiOptions& opt) : drv_(app, false), opt_(opt) {
  drv_.setStopAtFirstError(true);
  if (!opt_.script.empty() && !drv_.loadScriptFile(opt_.script)) {
    started_ = false;
    auto errs = drv_.takeErrors();
    error_ = errs.empty() ? "cannot load " + opt_.script : errs.back();
  }
}

// A report file that cannot be written fails the run even if each step passed. On failure the
// report also goes to stderr, whether or not a file was asked for.
bool HeadlessRun::finish() {
  bool ok = drv_.finish();
  std::string report = drv_.report();
  if (!opt_.dump.empty() && !drv_.writeReport(opt_.dump)) {
    std::fprintf(stderr, "cannot write %s\n", opt_.dump.c_str());
    ok = false;
  }
  if (!ok) std::fprintf(stderr, "%s", report.c_str());
  return ok;
}

// Takes its own options out of args and leaves the others in their order. Since args is swapped
// only at the end, it is unchanged on failure, though out may be partly filled. A repeated option
// overrides the earlier one.
bool parseUiOptions(std::vector<std::string>& args, UiOptions& out, std::string& error) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Handles both spellings. For "--ui-script=a.txt" the name has 11 characters, so the value
    // starts at 12; for the separate form ++i consumes the next argument, so the loop does not see
    // it again.
    auto value = [&](const std::string& name, std::string& dst) {
      if (a == name) {
        if (i + 1 >= args.size()) {
          error = name + " needs a file name";
          return false;
        }
        dst = args[++i];
      } else {
        dst = a.substr(name.size() + 1);
      }
      if (dst.empty()) {
        error = name + " needs a file name";
        return false;
      }
      return true;
    };
    if (a.rfind("--ui=", 0) == 0) {
      out.backend = a.substr(5);
      if (out.backend != "headless" && out.backend != "qt") {
        error = "unknown --ui backend \"" + out.backend + "\" (headless or qt)";
        return false;
      }
    } else if (a == "--ui-script" || a.rfind("--ui-script=", 0) == 0) {
      if (!value("--ui-script", out.script)) return false;
    } else if (a == "--ui-dump" || a.rfind("--ui-dump=", 0) == 0) {
      if (!value("--ui-dump", out.dump)) return false;
    } else {
      rest.push_back(a);
    }
  }
  args.swap(rest);
  return true;
}

}  // namespace ui
