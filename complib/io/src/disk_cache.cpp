/*
 * Keeps a cache on disk with one file for each key, made of a small header with expiry date and
 * ETag, followed by the body. The MD5 digest of the key decides the root, the optional level
 * directories and the file name, so at least one root must be added first, and a change of roots
 * or level changes where entries are looked for. Saving, fetching, header queries and expiry
 * updates all start from that path; the deleting walks instead search the directories and
 * recognise files by the form of their names. A successful fetch also records key, ETag and expiry
 * as shared state, which the "last fetched" getters read under the cache's lock.
 */
#include "complib/io/disk_cache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/md5.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/cache_file_locks.h"
#include "complib/io/dir_walk.h"
#include "complib/io/file_handle.h"
#include "complib/io/file_ops.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/date_time_component.h"
#include "io_internal.h"
#include "platform/native_file.h"

namespace complib {

namespace {

using io_internal::utf8Of;

constexpr const char* kNoRoots = "No cache roots have been set.  Need to call AddRoot at least once.";
constexpr const char* kNoFilename = "Failed to convert resource name to filename";
// Fixed fields after the length word: version, marker, zeros, expiry, ETag
// length.
constexpr std::size_t kFixedFields = 16;

// Built from single bytes, so neither the host's byte order nor the address's alignment matters:
// 0x15, 0x01 gives 0x0115, which is 277.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

double leDouble(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  // Begins with the last byte, which is the highest in little-endian order, and shifts it up as
  // the others follow.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The exact inverse of leDouble; both the header builder and the in-place expiry update write
// through it.
void putLeDouble(std::uint8_t* p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Lower-case digits are refused, because pathOf writes upper-case ones only.
bool isUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// 0 for an empty time (year 0), else the local OLE date.
double expiryOf(const CalendarTime& time) {
  // An expiry of 0 means that the entry never expires: lastHitExpired and the walk for expired
  // entries both leave it out.
  if (time.year == 0) return 0;
  // The conversion works on a copy, so the caller's time stays as it is.
  CalendarTime copy(time);
  return calendarToOleDate(copy);
}

// Local time, like the stored expiry dates. The two are compared directly, so they must be in the
// same zone.
double nowOleDate() {
  CalendarTime now;
  now.setNowLocal();
  return now.toOleDate();
}

// Accepts just the names pathOf gives its level directories, "0" to "255" without leading zeros:
// "7" passes, "07" and "256" don't. The limit of three digits also keeps v small.
bool isDecimalLevelName(const char* name) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || n > 3 || (n > 1 && name[0] == '0')) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + (name[i] - '0');
  }
  return v <= 255;
}

// The header of an open cache file (the bytes after the length word, as
// the header loaders give them), read from its start with the loaders'
// rules and messages: a length of 5 to kCacheHeaderMax, all of it there.
bool readHeaderOf(FileHandle& file, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (!file.seekTo(0, &log)) return false;
  std::uint8_t b[4];
  std::uint32_t got = 0;
  bool eof = false;
  if (!file.readBytes(b, 4, got, eof, &log)) return false;
  if (got != 4) {
    log.logError("File is empty or too small");
    return false;
  }
  // The top byte is widened to unsigned first; shifted as an int, a value of 0x80 or more would
  // run into the sign bit.
  const std::uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  // The length counts its own four bytes. A header without an ETag says 21, so 17 more bytes are
  // read. The upper limit also keeps the read within the rest buffer.
  if (length <= 4 || length > kCacheHeaderMax) {
    log.logError("Invalid header size");
    return false;
  }
  std::uint8_t rest[kCacheHeaderMax];
  if (!file.readBytes(rest, length - 4, got, eof, &log)) return false;
  if (got != length - 4) {
    log.logError("Failed to read the entire header");
    return false;
  }
  return out.append(rest, got);
}

// Releases a name taken in the lock registry at the end of a scope.
class HeldName {
 public:
  // With take false nothing is locked and ok() is still true, so callers write the same code
  // whether file locks are in use or not. Only a lock that was asked for and refused makes ok()
  // false.
  HeldName(bool take, const std::string& name, LogSink& log) : name_(name), log_(log) {
    held_ = take && lockCacheFile(name_.c_str(), log_);
    ok_ = !take || held_;
  }
  ~HeldName() {
    // Releases only what this object itself took; a refused name belongs to another holder.
    if (held_) unlockCacheFile(name_.c_str(), log_);
  }
  HeldName(const HeldName&) = delete;
  HeldName& operator=(const HeldName&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string name_;
  LogSink& log_;
  bool held_ = false;
  bool ok_ = false;
};

// A method's log context for the length of a scope.
class MethodScope {
 public:
  // The guard is a member, so the lock is taken before the context is entered, and it is released
  // after the destructor body has left the context. The cache's log is thus used only under the
  // lock.
  MethodScope(DiskCache& cache, const char* name) : cache_(cache), guard_(&cache) {
    cache_.enterMethod(name);
  }
  ~MethodScope() { cache_.getLog().leaveContext(); }
  MethodScope(const MethodScope&) = delete;
  MethodScope& operator=(const MethodScope&) = delete;

