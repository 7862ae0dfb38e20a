// Saving from the main dialog's pages to simulated endpoints through the
// real library, inside the harness's private network namespace (each
// endpoint in a child namespace behind its own veth pair). What reaches an
// endpoint is read from the record it stored after the "SETT".
#include "scratch_home.h"
#include "device_list.h"
#include "main_dlg.h"
#include "page_general.h"
#include "resource.h"
#include "sim_util.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>

using namespace mirevale;

namespace {

struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Offsets at which two byte strings of the same length differ.
std::vector<int> diffs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<int> d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) d.push_back(static_cast<int>(i));
  return d;
}
std::vector<int> range(int from, int to) {  // [from, to)
  std::vector<int> r;
  for (int i = from; i < to; ++i) r.push_back(i);
  return r;
}

// One simulated endpoint and the files it writes.
struct Endpoint {
  std::string log, start, stored;
  std::string macHex;  // "0254420000a1"
  pid_t pid = -1;
  // The record it holds: the last one stored, else the one it started with.
  std::vector<std::uint8_t> record() const {
    std::vector<std::uint8_t> r = fileBytes(stored);
    return r.empty() ? fileBytes(start) : r;
  }
  // "SETT"s sent for this endpoint. The library broadcasts them (and sends
  // a copy to the group) while the endpoint has no TCP connection; every
  // endpoint sees them and takes only its own; the group's copy is not
  // counted.
  int setts() const {
    std::string text = simutil::readFile(log);
    std::string mine = "hex=53455454" + macHex;
    return simutil::countLines(text, {"RECV SETT", mine}) -
           simutil::countLines(text, {"RECV SETT", mine, "dst=224.0.23.59"});
  }
};

class SaveToEndpoint : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    store_ = std::make_unique<platform::RegistryStore>(platform::RegistryStore::defaultFolder());
    ASSERT_TRUE(store_->ensureFolder());
    app_ = std::make_unique<CMirevaleApp>(host_, *store_);
    app_->LoadSettings();
    drv_ = std::make_unique<ui::TestDriver>(ui_);
    for (auto* n : {&n1_, &n2_}) ASSERT_TRUE(n->ok()) << n->error();
  }
  void TearDown() override {
    if (dlg_) dlg_->cleanUp();
    dlg_.reset();
    drv_.reset();
    app_.reset();
  }

  Endpoint startEndpoint(netns::ChildNamespace& ns, const std::string& tag, std::vector<std::string> args) {
    Endpoint e{root_ + "/" + tag + ".log", root_ + "/" + tag + ".start", root_ + "/" + tag + ".stored", ""};
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--mac")
        for (char c : args[i + 1])
          if (c != ':') e.macHex += c;
    args.insert(args.end(), {"--dump-record", e.start, "--record-out", e.stored});
    e.pid = simutil::startSim(ns, e.log, args);
    EXPECT_GT(e.pid, 0);
    return e;
  }
  // Runs the main dialog until the endpoints (two unless told) are listed.
  void openDialog(int endpoints = 2) {
    dlg_ = std::make_unique<CMirevaleDlg>(*app_);
    ui_.setMainWnd(dlg_.get());
    ASSERT_TRUE(dlg_->Create());
    ASSERT_TRUE(dlg_->libraryModule().loaded());
    ASSERT_TRUE(waitUntil([&] { return dlg_->list().GetItemCount() == endpoints; }));
  }
  // Waits for p, handling the dialog's messages; the limit is only reached
  // when it never holds, so it is generous for a loaded machine.
  template <class Pred>
  bool waitUntil(Pred p, int ms = 60000) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (p()) return true;
      drv_->wait(50);
    }
    return p();
  }
  int rowOf(const std::string& name) {
    for (int i = 0; i < dlg_->list().GetItemCount(); ++i)
      if (dlg_->list().GetItemText(i, 0) == name) return i;
    return -1;
  }
  int selectedRow() { return dlg_->list().GetNextItem(-1, ui::LVNI_SELECTED); }
  // Picks a row and waits for nothing: the pages load at once.
  void select(const std::string& name) {
    ASSERT_TRUE(drv_->clickRow("1000", rowOf(name)));
    ASSERT_EQ(dlg_->list().GetItemText(selectedRow(), 0), name);
  }
  // Saves with Yes and waits for the endpoint to store the record; the
  // record it stored.
  std::vector<std::uint8_t> saveYes(const Endpoint& e) {
    const int before = e.setts();
    std::remove(e.stored.c_str());
    drv_->answer(ui::IDYES, "Save modified record?", "Save modified record of *");
    EXPECT_TRUE(drv_->click("1004"));
    EXPECT_TRUE(waitUntil([&] { return e.setts() > before && !fileBytes(e.stored).empty(); }));
    std::vector<std::uint8_t> stored = fileBytes(e.stored);
    // Its "SETC" answer reaches the selected entry.
    EXPECT_TRUE(waitUntil([&] {
      DeviceListEntry* sel = dlg_->selectedEntry();
      return sel && std::equal(stored.begin(), stored.end(), sel->icomConfig7.begin());
    }));
    return stored;
  }

  // What a page control shows.
  std::string shown(const std::string& control) {
    ui::Wnd* w = drv_->find(control);
    return w ? ui::shownText(*w) : "(no control " + control + ")";
  }
  // Waits until the selected entry holds the endpoint's record (its answer
  // or its report reached the dialog).
  bool selectedHolds(const std::vector<std::uint8_t>& record) {
    return waitUntil([&] {
      DeviceListEntry* sel = dlg_->selectedEntry();
      return sel && !record.empty() && std::equal(record.begin(), record.end(), sel->icomConfig7.begin());
    });
  }

  ScratchHome home_{"mvpages-e2e"};
  std::string root_;
  NoHost host_;
  std::unique_ptr<platform::RegistryStore> store_;
  std::unique_ptr<CMirevaleApp> app_;
  ui::App ui_;
  std::unique_ptr<ui::TestDriver> drv_;
  netns::ChildNamespace n1_{1}, n2_{2};
  std::unique_ptr<CMirevaleDlg> dlg_;
};

