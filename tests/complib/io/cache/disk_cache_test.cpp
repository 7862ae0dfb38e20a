// The disk cache against an independent Python reader and writer of its
// files (cache_twin.py), its edge cases on Linux paths, and its walks.
#include "complib/io/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../io_test_support.h"
#include "cache_test_support.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/multi_form_text.h"
#include "complib/markup/calendar_time.h"

using namespace complib;
using namespace cache_test;

namespace {

// Pins the on-disk layout byte by byte, then reads the same entry back through the twin and
// through a fetch, so that a layout change made alike in our writer and our reader still fails
// here.
TEST_F(CacheTest, HeaderOfAnEntryIsByteExact) {
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("key"), Mft("abc"), bytes("body")));
  const std::string file = io_test::readAll(pathOf("key"));
  // The 24 bytes are 4 of header length, 2 fixed, 2 of marker, 2 zero, 8 of expiry date, 2 of ETag
  // length, the 3 ETag bytes and a zero byte. Numbers are little-endian: 18000000 is 0x18 = 24,
  // the header with its terminator but without the body, and 0300 is the ETag's 3.
  EXPECT_EQ(io_test::hex(file.substr(0, 24)),
            "18000000"
            "0100"
            "9afe"
            "0000"
            "0000000000000000"
            "0300"
            "616263"
            "00");
  // The body starts right where the header length says and runs to the end of the file; no length
  // of its own is stored.
  EXPECT_EQ(file.substr(24), "body");
  // The twin prints the expiry as a number, then the ETag and the body in hex; 0.0 is the date of
  // an entry saved without expiry.
  EXPECT_EQ(twin({"read", pathOf("key")}), "0.0 616263 " + io_test::hex("body") + "\n");

  ByteBuffer out;
  ASSERT_TRUE(cache_->FetchFromCache(Mft("key"), out));
  EXPECT_EQ(str(out), "body");
  TextBuffer etag;
  EXPECT_TRUE(cache_->getLastEtagFetched(etag));
  EXPECT_STREQ(etag.getString(), "abc");
  EXPECT_FALSE(cache_->lastHitExpired());
  MultiFormText when, cleared;
  // An entry without expiry must read back like a CalendarTime nobody has set, so the two texts
  // are compared instead of a fixed string.
  cache_->get_LastExpirationFetchedStr(when);
  CalendarTime empty;
  empty.getRfc822(cleared);
  EXPECT_STREQ(when.getUtf8(), cleared.getUtf8());
}

// The path of a key depends on the key, the level and the set of roots. The test tries 3 root
// counts, 3 levels and 5 keys, 45 paths in all, and compares each with the one the twin works out
// by itself.
TEST_F(CacheTest, NamesFollowTheRuleForEveryLevelAndRootCount) {
  const std::vector<std::string> keys = {"a", "http://example.com/x?y=1", "Grüße", "", "日本"};
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> ours, what;
  for (int roots = 1; roots <= 3; ++roots) {
    DiskCache* c = DiskCache::create();
    std::vector<std::string> rootPaths;
    for (int r = 0; r < roots; ++r) {
      rootPaths.push_back(dir_ / ("r" + std::to_string(r)));
      Mft root(rootPaths.back());
      c->AddRoot(root);
      // AddRoot writes the completed path, with its closing slash, back into its argument, which
      // is why a named Mft is passed and not a temporary.
      EXPECT_EQ(std::string(root.getUtf8()), rootPaths.back() + "/");
    }
    for (int level = 0; level <= 2; ++level) {
      c->setLevel(level);
      for (const auto& key : keys) {
        // The key travels as hex because the batch input separates fields by tabs and commands by
        // newlines; the empty key becomes an empty field.
        std::vector<std::string> args = {"name", std::to_string(level), io_test::hex(key)};
        // The twin gets the roots as they were before AddRoot, without the closing slash.
        for (const auto& r : rootPaths) args.push_back(r);
        commands.push_back(args);
        MultiFormText path;
        ASSERT_TRUE(c->GetFilename(Mft(key), path));
        ours.push_back(path.getUtf8());
        what.push_back(key + " level " + std::to_string(level) + " roots " + std::to_string(roots));
      }
    }
    delete c;
  }
  const std::vector<std::string> want = twinBatch(commands);
  // Must hold before the loop, which indexes both lists; a Python error lands in the same output
  // and would shift or shorten the lines.
  ASSERT_EQ(want.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], want[i]) << what[i];
}