 private:
  DiskCache& cache_;
  SectionGuard guard_;
};

}  // namespace

// ---- the header ---------------------------------------------------------------------

bool readCacheHeader(const std::uint8_t* header, std::size_t size, CacheHeaderFields& out) {
  // Works on the header without its length word, so each offset here is 4 less than in the file. A
  // refused header leaves out empty.
  out = CacheHeaderFields{};
  // The least that can be valid is the 16 fixed bytes and the zero that ends an empty ETag.
  if (!header || size < kFixedFields + 1) return false;
  // The marker is accepted in either byte order; buildCacheHeader writes 9A FE.
  const bool marker = (header[2] == 0x9A && header[3] == 0xFE) || (header[2] == 0xFE && header[3] == 0x9A);
  if (!marker) return false;
  const std::uint32_t n = le16(header + 14);
  // The stated ETag and its closing zero must lie within the buffer. The length has 16 bits, so
  // the sum cannot overflow.
  if (kFixedFields + n + 1 > size || header[kFixedFields + n] != 0) return false;
  out.expiry = leDouble(header + 6);
  // Points into the caller's buffer, which must live as long as the fields are used.
  out.etag = header + kFixedFields;
  out.etagLength = n;
  return true;
}

// Writes the complete header: length word at 0, version at 4, marker at 6, expiry at 10, ETag
// length at 18, ETag from 20 and a closing zero. A 5-byte ETag gives a total of 21 + 5 = 26.
bool buildCacheHeader(double expiry, const char* etag, std::uint32_t etagLength, ByteBuffer& out) {
  if (etagLength > kCacheEtagMax || (etagLength && !etag)) return false;
  const std::uint32_t total = 21 + etagLength;
  std::uint8_t fixed[20] = {};
  // Only the two low bytes of the length word are filled, so kCacheEtagMax has to keep the total
  // at or below 65535.
  fixed[0] = static_cast<std::uint8_t>(total);
  fixed[1] = static_cast<std::uint8_t>(total >> 8);
  fixed[4] = 1;
  fixed[6] = 0x9A;
  fixed[7] = 0xFE;
  putLeDouble(fixed + 10, expiry);
  fixed[18] = static_cast<std::uint8_t>(etagLength);
  fixed[19] = static_cast<std::uint8_t>(etagLength >> 8);
  out.clear();
  return out.ensureCapacity(total) && out.append(fixed, sizeof fixed) &&
         (!etagLength || out.append(etag, etagLength)) && out.appendByte(0);
}

// Matches the names pathOf makes: 32 upper-case hex digits and ".dat". The walks delete entries by
// this test, so loosening it would put other files in a root at risk.
bool isCacheEntryName(std::string_view name) {
  if (name.size() != 36 || name.substr(32) != ".dat") return false;
  for (std::size_t i = 0; i < 32; ++i)
    if (!isUpperHex(name[i])) return false;
  return true;
}

bool isCacheTempName(std::string_view name) {
  // "." + entry name + "." + 6 characters + ".tmp"
  if (name.size() != 1 + 36 + 1 + 6 + 4 || name[0] != '.' || name[37] != '.' || name.substr(44) != ".tmp")
    return false;
  // The entry name lies at positions 1 to 36, between the two dots. The six characters after the
  // second dot may be anything.
  return isCacheEntryName(name.substr(1, 36));
}

// ---- construction and settings ---------------------------------------------------------

DiskCache::DiskCache() {
  roots_.setOwnsItems(true);
}

DiskCache::~DiskCache() = default;

DiskCache* DiskCache::create() {
  // Without memory the result is null rather than an exception.
  return new (std::nothrow) DiskCache();
}

// Forgets the roots but leaves their files on disk. Until AddRoot is called again, pathOf fails,
// and so does everything that needs a path.
void DiskCache::ClearRoots() {
  MethodScope scope(*this, "ClearRoots");
  roots_.deleteAll();
}

void DiskCache::AddRoot(MultiFormText& directory) {
  MethodScope scope(*this, "AddRoot");
  std::string root = utf8Of(directory);
  // An empty text would name the file system's root.
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  // The caller's text receives the root in the form in which it is stored, with the '/' at its
  // end, even when the root turns out to be known already.
  directory.setUtf8Bytes(root.data(), static_cast<std::uint32_t>(root.size()));
  // A root is kept once only. Listed twice, it would take a double share of the keys and be walked
  // twice.
  for (int i = 0; i < roots_.getSize(); ++i)
    if (TextBuffer* t = roots_.stringAt(i); t && root == t->getString()) return;
  TextBuffer* text = TextBuffer::createFrom(root.c_str());
  // The array owns the text only once the append succeeded.
  if (text && !roots_.append(text)) delete text;
}

bool DiskCache::GetRoot(int index, MultiFormText& out) {
  MethodScope scope(*this, "GetRoot");
  TextBuffer* t = index >= 0 && index < roots_.getSize() ? roots_.stringAt(index) : nullptr;
  if (!t) {
    getLog().logError("Failed to get root at index");
    getLog().logDataInt("index", index);
    return false;
  }
  out.setUtf8(t->getString());
  return true;
}

int DiskCache::getNumRoots() const {
  // The lock is no part of the cache's value.
  SectionGuard guard(const_cast<DiskCache*>(this));
  return roots_.getSize();
}

void DiskCache::setLevel(int level) {
  // Clamped to 0, 1 or 2, the number of directory levels pathOf can put between root and file.
  // Entries saved under another level are not found after a change.
  level_.store(level < 0 ? 0 : level > 2 ? 2 : level);
}

void DiskCache::getTextSetting(MultiFormText& out) {
  TextBuffer copy;
  {
    // The lock covers only the copy; the caller's text is filled after it was released.
    SectionGuard guard(this);
    copy.setBuffer(textSetting_);
  }
  out.setUtf8(copy.getString());
}

void DiskCache::setTextSetting(const MultiFormText& text) {
  TextBuffer copy(utf8Of(text).c_str());
  SectionGuard guard(this);
  textSetting_.takeFrom(copy);
}

bool DiskCache::copySettings(DiskCache& other) {
  if (&other == this) return true;
  // The other's settings are copied under its lock, then put in place
  // under this cache's: the two locks are never held together, so two
  // caches copying from each other cannot wait on each other.
  PtrArray roots;
  roots.setOwnsItems(true);
  TextBuffer text;
  int level = 0;
  std::uint8_t flagA = 0, flagB = 0;
  {
    SectionGuard theirs(&other);
    for (int i = 0; i < other.roots_.getSize(); ++i) {
      TextBuffer* src = other.roots_.stringAt(i);
      TextBuffer* copy = src ? TextBuffer::createCopy(*src) : nullptr;
      // One root that cannot be copied fails the whole call, and this cache has not been changed
      // yet.
      if (!copy) return false;
      if (!roots.append(copy)) {
        delete copy;
        return false;
      }
    }
    if (!text.setBuffer(other.textSetting_)) return false;
    level = other.level_.load();
    flagA = other.flagA_.load();
    flagB = other.flagB_.load();
  }
  SectionGuard mine(this);
  // The new roots go in after the old ones first, so that a failure
  // leaves the old ones; then the old ones go.
  const int oldCount = roots_.getSize();
  if (!roots_.appendAll(roots.items(), roots.getSize())) return false;
  // Both arrays hold the same texts for a moment. Removing them here without deleting leaves them
  // to roots_ alone; otherwise the local array would delete them at its end.
  roots.removeAll();
  // The old roots are at the front, so taking out index 0 oldCount times leaves just the new ones:
  // A, B, N with two old roots becomes N.
  for (int i = 0; i < oldCount; ++i) delete roots_.removeAt(0);
  level_.store(level);
  flagA_.store(flagA);
  flagB_.store(flagB);
  textSetting_.takeFrom(text);
  return true;
}

// Builds root, level directories and file name from the key's digest. With two roots, level 2 and
// a digest beginning 2A 07 FF, 42 % 2 picks the first root and the path goes on with
// "7/255/2A07FF...". The file need not exist.
bool DiskCache::pathOf(const MultiFormText& key, TextBuffer& path, LogSink& log) {
  path.clear();
  if (roots_.getSize() == 0) {
    log.logError(kNoRoots);
    return false;
  }
  const std::string k = utf8Of(key);
  std::uint8_t d[Md5Context::kDigestSize];
  Md5Context md5;
  md5.digestBytes(k.data(), k.size(), d);
  // The choice depends on the number and order of the roots. A first byte of 5 means index 1 among
  // two roots but index 2 among three, so adding a root makes some earlier entries unreachable by
  // key.
  TextBuffer* root = roots_.stringAt(d[0] % roots_.getSize());
  if (!root) {
    log.logError(kNoFilename);
    return false;
  }
  path.append(root->getString());
  // Read once, so both tests below see the same level even if setLevel runs meanwhile.
  const int level = level_.load();
  if (level >= 1) {
    path.appendUInt(d[1]);
    path.appendChar('/');
  }
  if (level >= 2) {
    path.appendUInt(d[2]);
    path.appendChar('/');
  }
  static const char kHex[] = "0123456789ABCDEF";
  // The name holds the whole digest, including the bytes already used for the root and the levels.
  for (std::uint8_t b : d) {
    path.appendChar(kHex[b >> 4]);
    path.appendChar(kHex[b & 15]);
  }
  return path.append(".dat");
}

bool DiskCache::GetFilename(const MultiFormText& key, MultiFormText& out) {
  MethodScope scope(*this, "GetFilename");
  TextBuffer path;
  if (!pathOf(key, path, getLog())) return false;
  out.setUtf8(path.getString());
  return true;
}

// ---- saving -----------------------------------------------------------------------

bool DiskCache::saveEntry(const MultiFormText& key, double expiry, const char* etag, std::uint32_t etagLength,
                          const void* body, std::uint64_t bodyLength, LogSink& log) {
  TextBuffer path;
  if (!pathOf(key, path, log)) return false;
  ByteBuffer header;
  // The header is built before anything on disk is touched, so a refused ETag creates no
  // directories and leaves an existing entry alone.
  if (!buildCacheHeader(expiry, etag, etagLength, header)) {
    log.logError("ETag is too long for a cache file.");
    return false;
  }
  MultiFormText directory;
  if (!FileOps::createParentDirectories(path.getString(), directory, &log)) return false;
  // The lock is named after the file's path, the same name that fetchInner and
  // updateExpirationInner use, and it is held until the write has returned.
  HeldName held(useFileLocks_ != 0, path.getString(), log);
  if (!held.ok()) return false;
  MultiFormText target;
  target.setUtf8(path.getString());
  return FileOps::writeWholeFileWithHeader(target, header.getData(), header.getSize(), body, bodyLength,
                                           &log);
}

bool DiskCache::saveToCache(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                            const ByteBuffer& bytes, LogSink& log) {
  log.enterContext("saveToCache", 1);
  const std::string e = utf8Of(etag);
  // The ETag size is capped, not just cast: a length of 0x100000005 would otherwise turn into 5
  // and pass the limit check in buildCacheHeader.
  const bool ok = saveEntry(key, expiryOf(expiry), e.data(),
                            static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)),
                            bytes.getData(), bytes.getSize(), log);
  log.leaveContext();
  return ok;
}

