// The device command exports against a connected simulated endpoint: the
// exact frames each call puts on the wire, the refusals that send nothing,
// and the answers the endpoint gives.
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "command_fixture.h"

using cmdtest::Endpoint;
using simutil::readFile;
using simutil::waitFor;

namespace {

// Two lower-case digits per byte with nothing between them, the form in which frames are compared:
// {0x10, 0x7f} gives "107f", and an empty vector gives "". The buffer of three holds two digits
// and the terminator.
std::string hex(const std::vector<std::uint8_t>& b) {
  std::string s;
  char t[3];
  for (auto c : b) {
    std::snprintf(t, sizeof t, "%02x", c);
    s += t;
  }
  return s;
}

// One call and everything it must cause. An empty frames list is a check too: the call must put
// nothing on the wire. The handle and id come in as arguments, so a row can bend them, as id + 100
// does for a device that is not there.
struct Row {
  const char* what;
  std::function<int(int handle, int id)> call;
  int result;
  std::vector<std::string> frames;  // what the endpoint receives, in order
};

// Tone data is a run of two-byte pairs. The first byte counts up from 1 and the second stays the
// same, so tones(2) is 01 02 02 02. A frame with lost or reordered pairs then differs from the
// expected one.
std::vector<std::uint8_t> tones(int pairs, std::uint8_t second = 2) {
  std::vector<std::uint8_t> t;
  for (int k = 0; k < pairs; ++k) {
    t.push_back(std::uint8_t(1 + k));
    t.push_back(second);
  }
  return t;
}

// The rows run in order on one connection. The callable has to return just the frames received
// since it was last asked, because each row is compared with its own list alone. The checks are
// EXPECTs, so a failing row does not stop the rows after it.
void runTable(Endpoint& e, int handle, int id, const std::vector<Row>& rows,
              const std::function<std::vector<std::string>()>& frames) {
  (void)e;
  for (const Row& r : rows) {
    // All rows fail at the same two source lines, so the trace is what tells which row it was.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(handle, id), r.result);
    EXPECT_EQ(frames(), r.frames);
  }
}

// 24 pairs make 48 bytes, the longest list the table expects to be accepted; one pair more is
// refused.
const std::vector<std::uint8_t> k48 = tones(24);

}  // namespace

// Firmware 7.2 with its own audio path (op 01) and the forward capability.
class NewFirmware : public Endpoint {};