TEST_F(CacheTest, FilesOfEachSideAreReadByTheOther) {
  cache_->setLevel(2);
  // Python writes, we read: both marker orders, UTF-8 ETag, binary body.
  struct Case {
    const char* key;
    // Bodies may hold zero bytes. The one of p1 begins with one, so it is built with an explicit
    // length of 3; from a plain literal it would come out empty.
    std::string etag, body;
    // An OLE date: whole days plus a fraction of a day, so 47609.5 falls at noon. 0 stands for no
    // expiry.
    double expiry;
    // In hex, as the twin takes it. Our own saves write 9afe; a file with the two bytes swapped
    // must be read as well.
    const char* marker;
  } cases[] = {{"p1", "", std::string("\0\x01\xff", 3), 0, "9afe"},
               {"p2", "W/\"ü-1\"", "text body", 47609.5, "fe9a"},
               {"p3", std::string(300, 'e'), std::string(50000, 'b'), 1.25, "9afe"}};
  for (const auto& c : cases) {
    // At level 2 the file lies in subfolders; pathOf creates them, and the twin's write comes
    // after that.
    const std::string path = pathOf(c.key);
    // What the twin prints is dropped here, since a write that failed shows up as a failed fetch
    // just below.
    twin({"write", path, io_test::hex(c.etag), std::to_string(c.expiry), io_test::hex(c.body), c.marker});
    ByteBuffer out;
    ASSERT_TRUE(cache_->FetchFromCache(Mft(c.key), out)) << c.key << log();
    EXPECT_EQ(str(out), c.body);
    TextBuffer etag;
    cache_->getLastEtagFetched(etag);
    EXPECT_EQ(std::string(etag.getString()), c.etag);
    MultiFormText etag2;
    // GetEtag and GetExpiration take the key, not the last fetch, and check the header themselves,
    // so they are tried beside the fetch.
    ASSERT_TRUE(cache_->GetEtag(Mft(c.key), etag2));
    EXPECT_EQ(std::string(etag2.getUtf8()), c.etag);
    CalendarTime when;
    ASSERT_TRUE(cache_->GetExpiration(Mft(c.key), when));
    // The tolerance is in days: 1e-5 is a little under a second.
    EXPECT_NEAR(when.toOleDate(), c.expiry == 0 ? 0 : c.expiry, 1e-5);
  }
  // We write, Python reads: a local time, a UTC time (local OLE date under
  // the zone TZ names), no expiry.
  CalendarTime local;
  local.year = 2031;
  local.month = 2;
  local.day = 3;
  local.hour = 4;
  local.minute = 5;
  local.second = 6;
  local.isLocalTime = 1;
  // The same clock fields, now meant as UTC. Under a zone with an offset the two saved dates
  // differ by that offset, so a save that ignores the flag is caught there.
  CalendarTime utc = local;
  utc.isLocalTime = 0;
  ASSERT_TRUE(cache_->SaveToCache(Mft("w1"), local, Mft("e1"), bytes("one")));
  ASSERT_TRUE(cache_->SaveText(Mft("w2"), utc, Mft("é2"), Mft("twö")));
  ASSERT_TRUE(cache_->SaveTextNoExpire(Mft("w3"), Mft(""), Mft("")));
  const std::string localOle = twin({"ole", "2031", "2", "3", "4", "5", "6", "local"});
  const std::string w1 = twin({"read", pathOf("w1")});
  // stod reads the number at the start of the line and stops at the space; the rest of the line is
  // compared exactly below.
  EXPECT_NEAR(std::stod(w1), std::stod(localOle), 1e-6) << w1 << " vs " << localOle;
  EXPECT_EQ(w1.substr(w1.find(' ')), " 6531 6f6e65\n");
  const std::string utcOle = twin({"ole", "2031", "2", "3", "4", "5", "6", "utc"});
  const std::string w2 = twin({"read", pathOf("w2")});
  EXPECT_NEAR(std::stod(w2), std::stod(utcOle), 1e-6) << w2 << " vs " << utcOle;
  // Text is stored as UTF-8: the é of the ETag becomes c3 a9, followed by 32 for the digit 2.
  EXPECT_EQ(w2.substr(w2.find(' ')), " c3a932 " + io_test::hex("twö") + "\n");
  // With an empty ETag nothing stands between the two spaces, and the twin prints a dash for an
  // empty body.
  EXPECT_EQ(twin({"read", pathOf("w3")}), "0.0  -\n");
  MultiFormText text;
  ASSERT_TRUE(cache_->FetchText(Mft("w2"), text));
  EXPECT_STREQ(text.getUtf8(), "twö");
}

