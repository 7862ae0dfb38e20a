// The log every fallible operation of the component library takes last.
//
// LogSink is the interface: twelve virtual operations that build and render
// a tree of contexts and entries. Its own implementations do nothing and
// report success; the components' real log overrides them. A caller that
// has no log passes a SilentLog from its stack, whose entry operations
// report true, so the result of a log call never decides whether an
// operation succeeded.
//
// On top of the virtual operations LogSink offers non-virtual conveniences
// that turn numbers and texts into a value text and hand it to logData.
// All texts are NUL-terminated 8-bit strings holding UTF-8.
#pragma once

#include <cstdint>

namespace complib {

class CalendarTime;
class MultiFormText;
class TextBuffer;
class UnixTime64;

class LogSink {
 public:
  LogSink() = default;
  LogSink(const LogSink&) = default;
  LogSink& operator=(const LogSink&) = default;
  virtual ~LogSink();

  // Renderings of the log into a text; the interface itself writes nothing.
  virtual void renderXml(TextBuffer& out);
  virtual void renderHtml(TextBuffer& out);
  virtual void renderText(TextBuffer& out);
  // `reserved` is read by no implementation; callers pass 0.
  virtual bool saveXmlFile(std::uint32_t reserved, const char* pathUtf8);
  virtual bool logError(const char* text);
  virtual bool logInfo(const char* text);
  // A text the renderers emit verbatim.
  virtual bool logRaw(const char* text);
  virtual bool clearLog();
  // `flag` is read by no implementation; the method prologue passes 1.
  virtual bool enterContext(const char* name, int flag);
  virtual bool leaveContext();
  virtual bool logData(const char* tag, const char* value);

  // Non-zero when verbose entries are wanted.
  std::uint32_t verbose() const { return verbose_; }
  void setVerbose(std::uint32_t word) { verbose_ = word; }

  // --- Conveniences: each ends in logData (or logError) and gives its result.

  bool logDataInt(const char* tag, std::int32_t value);
  bool logDataUInt(const char* tag, std::uint32_t value);
  bool logDataInt64(const char* tag, std::int64_t value);
  // "0x%x".
  bool logDataHex(const char* tag, std::uint32_t value);
  // TextBuffer::appendHexDump of the bytes, trimmed; "(empty)" for none.
  bool logDataHexDump(const char* tag, const void* bytes, std::uint32_t n);
  // The hex dump untrimmed; for no bytes logError "No binary data to log".
  bool logDataHexOrError(const char* tag, const void* bytes, std::uint32_t n);
  // The text; and a copy trimmed of blanks, tabs, CR and LF at both ends.
  bool logDataBuffer(const char* tag, const TextBuffer& text);
  bool logDataBufferTrimmed(const char* tag, const TextBuffer& text);
  // '[' + text + ']'.
  bool logDataBracketed(const char* tag, const char* text);
  // The text without blanks, tabs, CR and LF at either end; false at once
  // for a null tag.
  bool logDataTrimmed(const char* tag, const char* text);
  // The tick count in hexadecimal ("%x").
  bool logTickCount(const char* tag);
  // "Elapsed time: %d millisec" since startTick; logs nothing (true) when
  // the start lies in the future or 900,000,000 ms or more have passed.
  bool logElapsed(const char* tag, std::uint32_t startTick);
  // With the flag set, logDataUInt of the heap bytes in use; otherwise
  // nothing (true).
  bool logHeapInUse(const char* tag, bool flag);
  // logError "Memory allocation failed.", then the entries "failurePoint"
  // and "numBytes".
  bool logAllocFailure(std::int32_t failurePoint, std::uint64_t numBytes);
  // logData "WindowsError" with the text of a Windows error code
  // (TextBuffer::appendErrorText); nothing (true) for code 0.
  bool logWindowsError(std::uint32_t code);
  // The thread's last Windows error, read first: logData "WindowsError"
  // with its text, then logDataHex "WindowsErrorCode" with the code.
  bool logLastWindowsError();

  // --- Conveniences that need the codecs (compiled into complib_charset).
  // The bytes in base64 (no line breaks).
  bool logDataBase64(const char* tag, const void* bytes, std::uint32_t n);
  // Quoted-printable of the string's or buffer's bytes (line length 76).
  bool logDataQp(const char* tag, const char* text);
  bool logDataQpBuffer(const char* tag, const TextBuffer& text);
  // '[' + quoted-printable with line length 2048 + ']'.
  bool logDataQp2048(const char* tag, const void* bytes, std::uint32_t n);
  // The text's UTF-8 form.
  bool logDataText(const char* tag, MultiFormText& text);
  // At most n bytes of the UTF-8 form, cut at a character boundary, then
  // "..." when anything was cut.
  bool logDataTextLimited(const char* tag, MultiFormText& text, std::uint32_t n);
  // An ANSI string, converted to UTF-8.
  bool logDataAnsi(const char* tag, const char* ansi);
  // logError of the scrambled text, unscrambled.
  bool logScrambledError(const char* scrambled);

  // --- Date conveniences (compiled into complib_markup).
  // Tag "Timestamp-<n>", value the current UTC time as "h:mm:ss.mmm".
  bool logTimestamp(std::int32_t n);
  // The RFC 822 text of the value as it stands, of a local copy, of a UTC
  // copy; and of a UnixTime64 (UTC). The caller's value is not changed.
  bool logDataDate(const char* tag, const CalendarTime& value);
  bool logDataDateLocal(const char* tag, const CalendarTime& value);
  bool logDataDateUtc(const char* tag, const CalendarTime& value);
  bool logDataUnixTime(const char* tag, const UnixTime64& value);

 private:
  std::uint32_t verbose_ = 0;
};

// The log nobody reads: every operation returns at once, the entry
// operations report true.
class SilentLog : public LogSink {
 public:
  SilentLog() = default;
  ~SilentLog() override;

  void renderXml(TextBuffer& out) override;
  void renderHtml(TextBuffer& out) override;
  void renderText(TextBuffer& out) override;
  bool saveXmlFile(std::uint32_t reserved, const char* pathUtf8) override;
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logRaw(const char* text) override;
  bool clearLog() override;
  bool enterContext(const char* name, int flag) override;
  bool leaveContext() override;
  bool logData(const char* tag, const char* value) override;
};

}  // namespace complib