TEST_F(SaveToEndpoint, EditsReachTheEndpointByteForByte) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  Endpoint beta = startEndpoint(n2_, "beta", {"--mac", "0a:54:42:00:00:b2", "--name", "Beta", "--version", "6.3"});
  openDialog();
  select("Alpha");
  std::vector<std::uint8_t> record = fileBytes(alpha.start);
  ASSERT_EQ(record.size(), 1024u);

  // Saving without an edit asks nothing and sends nothing.
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_TRUE(drv_->boxes().shown().empty());

  // "No": the pages show the stored record again, nothing is sent.
  ASSERT_TRUE(drv_->setText("132/1006", "Not This"));
  drv_->answer(ui::IDNO, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_EQ(drv_->find("132/1006")->GetWindowText(), "Alpha");
  // (The count after the next save settles it: the endpoint reads its
  // datagrams in order, so a record sent now would be counted there.)
  EXPECT_EQ(alpha.setts(), 0);

  // Rename: only the name's bytes change, the whole valid length goes, and
  // the answer renames the row.
  ASSERT_TRUE(drv_->setText("132/1006", "Alpha Gate"));
  std::vector<std::uint8_t> stored = saveYes(alpha);
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(diffs(record, stored), range(51, 56));  // " Gate"; the terminator was 0 already
  EXPECT_TRUE(waitUntil([&] { return rowOf("Alpha Gate") >= 0; }));
  EXPECT_EQ(alpha.setts(), 1);
  EXPECT_NE(simutil::readFile(alpha.log).find("len=1028"), std::string::npos);
  record = stored;

  // One field of each page, each exactly its bytes.
  ASSERT_TRUE(drv_->selectTab("1001", 1));
  ASSERT_TRUE(drv_->setText("134/1021", "5070"));  // SIP local port, little-endian at 294
  stored = saveYes(alpha);
  EXPECT_EQ(diffs(record, stored), (std::vector<int>{294, 295}));
  EXPECT_EQ(stored[294] | stored[295] << 8, 5070);
  record = stored;

  const std::string auth = "authentication-of-forty-characters-xxxxx";
  ASSERT_EQ(auth.size(), 40u);
  ASSERT_TRUE(drv_->setText("134/1015", auth));
  stored = saveYes(alpha);
  std::vector<int> authBytes = range(451, 467);
  for (int i : range(576, 576 + 24)) authBytes.push_back(i);  // the rest; the terminator was already 0
  EXPECT_EQ(diffs(record, stored), authBytes);
  EXPECT_EQ(std::string(stored.begin() + 451, stored.begin() + 467) +
                std::string(reinterpret_cast<const char*>(stored.data()) + 576),
            auth);
  record = stored;

  ASSERT_TRUE(drv_->selectTab("1001", 2));
  ASSERT_TRUE(drv_->check("133/1037", 1));  // Call Button: byte 113 bit 2
  stored = saveYes(alpha);
  EXPECT_EQ(diffs(record, stored), std::vector<int>{113});
  EXPECT_EQ(stored[113] & 0x04, 0x04);

  // The other endpoint, a version-6 record: its 512 bytes.
  ASSERT_TRUE(drv_->selectTab("1001", 0));
  select("Beta");
  std::vector<std::uint8_t> betaRecord = fileBytes(beta.start);
  ASSERT_TRUE(drv_->setText("132/1006", "Beta Door"));
  stored = saveYes(beta);
  ASSERT_EQ(stored.size(), 512u);
  EXPECT_EQ(diffs(betaRecord, stored), range(50, 55));  // " Door"
  EXPECT_EQ(alpha.setts(), 4);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(SaveToEndpoint, LeavingARowWithEditsAsks) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  Endpoint beta = startEndpoint(n2_, "beta", {"--mac", "0a:54:42:00:00:b2", "--name", "Beta", "--version", "7.1"});
  openDialog();
  select("Alpha");

  // Yes: the record goes and Alpha stays selected.
  ASSERT_TRUE(drv_->setText("132/1006", "Alpha 2"));
  drv_->answer(ui::IDYES, "Save modified record?");
  drv_->clickRow("1000", rowOf("Beta"));
  drv_->takeErrors();  // the refused row change
  // Alpha's row stays selected; on a slow machine the endpoint's answer may
  // already have renamed it.
  const std::string selected = dlg_->list().GetItemText(selectedRow(), 0);
  EXPECT_TRUE(selected == "Alpha" || selected == "Alpha 2") << selected;
  ASSERT_TRUE(waitUntil([&] { return rowOf("Alpha 2") >= 0; }));
  EXPECT_EQ(alpha.setts(), 1);

  // The answer came back: the pages hold what the endpoint has, so the row
  // changes without a question.
  select("Beta");
  EXPECT_EQ(drv_->boxes().shown().size(), 1u);

  // No: nothing is sent, the selection moves, and coming back shows the
  // stored name.
  ASSERT_TRUE(drv_->setText("132/1006", "Beta 2"));
  drv_->answer(ui::IDNO, "Save modified record?");
  select("Alpha 2");
  EXPECT_EQ(drv_->find("132/1006")->GetWindowText(), "Alpha 2");
  select("Beta");
  EXPECT_EQ(drv_->find("132/1006")->GetWindowText(), "Beta");
  // A save marks the end: the endpoint reads its datagrams in order, so
  // once it stored this one it has counted anything "No" sent.
  ASSERT_TRUE(drv_->setText("132/1006", "Beta 3"));
  saveYes(beta);
  EXPECT_EQ(beta.setts(), 1);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(SaveToEndpoint, FactoryResetAfterYesOnly) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  Endpoint beta = startEndpoint(n2_, "beta", {"--mac", "0a:54:42:00:00:b2", "--name", "Beta", "--version", "7.1"});
  openDialog();
  select("Alpha");
  const char* question = "Reset this device to factory defaults?\nNOTE: This will clear ALL current settings";

  drv_->answer(ui::IDNO, question, "Reset Alpha (0000a1) to factory defaults?");
  ASSERT_TRUE(drv_->menu(ID_TOOLS_FACTORY_DEFAULTS));
  EXPECT_EQ(alpha.setts(), 0);  // and exactly one after the reset below

  // The General page's button does the same.
  drv_->answer(ui::IDYES, question, "Reset Alpha (0000a1) to factory defaults?");
  ASSERT_TRUE(drv_->click("132/1036"));
  ASSERT_TRUE(waitUntil([&] { return !fileBytes(alpha.stored).empty(); }));
  EXPECT_EQ(alpha.setts(), 1);
  std::vector<std::uint8_t> reset = fileBytes(alpha.stored);
  ASSERT_EQ(reset.size(), 1024u);
  std::vector<std::uint8_t> record = fileBytes(alpha.start);
  std::vector<int> nonZero;
  for (int i = 0; i < 1024; ++i)
    if (reset[i]) nonZero.push_back(i);
  // MAC (bytes 3 and 4 are 0 here), ports, version, DHCP, relay seconds, firmware.
  EXPECT_EQ(nonZero, (std::vector<int>{0, 1, 2, 5, 19, 20, 25, 26, 40, 41, 42, 114, 115, 122}));
  EXPECT_EQ(reset[19] << 8 | reset[20], 3000);
  EXPECT_EQ(reset[25] << 8 | reset[26], 3000);
  EXPECT_EQ(reset[115], record[115]);
  EXPECT_EQ(reset[122], record[122]);
  EXPECT_EQ(beta.setts(), 0);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// The same through a script, as a scripted run of the program does it.
TEST_F(SaveToEndpoint, AScriptRenamesAnEndpoint) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  dlg_ = std::make_unique<CMirevaleDlg>(*app_);
  ui_.setMainWnd(dlg_.get());
  ASSERT_TRUE(drv_->loadScript(
      "waitrows 1000 1 60000\n"
      "row 1000 0\n"
      "expect 132/1006 \"Alpha\"\n"
      "settext 132/1006 \"Scripted\"\n"
      "tab 1001 1\n"
      "settext 134/1013 \"2101\"\n"
      "answer YES \"Save modified record?\" \"Save modified record of *\"\n"
      "click 1004\n"
      "waittext 1000 \"Scripted\" 60000\n"  // the endpoint's answer renames the row
      "close\n"));
  EXPECT_EQ(dlg_->DoModal(), ui::IDOK);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  std::vector<std::uint8_t> stored = fileBytes(alpha.stored);
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(diffs(fileBytes(alpha.start), stored),
            (std::vector<int>{46, 47, 48, 49, 50, 51, 52, 53, 298, 299, 300, 301}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data()) + 46), "Scripted");
}

