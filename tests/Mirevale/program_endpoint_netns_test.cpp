// The Mirevale program run headless from scripts against simulated
// endpoints, the way a technician's script runs it: the real library, each
// endpoint in a child network namespace behind its own veth pair, all
// inside the harness's private namespace. What reaches an endpoint is read
// from the record it stored.
#include "audio_profile.h"
#include "program_run.h"
#include "scratch_home.h"
#include "sim_util.h"

#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// How long a step may wait for what the endpoints bring. Only a run that
// never gets it waits this long: on a busy machine discovery is late, not
// lost.
constexpr int kLimitMs = 60000;
const std::string kListed = "waitrows 1000 1 " + std::to_string(kLimitMs) + "\n";

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int> diffs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<int> d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) d.push_back(static_cast<int>(i));
  return d;
}

class ProgramWithEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    ASSERT_TRUE(n1_.ok()) << n1_.error();
  }

  // Runs the program headless with a script; its exit status.
  int run(const std::string& script) {
    writeText(root_ + "/script.txt", script);
    std::remove((root_ + "/report.txt").c_str());
    Outcome o = execute(root_, {MIREVALE_EXE, "--ui=headless", "--ui-script", root_ + "/script.txt",
                                "--ui-dump", root_ + "/report.txt"});
    report_ = readAll(root_ + "/report.txt");
    stderr_ = o.err;
    return o.status;
  }
  // "SETT"s this endpoint took for itself (the group's copy not counted).
  int setts() const {
    std::string text = simutil::readFile(log_);
    return simutil::countLines(text, {"RECV SETT", "hex=534554540254420000a1"}) -
           simutil::countLines(text, {"RECV SETT", "hex=534554540254420000a1", "dst=224.0.23.59"});
  }
  void startEndpoint(std::vector<std::string> more = {}) {
    log_ = root_ + "/front.log";
    std::vector<std::string> args = {
        "--mac",         "02:54:42:00:00:a1",  "--name",       "Front Door",         "--version", "7.1",
        "--dump-record", root_ + "/start.rec", "--record-out", root_ + "/stored.rec"};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_GT(simutil::startSim(n1_, log_, args), 0);
  }

  // Endpoints 0 Front Door, 1 Lobby and 2 Loading Dock (listed Z to A:
  // Lobby, Loading Dock, Front Door), or those of them named, each behind
  // its own veth pair.
  void startThree(const std::vector<int>& which = {0, 1, 2}) {
    const char* files[3] = {"front", "lobby", "dock"};
    for (int i = 0; i < 3; ++i) {
      logs_[i] = root_ + "/" + files[i] + ".log";
      stored_[i] = root_ + "/" + files[i] + ".rec";
    }
    n2_ = std::make_unique<netns::ChildNamespace>(2);
    n3_ = std::make_unique<netns::ChildNamespace>(3);
    ASSERT_TRUE(n2_->ok()) << n2_->error();
    ASSERT_TRUE(n3_->ok()) << n3_->error();
    netns::ChildNamespace* spaces[3] = {&n1_, n2_.get(), n3_.get()};
    for (int i : which)
      ASSERT_GT(simutil::startSim(*spaces[i], logs_[i],
                                  {"--mac", kMacs[i], "--name", kNames[i], "--version", "7.1", "--record-out",
                                   stored_[i]}),
                0);
  }
  // Records sent for endpoint i of the three ("SETT" and its MAC; the
  // group's copy not counted).
  int settingsFor(int i) const {
    std::string sett = "hex=53455454";
    for (const char* c = kMacs[i]; *c; ++c)
      if (*c != ':') sett += *c;
    const std::string text = simutil::readFile(logs_[i]);
    return simutil::countLines(text, {"RECV SETT", sett}) -
           simutil::countLines(text, {"RECV SETT", sett, "dst=224.0.23.59"});
  }
  // The name in the record endpoint i of the three stored ("" when none
  // came).
  std::string storedName(int i) const {
    const std::vector<std::uint8_t> rec = fileBytes(stored_[i]);
    return rec.size() == 1024u ? std::string(reinterpret_cast<const char*>(rec.data()) + 46) : std::string();
  }
  static constexpr const char* kMacs[3] = {"02:54:42:00:00:a1", "0a:54:42:00:00:a2", "02:54:42:00:00:a3"};
  static constexpr const char* kNames[3] = {"Front Door", "Lobby", "Loading Dock"};
  std::string logs_[3], stored_[3];

  ScratchHome home_{"mvprog-e2e"};
  std::string root_, report_, stderr_, log_;
  netns::ChildNamespace n1_{1};
  std::unique_ptr<netns::ChildNamespace> n2_, n3_;
};

