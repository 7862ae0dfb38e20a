#include "tracking.h"

#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace mirevale {

void debugOut(std::string_view text) {
  const char* on = std::getenv(kDebugOutputVariable);
  if (!on || !*on || std::string_view(on) == "0") return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per line, so lines of different threads do not interleave.
  platform::writeStandardError(line);
}

std::string formatTrackingLine(const std::tm& t, std::string_view text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d/%02d/%02d %d:%02d:%02d ", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  std::string line(stamp);
  line.append(text.substr(0, kTrackingTextMax));
  line += '\n';
  return line;
}

namespace {

// Whether the file is empty or missing, or its last byte ends a line.
// Only a regular file is read (opening a pipe to read would wait for a
// writer).
bool endsInLineEnd(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) == 0 || ec) return true;
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return true;
  int last = '\n';
  if (std::fseek(f, -1, SEEK_END) == 0) last = std::fgetc(f);
  std::fclose(f);
  return last == '\n' || last == EOF;
}

}  // namespace

TrackingFile::TrackingFile(int& recordEvents, std::string versionText)
    : recordEvents_(recordEvents), version_(std::move(versionText)) {}

TrackingFile::~TrackingFile() { close(); }

void TrackingFile::setPath(std::string path) { path_ = std::move(path); }

std::string TrackingFile::vformatText(const char* format, va_list ap) {
  char buf[1024];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, sizeof buf, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // The line keeps only the first kTrackingTextMax characters anyway.
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string TrackingFile::stampedLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return formatTrackingLine(local, text);
}

void TrackingFile::queueLine(std::string line, bool always) {
  std::lock_guard<std::mutex> l(lock_);
  if (!open_) return;
  if (!always && recordEvents_ == 0) return;
  queue_.push_back(std::move(line));
  wake_.notify_one();
}

void TrackingFile::log(const char* format, ...) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!open_ || recordEvents_ == 0) return;  // spare the formatting
  }
  va_list ap;
  va_start(ap, format);
  std::string text = vformatText(format, ap);
  va_end(ap);
  queueLine(stampedLine(text), false);
}

void TrackingFile::logAlways(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = vformatText(format, ap);
  va_end(ap);
  std::string line = stampedLine(text);
  debugOut(line);
  queueLine(std::move(line), true);
}

void TrackingFile::hexDump(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t row = 0; row < length; row += 16) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%03x ", static_cast<unsigned>(row));
    std::string text(hex), ascii;
    for (std::size_t i = 0; i < 16; ++i) {
      if (row + i < length) {
        unsigned char c = bytes[row + i];
        std::snprintf(hex, sizeof hex, "%02x ", c);
        text += hex;
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        ascii += plain ? static_cast<char>(c) : '*';
      } else {
        text += "   ";
        ascii += ' ';
      }
    }
    log("%s%s", text.c_str(), ascii.c_str());
  }
}

int TrackingFile::toggle() {
  {
    std::lock_guard<std::mutex> l(lock_);
    // Stored as 0 or -1; a plain bit flip would turn 1 into -2, never off.
    recordEvents_ = recordEvents_ ? 0 : -1;
  }
  openClose(false);
  return recordEvents_;
}

bool TrackingFile::openClose(bool closeIt) {
  bool recording;
  {
    std::lock_guard<std::mutex> l(lock_);
    recording = recordEvents_ != 0;
  }
  close();
  if (closeIt || !recording) return true;

  std::FILE* f = std::fopen(path_.c_str(), "ae");
  openError_ = f ? std::string() : std::strerror(errno);
  if (!f) {
    char msg[600];
    std::snprintf(msg, sizeof msg, "OpenCloseDebugFile: Failed to open file '%s' as debug file",
                  path_.c_str());
    debugOut(msg);
    return false;
  }
  // A file whose last line was cut (a write that filled the disk) gets its
  // line end first: the lines from now on are whole lines of their own.
  if (!endsInLineEnd(path_)) std::fputc('\n', f);
  {
    std::lock_guard<std::mutex> l(lock_);
    file_ = f;
    open_ = true;
    quit_ = false;
    writeFailed_ = false;
    writeError_.clear();
    writerRunning_ = true;
    ++writersStarted_;
  }
  if (!writer_.start([this] { debugThread(); })) {
    // No writer: lines wait in the queue and close() writes them.
    std::lock_guard<std::mutex> l(lock_);
    writerRunning_ = false;
  }
  logAlways("Mirevale Application Version %s running", version_.c_str());
  return true;
}