bool DiskCache::saveToCache(const MultiFormText& key, const ByteBuffer& bytes, LogSink& log) {
  log.enterContext("saveToCache", 1);
  // Expiry 0 and no ETag: the entry never counts as expired.
  const bool ok = saveEntry(key, 0, nullptr, 0, bytes.getData(), bytes.getSize(), log);
  log.leaveContext();
  return ok;
}

bool DiskCache::saveToCache(const MultiFormText& key, const TextBuffer& text, LogSink& log) {
  log.enterContext("saveToCache", 1);
  const bool ok = saveEntry(key, 0, nullptr, 0, text.getString(), text.getSize(), log);
  log.leaveContext();
  return ok;
}

bool DiskCache::SaveToCache(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                            const ByteBuffer& bytes) {
  MethodScope scope(*this, "SaveToCache");
  const std::string e = utf8Of(etag);
  return saveEntry(key, expiryOf(expiry), e.data(),
                   static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)), bytes.getData(),
                   bytes.getSize(), getLog());
}

bool DiskCache::SaveToCache(const MultiFormText& key, DateTimeComponent& expiry, const MultiFormText& etag,
                            const ByteBuffer& bytes) {
  // The overload it calls opens the method scope, so none is opened here.
  return SaveToCache(key, expiry.calendarTime(), etag, bytes);
}