// ---- The pages follow what the endpoint holds ----------------------------------

// Another tool on the network sets an endpoint's record: one "SETT" to its
// address, as any program may send it. Waits until the endpoint stored it.
void otherToolSets(const Endpoint& e, const std::string& address, const std::vector<std::uint8_t>& record) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1459);
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &to.sin_addr), 1);
  std::vector<std::uint8_t> datagram = {'S', 'E', 'T', 'T'};
  datagram.insert(datagram.end(), record.begin(), record.end());
  const ssize_t n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(datagram.size()));
  ASSERT_TRUE(simutil::waitFor([&] { return fileBytes(e.stored) == record; }, 60000));
}

std::string nameIn(const std::vector<std::uint8_t>& r) {
  if (r.size() < 94) return "";
  const char* name = reinterpret_cast<const char*>(r.data()) + 46;
  return std::string(name, strnlen(name, 48));
}
void putName(std::vector<std::uint8_t>& r, const std::string& name) {
  std::fill(r.begin() + 46, r.begin() + 94, 0);
  std::copy(name.begin(), name.end(), r.begin() + 46);
}
void putAddress(std::vector<std::uint8_t>& r, std::size_t off, const char* dotted) {
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, dotted, &a), 1);
  std::memcpy(r.data() + off, &a, 4);
}