// Each file breaks the header in one place or more, and the fetch, GetEtag and GetExpiration must
// all refuse it. The smallest header is 21 bytes, 20 fixed and the terminator, so lengths 5 and 19
// are too short. An ETag length of 40 runs past a header of 24. Length 8001 (0x1f41) comes with a
// file of 8104 bytes, so it is not refused for missing data.
TEST_F(CacheTest, DamagedHeadersAreRefused) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"marker 00 00", headerBytes(3, "abc", "\x00\x00", 0) + "body"},
      {"etag length past the header", headerBytes(3, "abc", "\x9a\xfe", 40) + "body"},
      {"no terminator", headerBytes(3, "abc", "\x9a\xfe", 0, 'X') + "body"},
      {"length 5", std::string("\x05\x00\x00\x00\x01", 5) + "body"},
      {"length 19", headerBytes(0, "", "\x9a\xfe", 0).substr(0, 19).replace(0, 1, "\x13") + "x"},
      {"length 8001", std::string("\x41\x1f\x00\x00", 4) + std::string(8100, '\0')},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    io_test::writeBytes(pathOf("bad"), c.file);
    io_test::RecordingLog unused;
    ByteBuffer out;
    EXPECT_FALSE(cache_->FetchFromCache(Mft("bad"), out)) << c.name;
    MultiFormText etag;
    EXPECT_FALSE(cache_->GetEtag(Mft("bad"), etag)) << c.name;
    CalendarTime when;
    EXPECT_FALSE(cache_->GetExpiration(Mft("bad"), when)) << c.name;
    // A refused fetch must not become the last fetched one. Nothing was fetched successfully in
    // this test, so there is no key to report; etag merely serves as the output here.
    EXPECT_FALSE(cache_->getLastKeyFetched(etag)) << c.name;
  }
  io_test::writeBytes(pathOf("bad"), headerBytes(3, "abc", "\x00\x00", 0) + "body");
  ByteBuffer out;
  // Cleared once for the three calls below, whose messages differ in their number: 1 for the
  // fetch, 2 for GetEtag, 3 for GetExpiration. The number tells a maintainer which reader refused
  // the file.
  cache_->getLog().clearLog();
  EXPECT_FALSE(cache_->FetchFromCache(Mft("bad"), out));
  EXPECT_NE(log().find("Not a valid cache file. (1)"), std::string::npos) << log();
  EXPECT_NE(log().find("cacheFilePath"), std::string::npos) << log();
  MultiFormText etag;
  EXPECT_FALSE(cache_->GetEtag(Mft("bad"), etag));
  EXPECT_NE(log().find("Not a valid cache file. (2)"), std::string::npos) << log();
  CalendarTime when;
  EXPECT_FALSE(cache_->GetExpiration(Mft("bad"), when));
  EXPECT_NE(log().find("Not a valid cache file. (3)"), std::string::npos) << log();
}

TEST_F(CacheTest, EtagLengthLimits) {
  const std::string longest(kCacheEtagMax, 'x');
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("k"), Mft(longest), bytes("b")));
  ByteBuffer out;
  ASSERT_TRUE(cache_->FetchFromCache(Mft("k"), out));
  TextBuffer etag;
  cache_->getLastEtagFetched(etag);
  EXPECT_EQ(etag.getSize(), kCacheEtagMax);
  // One past the limit, and 65536, which cut to the header's 16-bit length field would be 0. The
  // length therefore has to be checked before it is narrowed.
  for (std::size_t n : {std::size_t(kCacheEtagMax) + 1, std::size_t(65536)}) {
    cache_->getLog().clearLog();
    EXPECT_FALSE(cache_->SaveToCacheNoExpire(Mft("k2"), Mft(std::string(n, 'y')), bytes("b")));
    EXPECT_NE(log().find("ETag is too long for a cache file."), std::string::npos) << log();
    // A refused save leaves no file behind; pathOf itself makes the folders but not the entry.
    EXPECT_FALSE(io_test::exists(pathOf("k2")));
  }
}