// Every way of closing with an edited name asks first: Yes sends exactly the
// name's bytes and the program ends, No ends it without sending; without an
// edit, closing asks nothing.
TEST_F(ProgramWithEndpoints, EveryWayOfClosingAsksAboutEdits) {
  startEndpoint();
  const char* ways[] = {"enter", "escape", "click 1", "menu 32771", "close"};
  // The record the endpoint holds now: what the next save changes.
  std::vector<std::uint8_t> held = fileBytes(root_ + "/start.rec");
  ASSERT_EQ(held.size(), 1024u);
  const std::string names[2] = {"Front Gate", "Front Door"};
  int sent = 0;
  for (int i = 0; i < 5; ++i) {
    const std::string way = ways[i];
    SCOPED_TRACE(way);
    const std::string name = names[i % 2];
    const std::string open = kListed + "row 1000 0\nexpect 132/1006 \"" + names[(i + 1) % 2] + "\"\n";

    // No: the program ends and nothing is sent.
    ASSERT_EQ(run(open + "settext 132/1006 \"" + name +
                  "\"\nanswer NO \"Save modified record?\" \"Save modified record of *\"\n" + way + "\n"),
              0)
        << report_ << stderr_;
    EXPECT_NE(report_.find("  NO \"Save modified record?\" caption \"Save modified record of " +
                           names[(i + 1) % 2] + " ("),
              std::string::npos)
        << report_;
    // Yes: exactly the name's changed bytes go, and the program ends.
    std::remove((root_ + "/stored.rec").c_str());
    ASSERT_EQ(run(open + "settext 132/1006 \"" + name +
                  "\"\nanswer YES \"Save modified record?\" \"Save modified record of *\"\n" + way + "\n"),
              0)
        << report_ << stderr_;
    ++sent;
    ASSERT_TRUE(simutil::waitFor([&] { return fileBytes(root_ + "/stored.rec").size() == 1024u; }, kLimitMs))
        << way;
    std::vector<std::uint8_t> stored = fileBytes(root_ + "/stored.rec");
    EXPECT_EQ(diffs(held, stored), (std::vector<int>{52, 53, 54, 55}));  // "Door" <-> "Gate"
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()) + 46), name);
    held = stored;
    ASSERT_TRUE(simutil::waitFor([&] { return setts() >= sent; }, kLimitMs)) << way;
    EXPECT_EQ(setts(), sent);
  }
  // Without an edit: no question, nothing sent, whichever way.
  for (const char* way : ways) {
    ASSERT_EQ(run(kListed + "row 1000 0\n" + way + "\n"), 0) << report_ << stderr_;
    EXPECT_NE(report_.find("message boxes:\nerrors:\n"), std::string::npos) << way << "\n" << report_;
  }
  // One more save marks the end: the endpoint reads its datagrams in
  // order, so once it has logged this one it has logged any the runs
  // without an edit sent.
  ASSERT_EQ(run(kListed +
                "row 1000 0\nsettext 132/1006 \"Marker\"\nanswer YES \"Save modified record?\"\nclick 1\n"),
            0)
      << report_ << stderr_;
  ASSERT_TRUE(simutil::waitFor([&] { return setts() >= sent + 1; }, kLimitMs));
  EXPECT_EQ(setts(), sent + 1);
}