// The rows share one connected endpoint. The zone controller option is there for the zone rows
// near the end of the table.
TEST_F(NewFirmware, EachCallSendsItsFramesOrNothing) {
  connect(
      {"--caps", "0x0505", "--banner", "CONNECT-HV5 client v7.2.0.22.1-01.00-00.28", "--zone-controller"});
  // The expected frame is these three bytes unchanged, so a raw command brings its own leading
  // 0x10.
  static const std::uint8_t raw[] = {0x10, 0x79, 0x02};
  // badPair is refused for its first byte, 0, and badTone for its second, 7. okHigh shows that the
  // second byte is no plain upper limit: 12 passes although 7 does not.
  static const std::uint8_t badPair[] = {0, 2}, badTone[] = {1, 7}, okHigh[] = {127, 12};
  // The forward frame must end in 0a4d0105 and 1234, so address and port both travel in network
  // byte order. A port with two different bytes shows a swap, which would read 3412.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(0x0A4D0105);  // 10.77.1.5
  target.sin_port = htons(0x1234);
  // Lists for the length rules: 48 bytes pass, 50 are one pair too many, and 3 leave a pair half
  // filled. The odd list also serves the row with length -2, which is refused for its length.
  std::vector<std::uint8_t> t48 = k48, t50 = tones(25), odd = {1, 2, 3};
  static const std::uint8_t zone[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The lambdas capture the locals above by reference, so the table must run before this function
  // returns. Some rows fix less obvious rules. Board port 7, 1, 7 with value 9 sends ff 01: every
  // bit under the 0x80 marker is set, and a value other than 0 goes out as 1. Tone data follows
  // its byte count, 0x30 for 48. Listening in format 3 returns 0 yet sends nothing. An 11-byte
  // zone frame for device 999 gives ZU_ERR_RANGE, so the length is checked before the device is
  // looked up.
  std::vector<Row> rows = {
      {"door 0", [](int h, int i) { return ZuOpenDoor(h, i, 0); }, 0, {"1049"}},
      {"door -1", [](int h, int i) { return ZuOpenDoor(h, i, -1); }, 0, {"104a"}},
      {"door 5", [](int h, int i) { return ZuOpenDoor(h, i, 5); }, 0, {"1033"}},
      {"door group", [](int h, int) { return ZuOpenDoor(h, -3, 0); }, ZU_ERR_NO_GROUP, {}},
      {"door unknown", [](int h, int i) { return ZuOpenDoor(h, i + 100, 0); }, ZU_ERR_NO_DEVICE, {}},
      {"board port low", [](int h, int i) { return ZuSetExtBoardPort(h, i, 0, 0, 0, 0); }, 0, {"10648000"}},
      {"board port high", [](int h, int i) { return ZuSetExtBoardPort(h, i, 7, 1, 7, 9); }, 0, {"1064ff01"}},
      {"board bank 8", [](int h, int i) { return ZuSetExtBoardPort(h, i, 8, 0, 0, 1); }, ZU_ERR_RANGE, {}},
      {"board half 2", [](int h, int i) { return ZuSetExtBoardPort(h, i, 0, 2, 0, 1); }, ZU_ERR_RANGE, {}},
      {"board port -1", [](int h, int i) { return ZuSetExtBoardPort(h, i, 0, 0, -1, 1); }, ZU_ERR_RANGE, {}},
      {"health 3", [](int h, int i) { return ZuGetHealth(h, i, 3); }, 0, {"1046030000"}},
      {"health 8", [](int h, int i) { return ZuGetHealth(h, i, 8); }, 0, {"1046080000"}},
      {"health 17", [](int h, int i) { return ZuGetHealth(h, i, 17); }, 0, {"1046110000"}},
      {"health 16", [](int h, int i) { return ZuGetHealth(h, i, 16); }, ZU_ERR_RANGE, {}},
      {"health 18", [](int h, int i) { return ZuGetHealth(h, i, 18); }, ZU_ERR_RANGE, {}},
      {"health -1", [](int h, int i) { return ZuGetHealth(h, i, -1); }, ZU_ERR_RANGE, {}},
      {"tones 48 bytes",
       [&](int h, int i) { return ZuPlayTones(h, i, t48.data(), 48); },
       0,
       {"104030" + hex(k48)}},
      {"tones empty", [](int h, int i) { return ZuPlayTones(h, i, nullptr, 0); }, 0, {"104000"}},
      {"tones top values", [](int h, int i) { return ZuPlayTones(h, i, okHigh, 2); }, 0, {"1040027f0c"}},
      {"tones 50 bytes", [&](int h, int i) { return ZuPlayTones(h, i, t50.data(), 50); }, ZU_ERR_TONES, {}},
      {"tones odd", [&](int h, int i) { return ZuPlayTones(h, i, odd.data(), 3); }, ZU_ERR_TONES, {}},
      {"tones negative", [&](int h, int i) { return ZuPlayTones(h, i, odd.data(), -2); }, ZU_ERR_TONES, {}},
      {"tones null", [](int h, int i) { return ZuPlayTones(h, i, nullptr, 2); }, ZU_ERR_TONES, {}},
      {"tones pair 0", [](int h, int i) { return ZuPlayTones(h, i, badPair, 2); }, ZU_ERR_TONES, {}},
      {"tones kind 7", [](int h, int i) { return ZuPlayTones(h, i, badTone, 2); }, ZU_ERR_TONES, {}},
      {"tones group", [&](int h, int) { return ZuPlayTones(h, -2, t48.data(), 2); }, ZU_ERR_NO_GROUP, {}},
      {"volume 3", [](int h, int i) { return ZuSetVolume(h, i, 0, 3); }, 0, {"104b0103"}},
      {"volume 8", [](int h, int i) { return ZuSetVolume(h, i, 0, 8); }, ZU_ERR_RANGE, {}},
      // The format of the endpoint's microphone audio: plain (1) until it
      // talks in another; asks the endpoint nothing.
      {"mic type", [](int h, int i) { return ZuGetMicType(h, i); }, 1, {}},
      {"mic type unknown", [](int h, int i) { return ZuGetMicType(h, i + 100); }, ZU_ERR_NO_DEVICE, {}},
      {"ring 2", [](int h, int i) { return ZuRingIntercom(h, i, 2); }, 0, {"105902"}},
      {"ring 0", [](int h, int i) { return ZuRingIntercom(h, i, 0); }, ZU_ERR_NO_DEVICE, {}},
      {"raw command", [](int h, int i) { return ZuSendCmd(h, i, raw, sizeof raw); }, 0, {"107902"}},
      {"raw negative", [](int h, int i) { return ZuSendCmd(h, i, raw, -1); }, ZU_ERR_RANGE, {}},
      {"raw null", [](int h, int i) { return ZuSendCmd(h, i, nullptr, 4); }, ZU_ERR_RANGE, {}},
      {"serial negative", [](int h, int i) { return ZuSendSerialData(h, i, 1, -1, raw); }, ZU_ERR_RANGE, {}},
      {"serial zero", [](int h, int i) { return ZuSendSerialData(h, i, 1, 0, raw); }, ZU_ERR_RANGE, {}},
      {"serial null", [](int h, int i) { return ZuSendSerialData(h, i, 1, 3, nullptr); }, ZU_ERR_RANGE, {}},
      {"listen on plain", [](int h, int i) { return ZuListenIcom(h, i, 1, 1); }, 0, {"100d01"}},
      {"listen on u-law", [](int h, int i) { return ZuListenIcom(h, i, 7, 1); }, 0, {"100d07"}},
      {"listen on format 3", [](int h, int i) { return ZuListenIcom(h, i, 3, 1); }, 0, {}},
      {"listen off", [](int h, int i) { return ZuListenIcom(h, i, 1, 0); }, 0, {"1008"}},
      {"listen 2 acts as off", [](int h, int i) { return ZuListenIcom(h, i, 1, 2); }, 0, {"1008"}},
      {"forward connected",
       [&](int h, int i) { return ZuForwardIcom(h, i, &target); },
       0,
       {"10780b06000a4d01051234"}},
      {"forward null", [](int h, int i) { return ZuForwardIcom(h, i, nullptr); }, ZU_ERR_RANGE, {}},
      {"forward id 0", [&](int h, int) { return ZuForwardIcom(h, 0, &target); }, ZU_ERR_NO_DEVICE, {}},
      {"codec null",
       [](int h, int i) { return ZuConexantReadWriteReg(h, i, 0, 1, nullptr); },
       ZU_ERR_RANGE,
       {}},
      {"codec flag 2",
       [](int h, int i) {
         // A real variable is passed so that the flag 2 is the one thing left to refuse.
         int v = 0;
         return ZuConexantReadWriteReg(h, i, 2, 1, &v);
       },
       ZU_ERR_RANGE,
       {}},
      {"codec id 0",
       [](int h, int) {
         // Flag, register and pointer are all acceptable here, which leaves id 0 as the reason for
         // ZU_ERR_NO_DEVICE.
         int v = 0;
         return ZuConexantReadWriteReg(h, 0, 0, 1, &v);
       },
       ZU_ERR_NO_DEVICE,
       {}},
      {"boards null", [](int h, int i) { return ZuGetExtBoards(h, i, nullptr); }, ZU_ERR_RANGE, {}},
      {"bank null", [](int h, int i) { return ZuGetExtBoardBank(h, i, 0, 0, nullptr); }, ZU_ERR_RANGE, {}},
      {"server audio",
       [](int h, int) { return ZuPlayServerAudio(h, nullptr, nullptr, nullptr); },
       ZU_ERR_NOT_SUPPORTED,
       {}},
      {"say text",
       [](int h, int) { return ZuSayText(h, nullptr, nullptr, nullptr); },
       ZU_ERR_NOT_SUPPORTED,
       {}},
      {"transfer audio", [](int h, int i) { return ZuTransferAudio(h, i); }, ZU_ERR_NOT_SUPPORTED, {}},
      {"delete queue unknown",
       [](int h, int i) { return ZuDeleteServerCQ(h, i + 100); },
       ZU_ERR_NO_DEVICE,
       {}},
      {"gpio values", [](int h, int) { return ZuGetGPIOValues(h, 0, 0); }, 0, {}},
      {"gpio value", [](int h, int) { return ZuSetGPIOValue(h, 0, 0, 0); }, 0, {}},
      {"bad handle", [](int h, int i) { return ZuOpenDoor(h + 50, i, 0); }, ZU_ERR_SESSION, {}},
      {"zone group 9", [](int h, int i) { return ZuZCSelectZoneGroup(h, i, 9); }, 0, {"106d000109"}},
      {"zone group 10", [](int h, int i) { return ZuZCSelectZoneGroup(h, i, 10); }, ZU_ERR_RANGE, {}},
      {"zone group -1", [](int h, int i) { return ZuZCSelectZoneGroup(h, i, -1); }, ZU_ERR_RANGE, {}},
      {"zone frame",
       [&](int h, int i) { return ZuZCSetZoneFrame(h, i, zone, 12); },
       0,
       {"106d010c0102030405060708090a0b0c"}},
      {"zone frame 11", [&](int h, int i) { return ZuZCSetZoneFrame(h, i, zone, 11); }, ZU_ERR_RANGE, {}},
      {"zone frame 11, no device",
       [&](int h, int) { return ZuZCSetZoneFrame(h, 999, zone, 11); },
       ZU_ERR_RANGE,
       {}},
      {"zone frame null", [](int h, int i) { return ZuZCSetZoneFrame(h, i, nullptr, 12); }, ZU_ERR_RANGE, {}},
      {"zone id 0", [](int h, int) { return ZuZCSelectZoneGroup(h, 0, 1); }, ZU_ERR_NO_DEVICE, {}},
      {"zone register null",
       [](int h, int i) { return ZuZCReadWriteReg(h, i, 0, 1, nullptr); },
       ZU_ERR_RANGE,
       {}},
  };
  runTable(*this, handle, id, rows, [&] { return frames(); });
  // Calls also report themselves to the host in text. The spelling is checked as it stands,
  // "socket" for one call and "Socket" for another, and the GPIO call leaves its line although it
  // sends no frame.
  EXPECT_TRUE(host.saw("ZuOpenDoor Called for socket"));
  EXPECT_TRUE(host.saw("ZuGetHealth Called for Socket"));
  EXPECT_TRUE(host.saw("ZuForwardIcom Called"));
  EXPECT_TRUE(host.saw("ZuGetGPIOValues Called"));
  // The endpoint's own log confirms it understood the group frame, and the count of one shows that
  // it took up a single selection.
  EXPECT_EQ(simutil::countLines(readFile(log), {"ZONE GROUP 9"}), 1);
}

TEST_F(NewFirmware, QueriesReturnTheEndpointsAnswers) {
  // Each answer gets a value of its own, so an answer delivered to the wrong query would show.
  connect({"--ext-boards", "0x11,0x22,0x33,0x44", "--ext-bank-value", "0x5a", "--volume", "6",
           "--codec-value", "0x3c"});
  // Four board values come back in three ints. The middle int carries two of them, the second in
  // its low half and the third from bit 16 up: 0x22 | 0x33 << 16 is 0x00330022.
  int boards[3] = {};
  ASSERT_EQ(ZuGetExtBoards(handle, id, boards), 0);
  EXPECT_EQ(boards[0], 0x11);
  EXPECT_EQ(boards[1], 0x22 | 0x33 << 16);
  EXPECT_EQ(boards[2], 0x44);
  int bank = 0;
  ASSERT_EQ(ZuGetExtBoardBank(handle, id, 3, 1, &bank), 0);
  EXPECT_EQ(bank, 0x5a);
  // The starting value matters even for a read, since it goes out with the request: the frame ends
  // in 07. The answer then replaces it with 0x3c.
  int value = 7;
  ASSERT_EQ(ZuConexantReadWriteReg(handle, id, 0, 0x1234, &value), 0);
  EXPECT_EQ(value, 0x3c);
  EXPECT_EQ(ZuGetVolume(handle, id), 6);
  // The 9 is sent along in the same way. No value for zone registers was given to the endpoint, so
  // 0x2d is what it answers by itself.
  value = 9;
  ASSERT_EQ(ZuZCReadWriteReg(handle, id, 0, 0x21, &value), 0);
  EXPECT_EQ(value, 0x2d);
  EXPECT_EQ(cmdtest::framesIn(simutil::readFile(log)).size() > 0, true);
  // One frame per query, in call order. In 10c900341207 the 00 is the read flag, 3412 is register
  // 0x1234 with its low byte first, and 07 is the value passed in. Bank 3 half 1 appears as 0x38,
  // which is 3 << 4 | 1 << 3.
  std::vector<std::string> f = frames();
  EXPECT_EQ(f, (std::vector<std::string>{"1066", "106838", "10c900341207", "104b00", "10cb002109"}));
}

// Two threads asking one endpoint at once each get their own answer (the
// endpoint echoes the value written).
TEST_F(NewFirmware, ConcurrentQueriesGetTheirOwnAnswers) {
  connect();
  std::atomic<int> wrong{0};
  // Both threads write the same register, so only the echoed value tells their answers apart: a
  // mix-up hands 0x22 to the thread that wrote 0x11. Failures are counted in an atomic and checked
  // once both threads have been joined.
  auto ask = [&](int mine) {
    for (int k = 0; k < 10; ++k) {
      // Set afresh each round, because the call stores the answer in it.
      int v = mine;
      if (ZuConexantReadWriteReg(handle, id, 1, 0x20, &v) != 0 || v != mine) ++wrong;
    }
  };
  std::thread a(ask, 0x11), b(ask, 0x22);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(NewFirmware, UnansweredQueriesGiveNoAnswer) {
  // The ignored numbers are the second bytes of the request frames: 66 for the boards, 4b for the
  // volume and cb for a zone register.
  connect({"--ignore", "66,4b,cb"});
  int boards[3] = {};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZuGetExtBoards(handle, id, boards), ZU_ERR_NO_ANSWER);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 1990);  // 2 s on the monotonic clock, less its millisecond steps
  EXPECT_LT(ms, 6000);  // generous for sanitizers
  // A call that gets no answer must leave the caller's variable alone, so the 1 has to survive.
  int value = 1;
  EXPECT_EQ(ZuZCReadWriteReg(handle, id, 1, 2, &value), ZU_ERR_NO_ANSWER);
  EXPECT_EQ(value, 1);
  // The clock starts again so that the volume query is timed by itself. It reports a missing
  // answer as 0 instead of ZU_ERR_NO_ANSWER, and its wait has a higher floor than the board
  // query's, 2900 ms against 1990.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZuGetVolume(handle, id), 0);
  ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 2900);
}

