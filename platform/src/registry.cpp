// The settings store: key tree, files and the application profile.
#include "platform/registry.h"

#include "platform/native_file.h"
#include "platform/registry_folders.h"
#include "platform/registry_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

// ---------------------------------------------------------------- names

namespace {

// The one table tying a root to its long name, short name and file. The name lookups and fileOf()
// scan it, so a new root needs a row here.
constexpr struct {
  RegRoot root;
  const char* name;
  const char* shortName;
  const char* file;
} kRoots[] = {
    {RegRoot::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR", "classes.reg"},
    {RegRoot::CurrentUser, "HKEY_CURRENT_USER", "HKCU", "user.reg"},
    {RegRoot::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM", "machine.reg"},
    {RegRoot::Users, "HKEY_USERS", "HKU", "users.reg"},
};

// ASCII only and independent of the locale: bytes of UTF-8 letters pass unchanged, so accented
// letters that differ in case make different names.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders names without regard to ASCII case.
bool nameLess(std::string_view a, std::string_view b) {
  // This order must agree with regNameEquals: when neither name is less, the two are equal. The
  // binary searches in RegKey rely on that to land on an existing subkey. Comparing unsigned bytes
  // puts non-ASCII names after ASCII ones whether or not char is signed.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(lower(a[i]));
    auto y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Kept per thread, so lastError() must be asked on the thread that made the call. ensureFolder(),
// snapshot(), fileState() and update() clear it first, so an older message does not survive them.
thread_local std::string tlsLastError;

void setError(std::string msg) { tlsLastError = std::move(msg); }
// Reads errno, so it has to run before another system call can change it.
void setErrno(const std::string& what, const std::string& path) {
  setError(what + " '" + path + "': " + std::strerror(errno));
}

}  // namespace

const char* regRootName(RegRoot root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.name;
  return "";
}

std::optional<RegRoot> regRootFromName(std::string_view name) {
  for (const auto& r : kRoots)
    if (regNameEquals(name, r.name) || regNameEquals(name, r.shortName)) return r.root;
  return std::nullopt;
}

bool regNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Empty components vanish, so leading, trailing and doubled separators do not matter: "\A//B\"
// gives "A" and "B". A path of separators alone gives an empty list.
std::vector<std::string> regSplitPath(std::string_view path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before reuse.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// ---------------------------------------------------------------- RegKey

RegKey::RegKey(const RegKey& other) : values_(other.values_) {
  // Subkeys are owned through unique_ptr, so each subtree is copied in depth. The value index is
  // left empty, which means "not built yet"; setValue rebuilds it when needed.
  subkeys_.reserve(other.subkeys_.size());
  for (const auto& [name, key] : other.subkeys_)
    subkeys_.emplace_back(name, std::make_unique<RegKey>(*key));
}

RegKey& RegKey::operator=(const RegKey& other) {
  if (this != &other) {
    // The full copy is made before anything here is replaced. A failed allocation leaves this key
    // unchanged, and a key can be assigned from one of its own subkeys.
    RegKey copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The pointer leads into values_ and may dangle once a value is added or deleted.
const RegValue* RegKey::value(std::string_view name) const {
  for (const auto& [n, v] : values_)
    if (regNameEquals(n, name)) return &v;
  return nullptr;
}

namespace {

// A key with fewer values is searched name by name.
constexpr std::size_t kValueIndexFrom = 32;

std::string loweredName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

// Replacing a value keeps its place and the spelling of its first writer. Small keys are searched
// directly; from kValueIndexFrom values on, valueIndex_ maps lowered names to places, so that
// filling a large key does not rescan it for each value.
void RegKey::setValue(std::string_view name, RegValue v) {
  if (values_.size() < kValueIndexFrom) {
    for (auto& [n, old] : values_)
      if (regNameEquals(n, name)) {
        old = std::move(v);
        return;
      }
    values_.emplace_back(std::string(name), std::move(v));
    return;
  }
  // The index is either empty or covers every value. With 32 values present, the next call enters
  // places 0 to 31 here, and a new name then gets place 32.
  if (valueIndex_.empty())
    for (std::size_t i = 0; i < values_.size(); ++i) valueIndex_.emplace(loweredName(values_[i].first), i);
  // One emplace both looks up and reserves: if the name exists, its old place is returned and
  // stays valid; otherwise the recorded place is where the value is appended below.
  auto [at, added] = valueIndex_.emplace(loweredName(name), values_.size());
  if (!added) {
    values_[at->second].second = std::move(v);
    return;
  }
  values_.emplace_back(std::string(name), std::move(v));
}

bool RegKey::deleteValue(std::string_view name) {
  auto it = std::find_if(values_.begin(), values_.end(),
                         [&](const auto& p) { return regNameEquals(p.first, name); });
  if (it == values_.end()) return false;
  values_.erase(it);
  valueIndex_.clear();  // the places after it moved
  return true;
}

// subkeys_ is kept sorted by nameLess. lower_bound gives the first name not less than the one
// sought, which may be a different name, hence the equality test.
RegKey* RegKey::subkey(std::string_view name) {
  auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                             [](const auto& p, std::string_view n) { return nameLess(p.first, n); });
  if (it == subkeys_.end() || !regNameEquals(it->first, name)) return nullptr;
  return it->second.get();
}

const RegKey* RegKey::subkey(std::string_view name) const {
  return const_cast<RegKey*>(this)->subkey(name);
}

RegKey& RegKey::createSubkey(std::string_view name) {
  // An empty name stands for the key itself, so no nameless subkey comes into being here.
  if (name.empty()) return *this;
  auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                             [](const auto& p, std::string_view n) { return nameLess(p.first, n); });
  if (it != subkeys_.end() && regNameEquals(it->first, name)) return *it->second;
  // Inserting at the position found keeps the order that subkey() depends on. The vector may move
  // its entries, but the keys themselves stay put on the heap, so references to them remain good.
  it = subkeys_.emplace(it, std::string(name), std::make_unique<RegKey>());
  return *it->second;
}

bool RegKey::deleteSubkey(std::string_view name) {
  auto it = std::find_if(subkeys_.begin(), subkeys_.end(),
                         [&](const auto& p) { return regNameEquals(p.first, name); });
  if (it == subkeys_.end()) return false;
  subkeys_.erase(it);
  return true;
}

std::vector<std::string> RegKey::subkeyNames() const {
  std::vector<std::string> out;
  out.reserve(subkeys_.size());
  for (const auto& p : subkeys_) out.push_back(p.first);
  return out;
}

// A path without components finds this key itself.
RegKey* RegKey::find(std::string_view path) {
  RegKey* k = this;
  for (const auto& c : regSplitPath(path)) {
    k = k->subkey(c);
    if (!k) return nullptr;
  }
  return k;
}

const RegKey* RegKey::find(std::string_view path) const {
  return const_cast<RegKey*>(this)->find(path);
}

RegKey& RegKey::create(std::string_view path) {
  RegKey* k = this;
  for (const auto& c : regSplitPath(path)) k = &k->createSubkey(c);
  return *k;
}

bool RegKey::remove(std::string_view path) {
  auto comps = regSplitPath(path);
  // A key cannot remove itself, so an empty path is refused. For "A\B\C" the loop walks to A\B,
  // and C then goes with everything under it.
  if (comps.empty()) return false;
  RegKey* parent = this;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) {
    parent = parent->subkey(comps[i]);
    if (!parent) return false;
  }
  return parent->deleteSubkey(comps.back());
}

// Stricter than name lookup: letter case and the order of values count. update() uses this to
// decide whether to write, so a change of spelling alone is still saved.
bool RegKey::operator==(const RegKey& o) const {
  if (values_ != o.values_ || subkeys_.size() != o.subkeys_.size()) return false;
  for (std::size_t i = 0; i < subkeys_.size(); ++i)
    if (subkeys_[i].first != o.subkeys_[i].first || !(*subkeys_[i].second == *o.subkeys_[i].second))
      return false;
  return true;
}

// Visits this key first, with an empty path, and each parent before its subkeys.
void RegKey::forEach(const std::function<void(const std::string&, const RegKey&)>& fn) const {
  std::string path;
  walk(path, fn);
}

void RegKey::walk(std::string& path,
                  const std::function<void(const std::string&, const RegKey&)>& fn) const {
  fn(path, *this);
  for (const auto& [name, key] : subkeys_) {
    // All levels share one path string. Cutting it back to this length after each subkey removes
    // that name before the next is added, so a callback that needs the path later must copy it.
    std::size_t keep = path.size();
    if (!path.empty()) path += '\\';
    path += name;
    key->walk(path, fn);
    path.resize(keep);
  }
}

// ---------------------------------------------------------------- files

namespace {

bool makeStoreFolder(const std::string& path) {
  std::string err;
  if (makeFolders(path, &err)) return true;
  setError(err);
  return false;
}

// Holds the store's lock file locked while it lives; writers of every
// process and thread take it (each open file has its own lock).
class FolderLock {
public:
  explicit FolderLock(const std::string& folder) {
    std::string path = folder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  bool held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// Missing is kept apart from Failed because update() may start a new file in the first case but
// must not replace the file in the second.
enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    setErrno("cannot open", path);
    return ReadResult::Failed;
  }
  struct stat st {};
  // The size is checked before memory is reserved for it. A negative size turns into a huge
  // unsigned number and is refused too.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kRegMaxFileBytes) {
    ::close(fd);
    setError("'" + path + "' is larger than 16 MiB or cannot be examined");
    return ReadResult::Failed;
  }
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could change errno.
      setErrno("cannot read", path);
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat, so the limit is applied again to the bytes really read.
    if (out.size() > kRegMaxFileBytes) {
      ::close(fd);
      setError("'" + path + "' is larger than 16 MiB");
      return ReadResult::Failed;
    }
  }
  ::close(fd);
  return ReadResult::Ok;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write may take part of the data, so the loop goes on with the rest; a result of zero
    // counts as failure, since repeating it could loop forever.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces path with text: temporary file beside it, flushed to disk,
// renamed over the old file, and the folder flushed so the rename lasts.
bool replaceFile(const std::string& folder, const std::string& path, std::string_view text) {
  WholeFileOptions options;
  options.mode = 0600;
  // Tells which step failed, so that the message can name the folder for a temporary file and the
  // target for a rename or write.
  WholeFileStage failed = WholeFileStage::None;
  const bool ok = replaceWholeFileNative(
      path,
      [&](int fd) {
        if (writeAll(fd, text)) return true;
        setLastWindowsError(windowsErrorFromErrno(errno));
        return false;
      },
      options, &failed);
  if (ok) return true;
  const char* why = windowsErrorText(lastWindowsError());
  const std::string reason = why != nullptr ? why : "the system refused";
  switch (failed) {
    case WholeFileStage::CreateTemp:
      setError("cannot create a temporary file in '" + folder + "': " + reason);
      break;
    case WholeFileStage::Rename:
      setError("cannot rename over '" + path + "': " + reason);
      break;
    default:
      setError("cannot write '" + path + "': " + reason);
      break;
  }
  return false;
}

// Copies of damaged files kept beside the store file: "X.damaged" is the
// newest, "X.damaged.1" to "X.damaged.<kDamagedKept - 1>" the earlier ones,
// oldest last.
constexpr int kDamagedKept = 5;

// Age 0 gives "X.damaged" and age 2 gives "X.damaged.2".
std::string damagedPath(const std::string& path, int age) {
  return path + ".damaged" + (age ? "." + std::to_string(age) : std::string());
}

// Removes temporary files of path (and of its damaged copy) left by a
// writer that died before its rename: only the writer's own names
// (isWholeFileTemporary), never a copy a person made beside the file
// ("user.reg.backup", "user.reg.241214"). Only writers holding the store's
// lock make them, so under the lock every one found is stale.
void removeStaleTemporaries(const std::string& folder, const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  const std::string damaged = damagedPath(base, 0);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  // Names are collected first and removed after the folder is closed, because deleting entries
  // during readdir may affect what it returns.
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (isWholeFileTemporary(name, base) || isWholeFileTemporary(name, damaged)) stale.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : stale) ::unlink((folder + "/" + name).c_str());
}

// Fewer bytes than the text of the tree takes: its names and its values'
// bytes (binary ones three characters a byte).
std::size_t textSizeAtLeast(const RegKey& key) {
  std::size_t n = 0;
  for (const auto& [name, value] : key.values())
    n += name.size() + (value.type == RegType::Binary ? 3 * value.data.size() : value.data.size());
  for (const auto& name : key.subkeyNames()) n += name.size() + textSizeAtLeast(*key.subkey(name));
  return n;
}

// The text of a root as it will be written, or false (lastError() says
// why) when the store could not read it back whole: larger than the
// reader takes, or not read back as the same tree.
bool formatReadable(const RegKey& tree, RegRoot root, const std::string& path, std::string& text) {
  auto tooLarge = [&] {
    setError("'" + path + "' would be larger than the 16 MiB the store reads; nothing was written");
    return false;
  };
  // Far too large is seen without writing the text out.
  if (textSizeAtLeast(tree) > kRegMaxFileBytes) return tooLarge();
  text = regFormat(tree, regRootName(root));
  if (text.size() > kRegMaxFileBytes) return tooLarge();
  // The text is parsed again and compared before the file on disk is touched, so a value that the
  // format cannot carry stops the update and leaves the old file in place.
  RegKey back;
  if (!regParse(text, back) || !(back == tree)) {
    setError("'" + path + "' would not read back as written; nothing was written");
    return false;
  }
  return true;
}

// Keeps text as the newest damaged copy of path; the earlier copies move
// one place down and the oldest beyond kDamagedKept goes. The copy is
// written (under a name of its own) before any earlier one moves or goes,
// so a copy that cannot be written (a full disk) costs no earlier one; and
// a text the newest copy already holds (kept by a start whose repair could
// not be written) is not kept twice.
bool keepDamaged(const std::string& folder, const std::string& path, std::string_view text) {
  const std::string newest = damagedPath(path, 0);
  std::string kept;
  if (readFile(newest, kept) == ReadResult::Ok && kept == text) return true;
  // The staging name is one past the kept range: with kDamagedKept at 5 it is "X.damaged.5", while
  // the kept copies end at "X.damaged.4".
  const std::string staged = damagedPath(path, kDamagedKept);
  if (!replaceFile(folder, staged, text)) {
    // Said of the copy the user knows by name.
    std::string why = RegistryStore::lastError();
    for (std::size_t at; (at = why.find(staged)) != std::string::npos;) why.replace(at, staged.size(), newest);
    setError(why);
    return false;
  }
  ::unlink(damagedPath(path, kDamagedKept - 1).c_str());
  // Moves from the oldest down, so no copy lands on one that has yet to move: 3 to 4, 2 to 3, 1 to
  // 2, then the newest to 1. A gap in the numbers only makes its rename fail, which does no harm.
  for (int age = kDamagedKept - 2; age >= 0; --age)
    ::rename(damagedPath(path, age).c_str(), damagedPath(path, age + 1).c_str());
  if (::rename(staged.c_str(), newest.c_str()) != 0) {
    setErrno("cannot rename to", newest);
    return false;
  }
  return true;
}

// Quotes at most three errors and counts the rest: with five, the text ends in "and 2 more".
std::string describe(const std::string& path, const std::vector<RegParseError>& errs) {
  std::string msg = "'" + path + "': ";
  for (std::size_t i = 0; i < errs.size() && i < 3; ++i) {
    if (i) msg += "; ";
    msg += "line " + std::to_string(errs[i].line) + ": " + errs[i].message;
  }
  if (errs.size() > 3) msg += "; and " + std::to_string(errs.size() - 3) + " more";
  return msg;
}

}  // namespace

RegistryStore::RegistryStore(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string RegistryStore::defaultFolder() {
  return xdgBaseFolder("XDG_CONFIG_HOME", ".config") + "/Tavorin";
}

// Built on first use, which the language makes thread-safe. The folder is settled then, so later
// changes to the environment have no effect on it.
RegistryStore& RegistryStore::user() {
  static RegistryStore store(defaultFolder());
  return store;
}

std::string RegistryStore::fileOf(RegRoot root) const {
  for (const auto& r : kRoots)
    if (r.root == root) return folder_ + "/" + r.file;
  return folder_ + "/unknown.reg";
}

bool RegistryStore::ensureFolder() const {
  setError({});
  return makeStoreFolder(folder_);
}

// A missing file and an unreadable one both give an empty tree; lastError() is empty for the first
// and set for the second. A damaged file gives what the parser put in the tree, with a message.
RegKey RegistryStore::snapshot(RegRoot root) const {
  setError({});
  RegKey tree;
  // No lock needed: files are only ever replaced whole by a rename, so a
  // reader sees either the old or the new file.
  std::string text, path = fileOf(root);
  if (readFile(path, text) != ReadResult::Ok) return tree;
  std::vector<RegParseError> errs;
  if (!regParse(text, tree, &errs)) setError(describe(path, errs));
  return tree;
}

// Tells apart the cases that snapshot() folds into a tree, and changes nothing on disk.
RegistryStore::FileState RegistryStore::fileState(RegRoot root) const {
  setError({});
  std::string text, path = fileOf(root);
  switch (readFile(path, text)) {
    case ReadResult::Missing: return FileState::Missing;
    case ReadResult::Failed: return FileState::Unreadable;
    case ReadResult::Ok: break;
  }
  RegKey tree;
  std::vector<RegParseError> errs;
  if (regParse(text, tree, &errs)) return FileState::Read;
  setError(describe(path, errs));
  return FileState::Damaged;
}

bool RegistryStore::repair(RegRoot root) {
  // An update that changes nothing still writes a damaged file again (and
  // keeps the damaged one).
  return update(root, [](RegKey&) { return true; });
}

// Every call reads and parses the whole file of the root. The value is copied out because the tree
// ends with this function.
std::optional<RegValue> RegistryStore::getValue(RegRoot root, std::string_view keyPath,
                                                std::string_view name) const {
  RegKey tree = snapshot(root);
  const RegKey* key = tree.find(keyPath);
  if (!key) return std::nullopt;
  const RegValue* v = key->value(name);
  if (!v) return std::nullopt;
  return *v;
}

bool RegistryStore::keyExists(RegRoot root, std::string_view keyPath) const {
  RegKey tree = snapshot(root);
  return tree.find(keyPath) != nullptr;
}

// Reading, editing and writing happen under one lock, so concurrent writers do not overwrite each
// other's changes. The edit works on a private tree. If it returns false the changes are dropped,
// yet the result is still true; a caller that must know has to record it in the edit, as
// deleteValue() does.
bool RegistryStore::update(RegRoot root, const std::function<bool(RegKey&)>& edit) {
  setError({});
  if (!makeStoreFolder(folder_)) return false;
  FolderLock lock(folder_);
  if (!lock.held()) {
    setErrno("cannot lock the store in", folder_);
    return false;
  }
  std::string path = fileOf(root), text;
  removeStaleTemporaries(folder_, path);
  ReadResult rr = readFile(path, text);
  if (rr == ReadResult::Failed) return false;  // never replace what we could not read
  RegKey tree;
  std::vector<RegParseError> errs;
  bool clean = regParse(text, tree, &errs);
  const RegKey before = tree;
  if (!edit(tree)) return true;
  // The write is skipped only if the tree is unchanged and the file exists and parsed well. An
  // edit without effect therefore still creates a missing file.
  if (tree == before && clean && rr == ReadResult::Ok) return true;
  // Nothing is written that the store would then refuse to read.
  std::string newText;
  if (!formatReadable(tree, root, path, newText)) return false;
  if (!clean) {
    // Keep the damaged file beside the new one: the lines we could not read
    // would otherwise be lost.
    if (!keepDamaged(folder_, path, text)) return false;
  }
  // Comes after the damaged copy is kept: if that copy fails, the original is still in place.
  if (!replaceFile(folder_, path, newText)) return false;
  // The message is set although the update succeeded, so success must be judged by the result and
  // not by an empty lastError().
  if (!clean) setError(describe(path, errs) + " (the old file is kept as .damaged)");
  return true;
}

bool RegistryStore::setValue(RegRoot root, std::string_view keyPath, std::string_view name,
                             RegValue v) {
  return update(root, [&](RegKey& tree) {
    // Missing keys along the path are created. Moving v is allowed because update() runs the edit
    // no more than once.
    tree.create(keyPath).setValue(name, std::move(v));
    return true;
  });
}

bool RegistryStore::deleteValue(RegRoot root, std::string_view keyPath, std::string_view name) {
  bool found = false;
  bool ok = update(root, [&](RegKey& tree) {
    RegKey* key = tree.find(keyPath);
    // False drops the edit, so nothing is written when the key or value is absent. The method then
    // returns false with lastError() empty, which tells "not there" from a failed write.
    found = key && key->deleteValue(name);
    return found;
  });
  return ok && found;
}

bool RegistryStore::createKey(RegRoot root, std::string_view keyPath) {
  return update(root, [&](RegKey& tree) {
    tree.create(keyPath);
    return true;
  });
}

bool RegistryStore::deleteKey(RegRoot root, std::string_view keyPath) {
  bool found = false;
  bool ok = update(root, [&](RegKey& tree) {
    found = tree.remove(keyPath);
    return found;
  });
  return ok && found;
}

std::string RegistryStore::lastError() { return tlsLastError; }

// ---------------------------------------------------------------- profile

AppProfile::AppProfile(RegistryStore& store, std::string company, std::string application)
    : store_(store), company_(std::move(company)), application_(std::move(application)) {}

std::string AppProfile::keyPath() const { return "Software\\" + company_ + "\\" + application_; }

// Section "View" gives "Software\C\A\View" for company C and application A. Separators inside a
// section lead to deeper keys, and an empty section means the application's own key, since
// splitting drops the trailing separator.
std::string AppProfile::sectionPath(std::string_view section) const {
  return keyPath() + "\\" + std::string(section);
}

namespace {

// A value of another type counts as absent. The 32 bits are taken as signed, so 0xFFFFFFFF reads
// as -1.
int intOf(const RegValue* v, int defaultValue) {
  if (!v || v->type != RegType::Dword) return defaultValue;
  return static_cast<int>(v->dword);
}

std::string textOf(const RegValue* v, std::string_view defaultValue) {
  if (!v || !v->isText()) return std::string(defaultValue);
  return v->data;
}

// No value and an empty binary value stay distinct: the first gives nullopt, the second an empty
// string.
std::optional<std::string> bytesOf(const RegValue* v) {
  if (!v || v->type != RegType::Binary) return std::nullopt;
  return v->data;
}

}  // namespace

// One read of the file serves many lookups, which then agree with each other and do not see later
// writes. The base path is copied, so the snapshot does not depend on the profile staying alive.
AppProfile::Snapshot AppProfile::snapshot() const {
  Snapshot s;
  s.tree_ = store_.snapshot(RegRoot::CurrentUser);
  s.base_ = keyPath();
  return s;
}

// The pointer leads into tree_ and is good only while this snapshot lives unchanged.
const RegValue* AppProfile::Snapshot::find(std::string_view section, std::string_view entry) const {
  const RegKey* key = tree_.find(base_ + "\\" + std::string(section));
  return key ? key->value(entry) : nullptr;
}

int AppProfile::Snapshot::getInt(std::string_view section, std::string_view entry,
                                 int defaultValue) const {
  return intOf(find(section, entry), defaultValue);
}

std::string AppProfile::Snapshot::getString(std::string_view section, std::string_view entry,
                                            std::string_view defaultValue) const {
  return textOf(find(section, entry), defaultValue);
}

std::optional<std::string> AppProfile::Snapshot::getBinary(std::string_view section,
                                                           std::string_view entry) const {
  return bytesOf(find(section, entry));
}

// Reads the file again on each call, so it sees writes by other processes; for many entries at
// once, snapshot() costs a single read.
int AppProfile::getInt(std::string_view section, std::string_view entry, int defaultValue) const {
  auto v = store_.getValue(RegRoot::CurrentUser, sectionPath(section), entry);
  return intOf(v ? &*v : nullptr, defaultValue);
}

std::string AppProfile::getString(std::string_view section, std::string_view entry,
                                  std::string_view defaultValue) const {
  auto v = store_.getValue(RegRoot::CurrentUser, sectionPath(section), entry);
  return textOf(v ? &*v : nullptr, defaultValue);
}

std::optional<std::string> AppProfile::getBinary(std::string_view section,
                                                 std::string_view entry) const {
  auto v = store_.getValue(RegRoot::CurrentUser, sectionPath(section), entry);
  return bytesOf(v ? &*v : nullptr);
}

// Each single write is a complete locked update of the file. Batch groups several into one.
bool AppProfile::writeInt(std::string_view section, std::string_view entry, int value) {
  return store_.setValue(RegRoot::CurrentUser, sectionPath(section), entry, RegValue::ofInt(value));
}

bool AppProfile::writeString(std::string_view section, std::string_view entry,
                             std::string_view value) {
  return store_.setValue(RegRoot::CurrentUser, sectionPath(section), entry,
                         RegValue::ofText(std::string(value)));
}

bool AppProfile::writeBinary(std::string_view section, std::string_view entry,
                             std::string_view bytes) {
  return store_.setValue(RegRoot::CurrentUser, sectionPath(section), entry,
                         RegValue::ofBinary(std::string(bytes)));
}

bool AppProfile::deleteEntry(std::string_view section, std::string_view entry) {
  return store_.deleteValue(RegRoot::CurrentUser, sectionPath(section), entry);
}

bool AppProfile::deleteSection(std::string_view section) {
  return store_.deleteKey(RegRoot::CurrentUser, sectionPath(section));
}

// Copies its arguments, so the views may end before commit(). Nothing reaches the store until
// then.
void AppProfile::Batch::writeInt(std::string_view section, std::string_view entry, int value) {
  writes_.push_back({std::string(section), std::string(entry), RegValue::ofInt(value)});
}

void AppProfile::Batch::writeString(std::string_view section, std::string_view entry,
                                    std::string_view value) {
  writes_.push_back({std::string(section), std::string(entry), RegValue::ofText(std::string(value))});
}

void AppProfile::Batch::writeBinary(std::string_view section, std::string_view entry,
                                    std::string_view bytes) {
  writes_.push_back(
      {std::string(section), std::string(entry), RegValue::ofBinary(std::string(bytes))});
}

// Applies the queued writes in one update, so readers see all of them or none. On failure the
// queue is kept and commit() can be tried again, which is why the values are copied into the tree
// and not moved.
bool AppProfile::Batch::commit() {
  bool ok = profile_.store_.update(RegRoot::CurrentUser, [&](RegKey& tree) {
    // Runs in the order of queuing, so the last write to an entry wins.
    for (auto& w : writes_) tree.create(profile_.sectionPath(w.section)).setValue(w.entry, w.value);
    return true;
  });
  if (ok) writes_.clear();
  return ok;
}

}  // namespace platform