// A technician's script whose precondition fails stops there: with three
// endpoints listed, a wait for fifty fails, and the rename, the save and
// the answer behind it never happen. The run ends with status 3 and a
// report that names the failed line; no endpoint is sent a record.
// A name saved and then changed back, the endpoint's answer waited for in
// between: the second save asks too, and the endpoint holds the first name
// again.
TEST_F(ProgramWithEndpoints, AChangeBackAfterASaveReachesTheEndpoint) {
  startEndpoint();
  const std::string limit = std::to_string(kLimitMs);
  ASSERT_EQ(run(kListed +
                "row 1000 0\n"
                "expect 132/1006 \"Front Door\"\n"
                "settext 132/1006 \"First\"\n"
                "answer YES \"Save modified record?\"\n"
                "click 1004\n"
                "waittext 1000 \"First\" " + limit + "\n"
                "settext 132/1006 \"Front Door\"\n"
                "answer YES \"Save modified record?\"\n"
                "click 1004\n"
                "waittext 1000 \"Front Door\" " + limit + "\n"
                "close\n"),
            0)
      << report_ << stderr_;
  EXPECT_EQ(simutil::countLines(report_, {"YES \"Save modified record?\""}), 2) << report_;
  ASSERT_TRUE(simutil::waitFor([&] { return setts() >= 2; }, kLimitMs));
  EXPECT_EQ(setts(), 2);
  std::vector<std::uint8_t> stored = fileBytes(root_ + "/stored.rec");
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(diffs(fileBytes(root_ + "/start.rec"), stored), std::vector<int>{});
}

TEST_F(ProgramWithEndpoints, AScriptStopsAtItsFirstFailedStep) {
  startThree();
  const std::string(&logs)[3] = logs_;
  const std::string(&stored)[3] = stored_;
  const char* const(&names)[3] = kNames;
  auto settings = [&](int i) { return settingsFor(i); };
  const std::string all = "waitrows 1000 3 " + std::to_string(kLimitMs) + "\n";
  EXPECT_EQ(run(all +
                "waitrows 1000 50 2000\n"
                "row 1000 0\n"
                "settext 132/1006 \"Wrong Gate\"\n"
                "answer YES \"Save modified record?\"\n"
                "click 1004\n"
                "waittext 1000 \"Wrong Gate\" 5000\n"
                "dump \"after\"\n"
                "click 1\n"),
            3)
      << report_ << stderr_;
  EXPECT_NE(report_.find("errors:\n"
                         "  script line 2: waitrows 1000: 50 row(s) awaited for 2000 ms, it has 3\n"
                         "  script stopped at line 2, which failed; the 7 step(s) after it did not run;"),
            std::string::npos)
      << report_;
  EXPECT_EQ(report_.find("Wrong Gate"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("--- dump"), std::string::npos) << report_;
  EXPECT_NE(stderr_.find("script line 2: waitrows 1000"), std::string::npos) << stderr_;

  // A save by a later run marks the end: the renamed endpoint reads its
  // datagrams in order, so once it logs the marker it has logged anything
  // the stopped run sent it.
  ASSERT_EQ(run(all +
                "row 1000 0\nsettext 132/1006 \"Marker\"\nanswer YES \"Save modified record?\"\nclick 1004\n"
                "waittext 1000 \"Marker\" " +
                std::to_string(kLimitMs) + "\nclick 1\n"),
            0)
      << report_ << stderr_;
  int marked = -1;
  for (int i = 0; i < 3; ++i)
    if (fileBytes(stored[i]).size() == 1024u) marked = i;
  ASSERT_GE(marked, 0);
  ASSERT_TRUE(simutil::waitFor([&] { return settings(marked) >= 1; }, kLimitMs));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(settings(i), i == marked ? 1 : 0) << simutil::readFile(logs[i]);
    EXPECT_EQ(simutil::readFile(logs[i]).find("Wrong Gate"), std::string::npos) << names[i];
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fileBytes(stored[marked]).data()) + 46), "Marker");
}

