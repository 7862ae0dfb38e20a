// A disk cache: byte blocks or texts kept on disk under a caller's key,
// each with an optional expiry time and an optional ETag, spread over one
// or more root directories and, optionally, one or two levels of numbered
// subdirectories.
//
// Each entry is one file named after the MD5 digest of its key (32
// uppercase hexadecimal digits and ".dat"). The file starts with a header,
// all integers little-endian:
//
//   0  u32  header length L = 21 + n (this word included)
//   4  u16  version, 1
//   6  2    marker 9A FE (either order is accepted)
//   8  2    00 00
//   10 f64  expiry: OLE date in local time, 0 = never
//   18 u16  ETag length n
//   20 n    ETag (UTF-8), then one 00
//   L       the body
//
// Saves replace an entry whole (a temporary file renamed over it), so a
// reader in this or another process sees the old entry or the new one,
// never a part. Within one process a file being saved, fetched or updated
// is also held in the cache-file lock registry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "complib/core/component_base.h"
#include "complib/core/lock_section.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"

namespace complib {

class ByteBuffer;
class CalendarTime;
class DateTimeComponent;
class MultiFormText;

// Header bytes at most (length word included).
constexpr std::uint32_t kCacheHeaderMax = 8000;
// The longest ETag a readable entry can hold.
constexpr std::uint32_t kCacheEtagMax = kCacheHeaderMax - 21;

// What a cache file's header holds. etag points into the bytes read.
struct CacheHeaderFields {
  double expiry = 0;
  const std::uint8_t* etag = nullptr;
  std::uint32_t etagLength = 0;
};

// Reads the header bytes that follow the length word (file offsets 4 to
// L). False when the marker is wrong or a field does not fit: the header
// must hold the fixed fields, the ETag and its terminating zero.
bool readCacheHeader(const std::uint8_t* header, std::size_t size, CacheHeaderFields& out);
// The whole header, length word first; false for an ETag above
// kCacheEtagMax bytes.
bool buildCacheHeader(double expiry, const char* etag, std::uint32_t etagLength, ByteBuffer& out);
// "<32 uppercase hex digits>.dat".
bool isCacheEntryName(std::string_view name);
// The whole-file writer's temporary of an entry: ".<entry name>.<6>.tmp".
bool isCacheTempName(std::string_view name);

class DiskCache : public ComponentBase, public LockSection {
 public:
  using LockSection::operator new;
  using LockSection::operator delete;

  DiskCache();
  ~DiskCache() override;
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;
  // Null when memory runs out.
  static DiskCache* create();

  // --- Roots and layout. Like every other call, the settings' accessors
  // take the cache's lock (the level and the flags are atomic), so threads
  // sharing a cache each see a setting whole.
  void ClearRoots();
  // Adds a trailing '/' (written back into the argument) and appends the
  // root unless the same text is a root already. An empty text adds nothing.
  void AddRoot(MultiFormText& directory);
  bool GetRoot(int index, MultiFormText& out);
  int getNumRoots() const;
  int getLevel() const { return level_.load(); }
  // Clamped to 0..2.
  void setLevel(int level);
  bool GetFilename(const MultiFormText& key, MultiFormText& out);

  // Settings the cache keeps for its callers and copies with the others.
  bool getFlagA() const { return flagA_.load() != 0; }
  void setFlagA(bool on) { flagA_.store(on ? 1 : 0); }
  bool getFlagB() const { return flagB_.load() != 0; }
  void setFlagB(bool on) { flagB_.store(on ? 1 : 0); }
  void getTextSetting(MultiFormText& out);
  void setTextSetting(const MultiFormText& text);
  // Replaces this cache's roots, level, flags and text setting by the
  // other's, read under the other's lock. False when memory runs out (this
  // cache then unchanged).
  bool copySettings(DiskCache& other);

  // --- Saving. An empty time (year 0) means no expiry.
  bool SaveToCache(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                   const ByteBuffer& bytes);
  bool SaveToCache(const MultiFormText& key, DateTimeComponent& expiry, const MultiFormText& etag,
                   const ByteBuffer& bytes);
  bool SaveText(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                const MultiFormText& text);
  bool SaveText(const MultiFormText& key, DateTimeComponent& expiry, const MultiFormText& etag,
                const MultiFormText& text);
  bool SaveToCacheNoExpire(const MultiFormText& key, const MultiFormText& etag, const ByteBuffer& bytes);
  bool SaveTextNoExpire(const MultiFormText& key, const MultiFormText& etag, const MultiFormText& text);
  bool SaveToCacheStr(const MultiFormText& key, const MultiFormText& expiryRfc822, const MultiFormText& etag,
                      const ByteBuffer& bytes);
  bool SaveTextStr(const MultiFormText& key, const MultiFormText& expiryRfc822, const MultiFormText& etag,
                   const MultiFormText& text);
  // Inner forms logging into the caller's log.
  bool saveToCache(const MultiFormText& key, const CalendarTime& expiry, const MultiFormText& etag,
                   const ByteBuffer& bytes, LogSink& log);
  bool saveToCache(const MultiFormText& key, const ByteBuffer& bytes, LogSink& log);
  bool saveToCache(const MultiFormText& key, const TextBuffer& text, LogSink& log);

