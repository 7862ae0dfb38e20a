// The base of the library's public components: each keeps its own locked
// log of its last method, a verbose switch, the method prologue and
// epilogue, and returns its log as text, XML or HTML.
//
// A public method takes a SectionGuard on its component's lock, calls
// enterMethod with its own name, logs its inputs, works, then calls
// logSuccess and leaves the context:
//
//   bool Widget::DoThing(int n) {
//     SectionGuard guard(&lock_);
//     enterMethod("DoThing");
//     getLog().logDataInt("n", n);
//     const bool ok = doThing(n);
//     logSuccess(ok);
//     getLog().leaveContext();
//     return ok;
//   }
//
// Declared with the core; the code needs the multi-form text and the
// converter and is compiled into complib_charset.
#pragma once

#include <cstdint>

#include "complib/core/lib_object.h"
#include "complib/core/sync_log.h"
#include "complib/core/text_buffer.h"

namespace complib {

class ByteBuffer;
class LogSink;
class MultiFormText;

// The build flavour: one process-wide code, 0 until set, naming the
// language binding the library was built for. It picks the "Language" log
// entry and whether returned logs end their lines in CR LF.
void setBuildFlavourCode(std::uint32_t code);
std::uint32_t buildFlavourCode();
// The "Language" text of a code ("Visual C++ 7.0" for every code without
// its own row).
const char* buildFlavourLanguage(std::uint32_t code);
// True for the codes whose returned logs use CR LF line ends (1-5, 264,
// 464, 564).
bool buildFlavourUsesCrlf(std::uint32_t code);

// The library's build date and its four-part dotted version, as the
// method prologue logs them.
const char* libraryBuildDate();
const char* libraryVersion();

// The abstract face of a component, with do-nothing bodies.
class ComponentInterface {
 public:
  virtual ~ComponentInterface();
  virtual void clearContent();
  virtual bool getVerbose() const;
  virtual void setVerbose(bool on);
  virtual void getDebugLogFilePath(MultiFormText& out);
  virtual void setDebugLogFilePath(const MultiFormText& path);
  virtual void getLogText(MultiFormText& out);
  virtual void getLogXml(MultiFormText& out);
  virtual void getLogHtml(MultiFormText& out);
  virtual bool saveLogXml(const MultiFormText& path);
  virtual void logException(const char* text);
  virtual void logMethodError(const char* methodName, const char* text);
};

class ComponentBase : public ComponentInterface, public LibObject {
 public:
  static constexpr std::uint32_t kMagic = 0x991144AA;

  ComponentBase();
  ~ComponentBase() override;
  ComponentBase(const ComponentBase&) = delete;
  ComponentBase& operator=(const ComponentBase&) = delete;

  // Components with content override it.
  void clearContent() override;
  bool getVerbose() const override;
  // Sets the flag and the log's verbose word.
  void setVerbose(bool on) override;
  // An empty path switches the debug file off.
  void getDebugLogFilePath(MultiFormText& out) override;
  void setDebugLogFilePath(const MultiFormText& path) override;
  // The log rendered into out as UTF-8, lines in CR LF for the flavours
  // that want them.
  void getLogText(MultiFormText& out) override;
  void getLogXml(MultiFormText& out) override;
  void getLogHtml(MultiFormText& out) override;
  // The path trimmed; false when empty, else the log's saveXmlFile.
  bool saveLogXml(const MultiFormText& path) override;
  // logData("Exception", text).
  void logException(const char* text) override;
  // A method of its own: enterMethod(methodName), the error, leave.
  void logMethodError(const char* methodName, const char* text) override;

  LogSink& getLog() { return log_; }
  SyncLog& syncLog() { return log_; }

  // The method prologue: clears the log, opens the method's context and
  // logs "DllDate", "FerrowindVersion", "Username", "Architecture",
  // "Language" and "VerboseLogging". The static form does the same on a
  // caller's log, with its verbose word.
  void enterMethod(const char* methodName);
  static void enterMethod(LogSink& log, const char* methodName);
  // The epilogue: logInfo("Success.") or logError("Failed."). The caller
  // then leaves the context.
  void logSuccess(bool ok);
  static void logSuccess(LogSink& log, bool ok);
  // enterMethod(methodName), logData("Exception", methodName), leave.
  void logMethodNameOnly(const char* methodName);

  // The library's dotted four-part version into out (as UTF-8).
  static void versionString(MultiFormText& out);
  // Whether the current user's name is exactly "ASPNET".
  bool isAspNetUser() const;
  // The form that always answers true.
  static bool isAspNetUserAlways() { return true; }

  // Converts text into out in the named charset (trimmed; a leading "bom:"
  // asks for the byte-order mark first; 28591 is written as 1252). On
  // failure logs the error "Character encoding conversion failed.",
  // "NumCharsIn", "Charset" and "ConvertedToNumBytes", with hint a line of
  // advice, and with close "Failed." and the context left; false.
  static bool convertCharsetLogged(MultiFormText& charsetName, MultiFormText& text, ByteBuffer& out,
                                   bool hint, bool close, LogSink& log);

  std::uint32_t magic() const { return magic_; }

 protected:
  // Scratch text for the components' own use.
  TextBuffer& workText() { return work_; }

 private:
  void renderInto(MultiFormText& out, void (LogSink::*render)(TextBuffer&));

  SyncLog log_;
  TextBuffer work_;
  std::uint8_t verbose_ = 0;
  std::uint32_t magic_ = kMagic;
};

}  // namespace complib