bool DiskCache::SaveText(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                         const MultiFormText& text) {
  MethodScope scope(*this, "SaveText");
  const std::string e = utf8Of(etag), t = utf8Of(text);
  // The text is stored as its UTF-8 bytes, without a terminator.
  return saveEntry(key, expiryOf(expiry), e.data(),
                   static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)), t.data(),
                   t.size(), getLog());
}

bool DiskCache::SaveText(const MultiFormText& key, DateTimeComponent& expiry, const MultiFormText& etag,
                         const MultiFormText& text) {
  return SaveText(key, expiry.calendarTime(), etag, text);
}

bool DiskCache::SaveToCacheNoExpire(const MultiFormText& key, const MultiFormText& etag,
                                    const ByteBuffer& bytes) {
  MethodScope scope(*this, "SaveToCacheNoExpire");
  const std::string e = utf8Of(etag);
  return saveEntry(key, 0, e.data(), static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)),
                   bytes.getData(), bytes.getSize(), getLog());
}

bool DiskCache::SaveTextNoExpire(const MultiFormText& key, const MultiFormText& etag,
                                 const MultiFormText& text) {
  MethodScope scope(*this, "SaveTextNoExpire");
  const std::string e = utf8Of(etag), t = utf8Of(text);
  return saveEntry(key, 0, e.data(), static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)),
                   t.data(), t.size(), getLog());
}