TEST_F(CacheTest, EdgeCases) {
  // A cache without roots has nowhere to put an entry, so saving, fetching and isCached all answer
  // false, and the save logs the reason.
  DiskCache* bare = DiskCache::create();
  EXPECT_FALSE(bare->SaveToCacheNoExpire(Mft("k"), Mft(""), bytes("b")));
  MultiFormText t;
  bare->getLogText(t);
  EXPECT_NE(
      std::string(t.getUtf8()).find("No cache roots have been set.  Need to call AddRoot at least once."),
      std::string::npos);
  ByteBuffer out;
  EXPECT_FALSE(bare->FetchFromCache(Mft("k"), out));
  EXPECT_FALSE(bare->isCached(Mft("k")));
  // Levels outside 0 to 2 are clamped to the nearer end, not refused.
  bare->setLevel(-3);
  EXPECT_EQ(bare->getLevel(), 0);
  bare->setLevel(7);
  EXPECT_EQ(bare->getLevel(), 2);
  // The first two name one directory, because roots are compared after the closing slash is added.
  // The third differs in case.
  Mft a(dir_ / "same"), b(dir_ / "same/"), c(dir_ / "Same");
  bare->AddRoot(a);
  bare->AddRoot(b);
  EXPECT_EQ(bare->getNumRoots(), 1);
  bare->AddRoot(c);  // another directory on Linux
  EXPECT_EQ(bare->getNumRoots(), 2);
  Mft none("");
  bare->AddRoot(none);  // not the file system's root
  EXPECT_EQ(bare->getNumRoots(), 2);
  MultiFormText root;
  // Roots are counted from 0 in the order they were added, so with two of them index 1 is the
  // last; an index past the end gives false.
  EXPECT_FALSE(bare->GetRoot(5, root));
  EXPECT_TRUE(bare->GetRoot(1, root));
  EXPECT_EQ(std::string(root.getUtf8()), (dir_ / "Same") + "/");
  DiskCache* copy = DiskCache::create();
  EXPECT_TRUE(copy->copySettings(*bare));
  EXPECT_EQ(copy->getNumRoots(), 2);
  // The 2 is the clamped level, not the 7 that was asked for.
  EXPECT_EQ(copy->getLevel(), 2);
  delete copy;
  delete bare;

  EXPECT_FALSE(cache_->UpdateExpiration(Mft("missing"), CalendarTime()));
  EXPECT_NE(log().find("Failed to open file"), std::string::npos) << log();
  // -1 marks a date that can't be parsed and keeps it apart from 0, which would say that nothing
  // was old enough.
  EXPECT_EQ(cache_->DeleteOlderStr(Mft("not a date")), -1);
  EXPECT_FALSE(cache_->DeleteFromCache(Mft("missing")));
  EXPECT_FALSE(cache_->FetchFromCache(Mft("missing"), out));

  // UpdateExpiration changes the date in place; a fetch of an expired entry
  // still succeeds and says so.
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("u"), Mft("tag"), bytes("body")));
  CalendarTime past;
  past.setNowLocal();
  // Two days back is more than any time zone's offset, so the entry counts as expired even if
  // local time and UTC were mixed up.
  past.addDays(-2);
  ASSERT_TRUE(cache_->UpdateExpiration(Mft("u"), past));
  ASSERT_TRUE(cache_->FetchFromCache(Mft("u"), out));
  EXPECT_EQ(str(out), "body");
  EXPECT_TRUE(cache_->lastHitExpired());
  CalendarTime got;
  EXPECT_TRUE(cache_->getLastExpirationFetched(got));
  EXPECT_NEAR(got.toOleDate(), past.toOleDate(), 1e-5);
  // isCached asks whether the entry exists, not whether it is still fresh.
  EXPECT_TRUE(cache_->isCached(Mft("u")));
  EXPECT_TRUE(cache_->DeleteFromCache(Mft("u")));
  EXPECT_FALSE(cache_->isCached(Mft("u")));
}

// Deleting says what happened: a key without an entry is no success.
TEST_F(CacheTest, DeleteFromCacheOfAMissingKeyIsFalse) {
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("here"), Mft("tag"), bytes("body")));
  // Taken while the entry exists, so that the disk itself can be asked afterwards, apart from what
  // the cache reports.
  const std::string file = pathOf("here");
  EXPECT_TRUE(cache_->DeleteFromCache(Mft("here")));
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
  EXPECT_FALSE(cache_->DeleteFromCache(Mft("here")));
  EXPECT_NE(log().find("No cache entry for the key."), std::string::npos) << log();
  EXPECT_FALSE(cache_->DeleteFromCache(Mft("never saved")));
}

