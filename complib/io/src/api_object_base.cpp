// ApiObjectBase: the wrapper base, its log forwards and the result ring.
#include "complib/io/api_object_base.h"

#include <new>

#include "complib/core/component_base.h"
#include "complib/core/multi_form_text.h"
#include "complib/io/api_string.h"
#include "complib/markup/string_list.h"

namespace complib {

// The flag is read from the build flavour once, at construction. A later setBuildFlavour does not
// itself alter existing objects.
ApiObjectBase::ApiObjectBase() : utf8_(buildFlavourCode() == 13) {}

// Deletes the ring's strings but just drops impl_ and m_base; the objects they point to are not
// deleted here.
ApiObjectBase::~ApiObjectBase() {
  clearResults();
  impl_ = nullptr;
  m_base = nullptr;
}

void ApiObjectBase::setBuildFlavour(std::uint32_t code) {
  setBuildFlavourCode(code);
}

// A null argument becomes an empty text, and utf8_ decides how the bytes are read.
void ApiObjectBase::narrow(const char* text, MultiFormText& out) const {
  out.setText(text != nullptr ? text : "", utf8_);
}

bool ApiObjectBase::getVerbose() const {
  return m_base != nullptr && m_base->getVerbose();
}

void ApiObjectBase::setVerbose(bool on) {
  if (m_base != nullptr) m_base->setVerbose(on);
}

namespace {

// Shared body of the three log getters; the member pointer selects the format. Without a base
// object the caller gets a message in place of a log.
void logInto(ComponentBase* base, void (ComponentBase::*render)(MultiFormText&), ApiString& out) {
  MultiFormText* text = out.textObject();
  if (text == nullptr) return;
  if (base != nullptr)
    (base->*render)(*text);
  else
    text->appendUtf8("m_base is NULL.");
}

}  // namespace

void ApiObjectBase::getLogText(ApiString& out) {
  logInto(m_base, &ComponentBase::getLogText, out);
}
void ApiObjectBase::getLogXml(ApiString& out) {
  logInto(m_base, &ComponentBase::getLogXml, out);
}
void ApiObjectBase::getLogHtml(ApiString& out) {
  logInto(m_base, &ComponentBase::getLogHtml, out);
}

bool ApiObjectBase::saveLogXml(const char* path) {
  if (m_base == nullptr) return false;
  MultiFormText p;
  narrow(path, p);
  return m_base->saveLogXml(p);
}

void ApiObjectBase::getDebugLogFilePath(ApiString& out) {
  MultiFormText* text = out.textObject();
  if (text == nullptr) return;
  if (m_base != nullptr)
    m_base->getDebugLogFilePath(*text);
  else
    text->clear();
}

void ApiObjectBase::setDebugLogFilePath(const char* path) {
  if (m_base == nullptr) return;
  MultiFormText p;
  narrow(path, p);
  m_base->setDebugLogFilePath(p);
}

void ApiObjectBase::getVersion(ApiString& out) {
  MultiFormText* text = out.textObject();
  if (text == nullptr) return;
  // impl_ is used as a presence test; the version text comes from a static call.
  if (impl_ != nullptr)
    ComponentBase::versionString(*text);
  else
    text->clear();
}

// Steps to the next slot, wrapping from kRingSize - 1 to 0, and creates its string on first use.
// Creation can fail and leave the slot null.
int ApiObjectBase::nextResult() {
  ringPos_ = ringPos_ + 1 > kRingSize - 1 ? 0 : ringPos_ + 1;
  if (results_[ringPos_] == nullptr) results_[ringPos_] = ApiString::create();
  return ringPos_;
}

// Pointers handed out earlier by ringResult dangle after this.
void ApiObjectBase::clearResults() {
  for (auto& r : results_) {
    delete r;
    r = nullptr;
  }
  ringPos_ = 0;
}

// A returned string survives until the ring comes round to its slot again, kRingSize results
// later.
ApiString* ApiObjectBase::ringSlot() {
  ApiString* slot = results_[nextResult()];
  if (slot != nullptr) slot->clear();
  return slot;
}

// The pointer belongs to the slot, so the caller must not free it.
const char* ApiObjectBase::ringResult(ApiString* slot, bool ok) const {
  if (slot == nullptr || !ok) return nullptr;
  return utf8_ ? slot->getUtf8() : slot->getAnsi();
}

const char* ApiObjectBase::logText() {
  ApiString* s = ringSlot();
  if (s != nullptr) getLogText(*s);
  return ringResult(s, true);
}

const char* ApiObjectBase::logXml() {
  ApiString* s = ringSlot();
  if (s != nullptr) getLogXml(*s);
  return ringResult(s, true);
}

const char* ApiObjectBase::logHtml() {
  ApiString* s = ringSlot();
  if (s != nullptr) getLogHtml(*s);
  return ringResult(s, true);
}

const char* ApiObjectBase::debugLogFilePath() {
  ApiString* s = ringSlot();
  if (s != nullptr) getDebugLogFilePath(*s);
  return ringResult(s, true);
}

const char* ApiObjectBase::version() {
  ApiString* s = ringSlot();
  if (s != nullptr) getVersion(*s);
  return ringResult(s, true);
}

}  // namespace complib