bool DiskCache::SaveToCacheStr(const MultiFormText& key, const MultiFormText& expiryRfc822,
                               const MultiFormText& etag, const ByteBuffer& bytes) {
  MethodScope scope(*this, "SaveToCacheStr");
  CalendarTime expiry;
  // A date that cannot be parsed ends the call before anything is written, so an entry already
  // there stays.
  bool ok = expiry.setFromRfc822(utf8Of(expiryRfc822).c_str(), getLog());
  if (ok) {
    const std::string e = utf8Of(etag);
    ok = saveEntry(key, expiryOf(expiry), e.data(),
                   static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)), bytes.getData(),
                   bytes.getSize(), getLog());
  }
  logSuccess(ok);
  return ok;
}

bool DiskCache::SaveTextStr(const MultiFormText& key, const MultiFormText& expiryRfc822,
                            const MultiFormText& etag, const MultiFormText& text) {
  MethodScope scope(*this, "SaveTextStr");
  CalendarTime expiry;
  bool ok = expiry.setFromRfc822(utf8Of(expiryRfc822).c_str(), getLog());
  if (ok) {
    const std::string e = utf8Of(etag), t = utf8Of(text);
    ok = saveEntry(key, expiryOf(expiry), e.data(),
                   static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 0xFFFFFFFFu)), t.data(),
                   t.size(), getLog());
  }
  logSuccess(ok);
  return ok;
}

// ---- fetching ----------------------------------------------------------------------

bool DiskCache::fetchInner(const MultiFormText& key, ByteBuffer& out, bool lockKey, LogSink& log) {
  // With lockKey, the key itself is locked for the whole fetch and the file's path only while it
  // is loaded. The order is key first, then path.
  HeldName keyHeld(useFileLocks_ != 0 && lockKey, utf8Of(key), log);
  if (!keyHeld.ok()) return false;
  if (roots_.getSize() == 0) {
    log.logError(kNoRoots);
    return false;
  }
  // Cleared before the lookup, so after a miss the getters report no hit instead of the one
  // before. A refused key lock or a cache without roots returns earlier and leaves the old state.
  lastKey_.clear();
  lastEtag_.clear();
  lastExpiration_ = 0;
  TextBuffer path;
  if (!pathOf(key, path, log)) return false;
  SilentLog quiet;
  // A missing file is an ordinary miss: false, with no error logged and out untouched.
  if (!FileOps::pathExistsUtf8(path.getString(), &quiet)) return false;
  out.clear();
  ByteBuffer header;
  bool loaded;
  {
    HeldName held(useFileLocks_ != 0, path.getString(), log);
    if (!held.ok()) return false;
    // Splits the file: the header goes into its own buffer and the body into out.
    loaded = out.loadFileWithHeader(path.getString(), header, kCacheHeaderMax, &log);
  }
  if (!loaded) {
    log.logError("Failed to load cache file");
    return false;
  }
  CacheHeaderFields fields;
  // The body is already in out when this check fails, so a caller has to go by the return value
  // and not by the buffer.
  if (!readCacheHeader(header.getData(), header.getSize(), fields)) {
    log.logData("cacheFilePath", path.getString());
    log.logDataHexDump("header", header.getData(), header.getSize());
    log.logError("Not a valid cache file. (1)");
    return false;
  }
  // Zero bytes at the end of the stored ETag are not part of it: "abc" followed by two zeros is
  // kept as 3 bytes.
  std::uint32_t n = fields.etagLength;
  while (n && fields.etag[n - 1] == 0) --n;
  lastEtag_.appendBytes(fields.etag, n);
  // Set only after all checks have passed. The getters take a non-empty lastKey_ as the sign that
  // there was a hit.
  lastKey_.append(utf8Of(key).c_str());
  lastExpiration_ = fields.expiry;
  return true;
}

bool DiskCache::FetchFromCache(const MultiFormText& key, ByteBuffer& out) {
  MethodScope scope(*this, "FetchFromCache");
  return fetchInner(key, out, true, getLog());
}

// Like FetchText, but writes to the caller's log. The output is emptied first, so a miss gives an
// empty text.
bool DiskCache::fetchText(const MultiFormText& key, MultiFormText& out, LogSink& log) {
  SectionGuard guard(this);
  log.enterContext("fetchText", 1);
  out.setUtf8("");
  ByteBuffer body;
  const bool ok = fetchInner(key, body, false, log);
  if (ok) {
    // The text ends at the first zero byte: a body of "ab", zero, "c" gives "ab".
    std::uint32_t n = 0;
    while (n < body.getSize() && body.getData()[n]) ++n;
    out.setUtf8Bytes(body.getData(), n);
  }
  log.leaveContext();
  return ok;
}