TEST_F(CacheTest, UpdateExpirationOfADamagedEntryWritesNothing) {
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("u"), Mft("tag"), bytes("body")));
  const std::string file = pathOf("u");
  // 28 bytes: a header of 21 + 3 and the 4 of the body. The cut to 6 ends before the marker. The
  // cut to 22 keeps the whole date field but loses the last ETag byte and the terminator, so
  // checking that the date is there is not enough.
  const std::string whole = io_test::readAll(file);
  CalendarTime later;
  later.setNowLocal();
  later.addDays(3);
  // Cut short (as a full disk or a crash of another program leaves it), or
  // not a cache file at all: refused, and the file stays byte for byte.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"cut to 6 bytes", whole.substr(0, 6)},
      {"cut in the ETag", whole.substr(0, 22)},
      {"empty", ""},
      {"marker 00 00", headerBytes(3, "abc", "\x00\x00", 0) + "body"},
      {"length 8001", std::string("\x41\x1f\x00\x00", 4) + std::string(8100, '\0')},
  };
  for (const auto& c : cases) {
    io_test::writeBytes(file, c.file);
    cache_->getLog().clearLog();
    EXPECT_FALSE(cache_->UpdateExpiration(Mft("u"), later)) << c.name;
    // Number 4 belongs to UpdateExpiration, beside 1 to 3 of the readers.
    EXPECT_NE(log().find("Not a valid cache file. (4)"), std::string::npos) << c.name << "\n" << log();
    EXPECT_EQ(io_test::readAll(file), c.file) << c.name;
    ByteBuffer out;
    EXPECT_FALSE(cache_->FetchFromCache(Mft("u"), out)) << c.name;
  }
  // A whole entry still takes the new date, in place.
  io_test::writeBytes(file, whole);
  ASSERT_TRUE(cache_->UpdateExpiration(Mft("u"), later)) << log();
  const std::string after = io_test::readAll(file);
  EXPECT_EQ(after.size(), whole.size());
  // The date takes bytes 10 to 17, after 4 + 2 + 2 + 2 bytes of other fields. Whatever lies before
  // and after it, the ETag and the body included, must stay as it was.
  EXPECT_EQ(after.substr(0, 10), whole.substr(0, 10));
  EXPECT_EQ(after.substr(18), whole.substr(18));
  CalendarTime got;
  ASSERT_TRUE(cache_->GetExpiration(Mft("u"), got));
  EXPECT_NEAR(got.toOleDate(), later.toOleDate(), 1e-5);
}

TEST_F(CacheTest, ASaveTakesAwayWhatADeadWriterOfItsEntryLeft) {
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("k"), Mft(""), bytes("one")));
  const std::string file = pathOf("k");
  // The folder keeps its closing slash, so the names below are simply appended.
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  const std::string name = file.substr(file.rfind('/') + 1);
  // A writer of this entry killed mid-write, one of another entry, and a
  // person's copy of the entry.
  const std::string dead = folder + "." + name + ".Ab3dE9.tmp";
  const std::string other = folder + ".0123456789ABCDEF0123456789ABCDEF.dat.Ab3dE9.tmp";
  io_test::writeBytes(dead, std::string(30000, 'p'));
  io_test::writeBytes(other, std::string(30000, 'p'));
  io_test::writeBytes(file + ".backup", "copy");
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("k"), Mft(""), bytes("two")));
  // The save clears up after its own entry alone: the other entry's temporary stays although it
  // looks just as dead, and the backup lacks the leading dot and the .tmp.
  EXPECT_FALSE(io_test::exists(dead));
  EXPECT_TRUE(io_test::exists(other));
  EXPECT_EQ(io_test::readAll(file + ".backup"), "copy");
  ByteBuffer out;
  ASSERT_TRUE(cache_->FetchFromCache(Mft("k"), out));
  EXPECT_EQ(str(out), "two");
}

