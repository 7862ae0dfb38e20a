// Host names typed on the pages, looked up with the system's resolver inside
// the harness's private network namespace and a private /etc of the test's
// own (hosts, resolv.conf, nsswitch.conf): nothing here depends on the
// machine's hosts file or name servers.
#include "private_etc.h"

#include "pages/page_general.h"
#include "record/record_fields.h"

#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace mirevale;

namespace {

PrivateEtc* g_etc = nullptr;

// The private /etc is made once, before any lookup of the program.
struct EtcEnvironment : ::testing::Environment {
  void SetUp() override { g_etc = new PrivateEtc; }
  void TearDown() override {
    delete g_etc;
    g_etc = nullptr;
  }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new EtcEnvironment);

std::uint32_t inetAddr(const char* text) {
  return inet_addr(text);
}

// What the C library's own lookup makes of a text, as a reference: the
// dotted form, or "" when it finds nothing.
std::string systemReading(const char* text) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &res) != 0 || !res) return "";
  std::string out = addressText(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return out;
}

class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_etc, nullptr);
    ASSERT_TRUE(g_etc->ok()) << g_etc->error();
    ASSERT_TRUE(
        g_etc->write("hosts", "127.0.0.1 localhost\n10.77.50.5 gw.test gw\n10.77.50.6 pbx.site.test\n"));
    ASSERT_TRUE(g_etc->write("resolv.conf", ""));
    ASSERT_TRUE(g_etc->write("nsswitch.conf", "hosts: files\n"));
  }
};

}  // namespace

TEST_F(Resolver, HostsFileNamesResolveAndUnknownNamesDoNot) {
  Lookup local = resolveHostIpv4("localhost");
  ASSERT_EQ(local.outcome, Lookup::Outcome::Found);
  EXPECT_EQ(addressText(local.address), "127.0.0.1");
  Lookup gw = resolveHostIpv4("gw.test");
  ASSERT_EQ(gw.outcome, Lookup::Outcome::Found);
  EXPECT_EQ(addressText(gw.address), "10.77.50.5");
  EXPECT_EQ(resolveHostIpv4("no-such-endpoint-host.invalid").outcome, Lookup::Outcome::Unknown);
  EXPECT_EQ(resolveHostIpv4("").outcome, Lookup::Outcome::Unknown);
}

// Typed texts against the real resolver: what is stored, what is refused.
// The C library would read the numeric forms as other addresses (its
// reading is the reference shown); none of them reaches it.
TEST_F(Resolver, TypedAddressesAreStoredExactlyOrRefused) {
  using S = AddressResult::Status;
  struct Case {
    const char* text;
    S status;
    const char* stored;
    const char* systemWouldSend;  // "" when the system finds nothing either
  } cases[] = {
      {"10.1.2", S::NotAnAddress, nullptr, "10.1.0.2"},
      {"010.077.002.002", S::NotAnAddress, nullptr, "8.63.2.2"},
      {"0x0a000001", S::NotAnAddress, nullptr, "10.0.0.1"},
      {"1.2.3.4.5", S::NotAnAddress, nullptr, ""},
      {"999.1.1.1", S::NotAnAddress, nullptr, ""},
      {"", S::Ok, "0.0.0.0", ""},
      {"0.0.0.0", S::Ok, "0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", S::Ok, "255.255.255.255", "255.255.255.255"},
      {"10.77.1.20", S::Ok, "10.77.1.20", "10.77.1.20"},
      {"gw.test", S::Ok, "10.77.50.5", ""},
      {"pbx.site.test", S::Ok, "10.77.50.6", ""},
      {"unknown.test", S::UnknownName, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(systemReading(c.text), c.systemWouldSend);
    AddressResult r = nameToAddress(c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.stored) { EXPECT_EQ(addressText(r.address), c.stored); }
  }
  EXPECT_EQ(nameToAddress("gw").address, inetAddr("10.77.50.5"));
}

namespace {

// Counts its timer; the UI is alive while it ticks.
const ui::DialogTemplate kTicker{9100, "Ticker", 100, 50, {}};
struct Ticker : ui::Dialog {
  Ticker() : ui::Dialog(kTicker) {}
  std::atomic<int> ticks{0};
  void OnTimer(int) override { ++ticks; }
};

}  // namespace

// A name server that never answers: the page waits at most its bound with
// the UI running (a timer ticks, input is refused), then says that no name
// server answered.
TEST_F(Resolver, ASilentNameServerEndsTheWaitAtItsBound) {
  // The silent server: a socket on its address that takes the queries and
  // answers none.
  int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  at.sin_addr.s_addr = inetAddr("127.0.0.53");
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  // Its own timeout far past the page's bound: only the bound can end the
  // wait.
  ASSERT_TRUE(g_etc->write("resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:2\n"));
  ASSERT_TRUE(g_etc->write("nsswitch.conf", "hosts: files dns\n"));

  ui::App app;
  ui::TestDriver drv(app, /*manualClock=*/false);
  Ticker ticker;
  ASSERT_TRUE(ticker.Create());
  ticker.SetTimer(1, 50);
  CConfigurationDlg page;
  ASSERT_TRUE(page.Create());
  IcomConfig rec{};
  rec[field::kVersion] = 7;
  rec[field::kSubVersion] = 1;
  page.loadRecord(rec, nullptr);
  ASSERT_TRUE(drv.setText("1010", "gw.nowhere.test"));

  // Meanwhile the user clicks; the click is refused, not queued for later.
  const ui::Handle dhcp = page.GetDlgItem(IDC_GEN_DHCP)->GetSafeHwnd();
  // The click comes once the query has reached the server, so during the
  // wait.
  std::thread user([&] {
    pollfd p{silent, POLLIN, 0};
    ::poll(&p, 1, 60000);
    app.postAction(dhcp, ui::ActionKind::Click);
  });
  drv.answer(ui::IDOK, "No DNS server answered the lookup of \"gw.nowhere.test\" within 3 seconds.*",
             "Fix entry and retry");
  const int ticksBefore = ticker.ticks;
  auto start = std::chrono::steady_clock::now();
  IcomConfig stored = rec;
  EXPECT_FALSE(page.storeRecord(stored));
  auto waited = std::chrono::steady_clock::now() - start;
  user.join();

  EXPECT_GE(waited, std::chrono::milliseconds(kResolveWaitMs));
  // The lookup's own timeout is a minute: a wait ended well before that
  // ended at its bound.
  EXPECT_LT(waited, std::chrono::milliseconds(kResolveWaitMs + 30000)) << "the wait must end at its bound";
  EXPECT_GE(ticker.ticks - ticksBefore, 1) << "timers must run during the wait";
  EXPECT_EQ(stored, rec);
  EXPECT_FALSE(page.dhcp);
  EXPECT_EQ(drv.takeErrors(),
            std::vector<std::string>{"refused: check 1007: blocked while the program waits"});
  EXPECT_TRUE(drv.finish()) << drv.report();
  // The query went to the silent server named in our resolv.conf.
  char buf[512];
  EXPECT_GT(::recv(silent, buf, sizeof buf, MSG_DONTWAIT), 0);
  ticker.KillTimer(1);
  page.DestroyWindow();
  ticker.DestroyWindow();
  ::close(silent);
}