bool DiskCache::FetchText(const MultiFormText& key, MultiFormText& out) {
  MethodScope scope(*this, "FetchText");
  out.setUtf8("");
  ByteBuffer body;
  const bool ok = fetchInner(key, body, false, getLog());
  if (ok) {
    std::uint32_t n = 0;
    while (n < body.getSize() && body.getData()[n]) ++n;
    out.setUtf8Bytes(body.getData(), n);
  }
  return ok;
}

// The "last fetched" state is the cache's, shared by its threads: read
// under the cache's lock, as fetchInner writes it.
bool DiskCache::getLastKeyFetched(MultiFormText& out) {
  SectionGuard guard(this);
  out.setUtf8(lastKey_.getString());
  return lastKey_.getSize() != 0;
}

bool DiskCache::getLastEtagFetched(MultiFormText& out) {
  SectionGuard guard(this);
  out.setUtf8(lastEtag_.getString());
  // The result tells whether there was a hit, not whether it had an ETag: an entry without one
  // gives true and an empty text.
  return lastKey_.getSize() != 0;
}

bool DiskCache::getLastEtagFetched(TextBuffer& out) {
  SectionGuard guard(this);
  out.assign(lastEtag_);
  return lastKey_.getSize() != 0;
}

bool DiskCache::getLastExpirationFetched(CalendarTime& out) {
  SectionGuard guard(this);
  // No expiry gives a cleared time, since a date value of 0 only marks its absence.
  if (lastExpiration_ == 0)
    out.clear();
  else
    oleDateToCalendar(&lastExpiration_, out);
  return lastKey_.getSize() != 0;
}

// False also when nothing was fetched or the entry has no expiry. The moment of expiry itself
// counts as expired.
bool DiskCache::lastHitExpired() {
  SectionGuard guard(this);
  if (lastExpiration_ == 0 || lastKey_.getSize() == 0) return false;
  return nowOleDate() >= lastExpiration_;
}

void DiskCache::get_LastExpirationFetchedStr(MultiFormText& out) {
  MethodScope scope(*this, "get_LastExpirationFetchedStr");
  CalendarTime t;
  // Without a hit or an expiry, the untouched CalendarTime is what gets formatted.
  if (lastExpiration_ != 0 && lastKey_.getSize() != 0) oleDateToCalendar(&lastExpiration_, t);
  t.getRfc822(out);
}

// Looks only for the file. Its header is not read, so an expired or damaged entry counts as cached
// too.
bool DiskCache::isCached(const MultiFormText& key) {
  SectionGuard guard(this);
  SilentLog quiet;
  TextBuffer path;
  return pathOf(key, path, quiet) && FileOps::pathExistsUtf8(path.getString(), &quiet);
}

// ---- single entries ------------------------------------------------------------------

bool DiskCache::DeleteFromCache(const MultiFormText& key) {
  MethodScope scope(*this, "DeleteFromCache");
  LogSink& log = getLog();
  log.logData("key", utf8Of(key).c_str());
  TextBuffer path;
  if (!pathOf(key, path, log)) return false;
  SilentLog quiet;
  // Looked up first, so that a key without an entry gets its own message. It still counts as a
  // failure.
  if (!FileOps::pathExistsUtf8(path.getString(), &quiet)) {
    log.logError("No cache entry for the key.");
    log.logData("filename", path.getString());
    return false;
  }
  if (!FileOps::deleteOneFileUtf8(path.getString(), &log)) {
    log.logError("Failed to delete file");
    log.logData("filename", path.getString());
    return false;
  }
  log.logData("filename", path.getString());
  return true;
}

// Reads the header alone, so a query for ETag or expiry does not load the body.
bool DiskCache::loadHeader(const TextBuffer& path, ByteBuffer& header, LogSink& log) {
  header.clear();
  if (!header.loadFileHeader(path.getString(), kCacheHeaderMax, &log)) {
    log.logError("Failed to load cache file header");
    log.logData("filename", path.getString());
    return false;
  }
  return true;
}

bool DiskCache::GetEtag(const MultiFormText& key, MultiFormText& out) {
  MethodScope scope(*this, "GetEtag");
  LogSink& log = getLog();
  TextBuffer path;
  ByteBuffer header;
  // Asks the file on disk and leaves the "last fetched" state as it was.
  if (!pathOf(key, path, log) || !loadHeader(path, header, log)) return false;
  CacheHeaderFields fields;
  if (!readCacheHeader(header.getData(), header.getSize(), fields)) {
    log.logData("cacheFilePath", path.getString());
    log.logDataHexDump("header", header.getData(), header.getSize());
    log.logError("Not a valid cache file. (2)");
    return false;
  }
  std::uint32_t n = 0;
  while (n < fields.etagLength && fields.etag[n]) ++n;
  out.setUtf8Bytes(fields.etag, n);
  return true;
}

