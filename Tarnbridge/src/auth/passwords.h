// Per-session password records for endpoints that use a password, and the
// pure parts of the challenge exchanges: which password answers a UDP
// challenge, and the frames of the TCP authentication (command 72).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "records/config_record.h"
#include "protocol/commands.h"

namespace tarnbridge {

// The user is the endpoint's location name; the password is the endpoint's
// own login password (the record's device password field, not its SIP one).
inline constexpr size_t kUserNameMax = ZU_REC_NAME_SIZE;             // characters
inline constexpr size_t kPasswordMax = ZU_REC_DEVICE_PASSWORD_SIZE;  // characters
inline constexpr uint32_t kPasswordTemporary = 0x1;
// Challenges answered since the last find or settings command before the
// library stops answering (a wrong password would otherwise loop forever).
inline constexpr int kMaxChallengeAnswers = 11;

struct PasswordRecord {
  uint8_t mac[6] = {};
  char user[kUserNameMax + 1] = {};
  char password[kPasswordMax + 1] = {};
  char previousPassword[kPasswordMax + 1] = {};
  uint32_t flags = 0;
  int challengeCount = 0;
  // Copy of the last record sent by "SETT", repeated after a challenge.
  std::unique_ptr<uint8_t[]> keptRecord;
};

// Outcome of a UDP challenge for one MAC.
struct ChallengeAnswer {
  enum Status { NoRecord, TooMany, Answer } status = NoRecord;
  int count = 0;                    // challenges counted, this one included
  std::string response;             // 32 hex characters when status is Answer
  std::vector<uint8_t> keptRecord;  // the kept "SETT" record, if any
};

// The list is used by exports on the host's threads and by the library's
// receive and connection threads, so every operation takes its lock.
class PasswordList {
 public:
  bool has(const uint8_t* mac) const;
  // A snapshot of the record for `mac`.
  std::optional<PasswordRecord> find(const uint8_t* mac) const;

  // Create (user and password copied, bounded to their fields).
  void create(const uint8_t* mac, std::string_view user, std::string_view password);
  // Set the user, move the password to the previous slot, store the new
  // one. False when there is no record for `mac`.
  bool update(const uint8_t* mac, std::string_view user, std::string_view password);
  // ZuSetIntercomPassword: -20 for a user over 48 or a password over 15
  // characters; otherwise update or create, 0.
  int setPassword(const uint8_t* mac, std::string_view user, std::string_view password);

  void setFlags(const uint8_t* mac, uint32_t bits);
  void clearFlags(const uint8_t* mac, uint32_t bits);
  void resetChallengeCounts();
  void resetChallengeCount(const uint8_t* mac);
  // Replace the record's kept "SETT" copy (1024 bytes, zero-filled past
  // `size`). No record: nothing kept.
  void keepRecord(const uint8_t* mac, const uint8_t* record, size_t size);
  bool remove(const uint8_t* mac);
  void clear();
  size_t size() const;

  // Count a UDP challenge and work out its answer over `nonce`.
  ChallengeAnswer answerChallenge(const uint8_t* mac, std::string_view nonce);

  // The endpoint reported itself ("IMIN"/"SETC") or connected: returns the
  // current password to copy into the device (nullopt without a record),
  // clears the previous password and drops a temporary record.
  std::optional<std::string> endpointReported(const uint8_t* mac);

  // Bookkeeping after a settings record was sent to the endpoint.
  // `firmware` is the device's firmware version word (0 if unknown).
  void settingsSent(const uint8_t* record, size_t size, uint32_t firmware);

 private:
  PasswordRecord* locate(const uint8_t* mac) const;
  mutable platform::CriticalSection lock_;
  std::vector<std::unique_ptr<PasswordRecord>> records_;  // newest first
};

// TCP authentication frames: 0x10 0x48, sub-code, 32 characters.
inline constexpr size_t kAuthFrameSize = 35;
void buildAuthFrame(AuthSub subCode, std::string_view text32, uint8_t out[kAuthFrameSize]);
// The library's challenge nonce for a new connection: 32 lowercase hex
// digits from the system's secure random source, so that no recorded
// answer fits a later challenge. Nothing when the source fails.
std::optional<std::string> libraryChallenge();
// A challenge of the library's, out on one connection while this object
// (the connection's) holds it. The library never answers an endpoint's
// challenge, by TCP or by datagram, that repeats a challenge of its own that
// is out: its answer would be the very answer that challenge wants, and a
// peer without the password could hand the library's challenge back to it
// and give the answer it got as its own.
class IssuedChallenge {
 public:
  IssuedChallenge() = default;
  ~IssuedChallenge() { release(); }
  IssuedChallenge(const IssuedChallenge&) = delete;
  IssuedChallenge& operator=(const IssuedChallenge&) = delete;
  // Holds `nonce` (instead of the one held before), before it is sent.
  void hold(std::string_view nonce);
  void release();

 private:
  std::string nonce_;  // empty while none is held
};
// Whether `text` (a challenge's 32 characters from the wire) is a challenge
// of the library's that is out.
bool isIssuedChallenge(std::string_view text);

// Whether the endpoint's 32 characters answer the library's kept nonce.
bool checkAuthAnswer(std::string_view deviceName, std::string_view password, std::string_view keptNonce,
                     const uint8_t* answer32);

}  // namespace tarnbridge
