// FileEntryList: a component collecting files and directories to be
// processed together (single files, directories named as entries and the
// results of pattern searches), each with its full path and the relative
// path it is to be known by; and sorted listings of the base directory's
// files or directories as StringLists.
//
// It takes no lock: one thread uses it at a time.
#pragma once

#include <cstdint>

#include "complib/core/byte_buffer.h"
#include "complib/core/component_base.h"
#include "complib/core/lib_object.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/ptr_array.h"

namespace complib {

class LogSink;
class StringList;

class FileEntry : public LibObject {
 public:
  FileEntry() = default;
  ~FileEntry() override = default;

  std::uint8_t dirEntry = 0;
  std::uint8_t isDirectory = 0;
  MultiFormText fullPath;
  ByteBuffer data;
  MultiFormText relativePath;
};

// The second face beside the component interface; it has no operations of
// its own.
class FileEntryListInterface {
 public:
  virtual ~FileEntryListInterface() = default;
};

class FileEntryList : public ComponentBase, public FileEntryListInterface {
 public:
  FileEntryList();
  ~FileEntryList() override;

  static FileEntryList* create();

  bool AppendFile(const MultiFormText& path);
  bool AppendDirEntry(const MultiFormText& dirEntry);
  std::int32_t AppendFilesEx(const MultiFormText& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                             bool includeHidden, bool includeSystem);
  std::int32_t appendFiles(const MultiFormText& pattern, bool recurse);

  int count() const { return entries_.getSize(); }
  void getBaseDirectory(MultiFormText& out) const;
  void setBaseDirectory(const MultiFormText& dir);
  void setBaseDirectory(const char* utf8Dir);
  bool getRelativePath(int index, MultiFormText& out) const;
  bool setRelativePath(int index, const MultiFormText& value);
  bool getFullPath(int index, MultiFormText& out) const;
  bool isDirEntry(int index) const;
  bool isPathEntry(int index) const;
  bool appendEntryData(int index, ByteBuffer& out) const;
  bool replaceInRelativePaths(const char* find, const char* replacement);

  // New lists owned by the caller; null when one cannot be made.
  StringList* listFilesInBaseDir(const MultiFormText& pattern, LogSink& log);
  StringList* listFilesInBaseDir(const char* utf8Pattern, LogSink& log);
  StringList* listDirsInBaseDir(const MultiFormText& pattern, LogSink& log);
  StringList* listDirsInBaseDir(const char* utf8Pattern, LogSink& log);

  void resolveFileSpec(const MultiFormText& spec, bool extraPathSwitch, MultiFormText& baseDir,
                       MultiFormText& extraPath, MultiFormText& filePattern, MultiFormText& fullPath,
                       bool& isDirectory, bool& fileExists);

 private:
  FileEntry* entryAt(int index) const { return static_cast<FileEntry*>(entries_.elementAt(index)); }
  bool addEntry(const MultiFormText& fullPath, const MultiFormText& relativePath, bool isDirectory,
                bool dirEntry);
  // Adds a resolved existing file or directory; false when it is neither.
  bool addResolved(const MultiFormText& fullPath, const MultiFormText& extraPath,
                   const MultiFormText& filePattern, bool isDirectory, bool fileExists);
  StringList* listing(const char* utf8Pattern, bool directories, LogSink& log);

  MultiFormText baseDirectory_;
  PtrArray entries_;
};

}  // namespace complib