// An endpoint that answers every register and bank request one request
// late: each call is sent the answer to the call before it. Only an answer
// that names what a call asked completes it; one for another register or
// bank leaves the call to end without an answer and still reaches the
// host: a register answer as its event, and each as a line naming it and
// what was asked.
TEST_F(NewFirmware, LateAnswersForAnotherRegisterOrBankCompleteNoCall) {
  // Answers are held back separately for each kind of request: the first bank request gets
  // nothing, although a codec answer is still being held at that point.
  connect({"--answer-late", "c9,cb,68", "--codec-value", "0x3c", "--zc-value", "0x2d", "--ext-bank-value",
           "0x5a"});
  using Call = std::function<int(int* value)>;
  // The returned call outlives the parameters of this lambda, so flag and register are captured by
  // copy; references to them would dangle. The same holds for the two makers below.
  auto codec = [&](int write, int reg) -> Call {
    return [=, this](int* v) { return ZuConexantReadWriteReg(handle, id, write, reg, v); };
  };
  auto zc = [&](int write, int reg) -> Call {
    return [=, this](int* v) { return ZuZCReadWriteReg(handle, id, write, reg, v); };
  };
  // The host's text names bank and half as one place, twice the bank plus the half: bank 1 half 0
  // is 0x2, bank 3 half 0 is 0x6 and bank 3 half 1 is 0x7.
  auto bank = [&](int b, int half) -> Call {
    return [=, this](int* v) { return ZuGetExtBoardBank(handle, id, b, half, v); };
  };
  struct Step {
    const char* what;
    Call call;
    // In the steps without an answer, in and out are equal, which proves that a foreign answer is
    // not written into the caller's variable.
    int in, result, out;     // *value before and after the call
    int event;               // the event of the answer that came, or 0
    ZuRegisterValue answer;  // its data
    const char* late;        // the line about an answer not taken...
    const char* asked;       // ...and what it says was asked
  };
  // The order is part of the test, since each step receives what the step before it of the same
  // kind asked for. Repeating a request therefore succeeds: the late answer names the same
  // register or bank. A codec write is answered with the value written, 0x77, but the zone
  // register write of 0x66 is answered with the configured 0x2d. Three codec, four bank and three
  // zone requests each leave their last answer held, so 2 + 3 + 2 = 7 are sent.
  const Step steps[] = {
      {"codec 0x1234 written, its answer held",
       codec(1, 0x1234),
       0x77,
       ZU_ERR_NO_ANSWER,
       0x77,
       0,
       {},
       nullptr,
       nullptr},
      {"codec 0x42 gets the answer for 0x1234",
       codec(0, 0x42),
       -1,
       ZU_ERR_NO_ANSWER,
       -1,
       EVENT_COMMAND_201,
       {0x1234, 0x77},
       "doCodecRegister: answer for register 0x1234 from socket",
       "asked for 0x42"},
      {"codec 0x42 again gets its own",
       codec(0, 0x42),
       -1,
       0,
       0x3c,
       EVENT_COMMAND_201,
       {0x42, 0x3c},
       nullptr,
       nullptr},
      {"bank 1 half 0, its answer held", bank(1, 0), -1, ZU_ERR_NO_ANSWER, -1, 0, {}, nullptr, nullptr},
      {"bank 3 half 0 gets the answer for bank 1",
       bank(3, 0),
       -1,
       ZU_ERR_NO_ANSWER,
       -1,
       0,
       {},
       "doExtBoardBank: answer for bank place 0x2 from socket",
       "asked for 0x6"},
      {"bank 3 half 0 again gets its own", bank(3, 0), -1, 0, 0x5a, 0, {}, nullptr, nullptr},
      {"bank 3 half 1 gets the answer for half 0",
       bank(3, 1),
       -1,
       ZU_ERR_NO_ANSWER,
       -1,
       0,
       {},
       "doExtBoardBank: answer for bank place 0x6 from socket",
       "asked for 0x7"},
      {"zone register 0x12 written, its answer held",
       zc(1, 0x12),
       0x66,
       ZU_ERR_NO_ANSWER,
       0x66,
       0,
       {},
       nullptr,
       nullptr},
      {"zone register 0x34 gets the answer for 0x12",
       zc(0, 0x34),
       -1,
       ZU_ERR_NO_ANSWER,
       -1,
       EVENT_COMMAND_203,
       {0x12, 0x2d},
       "doZCRegister: answer for register 0x12 from socket",
       "asked for 0x34"},
      {"zone register 0x34 again gets its own",
       zc(0, 0x34),
       -1,
       0,
       0x2d,
       EVENT_COMMAND_203,
       {0x34, 0x2d},
       nullptr,
       nullptr},
  };
  // Looks through all recorded events of this code, since earlier steps leave theirs in the list.
  // Register and value must both match.
  auto sawEvent = [&](int code, ZuRegisterValue want) {
    for (const tcptest::Seen& e : host.of(code)) {
      ZuRegisterValue got{};
      // Data of another size is not a register value, and copying from a shorter buffer would read
      // past its end.
      if (e.data.size() != sizeof got) continue;
      std::memcpy(&got, e.data.data(), sizeof got);
      if (got.reg == want.reg && got.value == want.value) return true;
    }
    return false;
  };
  // Both pieces must be in the same line. They are searched for separately because the socket
  // number stands between them.
  auto sawLine = [&](const std::string& a, const std::string& b) {
    std::istringstream in(host.dump());
    std::string line;
    while (std::getline(in, line))
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    int value = s.in;
    EXPECT_EQ(s.call(&value), s.result);
    EXPECT_EQ(value, s.out);
    // The event may reach the host after the call has returned, so it is waited for. Zero means
    // the step expects none, as with banks, whose answers are reported only as text.
    if (s.event) {
      EXPECT_TRUE(waitFor([&] { return sawEvent(s.event, s.answer); }, 10000));
    }
    if (s.late) {
      EXPECT_TRUE(waitFor([&] { return sawLine(s.late, s.asked); }, 10000)) << host.dump();
    }
  }
  // The endpoint sent every answer it held back but the last ones.
  EXPECT_TRUE(waitFor([&] { return simutil::countLines(readFile(log), {"LATE ANSWER"}) == 7; }, 10000));
}

