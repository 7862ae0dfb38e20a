// The components' base: the method prologue and epilogue, the log getters
// and the build flavour.
#include "complib/core/component_base.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "complib/charset/charset_names.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"

#ifndef COMPLIB_BUILD_DATE
#error "COMPLIB_BUILD_DATE is set by the build"
#endif
#ifndef COMPLIB_VERSION
#error "COMPLIB_VERSION is set by the build"
#endif

namespace complib {

namespace {

// Starts at 0, a code with no row in kFlavours, so until a code is set the language falls back to
// the default and log text keeps its line ends. Relaxed order is enough because no other data is
// published through this value.
std::atomic<std::uint32_t> g_buildFlavour{0};

struct FlavourRow {
  std::uint32_t code;
  const char* language;
  bool crlf;
};

// Rows are found by their code, not by position, so they may stand in any order, but each code
// must stay unique because the first match wins.
constexpr FlavourRow kFlavours[] = {
    {1, ".NET 1.*", true},         {2, ".NET 2.0", true},         {3, "ActiveX", true},
    {4, ".NET 4.0", true},         {5, ".NET 4.5", true},         {264, ".NET 2.0 / x64", true},
    {464, ".NET 4.0 / x64", true}, {564, ".NET 4.5 / x64", true}, {10, "Windows Ruby", false},
    {11, "Windows Python", false}, {12, "Windows Perl", false},   {13, "Windows Java", false},
};

const FlavourRow* findFlavour(std::uint32_t code) {
  for (const FlavourRow& row : kFlavours)
    if (row.code == code) return &row;
  return nullptr;
}

// "Little Endian; 64-bit" and the like: the build that writes the log.
const char* architectureText() {
  if constexpr (std::endian::native == std::endian::little)
    return sizeof(void*) == 8 ? "Little Endian; 64-bit" : "Little Endian; 32-bit";
  else
    return sizeof(void*) == 8 ? "Big Endian; 64-bit" : "Big Endian; 32-bit";
}

}  // namespace

void setBuildFlavourCode(std::uint32_t code) {
  g_buildFlavour.store(code, std::memory_order_relaxed);
}
std::uint32_t buildFlavourCode() {
  return g_buildFlavour.load(std::memory_order_relaxed);
}

// A code without a row, 0 included, reads as "Visual C++ 7.0".
const char* buildFlavourLanguage(std::uint32_t code) {
  const FlavourRow* row = findFlavour(code);
  return row != nullptr ? row->language : "Visual C++ 7.0";
}

// A code without a row gives false, so CRLF has to be asked for by a row.
bool buildFlavourUsesCrlf(std::uint32_t code) {
  const FlavourRow* row = findFlavour(code);
  return row != nullptr && row->crlf;
}

const char* libraryBuildDate() {
  return COMPLIB_BUILD_DATE;
}
const char* libraryVersion() {
  return COMPLIB_VERSION;
}

// ---- ComponentInterface ----------------------------------------------------

ComponentInterface::~ComponentInterface() = default;
// The interface's own versions do nothing: getters leave their output argument as it was, and the
// bool methods return false.
void ComponentInterface::clearContent() {}
bool ComponentInterface::getVerbose() const {
  return false;
}
void ComponentInterface::setVerbose(bool) {}
void ComponentInterface::getDebugLogFilePath(MultiFormText&) {}
void ComponentInterface::setDebugLogFilePath(const MultiFormText&) {}
void ComponentInterface::getLogText(MultiFormText&) {}
void ComponentInterface::getLogXml(MultiFormText&) {}
void ComponentInterface::getLogHtml(MultiFormText&) {}
bool ComponentInterface::saveLogXml(const MultiFormText&) {
  return false;
}
void ComponentInterface::logException(const char*) {}
void ComponentInterface::logMethodError(const char*, const char*) {}

// ---- ComponentBase ---------------------------------------------------------

ComponentBase::ComponentBase() = default;

ComponentBase::~ComponentBase() {
  magic_ = 0;
}

void ComponentBase::clearContent() {}

bool ComponentBase::getVerbose() const {
  return verbose_ != 0;
}

// The setting is held twice, here and in the log. Both must change together, since one enterMethod
// overload reports verbose_ and the other reports the log's own value.
void ComponentBase::setVerbose(bool on) {
  verbose_ = on ? 1 : 0;
  log_.setVerbose(verbose_);
}

void ComponentBase::getDebugLogFilePath(MultiFormText& out) {
  log_.getDebugLogFilePath(out);
}

void ComponentBase::setDebugLogFilePath(const MultiFormText& path) {
  log_.setDebugLogFilePath(path);
}

// The three log getters share this path and differ in the LogSink member they pass. The text is
// rendered into a local buffer first, so the CRLF change is made before out receives it. The
// flavour is read anew on each call.
void ComponentBase::renderInto(MultiFormText& out, void (LogSink::*render)(TextBuffer&)) {
  TextBuffer text;
  (log_.*render)(text);
  if (buildFlavourUsesCrlf(buildFlavourCode())) text.toCrlf();
  out.takeUtf8Buffer(text);
}

void ComponentBase::getLogText(MultiFormText& out) {
  renderInto(out, &LogSink::renderText);
}
void ComponentBase::getLogXml(MultiFormText& out) {
  renderInto(out, &LogSink::renderXml);
}
void ComponentBase::getLogHtml(MultiFormText& out) {
  renderInto(out, &LogSink::renderHtml);
}

// Trims a copy because path is const. A path that is blank after trimming returns false before the
// log is asked to write anything.
bool ComponentBase::saveLogXml(const MultiFormText& path) {
  MultiFormText copy;
  copy.copyFrom(path);
  copy.trim();
  if (copy.isEmpty()) return false;
  return log_.saveXmlFile(0, copy.getUtf8());
}

void ComponentBase::logException(const char* text) {
  log_.logData("Exception", text);
}

// enterMethod clears the log, so afterwards it holds the prologue and this one error. The closing
// leaveContext matches the context that the prologue opened.
void ComponentBase::logMethodError(const char* methodName, const char* text) {
  enterMethod(methodName);
  log_.logError(text);
  log_.leaveContext();
}

namespace {

// Clearing must come first, or the new method's entries would follow those of the previous call.
// The context opened here is left open, so whoever enters a method must also call leaveContext.
void prologue(LogSink& log, const char* methodName, bool verbose) {
  log.clearLog();
  log.enterContext(methodName, 1);
  log.logData("DllDate", libraryBuildDate());
  log.logData("FerrowindVersion", libraryVersion());
  TextBuffer user;
  const char* computer = computerNameCached();
  // With a computer name the entry reads like "HOST:user"; without one the colon is left out too
  // and the user name stands alone.
  if (*computer != '\0') {
    user.append(computer);
    user.appendChar(':');
  }
  user.append(currentUserNameCached());
  log.logData("Username", user.getString());
  log.logData("Architecture", architectureText());
  log.logData("Language", buildFlavourLanguage(buildFlavourCode()));
  log.logDataInt("VerboseLogging", verbose ? 1 : 0);
}

}  // namespace

void ComponentBase::enterMethod(const char* methodName) {
  prologue(log_, methodName, verbose_ != 0);
}

// For a log that is not the component's own: the verbose flag comes from that log, not from
// verbose_.
void ComponentBase::enterMethod(LogSink& log, const char* methodName) {
  prologue(log, methodName, log.verbose() != 0);
}

void ComponentBase::logSuccess(bool ok) {
  logSuccess(log_, ok);
}

// Writes the result line and nothing more; the method's context stays open for the caller to
// leave.
void ComponentBase::logSuccess(LogSink& log, bool ok) {
  if (ok)
    log.logInfo("Success.");
  else
    log.logError("Failed.");
}

void ComponentBase::logMethodNameOnly(const char* methodName) {
  enterMethod(methodName);
  log_.logData("Exception", methodName);
  log_.leaveContext();
}

void ComponentBase::versionString(MultiFormText& out) {
  out.setUtf8(libraryVersion());
}

// The comparison is exact, so a name in other letter case does not match.
bool ComponentBase::isAspNetUser() const {
  return std::strcmp(currentUserNameCached(), "ASPNET") == 0;
}

// Converts text to the named charset and, when that fails, logs what is needed to find the cause.
// With close set, a failure also ends the caller's log context, so the caller must not leave it
// again; on success the context stays open whatever close says.
bool ComponentBase::convertCharsetLogged(MultiFormText& charsetName, MultiFormText& text, ByteBuffer& out,
                                         bool hint, bool close, LogSink& log) {
  TextBuffer name(charsetName.getUtf8());
  name.trim();
  bool withBom = false;
  // "bom:utf-8" asks for utf-8 with a preamble. The prefix is matched in lower case and after
  // trimming, so leading blanks do not hide it.
  if (std::strncmp(name.getString(), "bom:", 4) == 0) {
    withBom = true;
    // The rest is copied out before name is replaced, because the pointer leads into name's own
    // text.
    TextBuffer rest(name.getString() + 4);
    name.takeFrom(rest);
  }
  CharsetSpec spec;
  spec.setByName(name.getString());
  // Latin-1 is widened to Windows-1252, which also has characters in 0x80-0x9F: the euro sign has
  // no byte in 28591 but is 0x80 in 1252. The log below still shows the name that was asked for.
  if (spec.codePage() == 28591) spec.setByCodePage(1252);
  const bool ok = withBom ? text.getEncodedWithPreamble(spec, out) : text.getEncoded(spec, out);
  if (ok) return true;
  log.logError("Character encoding conversion failed.");
  log.logDataInt("NumCharsIn", static_cast<std::int32_t>(text.getLength()));
  log.logData("Charset", name.getString());
  log.logDataInt("ConvertedToNumBytes", static_cast<std::int32_t>(out.getSize()));
  if (hint)
    log.logInfo(
        "Set the component's charset to one that holds every character of the text, such as "
        "\"utf-8\".");
  if (close) {
    log.logError("Failed.");
    log.leaveContext();
  }
  return false;
}

}  // namespace complib