bool DiskCache::GetExpiration(const MultiFormText& key, CalendarTime& out) {
  MethodScope scope(*this, "GetExpiration");
  LogSink& log = getLog();
  TextBuffer path;
  ByteBuffer header;
  CacheHeaderFields fields;
  bool ok = pathOf(key, path, log) && loadHeader(path, header, log);
  if (ok && !readCacheHeader(header.getData(), header.getSize(), fields)) {
    log.logData("cacheFilePath", path.getString());
    log.logDataHexDump("header", header.getData(), header.getSize());
    log.logError("Not a valid cache file. (3)");
    ok = false;
  }
  // The caller's time is written only when every step succeeded.
  if (ok) oleDateToCalendar(&fields.expiry, out);
  logSuccess(ok);
  return ok;
}

bool DiskCache::GetExpirationStr(const MultiFormText& key, MultiFormText& out) {
  CalendarTime t;
  // GetExpiration opens and closes its own scope before this method opens one, so the two log
  // contexts follow each other.
  if (!GetExpiration(key, t)) return false;
  MethodScope scope(*this, "GetExpirationStr");
  t.getRfc822(out);
  logSuccess(true);
  return true;
}

// The caller owns the component it gets. Null stands for lack of memory as well as for an entry
// whose expiry could not be read.
DateTimeComponent* DiskCache::getExpirationComponent(const MultiFormText& key) {
  DateTimeComponent* c = DateTimeComponent::create();
  if (!c) return nullptr;
  if (!GetExpiration(key, c->calendarTime())) {
    delete c;
    return nullptr;
  }
  return c;
}

// Overwrites the eight expiry bytes in place; ETag and body are not rewritten.
bool DiskCache::updateExpirationInner(const MultiFormText& key, double ole, LogSink& log) {
  TextBuffer path;
  if (!pathOf(key, path, log)) return false;
  HeldName held(useFileLocks_ != 0, path.getString(), log);
  if (!held.ok()) return false;
  MultiFormText target;
  target.setUtf8(path.getString());
  FileHandle file;
  std::int32_t errorKind = 0;
  SilentLog quiet;
  // Opens an existing file only, so updating an unknown key does not create an entry.
  if (!FileOps::openHandleExistingForReadWrite(file, target, errorKind, &quiet)) {
    log.logError("Failed to open file");
    log.logData("filename", path.getString());
    return false;
  }
  // The date goes into the header of a cache file only: a file cut short
  // (or not one at all) would grow a hole and still not load.
  ByteBuffer header;
  CacheHeaderFields fields;
  if (!readHeaderOf(file, header, log) || !readCacheHeader(header.getData(), header.getSize(), fields)) {
    log.logData("cacheFilePath", path.getString());
    log.logDataHexDump("header", header.getData(), header.getSize());
    log.logError("Not a valid cache file. (4)");
    return false;
  }
  // The date follows 4 bytes of length, 2 of version, 2 of marker and 2 zeros, hence position 10.
  // The header check above left the file position elsewhere, so the seek is needed.
  if (!file.seekTo(10, &quiet)) {
    log.logError("Failed to seek to position in cache file.");
    log.logData("filename", path.getString());
    return false;
  }
  std::uint8_t bytes[8];
  putLeDouble(bytes, ole);
  std::uint64_t written = 0;
  // A write of fewer than eight bytes counts as a failure as well.
  const bool ok = file.writeBytes(bytes, 8, &written, &quiet) && written == 8;
  file.close();
  if (!ok) {
    log.logError("Failed to update cache file.");
    log.logData("filename", path.getString());
  }
  return ok;
}

bool DiskCache::UpdateExpiration(const MultiFormText& key, const CalendarTime& expiry) {
  MethodScope scope(*this, "UpdateExpiration");
  CalendarTime copy(expiry);
  return updateExpirationInner(key, calendarToOleDate(copy), getLog());
}

bool DiskCache::UpdateExpiration(const MultiFormText& key, DateTimeComponent& expiry) {
  return UpdateExpiration(key, expiry.calendarTime());
}

bool DiskCache::UpdateExpirationStr(const MultiFormText& key, const MultiFormText& expiryRfc822) {
  MethodScope scope(*this, "UpdateExpirationStr");
  CalendarTime expiry;
  bool ok = expiry.setFromRfc822(utf8Of(expiryRfc822).c_str(), getLog());
  // An unreadable date leaves the cache file untouched.
  if (ok) ok = updateExpirationInner(key, calendarToOleDate(expiry), getLog());
  logSuccess(ok);
  return ok;
}

// ---- walks ------------------------------------------------------------------------