  // --- Fetching. The expiry is not checked: lastHitExpired tells.
  bool FetchFromCache(const MultiFormText& key, ByteBuffer& out);
  bool FetchText(const MultiFormText& key, MultiFormText& out);
  bool fetchText(const MultiFormText& key, MultiFormText& out, LogSink& log);
  // What the last fetch found: its key, ETag and expiry. "Last fetched" is
  // the cache's, not the calling thread's: with threads sharing a cache it
  // is the last fetch of any of them. Each accessor reads it under the
  // cache's lock, so it sees one fetch whole; two calls may see two
  // different fetches (a thread that needs the key and the ETag of its own
  // fetch holds the cache's lock, a LockSection, around the three calls).
  // Each is false when the last fetch found nothing.
  bool getLastKeyFetched(MultiFormText& out);
  bool getLastEtagFetched(MultiFormText& out);
  bool getLastEtagFetched(TextBuffer& out);
  bool getLastExpirationFetched(CalendarTime& out);
  bool lastHitExpired();
  void get_LastExpirationFetchedStr(MultiFormText& out);
  bool isCached(const MultiFormText& key);

  // --- Single entries
  // False when there is no entry for the key ("No cache entry for the
  // key.") or it cannot be deleted.
  bool DeleteFromCache(const MultiFormText& key);
  bool GetEtag(const MultiFormText& key, MultiFormText& out);
  bool GetExpiration(const MultiFormText& key, CalendarTime& out);
  bool GetExpirationStr(const MultiFormText& key, MultiFormText& out);
  // Null when there is no expiry to give or no component can be made.
  DateTimeComponent* getExpirationComponent(const MultiFormText& key);
  // Writes the new date into the entry's header in place; a file that is
  // not a whole cache file is refused ("Not a valid cache file. (4)") and
  // left as it is.
  bool UpdateExpiration(const MultiFormText& key, const CalendarTime& expiry);
  bool UpdateExpiration(const MultiFormText& key, DateTimeComponent& expiry);
  bool UpdateExpirationStr(const MultiFormText& key, const MultiFormText& expiryRfc822);

  // --- Walks over the roots at the cache's level. They touch only entry
  // files and the writer's temporaries of entries; DeleteAll removes every
  // temporary, the other walks those whose writer is gone (killed before
  // its rename: see platform::removeAbandonedTemporary).
  int DeleteAllExpired();
  int DeleteAll();
  int DeleteOlder(const CalendarTime& time);
  int DeleteOlder(DateTimeComponent& time);
  int DeleteOlderStr(const MultiFormText& dateRfc822);
  int deleteOlder(const CalendarTime& time, LogSink& log);

 private:
  enum class WalkRule { All, Older, Expired };
  bool pathOf(const MultiFormText& key, TextBuffer& path, LogSink& log);
  bool saveEntry(const MultiFormText& key, double expiry, const char* etag, std::uint32_t etagLength,
                 const void* body, std::uint64_t bodyLength, LogSink& log);
  bool fetchInner(const MultiFormText& key, ByteBuffer& out, bool lockKey, LogSink& log);
  bool loadHeader(const TextBuffer& path, ByteBuffer& header, LogSink& log);
  int walk(WalkRule rule, std::int64_t olderThan, LogSink& log);
  int walkDirectory(const std::string& dir, WalkRule rule, std::int64_t olderThan, double nowOle, LogSink& log);
  bool updateExpirationInner(const MultiFormText& key, double ole, LogSink& log);

  std::uint8_t useFileLocks_ = 1;
  PtrArray roots_;
  std::atomic<int> level_{0};
  std::atomic<std::uint8_t> flagA_{0};
  std::atomic<std::uint8_t> flagB_{0};
  TextBuffer textSetting_;
  TextBuffer lastKey_;
  double lastExpiration_ = 0;
  TextBuffer lastEtag_;
};

}  // namespace complib