// A move to another row with unsaved edits: YES sends the record, and the
// row stays selected for the endpoint's answer. The script that took the
// move as done (and went on to edit "row 1") stops at the refused pick,
// saying why, with status 3: only the first name reached an endpoint (the
// one it was meant for), and Loading Dock, in row 1, keeps its name.
TEST_F(ProgramWithEndpoints, AMoveTheProgramRefusesStopsTheScript) {
  startThree();
  const std::string limit = std::to_string(kLimitMs);
  EXPECT_EQ(run("waitrows 1000 3 " + limit +
                "\n"
                "row 1000 0\n"
                "settext 132/1006 \"First Edit\"\n"
                "answer YES \"Save modified record?\"\n"
                "row 1000 1\n"
                "waittext 1000 \"First Edit\" " +
                limit +
                "\n"
                "settext 132/1006 \"Meant For Row 1\"\n"
                "answer YES \"Save modified record?\"\n"
                "click 1004\n"
                "waittext 1000 \"Meant For Row 1\" " +
                limit +
                "\n"
                "click 1\n"),
            3)
      << report_ << stderr_;
  // (Row 0's name is Lobby's, or already the new one when the answer came
  // during the step.)
  const std::size_t at = report_.find("errors:\n  script line 5: row 1000: row 1 asked, the program kept row 0 \"");
  ASSERT_NE(at, std::string::npos) << report_;
  EXPECT_NE(report_.find("\" selected; the record sent to the selected endpoint waits for its answer; wait for it "
                         "(for example with waittext on the new name) before picking another row\n"
                         "  script stopped at line 5, which failed; the 6 step(s) after it did not run;",
                         at),
            std::string::npos)
      << report_;
  EXPECT_NE(report_.find("  YES \"Save modified record?\" caption"), std::string::npos) << report_;
  EXPECT_EQ(report_.find("Meant For Row 1"), std::string::npos) << report_;
  // What line 5 sent stands: Lobby stores the first name.
  ASSERT_TRUE(simutil::waitFor([&] { return storedName(1) == "First Edit"; }, kLimitMs)) << storedName(1);
  EXPECT_EQ(settingsFor(1), 1);
  // Loading Dock keeps its name: a new run lists it under it, and it was
  // sent nothing.
  ASSERT_EQ(run("waitrows 1000 3 " + limit + "\ndump \"names\"\nclick 1\n"), 0) << report_ << stderr_;
  EXPECT_NE(report_.find(": \"Loading Dock\" | \"0000a3\" | "), std::string::npos) << report_;
  EXPECT_NE(report_.find(": \"First Edit\" | \"0000a2\" | "), std::string::npos) << report_;
  EXPECT_EQ(settingsFor(2), 0) << simutil::readFile(logs_[2]);
  EXPECT_EQ(storedName(2), "");
}

// The README's two-row edit, which waits for the first endpoint's answer
// before it moves: each name reaches its own endpoint, once.
TEST_F(ProgramWithEndpoints, TheReadmesTwoRowEditSendsEachNameToItsEndpoint) {
  startThree({1, 2});
  const std::string readme = readAll(README_FILE);
  const std::size_t start = readme.find("    waitrows 1000 2 ");
  ASSERT_NE(start, std::string::npos) << "no two-row edit in the README";
  std::string script;
  for (std::size_t line = start; line < readme.size() && readme.compare(line, 4, "    ") == 0;) {
    const std::size_t end = readme.find('\n', line);
    script += readme.substr(line + 4, end - line - 4) + "\n";
    line = end + 1;
  }
  ASSERT_EQ(run(script), 0) << script << report_ << stderr_;
  ASSERT_TRUE(simutil::waitFor([&] { return storedName(2) == "Second Edit"; }, kLimitMs)) << storedName(2);
  ASSERT_TRUE(simutil::waitFor([&] { return storedName(1) == "First Edit"; }, kLimitMs)) << storedName(1);
  EXPECT_EQ(settingsFor(1), 1);
  EXPECT_EQ(settingsFor(2), 1);
}