// Saved, then changed back to what the page first showed, then saved
// again: the second save asks and the endpoint stores the change back.
TEST_F(SaveToEndpoint, AChangeBackAfterASaveIsStored) {
  Endpoint lobby = startEndpoint(n1_, "lobby", {"--mac", "02:54:42:00:00:a1", "--name", "Lobby", "--version", "7.1"});
  openDialog(1);
  select("Lobby");
  const std::vector<std::uint8_t> start = fileBytes(lobby.start);
  ASSERT_EQ(start.size(), 1024u);

  struct Case {
    const char* what;
    int tab;
    std::function<void()> first, back;
    std::vector<int> bytes;  // where the first save differs from the start
  };
  const Case cases[] = {
      {"name", 0, [&] { ASSERT_TRUE(drv_->setText("132/1006", "First")); },
       [&] { ASSERT_TRUE(drv_->setText("132/1006", "Lobby")); }, range(46, 51)},
      {"DHCP", 0, [&] { ASSERT_TRUE(drv_->check("132/1007", 1)); }, [&] { ASSERT_TRUE(drv_->check("132/1007", 0)); },
       {42}},
      {"door code", 1, [&] { ASSERT_TRUE(drv_->setText("134/1028", "4321")); },
       [&] { ASSERT_TRUE(drv_->setText("134/1028", "")); }, range(446, 450)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(drv_->selectTab("1001", c.tab));
    c.first();
    std::vector<std::uint8_t> stored = saveYes(lobby);
    EXPECT_EQ(diffs(start, stored), c.bytes);
    c.back();
    stored = saveYes(lobby);
    EXPECT_EQ(diffs(start, stored), std::vector<int>{}) << "the endpoint kept the first save";
  }
  EXPECT_EQ(lobby.setts(), 6);
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Lobby");
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// The endpoint's answer to a save comes while the technician has gone on
// editing: the further edit stays on the page and the next save sends it.
TEST_F(SaveToEndpoint, AnAnswerWhileThePageHasFurtherEditsKeepsThem) {
  Endpoint lobby = startEndpoint(n1_, "lobby", {"--mac", "02:54:42:00:00:a1", "--name", "Lobby", "--version", "7.1"});
  openDialog(1);
  select("Lobby");
  ASSERT_TRUE(drv_->setText("132/1006", "First"));
  drv_->answer(ui::IDYES, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  // Nothing posted is handled until the test waits through the driver: the
  // edit comes before the answer is seen.
  ASSERT_TRUE(drv_->selectTab("1001", 1));
  ASSERT_TRUE(drv_->setText("134/1021", "5070"));
  ASSERT_TRUE(simutil::waitFor([&] { return nameIn(fileBytes(lobby.stored)) == "First"; }, 60000));
  const std::vector<std::uint8_t> first = fileBytes(lobby.stored);
  ASSERT_TRUE(selectedHolds(first));
  EXPECT_EQ(shown("134/1021"), "5070");
  EXPECT_EQ(shown("132/1006"), "First");

  ASSERT_TRUE(drv_->selectTab("1001", 0));
  ASSERT_TRUE(drv_->setText("132/1006", "Lobby"));  // and back
  std::vector<std::uint8_t> stored = saveYes(lobby);
  EXPECT_EQ(diffs(fileBytes(lobby.start), stored), (std::vector<int>{294, 295}));
  EXPECT_EQ(stored[294] | stored[295] << 8, 5070);
  EXPECT_EQ(lobby.setts(), 2);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// Another tool renames the selected endpoint: after Find Devices the page
// shows the new name, the technician's unsaved edit stays, and the save
// sends that edit without writing the old name back.
TEST_F(SaveToEndpoint, ARenameMadeElsewhereShowsOnThePage) {
  Endpoint front =
      startEndpoint(n1_, "front", {"--mac", "02:54:42:00:00:a1", "--name", "Front Door", "--version", "7.1"});
  openDialog(1);
  select("Front Door");
  ASSERT_TRUE(drv_->selectTab("1001", 1));
  ASSERT_TRUE(drv_->setText("134/1021", "5070"));  // not saved yet

  std::vector<std::uint8_t> renamed = front.record();
  putName(renamed, "Front Door Moved");
  otherToolSets(front, n1_.peerAddress(), renamed);
  ASSERT_TRUE(drv_->click("1003"));  // Find Devices
  ASSERT_TRUE(waitUntil([&] { return shown("132/1006") == "Front Door Moved"; })) << shown("132/1006");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Front Door Moved");
  EXPECT_EQ(shown("134/1021"), "5070");

  std::vector<std::uint8_t> stored = saveYes(front);
  EXPECT_EQ(nameIn(stored), "Front Door Moved");
  EXPECT_EQ(diffs(renamed, stored), (std::vector<int>{294, 295}));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// The selected endpoint moves from 10.77.1.2 to 10.77.1.3 (it starts again
// there with its record): after Find Devices the page shows the new
// address, and typing the old one back sends it with the new name.
TEST_F(SaveToEndpoint, AMovedEndpointsNewAddressShows) {
  Endpoint front =
      startEndpoint(n1_, "front", {"--mac", "02:54:42:00:00:a1", "--name", "Front Door", "--version", "7.1"});
  openDialog(1);
  select("Front Door");
  EXPECT_EQ(shown("132/1008"), "10.77.1.2");

  ASSERT_EQ(n1_.stop(front.pid), 0);
  ASSERT_EQ(n1_.run({"ip", "addr", "add", "10.77.1.3/24", "dev", n1_.peerInterface()}), 0);
  std::vector<std::uint8_t> record = front.record();
  putAddress(record, 7, "10.77.1.3");
  const std::string movedFile = root_ + "/moved.record";
  {
    std::ofstream f(movedFile, std::ios::binary);
    f.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  }
  Endpoint moved = startEndpoint(n1_, "moved", {"--address", "10.77.1.3", "--mac", "02:54:42:00:00:a1",
                                                "--record-file", movedFile});
  ASSERT_TRUE(drv_->click("1003"));  // Find Devices
  ASSERT_TRUE(waitUntil([&] { return shown("132/1008") == "10.77.1.3"; })) << shown("132/1008");
  EXPECT_EQ(dlg_->list().GetItemText(0, 2), "10.77.1.3");

  ASSERT_TRUE(drv_->setText("132/1008", "10.77.1.2"));
  ASSERT_TRUE(drv_->setText("132/1006", "Front Door Back"));
  std::vector<std::uint8_t> stored = saveYes(moved);
  EXPECT_EQ(nameIn(stored), "Front Door Back");
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 7, stored.begin() + 11), (std::vector<std::uint8_t>{10, 77, 1, 2}));
  // Of the address only its last byte differs; the name gains " Back".
  EXPECT_EQ(diffs(record, stored), (std::vector<int>{10, 56, 57, 58, 59, 60}));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// ---- Leaving with a field the page refuses ---------------------------------------

// The IP address emptied with DHCP off: the page refuses it. Every way of
// leaving asks first; No leaves (nothing sent), Yes shows the refusal,
// focuses the field and stays.
TEST_F(SaveToEndpoint, ARefusedFieldNeverTrapsTheTechnician) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  Endpoint beta = startEndpoint(n2_, "beta", {"--mac", "0a:54:42:00:00:b2", "--name", "Beta", "--version", "7.1"});
  const std::string refusal = "IP Address is empty.*";
  struct Way {
    const char* name;
    std::function<void()> leave;
    bool ends;  // the dialog ends (else the row moves to Beta)
  };
  const Way ways[] = {
      {"Close", [&] { drv_->click("1"); }, true},
      {"Escape", [&] { drv_->escape(); }, true},
      {"File > Exit", [&] { drv_->menu(ID_FILE_EXIT); }, true},
      {"window close", [&] { drv_->close(); }, true},
      {"row change", [&] { drv_->clickRow("1000", rowOf("Beta")); }, false},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    openDialog();
    select("Alpha");
    ASSERT_TRUE(drv_->setText("132/1008", ""));
    // Yes: the refusal, the field focused, nothing left.
    drv_->answer(ui::IDYES, "Save modified record?");
    drv_->answer(ui::IDOK, refusal, "Fix entry and retry");
    w.leave();
    drv_->takeErrors();  // a refused row change is an error of the step
    EXPECT_FALSE(dlg_->ended());
    EXPECT_EQ(dlg_->list().GetItemText(selectedRow(), 0), "Alpha");
    ASSERT_NE(ui_.focus(), nullptr);
    EXPECT_EQ(ui_.focus(), drv_->find("132/1008"));
    EXPECT_EQ(shown("132/1008"), "");
    // No: the edits go and so does the technician.
    drv_->answer(ui::IDNO, "Save modified record?");
    w.leave();
    if (w.ends) {
      EXPECT_TRUE(dlg_->ended());
    } else {
      EXPECT_EQ(dlg_->list().GetItemText(selectedRow(), 0), "Beta");
      select("Alpha");
      EXPECT_EQ(shown("132/1008"), "10.77.1.2");
    }
    EXPECT_TRUE(drv_->finish()) << drv_->report();
    const auto& boxes = drv_->boxes().shown();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Save modified record?");
    EXPECT_EQ(boxes[0].caption, "Save modified record of Alpha (0000a1)?");
    EXPECT_EQ(boxes[1].caption, "Fix entry and retry");
    EXPECT_EQ(boxes[2].text, "Save modified record?");
    dlg_->cleanUp();
    dlg_.reset();
    drv_.reset();  // its successor installs itself after it put the App back
    drv_ = std::make_unique<ui::TestDriver>(ui_);
  }
  // A save marks the end: the endpoint reads its datagrams in order.
  openDialog();
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1006", "Alpha End"));
  saveYes(alpha);
  EXPECT_EQ(alpha.setts(), 1);
  EXPECT_EQ(beta.setts(), 0);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// "Save Settings" itself refuses at once, before any question.
TEST_F(SaveToEndpoint, SaveSettingsRefusesAtOnce) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  openDialog(1);
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1009", ""));
  drv_->answer(ui::IDOK, "Subnet Mask is empty.*", "Fix entry and retry");
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_EQ(ui_.focus(), drv_->find("132/1009"));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_EQ(drv_->boxes().shown().size(), 1u);
  EXPECT_EQ(alpha.setts(), 0);
}

// ---- Read before write --------------------------------------------------------------

// Another tool renames the endpoint and switches DHCP on; the endpoint
// announces nothing. The technician, who still sees the old name, changes
// the gateway and saves: the record that goes carries the gateway and
// keeps the other tool's name and DHCP.
TEST_F(SaveToEndpoint, ASaveKeepsWhatAnotherToolChangedUnannounced) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  openDialog(1);
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1010", "10.77.1.254"));

  std::vector<std::uint8_t> other = alpha.record();
  putName(other, "Beta");
  other[42] = 1;  // DHCP on
  otherToolSets(alpha, n1_.peerAddress(), other);
  EXPECT_EQ(shown("132/1006"), "Alpha");  // nothing was announced

  std::vector<std::uint8_t> stored = saveYes(alpha);
  EXPECT_EQ(nameIn(stored), "Beta");
  EXPECT_EQ(stored[42], 1);
  EXPECT_EQ(diffs(other, stored), (std::vector<int>{15, 16, 17, 18}));  // the gateway
  EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 15, stored.begin() + 19),
            (std::vector<std::uint8_t>{10, 77, 1, 254}));
  EXPECT_EQ(shown("132/1006"), "Beta");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Beta");
  EXPECT_EQ(alpha.setts(), 2);  // the other tool's and ours
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_EQ(drv_->boxes().shown().size(), 1u);  // only the question
}

