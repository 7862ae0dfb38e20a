#include "auth/passwords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "auth/digest.h"

using namespace tarnbridge;

namespace {
const uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
const uint8_t kOther[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x02};
const char kNonce[] = "00112233445566778899aabbccddeeff";

std::string answerWith(const char* user, const char* pw) {
  return endpointResponse(user, pw, kNonce);
}

struct Record {
  uint8_t bytes[1024] = {};
  Record(const char* name, const char* password, bool uses) {
    memcpy(bytes, kMac, 6);
    bytes[40] = 8;
    strcpy(reinterpret_cast<char*>(bytes + 46), name);
    strcpy(reinterpret_cast<char*>(bytes + 152), password);
    if (uses) bytes[113] |= 0x40;
  }
};
}  // namespace

// Successive challenges alternate current / previous password, starting
// with the current one, and stop after eleven answers until a reset.
TEST(Passwords, ChallengesAlternateAndStopAfterEleven) {
  PasswordList list;
  EXPECT_EQ(list.answerChallenge(kMac, kNonce).status, ChallengeAnswer::NoRecord);
  list.create(kMac, "Gate", "old");
  ASSERT_TRUE(list.update(kMac, "Gate", "new"));
  for (int i = 1; i <= 11; ++i) {
    ChallengeAnswer a = list.answerChallenge(kMac, kNonce);
    ASSERT_EQ(a.status, ChallengeAnswer::Answer) << i;
    EXPECT_EQ(a.count, i);
    EXPECT_EQ(a.response, answerWith("Gate", i % 2 ? "new" : "old")) << i;
  }
  EXPECT_EQ(list.answerChallenge(kMac, kNonce).status, ChallengeAnswer::TooMany);
  EXPECT_EQ(list.answerChallenge(kMac, kNonce).status, ChallengeAnswer::TooMany);
  list.resetChallengeCounts();
  EXPECT_EQ(list.answerChallenge(kMac, kNonce).count, 1);
}

TEST(Passwords, WithoutPreviousEveryAnswerUsesCurrent) {
  PasswordList list;
  list.create(kMac, "Gate", "only");
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(list.answerChallenge(kMac, kNonce).response, answerWith("Gate", "only"));
}

// After the endpoint reports itself, the previous password is forgotten
// and a temporary record is dropped.
TEST(Passwords, EndpointReportClearsPreviousAndTemporary) {
  PasswordList list;
  list.create(kMac, "Gate", "a");
  list.update(kMac, "Gate", "b");
  EXPECT_EQ(list.endpointReported(kMac).value(), "b");
  EXPECT_EQ(list.find(kMac)->previousPassword[0], 0);
  list.answerChallenge(kMac, kNonce);
  EXPECT_EQ(list.answerChallenge(kMac, kNonce).response, answerWith("Gate", "b"));

  list.setFlags(kMac, kPasswordTemporary);
  EXPECT_TRUE(list.endpointReported(kMac).has_value());
  EXPECT_FALSE(list.has(kMac));
  EXPECT_FALSE(list.endpointReported(kMac).has_value());
}

TEST(Passwords, SetPasswordBoundsAndUpdates) {
  PasswordList list;
  EXPECT_EQ(list.setPassword(kMac, "Gate", "0123456789abcdef"), -20);  // 16 characters
  EXPECT_EQ(list.setPassword(kMac, std::string(49, 'n'), "pw"), -20);
  EXPECT_FALSE(list.has(kMac));
  EXPECT_EQ(list.setPassword(kMac, std::string(48, 'n'), "0123456789abcde"), 0);
  EXPECT_EQ(list.setPassword(kMac, "Gate", "next"), 0);
  auto r = list.find(kMac);
  EXPECT_STREQ(r->user, "Gate");
  EXPECT_STREQ(r->password, "next");
  EXPECT_STREQ(r->previousPassword, "0123456789abcde");
  EXPECT_EQ(list.size(), 1u);
  list.create(kOther, "Other", "x");
  EXPECT_TRUE(list.remove(kOther));
  EXPECT_FALSE(list.remove(kOther));
}

