// A log that keeps its entries, for checking what an operation logged.
#pragma once

#include <string>
#include <vector>

#include "complib/core/log_sink.h"

namespace complib::test {

struct RecordingLog : LogSink {
  struct Entry {
    std::string kind, tag, value;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;

  // Null is kept as "(null)", so a test can tell it from an empty string, and no std::string is
  // built from a null pointer.
  static std::string str(const char* s) { return s ? s : "(null)"; }
  bool logError(const char* t) override { return add("error", "", str(t)); }
  bool logInfo(const char* t) override { return add("info", "", str(t)); }
  bool logData(const char* tag, const char* v) override { return add("data", str(tag), str(v)); }
  // Reports true for each entry, so a false result from a convenience on this log must come from
  // the convenience itself.
  bool add(std::string k, std::string t, std::string v) {
    entries.push_back({std::move(k), std::move(t), std::move(v)});
    return true;
  }
};

}  // namespace complib::test
