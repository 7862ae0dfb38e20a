// ApiStringList: the public face of StringList. Narrow arguments are read
// by the wrapper's utf8 flag; string results come as an out ApiString or,
// in the lower-case forms, as a C string from the result ring.
//
// A copied wrapper (or one whose list could not be made) has no list:
// every forward then returns false, 0, -1 or null and changes nothing.
#pragma once

#include "complib/io/api_object_base.h"

namespace complib {

class StringList;

class ApiStringList : public ApiObjectBase {
 public:
  ApiStringList();
  // The copy has no list of its own.
  ApiStringList(const ApiStringList&);
  // Changes nothing.
  ApiStringList& operator=(const ApiStringList&) { return *this; }
  ~ApiStringList() override;

  static ApiStringList* create();
  // Takes ownership of the list (null changes nothing).
  void attach(StringList* list);
  StringList* list() const;

  int Count();
  bool GetCrlf();
  bool SetCrlf(bool on);
  bool GetTrim();
  bool SetTrim(bool on);
  bool GetUniqueMode();
  bool SetUniqueMode(bool on);
  // As StringList::Append: false also for a string refused in unique mode.
  bool Append(const char* text);
  bool AppendSerialized(const char* text);
  bool Clear();
  void clearContent();
  bool Contains(const char* text);
  int FindStr(const char* text, int start);
  int FindFirstMatch(const char* pattern, int start);
  bool GetString(int position, ApiString& out);
  const char* getString(int position);
  const char* getStringAt(int position);
  int lengthAt(int position);
  void InsertAt(int position, const char* text);
  bool LastString(ApiString& out);
  const char* lastString();
  bool LoadFromFile(const char* path);
  bool LoadFromFile2(const char* path, const char* charset);
  void LoadFromText(const char* text);
  bool Pop(ApiString& out);
  const char* pop();
  void Prepend(const char* text);
  void Remove(const char* text);
  bool RemoveAt(int position);
  bool SaveNthToFile(int position, const char* path);
  // As StringList's: no missing folder is made; SaveToFile2 is false for an
  // unknown charset and for characters the charset cannot hold.
  bool SaveToFile(const char* path);
  bool SaveToFile2(const char* path, const char* charset);
  bool SaveToText(ApiString& out);
  const char* saveToText();
  bool Serialize(ApiString& out);
  const char* serialize();
  void Sort(bool ascending);
  void SplitAndAppend(const char* text, const char* delimiter);
  bool StrAt(int position, ApiString& out);
  const char* strAt(int position);
  void Subtract(ApiStringList& other);
  void Union(ApiStringList& other);
};

}  // namespace complib