TEST_F(CacheTest, WalksTouchOnlyEntriesAtTheirDepth) {
  // Set before the first save, since the level decides how deep entries lie and how deep the walks
  // look: two folders below the root here.
  cache_->setLevel(2);
  CalendarTime past, future;
  past.setNowLocal();
  past.addDays(-1);
  future.setNowLocal();
  future.addDays(1);
  ASSERT_TRUE(cache_->SaveToCache(Mft("expired"), past, Mft(""), bytes("x")));
  ASSERT_TRUE(cache_->SaveToCache(Mft("fresh"), future, Mft(""), bytes("x")));
  ASSERT_TRUE(cache_->SaveToCacheNoExpire(Mft("never"), Mft(""), bytes("x")));
  // Foreign files and folders, entry-like files at other depths, a
  // damaged entry, and writers' temporaries, one of them stale.
  const std::string root = dir_ / "root/";
  // Shaped like an entry's name, 32 hex digits and .dat, so in the root and in folder 7 the depth
  // alone keeps it from being deleted.
  const std::string entryLike = "0123456789ABCDEF0123456789ABCDEF.dat";
  const std::string deep = pathOf("never").substr(0, pathOf("never").rfind('/') + 1);
  io_test::writeBytes(root + "notes.txt", "mine");
  io_test::writeBytes(root + entryLike, "level 0");
  ::mkdir((root + "7").c_str(), 0700);
  io_test::writeBytes(root + "7/" + entryLike, "level 1");
  ::mkdir((root + "photos").c_str(), 0700);
  io_test::writeBytes(root + "photos/a.jpg", "jpg");
  io_test::writeBytes(deep + "foreign.dat", "not ours");
  // The right name at the right depth but no readable header, so it has no expiry date to judge it
  // by.
  io_test::writeBytes(deep + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.dat", "damaged");
  const std::string freshTemp = deep + "." + entryLike + ".abc123.tmp";
  const std::string staleTemp = deep + "." + entryLike + ".zzz999.tmp";
  io_test::writeBytes(freshTemp, "partial");
  io_test::writeBytes(staleTemp, "partial");
  // The fresh one's writer is at work: it holds its temporary locked.
  const int writer = ::open(freshTemp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock held {};  // a record lock of the open file, as a writer holds it
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  // The lock belongs to the open file description, so it also conflicts with other opens in this
  // same process, where the cache runs; an ordinary fcntl lock would not. The zeroed struct covers
  // the whole file and gives the l_pid of 0 that this command requires.
  ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &held), 0);
  struct utimbuf old {};
  // 7200 seconds, two hours ago; the same times are given to "fresh" further down.
  old.actime = old.modtime = ::time(nullptr) - 7200;
  ASSERT_EQ(::utime(staleTemp.c_str(), &old), 0);

  // The count covers entries: the stale temporary goes in the same walk but isn't counted.
  EXPECT_EQ(cache_->DeleteAllExpired(), 1);
  EXPECT_FALSE(cache_->isCached(Mft("expired")));
  EXPECT_TRUE(cache_->isCached(Mft("fresh")));
  EXPECT_TRUE(cache_->isCached(Mft("never")));
  EXPECT_TRUE(io_test::exists(deep + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.dat"));
  EXPECT_TRUE(io_test::exists(freshTemp));
  EXPECT_FALSE(io_test::exists(staleTemp));

  // Older by modification time: "fresh" two hours old, the rest an hour
  // ahead.
  ASSERT_EQ(::utime(pathOf("fresh").c_str(), &old), 0);
  struct utimbuf ahead {};
  // Both files were written moments ago, before the cut taken below, and would count as older than
  // it without this.
  ahead.actime = ahead.modtime = ::time(nullptr) + 3600;
  ASSERT_EQ(::utime(pathOf("never").c_str(), &ahead), 0);
  ASSERT_EQ(::utime((deep + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA.dat").c_str(), &ahead), 0);
  CalendarTime cut;
  cut.setNowLocal();
  MultiFormText cutText;
  cut.getRfc822(cutText);
  // The file's modification time decides, not the expiry: "fresh" is good until tomorrow and goes
  // all the same.
  EXPECT_EQ(cache_->DeleteOlderStr(cutText), 1);
  EXPECT_FALSE(cache_->isCached(Mft("fresh")));
  EXPECT_TRUE(cache_->isCached(Mft("never")));

  EXPECT_EQ(cache_->DeleteAll(), 2);  // "never" and the damaged entry
  // Gone although its writer still holds it open and locked, and not part of the count of 2.
  EXPECT_FALSE(io_test::exists(freshTemp));
  ::close(writer);
  for (const std::string& kept : {root + "notes.txt", root + entryLike, root + "7/" + entryLike,
                                  root + "photos/a.jpg", deep + "foreign.dat"})
    EXPECT_TRUE(io_test::exists(kept)) << kept;

  // A walk at level 0 reaches the file in the root itself.
  cache_->setLevel(0);
  // At level 0 the entry-like file in the root is at the right depth and is deleted; its twin in
  // folder 7 is now too deep to be counted.
  EXPECT_EQ(cache_->DeleteAll(), 1);
  EXPECT_FALSE(io_test::exists(root + entryLike));
  EXPECT_TRUE(io_test::exists(root + "notes.txt"));
}

}  // namespace