TEST_F(NewFirmware, DisconnectEndsTheConnectionOnce) {
  connect();
  EXPECT_EQ(ZuDisconnect(handle, id), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  // A second event would need time to arrive; without this pause the count of one could pass too
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u);
  EXPECT_EQ(ZuDisconnect(handle, id), ZU_ERR_NO_DEVICE);
}

TEST_F(NewFirmware, ResetSendsTheResetRequestAndEndsTheConnection) {
  connect({"--caps", "0x1105"});
  // A negative id is no group here: -2 gives ZU_ERR_NO_DEVICE, where the tones call gives
  // ZU_ERR_NO_GROUP.
  EXPECT_EQ(ZuResetConnection(handle, -2), ZU_ERR_NO_DEVICE);
  EXPECT_EQ(ZuResetConnection(handle, id), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u);
  // Counted over the whole log, so the refused call for -2 must not have sent a reset request
  // either.
  auto all = cmdtest::framesIn(simutil::readFile(log));
  EXPECT_EQ(std::count(all.begin(), all.end(), "10780d0000"), 1);
}

// Firmware 4 with plain audio: the old health sections, the "vol=" text,
// and the two-frame reset.
class OldFirmware : public Endpoint {};

TEST_F(OldFirmware, HealthVolumeListenAndReset) {
  // Set before the reset is asked for; the 500 ms floor checked near the end comes from this
  // value.
  tarnbridge::commandTimings().resetFirstPauseMs = 500;
  connect({"--banner", "CONNECT-HV5 client v4.2.0.9.A-00.00-00.28", "--volume", "5"});
  // Below the firmware that knows single sections: section 0 asks for the
  // old sections one by one, the other valid sections send nothing, and
  // 8 and 15 are refused as well as the sections no firmware has.
  std::vector<std::string> oldSections;
  // The gaps are the refused sections 8, 15 and 16. Numbers go out in hex, so section 10 is
  // expected as 10460a0000 and 17 as 1046110000.
  for (int s : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 17}) {
    char t[16];
    std::snprintf(t, sizeof t, "1046%02x0000", s);
    oldSections.push_back(t);
  }
  struct HealthCase {
    int section, result;
    std::vector<std::string> sent;
  };
  const HealthCase health[] = {
      {0, 0, oldSections},
      {1, 0, {}},
      {2, 0, {}},
      {3, 0, {}},
      {4, 0, {}},
      {5, 0, {}},
      {6, 0, {}},
      {7, 0, {}},
      {9, 0, {}},
      {10, 0, {}},
      {11, 0, {}},
      {12, 0, {}},
      {13, 0, {}},
      {14, 0, {}},
      {17, 0, {}},
      {8, ZU_ERR_RANGE, {}},
      {15, ZU_ERR_RANGE, {}},
      {16, ZU_ERR_RANGE, {}},
      {18, ZU_ERR_RANGE, {}},
      {-1, ZU_ERR_RANGE, {}},
      {1000, ZU_ERR_RANGE, {}},
  };
  // The frames are fetched after each call, which keeps the 14 requests of section 0 from being
  // counted against section 1.
  for (const HealthCase& c : health) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(ZuGetHealth(handle, id, c.section), c.result);
    EXPECT_EQ(frames(), c.sent);
  }
  // The volume arrives as text here and is returned as the character '5', which is 53. The newer
  // firmware's answer comes back as the number itself.
  EXPECT_EQ(ZuGetVolume(handle, id), '5');
  EXPECT_EQ(frames(), std::vector<std::string>{"10050300"});
  // The old listen frame has no place for a format: 7 is asked for, but only 1007 is sent, where
  // the newer firmware gets 100d07.
  EXPECT_EQ(ZuListenIcom(handle, id, 7, 1), 0);
  EXPECT_EQ(frames(), std::vector<std::string>{"1007"});
  EXPECT_EQ(ZuListenIcom(handle, id, 7, 1), 0);  // not yet listening: asked again
  EXPECT_EQ(frames(), std::vector<std::string>{"1007"});

  // Timed from before the call until the disconnect event is seen, so the pause counts whether it
  // falls inside the call or after it.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ZuResetConnection(handle, id), 0);
  ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_DISCONNECT).empty(); }, 30000));
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 500);
  std::string text = simutil::readFile(log);
  auto all = cmdtest::framesIn(text);
  // Each of the two reset frames must appear exactly once; the whole log goes into the message if
  // one does not.
  EXPECT_EQ(std::count(all.begin(), all.end(), "10fcfdfd0000"), 1) << text;
  EXPECT_EQ(std::count(all.begin(), all.end(), "10fd00000000"), 1) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u);
}

