// ApiObjectBase: the base of the library's public wrappers. It owns the
// implementation object, reaches its component part for the log
// operations, reads narrow strings as UTF-8 or ANSI by its utf8 flag, and
// hands out returned C strings from a ring of ten result strings that it
// owns (a returned pointer lasts until ten further results of the same
// wrapper, or its destruction). The ring is for one thread at a time.
#pragma once

#include <cstdint>

#include "complib/core/lib_object.h"

namespace complib {

class ApiString;
class ComponentBase;
class ImplObject;
class MultiFormText;

class ApiObjectBase : public OwnedBlockHolder {
 public:
  static constexpr int kRingSize = 10;

  ApiObjectBase();
  ~ApiObjectBase() override;
  ApiObjectBase(const ApiObjectBase&) = delete;
  ApiObjectBase& operator=(const ApiObjectBase&) = delete;

  ImplObject* impl() const { return impl_; }
  bool getUtf8() const { return utf8_; }
  void setUtf8(bool on) { utf8_ = on; }

  bool getVerbose() const;
  void setVerbose(bool on);
  void getLogText(ApiString& out);
  void getLogXml(ApiString& out);
  void getLogHtml(ApiString& out);
  bool saveLogXml(const char* path);
  void getDebugLogFilePath(ApiString& out);
  void setDebugLogFilePath(const char* path);
  void getVersion(ApiString& out);
  const char* logText();
  const char* logXml();
  const char* logHtml();
  const char* debugLogFilePath();
  const char* version();

  // Moves the ring on (to 1 for a new wrapper) and returns the slot.
  int nextResult();
  void clearResults();
  // The process-wide build flavour; 13 makes new wrappers read UTF-8.
  static void setBuildFlavour(std::uint32_t code);

 protected:
  // A narrow argument read by the flag.
  void narrow(const char* text, MultiFormText& out) const;
  // The slot for the next ring result, emptied; null when none can be
  // made.
  ApiString* ringSlot();
  // The slot's text by the flag, or null for a failed operation.
  const char* ringResult(ApiString* slot, bool ok) const;

  ImplObject* impl_ = nullptr;
  ComponentBase* m_base = nullptr;

 private:
  bool utf8_;
  std::int32_t ringPos_ = 0;
  ApiString* results_[kRingSize] = {};
};

}  // namespace complib
