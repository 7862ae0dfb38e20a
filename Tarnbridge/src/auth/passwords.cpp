/*
 * Keeps a password record per endpoint MAC and uses it to answer challenges, and separately tracks
 * the challenges the library itself has sent. Setting a password fills a record, answerChallenge
 * draws on it, and endpointReported retires the previous password once the endpoint has been heard
 * from. PasswordList methods call each other while holding lock_, so that lock must stay
 * recursive. The set of issued challenges has its own plain mutex, which must not be taken twice
 * by one thread.
 */
#include "auth/passwords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "auth/digest.h"
#include "platform/secure_random.h"

namespace tarnbridge {
namespace {

// Copies up to N - 1 characters, stopping early at a NUL, and zeroes the rest. At least one zero
// always remains as terminator: with N = 16, a 20-character text keeps 15 characters and one NUL.
template <size_t N>
void copyBounded(char (&field)[N], std::string_view text) {
  size_t n = strnlen(text.data(), text.size() < N - 1 ? text.size() : N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

bool sameMac(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 6) == 0;
}

// The library's challenges that are out, library-wide (a peer may hand a
// challenge back on another connection, or by datagram). Never destroyed:
// connection records, which release theirs, may end after static
// destruction began.
struct IssuedChallenges {
  std::mutex lock;
  std::multiset<std::string, std::less<>> nonces;
};
IssuedChallenges& issuedChallenges() {
  static auto* issued = new IssuedChallenges;
  return *issued;
}

}  // namespace

// Takes no lock itself: callers hold lock_ and must keep holding it while they use the pointer,
// since a removal frees the record. With two records for one MAC, the newer one is found because
// it stands first.
PasswordRecord* PasswordList::locate(const uint8_t* mac) const {
  for (auto& r : records_)
    if (sameMac(r->mac, mac)) return r.get();
  return nullptr;
}

bool PasswordList::has(const uint8_t* mac) const {
  platform::CsGuard g(lock_);
  return locate(mac) != nullptr;
}

std::optional<PasswordRecord> PasswordList::find(const uint8_t* mac) const {
  platform::CsGuard g(lock_);
  PasswordRecord* r = locate(mac);
  if (!r) return std::nullopt;
  // Copied field by field because the unique_ptr makes the record non-copyable. The kept record
  // gets its own buffer, so the snapshot stays valid after the lock is released.
  PasswordRecord copy;
  std::memcpy(copy.mac, r->mac, 6);
  std::memcpy(copy.user, r->user, sizeof copy.user);
  std::memcpy(copy.password, r->password, sizeof copy.password);
  std::memcpy(copy.previousPassword, r->previousPassword, sizeof copy.previousPassword);
  copy.flags = r->flags;
  copy.challengeCount = r->challengeCount;
  if (r->keptRecord) {
    copy.keptRecord.reset(new uint8_t[ZU_ICOM_CONFIG_MAX]);
    std::memcpy(copy.keptRecord.get(), r->keptRecord.get(), ZU_ICOM_CONFIG_MAX);
  }
  return copy;
}

void PasswordList::create(const uint8_t* mac, std::string_view user, std::string_view password) {
  auto r = std::make_unique<PasswordRecord>();
  std::memcpy(r->mac, mac, 6);
  copyBounded(r->user, user);
  copyBounded(r->password, password);
  platform::CsGuard g(lock_);
  records_.insert(records_.begin(), std::move(r));
}

bool PasswordList::update(const uint8_t* mac, std::string_view user, std::string_view password) {
  platform::CsGuard g(lock_);
  PasswordRecord* r = locate(mac);
  if (!r) return false;
  copyBounded(r->user, user);
  // The old password must be saved before the next line overwrites it; answerChallenge may still
  // need it.
  std::memcpy(r->previousPassword, r->password, sizeof r->password);
  copyBounded(r->password, password);
  return true;
}

int PasswordList::setPassword(const uint8_t* mac, std::string_view user, std::string_view password) {
  if (password.size() > kPasswordMax || user.size() > kUserNameMax) return -20;
  // Held across both calls, so no other thread can add or remove the record between the failed
  // update and the create.
  platform::CsGuard g(lock_);
  if (!update(mac, user, password)) create(mac, user, password);
  return 0;
}

void PasswordList::setFlags(const uint8_t* mac, uint32_t bits) {
  platform::CsGuard g(lock_);
  if (PasswordRecord* r = locate(mac)) r->flags |= bits;
}

void PasswordList::clearFlags(const uint8_t* mac, uint32_t bits) {
  platform::CsGuard g(lock_);
  if (PasswordRecord* r = locate(mac)) r->flags &= ~bits;
}

void PasswordList::resetChallengeCounts() {
  platform::CsGuard g(lock_);
  for (auto& r : records_) r->challengeCount = 0;
}

void PasswordList::resetChallengeCount(const uint8_t* mac) {
  platform::CsGuard g(lock_);
  if (PasswordRecord* r = locate(mac)) r->challengeCount = 0;
}

void PasswordList::keepRecord(const uint8_t* mac, const uint8_t* record, size_t size) {
  platform::CsGuard g(lock_);
  PasswordRecord* r = locate(mac);
  if (!r) return;
  // The trailing parentheses zero the whole buffer, which covers the part past a short record; a
  // longer one is cut to ZU_ICOM_CONFIG_MAX.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[ZU_ICOM_CONFIG_MAX]());
  std::memcpy(copy.get(), record, std::min(size, size_t(ZU_ICOM_CONFIG_MAX)));
  r->keptRecord = std::move(copy);
}

bool PasswordList::remove(const uint8_t* mac) {
  platform::CsGuard g(lock_);
  for (auto it = records_.begin(); it != records_.end(); ++it)
    if (sameMac((*it)->mac, mac)) {
      records_.erase(it);
      return true;
    }
  return false;
}

void PasswordList::clear() {
  platform::CsGuard g(lock_);
  records_.clear();
}

size_t PasswordList::size() const {
  platform::CsGuard g(lock_);
  return records_.size();
}

ChallengeAnswer PasswordList::answerChallenge(const uint8_t* mac, std::string_view nonce) {
  ChallengeAnswer a;
  platform::CsGuard g(lock_);
  PasswordRecord* r = locate(mac);
  if (!r) return a;
  // Checked before counting, so eleven challenges are answered, the twelfth gets TooMany, and the
  // count stays at 11 until it is reset.
  if (r->challengeCount >= kMaxChallengeAnswers) {
    a.status = ChallengeAnswer::TooMany;
    a.count = r->challengeCount;
    return a;
  }
  a.count = ++r->challengeCount;
  // Odd challenges: the current password; even ones: the previous one,
  // when there is one (the endpoint may not have taken the change yet).
  const char* pw = r->password;
  if (a.count % 2 == 0 && r->previousPassword[0] != 0) pw = r->previousPassword;
  a.status = ChallengeAnswer::Answer;
  a.response = endpointResponse(r->user, pw, nonce);
  if (r->keptRecord) a.keptRecord.assign(r->keptRecord.get(), r->keptRecord.get() + ZU_ICOM_CONFIG_MAX);
  return a;
}

std::optional<std::string> PasswordList::endpointReported(const uint8_t* mac) {
  platform::CsGuard g(lock_);
  PasswordRecord* r = locate(mac);
  if (!r) return std::nullopt;
  // Copied out first, because remove below frees the record that r points to.
  std::string current = r->password;
  std::memset(r->previousPassword, 0, sizeof r->previousPassword);
  if (r->flags & kPasswordTemporary) remove(mac);  // the lock is recursive
  return current;
}

void PasswordList::settingsSent(const uint8_t* record, size_t size, uint32_t firmware) {
  const uint8_t* mac = record + ZU_REC_MAC;
  std::string name = recordName(record, size);
  // The size test comes first so that a short record is never read at the flags offset.
  bool usesPassword = size > ZU_REC_FLAGS_113 && (record[ZU_REC_FLAGS_113] & ZU_REC_DEVICE_PASSWORD_IN_USE);
  platform::CsGuard g(lock_);
  if (usesPassword && locate(mac)) {
    clearFlags(mac, kPasswordTemporary);
    update(mac, name, recordDevicePassword(record, size));
  } else if (locate(mac)) {
    // The endpoint is being told to stop using a password. The record stays for now, with the old
    // password moved to the previous slot, so even-numbered challenges can still be answered with
    // it; endpointReported then drops the record.
    setFlags(mac, kPasswordTemporary);
    update(mac, name, "");
  } else if (firmware > 0x07010200) {
    // Reached only when no record exists. An unknown firmware of 0 fails the comparison, so it
    // creates nothing.
    create(mac, name, recordDevicePassword(record, size));
  }
}

void buildAuthFrame(AuthSub subCode, std::string_view text32, uint8_t out[kAuthFrameSize]) {
  out[0] = DLE;
  out[1] = wire(HostCommand::Authentication);
  out[2] = wire(subCode);
  // Text shorter than 32 characters is followed by zeros, and longer text is cut; the frame has no
  // terminator.
  std::memset(out + 3, 0, kDigestTextLength);
  std::memcpy(out + 3, text32.data(), text32.size() < kDigestTextLength ? text32.size() : kDigestTextLength);
}

std::optional<std::string> libraryChallenge() {
  std::uint8_t random[kDigestTextLength / 2];
  if (!platform::secureRandomBytes(random, sizeof random)) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string nonce;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 16 bytes fill the 32
  // characters.
  for (std::uint8_t b : random) {
    nonce += kHex[b >> 4];
    nonce += kHex[b & 15];
  }
  return nonce;
}

void IssuedChallenge::hold(std::string_view nonce) {
  // Must run before the mutex is taken below, as release locks the same non-recursive mutex. An
  // empty nonce therefore just lets go of the old one.
  release();
  if (nonce.empty()) return;
  IssuedChallenges& all = issuedChallenges();
  std::lock_guard<std::mutex> g(all.lock);
  nonce_.assign(nonce);
  all.nonces.insert(nonce_);
}

void IssuedChallenge::release() {
  if (nonce_.empty()) return;
  IssuedChallenges& all = issuedChallenges();
  std::lock_guard<std::mutex> g(all.lock);
  auto it = all.nonces.find(nonce_);
  // Erases through the iterator to remove a single entry; erasing by value would also drop equal
  // challenges held by other objects.
  if (it != all.nonces.end()) all.nonces.erase(it);
  nonce_.clear();
}

bool isIssuedChallenge(std::string_view text) {
  if (text.empty()) return false;
  IssuedChallenges& all = issuedChallenges();
  std::lock_guard<std::mutex> g(all.lock);
  return all.nonces.find(text) != all.nonces.end();
}

bool checkAuthAnswer(std::string_view deviceName, std::string_view password, std::string_view keptNonce,
                     const uint8_t* answer32) {
  // The expected text is lowercase hex and is compared byte for byte, so an answer in uppercase
  // digits does not match. answer32 must have 32 readable bytes.
  std::string expected = endpointResponse(deviceName, password, keptNonce);
  return std::memcmp(expected.data(), answer32, kDigestTextLength) == 0;
}

}  // namespace tarnbridge