// From a callback on the endpoint's own connection thread: a query that
// waits for an answer returns ZU_ERR_BUSY at once (that thread alone reads
// the answer), and a reset does not wait for the thread it runs on.
TEST_F(NewFirmware, CallsFromTheConnectionThreadDoNotHang) {
  // Filled on the connection thread and read on the test's thread, hence the atomics. The reset
  // result starts at 1 so that a call that was not made cannot pass for a successful one.
  struct Hook {
    tcptest::Host* host;
    std::atomic<int> query{1}, reset{1};
    std::atomic<bool> done{false};
  };
  // The callback is handed over as a plain function, so its lambda can capture nothing, and its
  // user pointer is already taken by the recording host. Statics are how it reaches the hook and
  // the handle.
  static Hook* hook = nullptr;
  static int handleForHook = 0;
  std::string script = log + ".script";
  {
    // The inner block closes the file, and so writes it out, before the endpoint is started with
    // it. The scripted frame makes the endpoint cause the key event that the callback waits for.
    std::ofstream f(script);
    f << "0.3 1016fa05\n";
  }
  Hook h{&host};
  hook = &h;
  int flags = 0;
  auto callback = [](int code, int dev, DeviceIdentity* d, void* data, void* user) -> int {
    // The event is recorded first, so the checks on the host work as they do with the fixture's
    // usual callback.
    tcptest::Host::callback(code, dev, d, data, user);
    // The exchange lets only the first key event through; a later one finds done already set.
    if (code == EVENT_KEY_PRESS && hook && !hook->done.exchange(true)) {
      int boards[3];
      // The query comes first, while the connection is still up, because the reset ends it.
      hook->query = ZuGetExtBoards(handleForHook, dev, boards);
      hook->reset = ZuResetConnection(handleForHook, dev);
    }
    return 0;
  };
  ASSERT_EQ(ZuOpen(&handle, &flags, callback, &host), 0);
  // Has to be set before the session starts, as the callback can run as soon as an endpoint
  // connects.
  handleForHook = handle;
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
  ASSERT_GT(simutil::startSim(one, log,
                              {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--no-chat", "--tcp",
                               one.localAddress() + ":3000", "--caps", "0x1105", "--tcp-script", script}),
            0);
  ASSERT_TRUE(waitFor([&] { return h.done.load() && !host.of(EVENT_DISCONNECT).empty(); }, 10000));
  EXPECT_EQ(h.query.load(), ZU_ERR_BUSY);
  EXPECT_EQ(h.reset.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u);
  // The hook points at a local variable, so the session is stopped and the pointer cleared before
  // that variable goes away.
  ZuStop(handle);
  hook = nullptr;
  std::remove(script.c_str());
}

