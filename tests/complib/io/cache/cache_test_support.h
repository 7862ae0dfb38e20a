// Shared pieces of the disk cache's tests: a cache over a scratch root, the
// Python twin, and small builders of texts, buffers and raw headers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../io_test_support.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/disk_cache.h"

namespace cache_test {

// A UTF-8 text for the cache's arguments.
struct Mft : complib::MultiFormText {
  explicit Mft(const std::string& s) { setUtf8Bytes(s.data(), static_cast<std::uint32_t>(s.size())); }
};

inline complib::ByteBuffer bytes(const std::string& s) {
  complib::ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

inline std::string str(const complib::ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// Runs cache_twin.py with the arguments and returns what it prints.
inline std::string twin(const std::vector<std::string>& args) {
  std::string cmd = std::string(PYTHON3) + " '" + CACHE_TWIN + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  return io_test::shell(cmd + " 2>&1");
}

// Runs many twin commands in one Python process; one output line each.
inline std::vector<std::string> twinBatch(const std::vector<std::vector<std::string>>& commands) {
  std::string input;
  for (const auto& c : commands) {
    for (std::size_t i = 0; i < c.size(); ++i) input += (i ? "\t" : "") + c[i];
    input += "\n";
  }
  const std::string file = ::testing::TempDir() + "cache_twin_batch.txt";
  io_test::writeBytes(file, input);
  const std::string out =
      io_test::shell(std::string(PYTHON3) + " '" + CACHE_TWIN + "' batch < '" + file + "' 2>&1");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  return lines;
}

// A header with the given ETag, marker bytes and ETag length (0: the
// ETag's own), and the byte after the ETag.
inline std::string headerBytes(std::uint16_t n, const std::string& etag, const char* marker,
                               std::uint16_t lengthField, char terminator = '\0') {
  const std::uint16_t field = lengthField ? lengthField : n;
  const std::uint32_t total = 21 + n;
  std::string h;
  for (int i = 0; i < 4; ++i) h += static_cast<char>(total >> (8 * i));
  h += std::string("\x01\x00", 2);
  h += std::string(marker, 2);
  h += std::string(2, '\0');
  h += std::string(8, '\0');
  h += static_cast<char>(field & 0xFF);
  h += static_cast<char>(field >> 8);
  h += etag;
  h += terminator;
  return h;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    cache_ = complib::DiskCache::create();
    ASSERT_NE(cache_, nullptr);
    Mft root(dir_ / "root");
    cache_->AddRoot(root);
  }
  void TearDown() override { delete cache_; }

  std::string pathOf(const std::string& key) {
    complib::MultiFormText p;
    EXPECT_TRUE(cache_->GetFilename(Mft(key), p));
    const std::string path = p.getUtf8();
    std::error_code ignored;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')), ignored);
    return path;
  }
  std::string log() {
    complib::MultiFormText t;
    cache_->getLogText(t);
    return t.getUtf8();
  }

  ScratchDir dir_{"diskcache"};
  complib::DiskCache* cache_ = nullptr;
};

}  // namespace cache_test
