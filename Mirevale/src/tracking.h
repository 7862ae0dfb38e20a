// The tracking file: program events recorded as dated text lines.
//
// Lines come from the user-interface thread and from the library's callback
// threads. Each caller formats its line and appends it to a queue under a
// short lock; one writer thread takes the lines off the queue and writes
// them, so no caller waits for the disk. Closing (and destruction) writes
// every line queued before it, then closes the file.
#pragma once

#include "platform/thread.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace mirevale {

// Diagnostic output for developers, the stand-in for a debugger's output
// window: one whole line per call on standard error, and only while the
// environment variable MIREVALE_DEBUG_OUTPUT is set (to anything but "" or
// "0"). A user is told of failures in boxes, not here.
void debugOut(std::string_view text);
inline constexpr const char* kDebugOutputVariable = "MIREVALE_DEBUG_OUTPUT";

// Longest message text of one line; longer texts are cut.
constexpr std::size_t kTrackingTextMax = 203;

// "M/DD/YYYY H:MM:SS text\n" for the given local time.
std::string formatTrackingLine(const std::tm& local, std::string_view text);

class TrackingFile {
public:
  // recordEvents is the settings value that switches recording (0 off,
  // anything else on); it belongs to the caller and must outlive this.
  // versionText is the program's own file version, for the "running" line.
  TrackingFile(int& recordEvents, std::string versionText);
  ~TrackingFile();  // closes, writing every queued line first
  TrackingFile(const TrackingFile&) = delete;
  TrackingFile& operator=(const TrackingFile&) = delete;

  // Full path of the file; set before the first open.
  void setPath(std::string path);
  const std::string& path() const { return path_; }

  // Conditional log: queued only while recording is on and the file is open.
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Unconditional log: queued whenever the file is open, and always passed
  // to debugOut.
  void logAlways(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One conditional line per 16 bytes: offset, hex bytes, letters/digits.
  void hexDump(const void* data, std::size_t length);

  // Menu toggle: recording on becomes off and off becomes on (stored as 0
  // or -1), then the file is opened or closed to match. Returns the new
  // value; the caller sets the menu check mark from it.
  int toggle();
  // With close set, or recording off: close. Otherwise (re)open the file and
  // start the writer. False when the file could not be opened (openError()
  // says why); recording stays switched on and lines are dropped.
  bool openClose(bool close);
  // The system's reason the last open failed ("" after a good one).
  const std::string& openError() const { return openError_; }
  // Stops the writer after it has written every queued line, closes the
  // file and frees whatever could not be written.
  void close();

  // Called once, on the writer's thread, when a write to the file fails
  // (the disk is full, the file system went away): the writer has ended
  // and the file counts as closed. The owner shows the failure on its own
  // thread (the main dialog posts itself a message). Set before opening.
  void setWriteFailureHandler(std::function<void()> handler);
  // Whether the writer of the file open now (or last) failed to write,
  // and the system's reason ("" when it did not).
  bool writeFailed() const;
  std::string writeError() const;

  // False as well once a write has failed (the file counts as closed).
  bool isOpen() const;
  bool writerRunning() const;
  // Lines waiting for the writer.
  std::size_t queuedLines() const;
  // Writers started since construction (for checking that reopening never
  // leaves two running).
  int writersStarted() const;

private:
  void queueLine(std::string line, bool always);
  void debugThread();
  static std::string vformatText(const char* format, va_list ap);
  static std::string stampedLine(std::string_view text);

  int& recordEvents_;
  std::string version_;
  std::string path_;
  std::string openError_;  // UI thread only

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::FILE* file_ = nullptr;
  bool open_ = false;   // lines are accepted
  bool quit_ = false;   // the writer is asked to end
  bool writerRunning_ = false;
  bool writeFailed_ = false;
  std::string writeError_;
  std::function<void()> onWriteFailure_;
  int writersStarted_ = 0;
  platform::Thread writer_;
};

}  // namespace mirevale
