// FileEntryList: the entries, the three adders over the file-set builder,
// and the base directory's listings.
#include "complib/io/file_entry_list.h"

#include <new>

#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/io/dir_walk.h"
#include "complib/io/file_ops.h"
#include "complib/markup/string_list.h"

namespace complib {

namespace {

// Lets the callers keep const references although getUtf8 is called on a non-const object.
const char* utf8Of(const MultiFormText& text) {
  return const_cast<MultiFormText&>(text).getUtf8();
}

// Only '*' and '?' count as wildcards, so a name such as "a[1].txt" is taken literally. An empty
// string gives false.
bool hasWildcard(const char* s) {
  for (; *s != 0; ++s)
    if (*s == '*' || *s == '?') return true;
  return false;
}

}  // namespace

FileEntryList::FileEntryList() {
  baseDirectory_.setUtf8(".");
  entries_.setOwnsItems(true);
}

FileEntryList::~FileEntryList() {
  entries_.deleteAll();
}

// Gives null when memory runs out. Otherwise the caller owns the new list.
FileEntryList* FileEntryList::create() {
  return new (std::nothrow) FileEntryList();
}

void FileEntryList::getBaseDirectory(MultiFormText& out) const {
  out.copyFrom(baseDirectory_);
}
void FileEntryList::setBaseDirectory(const MultiFormText& dir) {
  baseDirectory_.copyFrom(dir);
}
void FileEntryList::setBaseDirectory(const char* utf8Dir) {
  baseDirectory_.setUtf8(utf8Dir != nullptr ? utf8Dir : "");
}

// Here and in the other indexed getters, a null from entryAt gives false and leaves the output as
// it was.
bool FileEntryList::getRelativePath(int index, MultiFormText& out) const {
  FileEntry* e = entryAt(index);
  if (e == nullptr) return false;
  out.copyFrom(e->relativePath);
  return true;
}

bool FileEntryList::setRelativePath(int index, const MultiFormText& value) {
  FileEntry* e = entryAt(index);
  if (e == nullptr) return false;
  e->relativePath.copyFrom(value);
  return true;
}

bool FileEntryList::getFullPath(int index, MultiFormText& out) const {
  FileEntry* e = entryAt(index);
  if (e == nullptr) return false;
  out.copyFrom(e->fullPath);
  return true;
}

bool FileEntryList::isDirEntry(int index) const {
  FileEntry* e = entryAt(index);
  return e != nullptr && e->dirEntry != 0;
}

// Not the plain opposite of isDirEntry: both give false when there is no entry at the index. A
// directory added through AppendFile counts as a path entry here, because only AppendDirEntry sets
// dirEntry.
bool FileEntryList::isPathEntry(int index) const {
  FileEntry* e = entryAt(index);
  return e != nullptr && e->dirEntry == 0;
}

bool FileEntryList::appendEntryData(int index, ByteBuffer& out) const {
  FileEntry* e = entryAt(index);
  if (e == nullptr) return false;
  return out.appendBuffer(e->data);
}

// Changes the stored relative paths only. Each fullPath stays, so an entry still points at the
// same place on disk. The result is true even if nothing matched.
bool FileEntryList::replaceInRelativePaths(const char* find, const char* replacement) {
  for (int i = 0; i < entries_.getSize(); ++i)
    if (FileEntry* e = entryAt(i)) e->relativePath.replaceAll(find, replacement);
  return true;
}

void FileEntryList::resolveFileSpec(const MultiFormText& spec, bool extraPathSwitch, MultiFormText& baseDir,
                                    MultiFormText& extraPath, MultiFormText& filePattern,
                                    MultiFormText& fullPath, bool& isDirectory, bool& fileExists) {
  // The outputs are cleared first because some paths below leave extraPath unset. The spec must
  // therefore not be the same object as one of the outputs, or it would be emptied before it is
  // read.
  baseDir.clearAndFree();
  extraPath.clearAndFree();
  filePattern.clearAndFree();
  fullPath.clearAndFree();
  isDirectory = false;
  fileExists = false;
  const char* specUtf8 = utf8Of(spec);
  const bool absolute = FileOps::isAbsolutePath(specUtf8);
  // The base directory is joined on only for a relative spec, and only if one is set. Otherwise
  // getFullPath resolves the spec by itself.
  if (absolute || baseDirectory_.isEmpty()) {
    FileOps::getFullPath(spec, fullPath);
  } else {
    MultiFormText combined;
    FileOps::combinePath(baseDirectory_, spec, combined);
    FileOps::getFullPath(combined, fullPath);
  }
  // The test looks at the spec, not at fullPath, so a '*' or '?' in the base directory does not
  // turn a plain name into a pattern. A spec with a wildcard skips the disk checks and leaves both
  // flags false.
  if (!hasWildcard(specUtf8)) {
    bool notFound = false;
    if (FileOps::isDirectory(fullPath, notFound, nullptr)) {
      isDirectory = true;
      baseDir.copyFrom(fullPath);
      // AppendFile and AppendFilesEx both pass false, so extraPath stays empty for a directory and
      // addResolved stores an empty relative path for it.
      if (extraPathSwitch) {
        extraPath.copyFrom(fullPath);
        FileOps::stripPathRoot(extraPath);
      }
      filePattern.setUtf8("*");
      return;
    }
    if (FileOps::pathExists(fullPath, nullptr)) {
      getLog().logDataText("fileExists", fullPath);
      fileExists = true;
    }
  }
  // Reached by an existing file as well as by a pattern. For a file, filePattern is simply its
  // name.
  FileOps::getFileNamePart(spec, filePattern);
  baseDir.copyFrom(fullPath);
  FileOps::removeFileNamePart(baseDir);
  // For an absolute spec extraPath stays empty, so "/a/b.txt" is later stored under "b.txt", while
  // "sub/b.txt" keeps its "sub" part.
  if (!absolute) {
    extraPath.copyFrom(spec);
    FileOps::removeFileNamePart(extraPath);
  }
}

bool FileEntryList::addEntry(const MultiFormText& fullPath, const MultiFormText& relativePath,
                             bool isDirectory, bool dirEntry) {
  FileEntry* e = new (std::nothrow) FileEntry();
  if (e == nullptr) return false;
  e->fullPath.copyFrom(fullPath);
  e->relativePath.copyFrom(relativePath);
  e->isDirectory = isDirectory ? 1 : 0;
  e->dirEntry = dirEntry ? 1 : 0;
  // The list takes ownership only when append succeeds. After a refusal the entry still belongs to
  // this method and has to be deleted here.
  if (!entries_.append(e)) {
    delete e;
    return false;
  }
  return true;
}

// Turns the result of resolveFileSpec into one entry. A file's relative path is extraPath joined
// with its name, and a directory's is extraPath alone. With neither flag set nothing is added.
bool FileEntryList::addResolved(const MultiFormText& fullPath, const MultiFormText& extraPath,
                                const MultiFormText& filePattern, bool isDirectory, bool fileExists) {
  if (fileExists) {
    MultiFormText relative;
    FileOps::joinDirAndFileName(extraPath, filePattern, relative);
    return addEntry(fullPath, relative, false, false);
  }
  if (isDirectory) return addEntry(fullPath, extraPath, true, false);
  return false;
}

// Adds one existing file or directory. A spec with a wildcard fails with the "not found" error,
// since resolveFileSpec sets neither flag for it.
bool FileEntryList::AppendFile(const MultiFormText& path) {
  enterMethod("AppendFile");
  getLog().logDataText("FileOrDirName", const_cast<MultiFormText&>(path));
  MultiFormText baseDir, extraPath, filePattern, fullPath;
  bool isDirectory = false, fileExists = false;
  resolveFileSpec(path, false, baseDir, extraPath, filePattern, fullPath, isDirectory, fileExists);
  bool ok = isDirectory || fileExists;
  if (ok)
    ok = addResolved(fullPath, extraPath, filePattern, isDirectory, fileExists);
  else
    getLog().logError("File or directory not found");
  // Closes the context opened by enterMethod. An early return added above would have to do the
  // same, or later log entries would nest wrongly.
  getLog().leaveContext();
  return ok;
}

// Adds a directory entry without checking that the directory exists. The relative path is stored
// just as given, and the full path is resolved without baseDirectory_.
bool FileEntryList::AppendDirEntry(const MultiFormText& dirEntry) {
  enterMethod("AppendDirEntry");
  getLog().logDataText("Dir", const_cast<MultiFormText&>(dirEntry));
  MultiFormText fullPath;
  FileOps::getFullPath(dirEntry, fullPath);
  const bool ok = addEntry(fullPath, dirEntry, true, true);
  getLog().leaveContext();
  return ok;
}

std::int32_t FileEntryList::AppendFilesEx(const MultiFormText& pattern, bool recurse, bool saveExtraPath,
                                          bool archiveOnly, bool includeHidden, bool includeSystem) {
  enterMethod("AppendFilesEx");
  LogSink& log = getLog();
  log.logDataText("FilePattern", const_cast<MultiFormText&>(pattern));
  log.logDataInt("Recurse", recurse ? 1 : 0);
  log.logDataInt("SaveExtraPath", saveExtraPath ? 1 : 0);
  log.logDataInt("ArchiveOnly", archiveOnly ? 1 : 0);
  log.logDataInt("IncludeHidden", includeHidden ? 1 : 0);
  log.logDataInt("IncludeSystem", includeSystem ? 1 : 0);
  MultiFormText baseDir, extraPath, filePattern, fullPath;
  bool isDirectory = false, fileExists = false;
  resolveFileSpec(pattern, false, baseDir, extraPath, filePattern, fullPath, isDirectory, fileExists);
  std::int32_t added = 0;
  if (isDirectory || fileExists) {
    added = addResolved(fullPath, extraPath, filePattern, isDirectory, fileExists) ? 1 : 0;
  } else {
    FileSetBuilder* builder = new (std::nothrow) FileSetBuilder();
    if (builder != nullptr) {
      builder->setArchiveOnly(archiveOnly);
      builder->setIncludeHidden(includeHidden);
      builder->setIncludeSystem(includeSystem);
      // The search starts at the resolved directory part, and filePattern carries the name part
      // only.
      builder->setBaseDirectory(baseDir.getUtf8());
      builder->setPattern(filePattern);
      builder->setRecurse(recurse);
      if (!builder->build(0, nullptr, false, log)) {
        log.logError("Failed to add files, source directory may not exist.");
      } else {
        for (builder->rewind(); builder->hasCurrent(); builder->moveNext()) {
          MultiFormText full, relative;
          builder->currentFullPath(full);
          builder->currentRelativePath(relative);
          // An entry that can't be added is left out of the count, and the loop goes on with the
          // next one.
          if (addEntry(full, relative, builder->currentIsDirectory(), false)) ++added;
        }
      }
      delete builder;
    }
  }
  log.leaveContext();
  return added;
}

// Short form of AppendFilesEx: not limited to archive files, with hidden and system files
// included.
std::int32_t FileEntryList::appendFiles(const MultiFormText& pattern, bool recurse) {
  return AppendFilesEx(pattern, recurse, false, false, true, true);
}

// Shared body of the four listing methods. The builder fills texts, which owns the strings, and
// their content is then appended to a new list that the caller receives. The result is null if the
// list can't be created.
StringList* FileEntryList::listing(const char* utf8Pattern, bool directories, LogSink& log) {
  PtrArray texts;
  texts.setOwnsItems(true);
  FileSetBuilder builder;
  const char* base = baseDirectory_.getUtf8();
  const char* pattern = utf8Pattern != nullptr ? utf8Pattern : "";
  if (directories)
    builder.listDirectories(base, pattern, texts, log);
  else
    builder.listFiles(base, pattern, texts, log);
  StringList* list = StringList::create();
  if (list == nullptr) return nullptr;
  // Set before the loop so that it is already in force when the strings are appended.
  list->SetUniqueMode(true);
  for (int i = 0; i < texts.getSize(); ++i)
    if (TextBuffer* t = texts.stringAt(i)) list->appendString(t->getString());
  return list;
}

StringList* FileEntryList::listFilesInBaseDir(const MultiFormText& pattern, LogSink& log) {
  return listing(utf8Of(pattern), false, log);
}
StringList* FileEntryList::listFilesInBaseDir(const char* utf8Pattern, LogSink& log) {
  return listing(utf8Pattern, false, log);
}
StringList* FileEntryList::listDirsInBaseDir(const MultiFormText& pattern, LogSink& log) {
  return listing(utf8Of(pattern), true, log);
}
StringList* FileEntryList::listDirsInBaseDir(const char* utf8Pattern, LogSink& log) {
  return listing(utf8Pattern, true, log);
}

}  // namespace complib