TEST(Passwords, KeptRecordIsRepeatedWithTheAnswer) {
  PasswordList list;
  list.create(kMac, "Gate", "pw");
  uint8_t rec[512];
  memset(rec, 0x5a, sizeof rec);
  list.keepRecord(kMac, rec, sizeof rec);
  ChallengeAnswer a = list.answerChallenge(kMac, kNonce);
  ASSERT_EQ(a.keptRecord.size(), 1024u);
  EXPECT_EQ(a.keptRecord[511], 0x5a);
  EXPECT_EQ(a.keptRecord[512], 0);
}

// The bookkeeping after a settings record is sent.
TEST(Passwords, SettingsSentBookkeeping) {
  PasswordList list;
  // No record, old firmware: nothing created; new firmware: created.
  list.settingsSent(Record("Gate", "pw1", true).bytes, 1024, 0x07010200);
  EXPECT_FALSE(list.has(kMac));
  list.settingsSent(Record("Gate", "pw1", true).bytes, 1024, 0x07010201);
  EXPECT_STREQ(list.find(kMac)->password, "pw1");
  // Password in use: user and password follow the record, old one kept.
  list.setFlags(kMac, kPasswordTemporary);
  list.settingsSent(Record("Door", "pw2", true).bytes, 1024, 0);
  auto r = list.find(kMac);
  EXPECT_STREQ(r->user, "Door");
  EXPECT_STREQ(r->password, "pw2");
  EXPECT_STREQ(r->previousPassword, "pw1");
  EXPECT_EQ(r->flags & kPasswordTemporary, 0u);
  // Password switched off: temporary record with an empty password.
  list.settingsSent(Record("Door", "ignored", false).bytes, 1024, 0);
  r = list.find(kMac);
  EXPECT_STREQ(r->password, "");
  EXPECT_NE(r->flags & kPasswordTemporary, 0u);
}

// A password field without its NUL is copied bounded to 15 characters.
TEST(Passwords, UnterminatedPasswordFieldIsBounded) {
  PasswordList list;
  Record rec("Gate", "", true);
  memset(rec.bytes + 152, 'p', 40);
  list.settingsSent(rec.bytes, 1024, 0x08000000);
  EXPECT_EQ(std::string(list.find(kMac)->password), std::string(15, 'p'));
}

// The host's challenge is 32 lowercase hex digits that nothing predicts: not
// the endpoint's name and password, not the time (a nonce made from those
// repeats, and a recorded answer to it is good again). Two hundred made in
// the same moment are all different.
TEST(Passwords, TheHostsChallengeIsRandom) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> nonce = libraryChallenge();
    ASSERT_TRUE(nonce.has_value());
    ASSERT_EQ(nonce->size(), kDigestTextLength);
    for (char c : *nonce) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *nonce;
    EXPECT_TRUE(seen.insert(*nonce).second) << "repeated: " << *nonce;
  }
}

TEST(Passwords, TcpAuthenticationFrames) {
  std::string nonce = *libraryChallenge();
  uint8_t frame[kAuthFrameSize];
  buildAuthFrame(AuthSub::Challenge, nonce, frame);
  EXPECT_EQ(frame[0], 0x10);
  EXPECT_EQ(frame[1], 0x48);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 3), 32), nonce);

  std::string answer = endpointResponse("Gate", "pw", nonce);
  EXPECT_TRUE(checkAuthAnswer("Gate", "pw", nonce, reinterpret_cast<const uint8_t*>(answer.data())));
  answer[31] ^= 1;
  EXPECT_FALSE(checkAuthAnswer("Gate", "pw", nonce, reinterpret_cast<const uint8_t*>(answer.data())));
}