// The endpoint selected when the list fills is selected on its record; its
// profile block comes after it. The Advanced page then shows the profile's
// name, not the "None" it showed at the load.
TEST_F(ProgramWithEndpoints, TheSelectedEndpointsProfileArrivingLaterIsShown) {
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0xa1};
  mirevale::AudioProfileRow row;
  row.number = 3;
  row.name = "Lobby Mix";
  row.pairs = {{0x0102, 0x33}};
  const mirevale::AudioProfileBlock block = mirevale::writeProfileBlock(mac, row);
  writeText(root_ + "/profile.bin", std::string(block.begin(), block.end()));
  startEndpoint({"--profiles", "--profile-file", root_ + "/profile.bin"});
  ASSERT_EQ(run(kListed + "tab 1001 2\nwaittext 133/1044 \"Lobby Mix\" " + std::to_string(kLimitMs) +
                "\nexpect 1000 \"Front Door\"\nclick 1\n"),
            0)
      << report_ << stderr_;
  EXPECT_GT(simutil::countLines(simutil::readFile(log_), {"SENT IMIA"}), 0) << simutil::readFile(log_);
}

// The README's scripting example, run as written (its picture goes to the
// scratch folder instead of /tmp): it waits for the endpoint, renames it,
// and waits for the endpoint's answer before it closes.
TEST_F(ProgramWithEndpoints, TheReadmeExampleRunsAsWritten) {
  const std::string readme = readAll(README_FILE);
  const std::string from = "    waitrows ";
  const std::size_t start = readme.find(from);
  ASSERT_NE(start, std::string::npos) << "no scripting example in the README";
  std::string script;
  for (std::size_t at = start; at < readme.size() && readme.compare(at, 4, "    ") == 0;) {
    const std::size_t end = readme.find('\n', at);
    script += readme.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  const std::string png = root_ + "/after-save.png";
  const std::string written = "\"/tmp/after-save.png\"";
  const std::size_t tmp = script.find(written);
  ASSERT_NE(tmp, std::string::npos) << script;
  script.replace(tmp, written.size(), ui::quoteText(png));
  startEndpoint();
  ASSERT_EQ(run(script), 0) << script << report_ << stderr_;
  const std::vector<std::uint8_t> stored = fileBytes(root_ + "/stored.rec");
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()) + 46), "Front Gate");
  EXPECT_GT(fileBytes(png).size(), 24u);
  EXPECT_NE(report_.find("--- dump found (line 2)"), std::string::npos) << report_;
}

// Pictures of what a script reaches, drawn offscreen: the main window with
// its tab bar, and the General page of an endpoint whose 47-character name
// shows from its start.
TEST_F(ProgramWithEndpoints, PngStepsPictureTheWindow) {
  const std::string longName = "North Loading Dock Gate by the Visitor Car Park";
  ASSERT_EQ(longName.size(), 47u);
  startEndpoint();
  netns::ChildNamespace n2(2);
  ASSERT_TRUE(n2.ok()) << n2.error();
  ASSERT_GT(simutil::startSim(n2, root_ + "/north.log",
                              {"--mac", "0a:54:42:00:00:b2", "--name", longName, "--version", "7.1"}),
            0);
  const std::string dir = SCREENSHOT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string main = dir + "/mirevale-main-window.png", general = dir + "/mirevale-general-47.png";
  std::remove(main.c_str());
  std::remove(general.c_str());
  // Rows go by name, highest byte first: the long name, then Front Door.
  ASSERT_EQ(run("waitrows 1000 2 " + std::to_string(kLimitMs) +
                "\nrow 1000 1\nexpect 132/1006 \"Front Door\"\npng " + ui::quoteText(main) +
                "\nrow 1000 0\nexpect 132/1006 " + ui::quoteText(longName) + "\npng " +
                ui::quoteText(general) + "\nclick 1\n"),
            0)
      << report_ << stderr_;
  for (const std::string& png : {main, general}) {
    std::vector<std::uint8_t> bytes = fileBytes(png);
    ASSERT_GT(bytes.size(), 24u) << png;
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << png;
    // IHDR: the window's width, its height and the menu bar's.
    std::uint32_t w = bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19];
    std::uint32_t h = bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23];
    EXPECT_EQ(w, 800u) << png;
    EXPECT_GE(h, 600u) << png;
  }
}

}  // namespace