int DiskCache::walkDirectory(const std::string& dir, WalkRule rule, std::int64_t olderThan, double nowOle,
                             LogSink& log) {
  SilentLog quiet;
  DirIterator it;
  int count = 0;
  bool matches = true;
  for (bool more = it.open((dir + "*").c_str(), false, quiet); more; more = it.next(matches, false, quiet)) {
    // Links are passed over, so a walk deletes neither them nor anything they lead to.
    if (it.isDirectory() || it.isLink()) continue;
    const std::string name = it.nameUtf8();
    const std::string path = dir + name;
    if (isCacheTempName(name)) {
      // A writer's temporary: all of them go with everything else; the
      // other walks take only those whose writer is gone (killed before
      // its rename), never one a writer is still filling.
      if (rule == WalkRule::All)
        FileOps::deleteOneFileUtf8(path.c_str(), &quiet);
      else
        platform::removeAbandonedTemporary(path);
      // Temporaries are not counted: the number returned is of cache entries only.
      continue;
    }
    // Any other file in the directory is not the cache's and stays, even when everything is
    // deleted.
    if (!isCacheEntryName(name)) continue;
    bool remove = rule == WalkRule::All;
    if (rule == WalkRule::Older) {
      UnixTime64 written;
      it.getLastWriteTime(written);
      // Strictly older: a file written in the very second of the limit stays.
      remove = written.seconds < olderThan;
    } else if (rule == WalkRule::Expired) {
      ByteBuffer header;
      CacheHeaderFields fields;
      // A file whose header cannot be read or is not valid is not treated as expired and stays, as
      // does one with expiry 0.
      remove = header.loadFileHeader(path.c_str(), kCacheHeaderMax, &quiet) &&
               readCacheHeader(header.getData(), header.getSize(), fields) && fields.expiry != 0 &&
               nowOle >= fields.expiry;
    }
    // Only files that were really deleted are counted; one that could not be deleted does not end
    // the walk.
    if (remove && FileOps::deleteOneFileUtf8(path.c_str(), &log)) ++count;
  }
  return count;
}

int DiskCache::walk(WalkRule rule, std::int64_t olderThan, LogSink& log) {
  // Taken once, so every entry in all roots is judged by the same moment.
  const double nowOle = nowOleDate();
  int count = 0;
  SilentLog quiet;
  for (int r = 0; r < roots_.getSize(); ++r) {
    TextBuffer* root = roots_.stringAt(r);
    if (!root) continue;
    // Begins with the root and replaces the list by its level directories once for each level.
    // Only the deepest directories are then searched: at level 1, files in "root/7/" are visited
    // but files directly in the root are not.
    std::vector<std::string> dirs{root->getString()};
    const int level = level_.load();
    for (int depth = 0; depth < level; ++depth) {
      std::vector<std::string> next;
      for (const auto& d : dirs) {
        DirIterator it;
        bool matches = true;
        for (bool more = it.open((d + "*").c_str(), false, quiet); more;
             more = it.next(matches, false, quiet)) {
          // Only directories with a level's name are entered, so others inside a root are left
          // alone.
          if (it.isDirectory() && !it.isLink() && isDecimalLevelName(it.nameUtf8()))
            next.push_back(d + it.nameUtf8() + "/");
        }
      }
      dirs.swap(next);
    }
    for (const auto& d : dirs) count += walkDirectory(d, rule, olderThan, nowOle, log);
  }
  return count;
}

int DiskCache::DeleteAllExpired() {
  MethodScope scope(*this, "DeleteAllExpired");
  const int n = walk(WalkRule::Expired, 0, getLog());
  getLog().logDataInt("NumFilesDeleted", n);
  return n;
}

// Deletes the files but not the directories, and the roots stay set.
int DiskCache::DeleteAll() {
  MethodScope scope(*this, "DeleteAll");
  const int n = walk(WalkRule::All, 0, getLog());
  getLog().logDataInt("NumFilesDeleted", n);
  return n;
}

int DiskCache::deleteOlder(const CalendarTime& time, LogSink& log) {
  log.enterContext("deleteOlder", 1);
  // Age is judged by the file's last write time, not by the expiry date in its header.
  const int n = walk(WalkRule::Older, time.toUnixSeconds(), log);
  log.logDataInt("NumFilesDeleted", n);
  log.leaveContext();
  return n;
}

int DiskCache::DeleteOlder(const CalendarTime& time) {
  MethodScope scope(*this, "DeleteOlder");
  const int n = walk(WalkRule::Older, time.toUnixSeconds(), getLog());
  getLog().logDataInt("NumFilesDeleted", n);
  return n;
}

int DiskCache::DeleteOlder(DateTimeComponent& time) {
  return DeleteOlder(time.calendarTime());
}

int DiskCache::DeleteOlderStr(const MultiFormText& dateRfc822) {
  CalendarTime time;
  {
    MethodScope scope(*this, "DeleteOlderStr");
    // -1 tells an unreadable date from a walk that deleted nothing, which gives 0. The scope ends
    // before DeleteOlder opens its own.
    if (!time.setFromRfc822(utf8Of(dateRfc822).c_str(), getLog())) return -1;
  }
  return DeleteOlder(time);
}

}  // namespace complib