// Both changed the name: the save names the field and asks; No sends
// nothing and keeps the edit, Yes writes it.
TEST_F(SaveToEndpoint, AFieldChangedOnBothSidesIsAskedAbout) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  openDialog(1);
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1006", "Gamma"));
  std::vector<std::uint8_t> other = alpha.record();
  putName(other, "Beta");
  otherToolSets(alpha, n1_.peerAddress(), other);

  const std::string conflict =
      "Since the settings of Beta (0000a1, 10.77.1.2) were read, they were changed elsewhere in fields you changed "
      "too:\nLocation Name: \"Beta\" on the endpoint, \"Gamma\" entered here\n\nSave your values over the "
      "endpoint's?";
  drv_->answer(ui::IDYES, "Save modified record?");
  drv_->answer(ui::IDNO, conflict);
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_EQ(shown("132/1006"), "Gamma");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Beta");

  std::vector<std::uint8_t> stored = saveYes(alpha);  // the pages follow Beta now: no question
  EXPECT_EQ(nameIn(stored), "Gamma");
  EXPECT_EQ(diffs(other, stored), range(46, 51));
  EXPECT_EQ(alpha.setts(), 2);  // the other tool's and ours
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// An endpoint that does not answer the read gets nothing, and the
// technician is told.
TEST_F(SaveToEndpoint, NoAnswerToTheReadSendsNothing) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1"});
  openDialog(1);
  dlg_->setSaveWaits(1000, kSaveAnswerWaitMs);
  select("Alpha");
  ASSERT_EQ(n1_.stop(alpha.pid), 0);
  ASSERT_TRUE(drv_->setText("132/1006", "Lost"));
  drv_->answer(ui::IDYES, "Save modified record?");
  drv_->answer(ui::IDOK,
               "Nothing was sent: Alpha (0000a1, 10.77.1.2) did not answer the request for the settings it holds now "
               "within 1 second.*");
  ASSERT_TRUE(drv_->click("1004"));
  EXPECT_EQ(shown("132/1006"), "Lost");
  EXPECT_EQ(alpha.setts(), 0);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// ---- While a save waits for its answer ---------------------------------------------