// Firmware that reports the end of its tones: the status goes to COMMAND
// (4) with an event after the tones are sent; older boards keep theirs.
TEST_F(NewFirmware, TonesSetCommandStatusOnBoardsThatReportTheirEnd) {
  connect({"--board-version", "5.4.0"});
  ASSERT_TRUE(waitFor([&] { return simutil::countLines(readFile(log), {"SENT BOARD VERSION"}) == 1; }));
  frames();  // the board version is read before this marker's answer
  // Connecting may have caused status events already, so only growth beyond this count shows that
  // the tones caused one.
  size_t before = host.of(EVENT_STATUS_CHANGE).size();
  static const std::uint8_t t[] = {3, 1};
  ASSERT_EQ(ZuPlayTones(handle, id, t, 2), 0);
  ASSERT_TRUE(waitFor([&] { return host.of(EVENT_STATUS_CHANGE).size() > before; }));
  EXPECT_EQ(frames(), std::vector<std::string>{"1040020301"});
}

// Arguments without a range of their own are taken as documented: a bank
// number of any size names bank & 7 (99999 is bank 7), and a door time of
// any number but 0 and -1 asks for the timed opening.
TEST_F(NewFirmware, BankAndDoorTakeAnyNumber) {
  connect({"--ext-bank-value", "0x5a"});
  int bank = 0;
  // 99999 is 8 * 12499 + 7, so the low three bits give bank 7. With half 1 the request carries 7
  // << 4 | 1 << 3, which is 0x78.
  ASSERT_EQ(ZuGetExtBoardBank(handle, id, 99999, 1, &bank), 0);
  EXPECT_EQ(bank, 0x5a);
  // A negative time other than -1 sends the same 1033 as a time of 5. Both calls are checked
  // together, so their order on the wire counts too.
  EXPECT_EQ(ZuOpenDoor(handle, id, -100), 0);
  EXPECT_EQ(frames(), (std::vector<std::string>{"106878", "1033"}));
}
