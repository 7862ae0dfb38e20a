// A LogSink that keeps its entries as lines, for checking what the date
// code logs.
#pragma once

#include <string>
#include <vector>

#include "complib/core/log_sink.h"

namespace date_test {

class RecordingLog : public complib::LogSink {
 public:
  std::vector<std::string> lines;
  bool logError(const char* text) override {
    lines.push_back(std::string("E ") + text);
    return true;
  }
  bool logInfo(const char* text) override {
    lines.push_back(std::string("I ") + text);
    return true;
  }
  bool enterContext(const char* name, int) override {
    lines.push_back(std::string("C ") + name);
    return true;
  }
  bool leaveContext() override {
    lines.push_back("L");
    return true;
  }
  bool logData(const char* tag, const char* value) override {
    lines.push_back(std::string("T ") + tag + "=" + (value ? value : "(null)"));
    return true;
  }
};

}  // namespace date_test