// A slow endpoint: its answer comes three seconds after the record. Moving
// on meanwhile asks nothing about what was sent; an edit made since is
// asked about.
TEST_F(SaveToEndpoint, ARecordWaitingForItsAnswerIsNotAskedAboutAgain) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1",
                                                "--setc-delay", "3"});
  Endpoint beta = startEndpoint(n2_, "beta", {"--mac", "0a:54:42:00:00:b2", "--name", "Beta", "--version", "7.1"});
  openDialog();
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1006", "Alpha Slow"));
  drv_->answer(ui::IDYES, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  ASSERT_TRUE(waitUntil([&] { return alpha.setts() == 1; }));
  EXPECT_EQ(shown("132/1006"), "Alpha Slow");
  EXPECT_EQ(dlg_->list().GetItemText(selectedRow(), 0), "Alpha");  // no answer yet

  // No question: the pages compare with what was sent.
  select("Beta");
  EXPECT_EQ(drv_->boxes().shown().size(), 1u);
  // Back: the pages show what was sent; an edit made since is asked about.
  select("Alpha");
  EXPECT_EQ(shown("132/1006"), "Alpha Slow");
  ASSERT_TRUE(drv_->setText("132/1010", "10.77.1.254"));
  drv_->answer(ui::IDNO, "Save modified record?");
  select("Beta");
  EXPECT_EQ(drv_->boxes().shown().size(), 2u);
  // The late answer renames the row; one record went.
  ASSERT_TRUE(waitUntil([&] { return rowOf("Alpha Slow") >= 0; }));
  EXPECT_EQ(alpha.setts(), 1);
  EXPECT_EQ(nameIn(alpha.record()), "Alpha Slow");
  select("Alpha Slow");
  EXPECT_EQ(shown("132/1010"), "0.0.0.0");
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

// A slow endpoint, saved twice before it answers the first: a rename, then
// a gateway. Meanwhile a report of the endpoint older than the first save
// comes in (the late twin of a discovery answer: the library hears every
// find broadcast and sent to the group, and the endpoint answers each). The
// older report neither shows the old name again nor makes the second save
// write it back, and the answer to the first save is not taken for the
// second's (no "stored other values" about the gateway): the endpoint ends
// with both, and the technician is asked twice and told nothing else.
TEST_F(SaveToEndpoint, ASecondSaveBeforeTheFirstIsAnsweredKeepsBoth) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1",
                                                "--setc-delay", "4"});
  openDialog(1);
  select("Alpha");
  const std::vector<std::uint8_t> old = alpha.record();
  ASSERT_TRUE(drv_->setText("132/1006", "Alpha Slow"));
  drv_->answer(ui::IDYES, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  ASSERT_TRUE(waitUntil([&] { return nameIn(alpha.record()) == "Alpha Slow"; }));

  // The older report comes while the second save's question is open (the
  // library hands the datagram to the program as it does every record).
  struct WhileBoxOpen : ui::MessageBoxService {
    ui::MessageBoxService* inner = nullptr;
    std::function<void()> during;
    int show(ui::Wnd* owner, const std::string& text, const std::string& caption, unsigned type) override {
      if (during) std::exchange(during, nullptr)();
      return inner->show(owner, text, caption, type);
    }
  } boxes;
  boxes.inner = ui_.messageBoxService();
  ui_.setMessageBoxService(&boxes);
  CallbackContext ctx;
  ctx.mainWnd = dlg_->GetSafeHwnd();
  std::vector<std::uint8_t> late(1024, 0);
  std::copy(old.begin(), old.end(), late.begin());
  boxes.during = [&] { eventCallback(EVENT_IMIN, 0, nullptr, late.data(), &ctx); };
  ASSERT_TRUE(drv_->setText("132/1010", "10.77.1.254"));
  drv_->answer(ui::IDYES, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  const std::vector<std::uint8_t> gateway{10, 77, 1, 254};
  ASSERT_TRUE(waitUntil([&] {
    std::vector<std::uint8_t> r = alpha.record();
    return r.size() > 19 && std::vector<std::uint8_t>(r.begin() + 15, r.begin() + 19) == gateway;
  }));
  std::vector<std::uint8_t> stored = alpha.record();
  EXPECT_EQ(nameIn(stored), "Alpha Slow");
  EXPECT_EQ(diffs(old, stored), ([] {
              std::vector<int> d{15, 16, 17, 18};
              for (int i = 51; i < 56; ++i) d.push_back(i);  // " Slow" after "Alpha"
              std::sort(d.begin(), d.end());
              return d;
            }()));
  // Both answers come; the pages show what the endpoint stored.
  ASSERT_TRUE(selectedHolds(stored));
  drv_->wait(300);  // a twin of the last answer, had one come late, is seen
  EXPECT_EQ(shown("132/1006"), "Alpha Slow");
  EXPECT_EQ(shown("132/1010"), "10.77.1.254");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Alpha Slow");
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_EQ(drv_->boxes().shown().size(), 2u) << drv_->report();  // the two questions
  ui_.setMessageBoxService(boxes.inner);
}

// ---- After the answer ----------------------------------------------------------------

// The endpoint keeps only the first 10 bytes of a name: the page shows what
// it stored, the technician is told once, and closing asks nothing.
TEST_F(SaveToEndpoint, ThePageShowsWhatTheEndpointStored) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1",
                                                "--name-bytes", "10"});
  openDialog(1);
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1006", "A Very Long Name Here"));
  drv_->answer(ui::IDOK,
               "A Very Lon (0000a1, 10.77.1.2) stored other values than were sent:\nLocation Name: sent \"A Very "
               "Long Name Here\", stored \"A Very Lon\"\n");
  std::vector<std::uint8_t> stored = saveYes(alpha);
  EXPECT_EQ(nameIn(stored), "A Very Lon");
  ASSERT_TRUE(waitUntil([&] { return shown("132/1006") == "A Very Lon"; })) << shown("132/1006");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "A Very Lon");
  ASSERT_TRUE(drv_->click("1"));  // no question
  EXPECT_TRUE(dlg_->ended());
  EXPECT_EQ(alpha.setts(), 1);
  EXPECT_TRUE(drv_->finish()) << drv_->report();
  EXPECT_EQ(drv_->boxes().shown().size(), 2u);
}

