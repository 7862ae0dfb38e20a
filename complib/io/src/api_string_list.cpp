// ApiStringList: the forwards to StringList and their ring forms.
#include "complib/io/api_string_list.h"

#include <new>

#include "complib/core/multi_form_text.h"
#include "complib/io/api_string.h"
#include "complib/markup/string_list.h"

namespace complib {

// Wraps a heap-allocated StringList so that callers can work with plain const char* text. The
// forwards fetch the list, return a fixed result (0, false, -1 or nullptr) when there is none,
// turn incoming text into a MultiFormText through narrow, and pass the work on. Text results come
// in two shapes: one fills the caller's ApiString, while its lower-case twin takes a slot from
// ringSlot, calls the first and lets ringResult turn slot and outcome into the returned pointer.
// The wrapper owns the list, and impl_ and m_base must point at the same object, so they are
// always set together.
ApiStringList::ApiStringList() {
  StringList* l = StringList::create();
  impl_ = l;
  m_base = l;
}

// The source is left unnamed and unread, so a copy does not take over its list. Sharing the
// pointer would make both destructors delete the same object.
ApiStringList::ApiStringList(const ApiStringList&) : ApiObjectBase() {}

// m_base refers to the same object as impl_, so the delete goes through impl_ alone and m_base is
// only cleared.
ApiStringList::~ApiStringList() {
  delete impl_;
  impl_ = nullptr;
  m_base = nullptr;
}

// The nothrow form gives nullptr when the wrapper itself cannot be allocated, so callers must
// check the result.
ApiStringList* ApiStringList::create() {
  return new (std::nothrow) ApiStringList();
}

// Takes ownership: the list held so far is deleted, and the new one is deleted by the destructor
// or by the next attach. A null argument changes nothing, so the present list stays in use.
void ApiStringList::attach(StringList* list) {
  if (list == nullptr) return;
  delete impl_;
  impl_ = list;
  m_base = list;
}

// The cast is not checked at run time. It holds because the constructor and attach store nothing
// but StringList objects in impl_.
StringList* ApiStringList::list() const {
  return static_cast<StringList*>(impl_);
}

// Each forward needs the list; a wrapper without one answers its empty
// result.
#define LIST_OR(result)   \
  StringList* l = list(); \
  if (l == nullptr) return result

int ApiStringList::Count() {
  LIST_OR(0);
  return l->Count();
}
bool ApiStringList::GetCrlf() {
  LIST_OR(false);
  return l->GetCrlf();
}
bool ApiStringList::SetCrlf(bool on) {
  LIST_OR(false);
  return l->SetCrlf(on);
}
bool ApiStringList::GetTrim() {
  LIST_OR(false);
  return l->GetTrim();
}
bool ApiStringList::SetTrim(bool on) {
  LIST_OR(false);
  return l->SetTrim(on);
}
bool ApiStringList::GetUniqueMode() {
  LIST_OR(false);
  return l->GetUniqueMode();
}
bool ApiStringList::SetUniqueMode(bool on) {
  LIST_OR(false);
  return l->SetUniqueMode(on);
}
bool ApiStringList::Append(const char* text) {
  LIST_OR(false);
  MultiFormText t;
  narrow(text, t);
  return l->Append(t);
}
bool ApiStringList::AppendSerialized(const char* text) {
  LIST_OR(false);
  MultiFormText t;
  narrow(text, t);
  return l->AppendSerialized(t);
}
bool ApiStringList::Clear() {
  LIST_OR(false);
  return l->Clear();
}
void ApiStringList::clearContent() {
  // The empty macro argument leaves a bare return, which is how the void forwards use LIST_OR.
  LIST_OR();
  l->clearContent();
}
bool ApiStringList::Contains(const char* text) {
  LIST_OR(false);
  MultiFormText t;
  narrow(text, t);
  return l->Contains(t);
}
int ApiStringList::FindStr(const char* text, int start) {
  // The result here is a position, so a missing list is answered with -1 and not with the 0 that
  // Count uses.
  LIST_OR(-1);
  MultiFormText t;
  narrow(text, t);
  return l->FindStr(t, start);
}
int ApiStringList::FindFirstMatch(const char* pattern, int start) {
  LIST_OR(-1);
  MultiFormText t;
  narrow(pattern, t);
  return l->FindFirstMatch(t, start);
}
// The list writes straight into the text object inside out. If out has none, the call fails before
// the list is asked.
bool ApiStringList::GetString(int position, ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  return t != nullptr && l->GetString(position, *t);
}
const char* ApiStringList::getString(int position) {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  // The && keeps a null slot from being dereferenced; ringResult is then called with the null slot
  // and false. The list was checked before ringSlot, so a wrapper without a list takes no slot.
  return ringResult(s, s != nullptr && GetString(position, *s));
}
const char* ApiStringList::getStringAt(int position) {
  return getString(position);
}
int ApiStringList::lengthAt(int position) {
  LIST_OR(0);
  return l->lengthAt(position);
}
void ApiStringList::InsertAt(int position, const char* text) {
  LIST_OR();
  MultiFormText t;
  narrow(text, t);
  l->InsertAt(position, t);
}
bool ApiStringList::LastString(ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  return t != nullptr && l->LastString(*t);
}
const char* ApiStringList::lastString() {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  return ringResult(s, s != nullptr && LastString(*s));
}
bool ApiStringList::LoadFromFile(const char* path) {
  LIST_OR(false);
  MultiFormText p;
  narrow(path, p);
  return l->LoadFromFile(p);
}
bool ApiStringList::LoadFromFile2(const char* path, const char* charset) {
  LIST_OR(false);
  MultiFormText p, c;
  narrow(path, p);
  narrow(charset, c);
  return l->LoadFromFile2(p, c);
}
void ApiStringList::LoadFromText(const char* text) {
  LIST_OR();
  MultiFormText t;
  narrow(text, t);
  l->LoadFromText(t);
}
bool ApiStringList::Pop(ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  // The order matters more here than in the reading forwards: without a place for the text the
  // list's Pop is not called, so no entry is taken off and lost.
  return t != nullptr && l->Pop(*t);
}
const char* ApiStringList::pop() {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  return ringResult(s, s != nullptr && Pop(*s));
}
void ApiStringList::Prepend(const char* text) {
  LIST_OR();
  MultiFormText t;
  narrow(text, t);
  l->Prepend(t);
}
void ApiStringList::Remove(const char* text) {
  LIST_OR();
  MultiFormText t;
  narrow(text, t);
  l->Remove(t);
}
bool ApiStringList::RemoveAt(int position) {
  LIST_OR(false);
  return l->RemoveAt(position);
}
bool ApiStringList::SaveNthToFile(int position, const char* path) {
  LIST_OR(false);
  MultiFormText p;
  narrow(path, p);
  return l->SaveNthToFile(position, p);
}
bool ApiStringList::SaveToFile(const char* path) {
  LIST_OR(false);
  MultiFormText p;
  narrow(path, p);
  return l->SaveToFile(p);
}
bool ApiStringList::SaveToFile2(const char* path, const char* charset) {
  LIST_OR(false);
  MultiFormText p, c;
  narrow(path, p);
  narrow(charset, c);
  return l->SaveToFile2(p, c);
}
bool ApiStringList::SaveToText(ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  return t != nullptr && l->SaveToText(*t);
}
const char* ApiStringList::saveToText() {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  return ringResult(s, s != nullptr && SaveToText(*s));
}
bool ApiStringList::Serialize(ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  return t != nullptr && l->Serialize(*t);
}
const char* ApiStringList::serialize() {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  return ringResult(s, s != nullptr && Serialize(*s));
}
void ApiStringList::Sort(bool ascending) {
  LIST_OR();
  l->Sort(ascending);
}
void ApiStringList::SplitAndAppend(const char* text, const char* delimiter) {
  LIST_OR();
  MultiFormText t, d;
  narrow(text, t);
  narrow(delimiter, d);
  l->SplitAndAppend(t, d);
}
bool ApiStringList::StrAt(int position, ApiString& out) {
  LIST_OR(false);
  MultiFormText* t = out.textObject();
  return t != nullptr && l->StrAt(position, *t);
}
const char* ApiStringList::strAt(int position) {
  LIST_OR(nullptr);
  ApiString* s = ringSlot();
  return ringResult(s, s != nullptr && StrAt(position, *s));
}
void ApiStringList::Subtract(ApiStringList& other) {
  LIST_OR();
  // Both wrappers need a list. If the other has none, this list stays as it is and the caller is
  // not told.
  if (StringList* o = other.list()) l->Subtract(*o);
}
void ApiStringList::Union(ApiStringList& other) {
  LIST_OR();
  if (StringList* o = other.list()) l->Union(*o);
}

#undef LIST_OR

}  // namespace complib