void TrackingFile::close() {
  {
    std::lock_guard<std::mutex> l(lock_);
    open_ = false;  // from here on no line is accepted
    if (writerRunning_) {
      debugOut("closeDebug(): Signalled debug thread to quit\n");
      quit_ = true;
      wake_.notify_all();
    }
  }
  writer_.join();  // the writer drains the queue before it ends

  std::deque<std::string> left;
  std::FILE* f;
  bool failed;
  {
    std::lock_guard<std::mutex> l(lock_);
    left.swap(queue_);
    f = file_;
    file_ = nullptr;
    failed = writeFailed_;
    quit_ = false;
  }
  if (!f) return;
  // Lines the writer never got to (it could not be started) still belong in
  // the file; after a failed write the rest is dropped.
  for (const auto& line : left) {
    if (failed) break;
    failed = std::fwrite(line.data(), 1, line.size(), f) != line.size();
  }
  std::fflush(f);
  ::fdatasync(fileno(f));
  std::fclose(f);
}

void TrackingFile::debugThread() {
  debugOut("Starting debugThread\n");
  std::unique_lock<std::mutex> l(lock_);
  std::FILE* f = file_;
  bool unflushed = false;
  bool failed = false;
  int failure = 0;  // errno of the failed write
  for (;;) {
    if (queue_.empty()) {
      if (quit_) break;
      if (unflushed) {
        l.unlock();
        bool ok = std::fflush(f) == 0;
        if (ok) ok = ::fdatasync(fileno(f)) == 0 || errno == EINVAL || errno == EROFS;
        const int err = errno;
        l.lock();
        unflushed = false;
        if (!ok) {
          failed = true;
          failure = err;
          break;
        }
        continue;
      }
      wake_.wait_for(l, std::chrono::milliseconds(100));
      continue;
    }
    // Take the whole queue; write it without holding the lock.
    std::deque<std::string> batch;
    batch.swap(queue_);
    l.unlock();
    std::size_t done = 0;
    while (done < batch.size() &&
           std::fwrite(batch[done].data(), 1, batch[done].size(), f) == batch[done].size())
      ++done;
    const int err = errno;
    l.lock();
    unflushed = true;
    if (done < batch.size()) {
      failed = true;
      failure = err;
      break;
    }
  }
  std::function<void()> tell;
  if (failed) {
    // Nothing more can reach the file: the file counts as closed, so no
    // further line is queued (and held in memory) until it is reopened, and
    // the lines already waiting are dropped.
    writeFailed_ = true;
    writeError_ = std::strerror(failure != 0 ? failure : EIO);
    open_ = false;
    queue_.clear();
    tell = onWriteFailure_;
  }
  l.unlock();
  if (failed) debugOut("debugThread: Write to debug tracking file failed - exitting thread\n");
  // Told before the writer counts as ended, so whoever waits for that sees
  // the failure handled.
  if (tell) tell();
  l.lock();
  writerRunning_ = false;
  l.unlock();
  debugOut("Ending debugThread\n");
}

void TrackingFile::setWriteFailureHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> l(lock_);
  onWriteFailure_ = std::move(handler);
}

bool TrackingFile::writeFailed() const {
  std::lock_guard<std::mutex> l(lock_);
  return writeFailed_;
}

std::string TrackingFile::writeError() const {
  std::lock_guard<std::mutex> l(lock_);
  return writeError_;
}

bool TrackingFile::isOpen() const {
  std::lock_guard<std::mutex> l(lock_);
  return open_;
}

std::size_t TrackingFile::queuedLines() const {
  std::lock_guard<std::mutex> l(lock_);
  return queue_.size();
}

bool TrackingFile::writerRunning() const {
  std::lock_guard<std::mutex> l(lock_);
  return writerRunning_;
}

int TrackingFile::writersStarted() const {
  std::lock_guard<std::mutex> l(lock_);
  return writersStarted_;
}

}  // namespace mirevale