// A protected endpoint lists (its discovery is open) but challenges the
// record, which the library cannot answer: the technician is told once
// when the bound passes, and the edit stays.
TEST_F(SaveToEndpoint, ASaveTheEndpointNeverConfirmsIsTold) {
  Endpoint alpha = startEndpoint(n1_, "alpha", {"--mac", "02:54:42:00:00:a1", "--name", "Alpha", "--version", "7.1",
                                                "--password", "secret", "--challenge-only", "SETT"});
  openDialog(1);
  select("Alpha");
  ASSERT_TRUE(drv_->setText("132/1006", "Renamed"));
  drv_->answer(ui::IDYES, "Save modified record?");
  ASSERT_TRUE(drv_->click("1004"));
  ASSERT_TRUE(waitUntil([&] { return simutil::readFile(alpha.log).find("CHAL command=3") != std::string::npos; }));
  drv_->wait(200);  // a confirmation, had one come, is seen
  EXPECT_TRUE(drv_->boxes().shown().size() == 1u);

  drv_->answer(ui::IDOK,
               "Alpha (0000a1, 10.77.1.2) has not confirmed the settings sent to it within 10 seconds.  It may be "
               "unreachable, or it may be protected by a password*");
  drv_->advanceTime(kSaveAnswerWaitMs);
  ASSERT_EQ(drv_->boxes().shown().size(), 2u);
  drv_->advanceTime(2 * kSaveAnswerWaitMs);  // once
  EXPECT_EQ(drv_->boxes().shown().size(), 2u);
  EXPECT_EQ(shown("132/1006"), "Renamed");
  EXPECT_EQ(dlg_->list().GetItemText(0, 0), "Alpha");
  EXPECT_EQ(nameIn(alpha.record()), "Alpha");
  // The edit is still one: closing asks.
  drv_->answer(ui::IDNO, "Save modified record?");
  ASSERT_TRUE(drv_->click("1"));
  EXPECT_TRUE(dlg_->ended());
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

}  // namespace
