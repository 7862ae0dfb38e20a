// Per-user settings store: a tree of keys holding named, typed values
// (32-bit integers, texts, binary), in the shape programs expect of a system
// registry. Each root lives in its own readable text file under
// $XDG_CONFIG_HOME/Tavorin/ (see registry_format.h for the file format).
//
// Every change is written through at once: the file is re-read under an
// exclusive lock, the change applied, and the whole file replaced by a
// temporary file that is flushed to disk and renamed over the old one, so a
// crash leaves either the old or the new file, never half of one. Several
// programs (and threads) may use the same store at the same time.
//
// Three layers sit on top of each other:
//   RegKey          the in-memory tree (one key and everything below it);
//   RegistryStore   the files, addressed by root + key path;
//   AppProfile      the application profile calls (sections and entries
//                   below Software\<company>\<application> of the user).
// Library code that wants handle-style key access builds it on
// RegistryStore: a handle is a root plus a key path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// The predefined roots. Each is one file of the store.
enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users };

// Name of a root as programs spell it ("HKEY_CURRENT_USER", ...).
const char* regRootName(RegRoot root);
// Root for a name such as "HKEY_CURRENT_USER" or "HKCU" (any case).
std::optional<RegRoot> regRootFromName(std::string_view name);

enum class RegType {
  Dword,       // 32-bit integer
  Text,        // 8-bit text without terminator
  ExpandText,  // text holding %NAME% references, kept as written
  Binary,      // raw bytes
};

struct RegValue {
  RegType type = RegType::Text;
  std::uint32_t dword = 0;  // Dword
  std::string data;         // Text, ExpandText: the text; Binary: the bytes

  static RegValue ofDword(std::uint32_t v) { return {RegType::Dword, v, {}}; }
  static RegValue ofInt(std::int32_t v) { return ofDword(static_cast<std::uint32_t>(v)); }
  static RegValue ofText(std::string s) { return {RegType::Text, 0, std::move(s)}; }
  static RegValue ofExpandText(std::string s) { return {RegType::ExpandText, 0, std::move(s)}; }
  static RegValue ofBinary(std::string bytes) { return {RegType::Binary, 0, std::move(bytes)}; }

  bool isText() const { return type == RegType::Text || type == RegType::ExpandText; }
  bool operator==(const RegValue& o) const {
    return type == o.type && (type == RegType::Dword ? dword == o.dword : data == o.data);
  }
};

// Key and value names compare without regard to ASCII case and keep the case
// they were first written with.
bool regNameEquals(std::string_view a, std::string_view b);

// Splits a key path at '\' and '/'; empty components are skipped.
std::vector<std::string> regSplitPath(std::string_view path);

// One key: its values in the order they were first written, and its subkeys
// sorted by name. The empty value name is the key's default value.
class RegKey {
public:
  using ValueList = std::vector<std::pair<std::string, RegValue>>;

  RegKey() = default;
  RegKey(const RegKey& other);
  RegKey& operator=(const RegKey& other);
  RegKey(RegKey&&) noexcept = default;
  RegKey& operator=(RegKey&&) noexcept = default;

  const RegValue* value(std::string_view name) const;
  // Replaces the value (keeping its place) or appends it.
  void setValue(std::string_view name, RegValue v);
  bool deleteValue(std::string_view name);
  const ValueList& values() const { return values_; }

  RegKey* subkey(std::string_view name);
  const RegKey* subkey(std::string_view name) const;
  RegKey& createSubkey(std::string_view name);
  // Removes the subkey with everything below it.
  bool deleteSubkey(std::string_view name);
  std::vector<std::string> subkeyNames() const;

  // Paths relative to this key, split by regSplitPath. An empty path names
  // this key itself.
  RegKey* find(std::string_view path);
  const RegKey* find(std::string_view path) const;
  RegKey& create(std::string_view path);
  // Removes the key at path with its subtree; false when it is missing or
  // the path is empty.
  bool remove(std::string_view path);

  bool empty() const { return values_.empty() && subkeys_.empty(); }
  bool operator==(const RegKey& o) const;

  // Walks the tree depth first, parents before children, subkeys in order;
  // path is relative to this key with '\' between components.
  void forEach(const std::function<void(const std::string& path, const RegKey&)>& fn) const;

private:
  void walk(std::string& path,
            const std::function<void(const std::string&, const RegKey&)>& fn) const;
  ValueList values_;
  std::vector<std::pair<std::string, std::unique_ptr<RegKey>>> subkeys_;
  // The place in values_ of each name (lowered), kept by setValue once a
  // key holds many values, so that reading a file of many values takes
  // time in proportion to it; empty when not kept (a copy, a deletion).
  std::unordered_map<std::string, std::size_t> valueIndex_;
};

// The files of one store folder.
class RegistryStore {
public:
  // A store kept in folder (created on the first write).
  explicit RegistryStore(std::string folder);

  // $XDG_CONFIG_HOME/Tavorin, else $HOME/.config/Tavorin (a relative
  // XDG_CONFIG_HOME is ignored, as the base-directory rules ask).
  static std::string defaultFolder();
  // The process-wide store of the current user at defaultFolder(), taken
  // when first asked for.
  static RegistryStore& user();

  const std::string& folder() const { return folder_; }
  std::string fileOf(RegRoot root) const;

  // Creates the folder (and its parents); false with lastError() set when
  // it cannot be made.
  bool ensureFolder() const;

  // The whole tree of a root as it is on disk now; empty when there is no
  // file. A file that cannot be read or parsed yields what could be read,
  // and lastError() says what went wrong.
  RegKey snapshot(RegRoot root) const;

  // What reading a root's file found.
  enum class FileState {
    Missing,     // no file yet
    Read,        // read and understood whole
    Damaged,     // read, but some lines could not be understood
    Unreadable,  // could not be read at all
  };
  // The state of a root's file; lastError() says what is wrong with it.
  FileState fileState(RegRoot root) const;
  // Writes a damaged file again with what could be read of it; the damaged
  // file is kept beside it as damagedFileOf(root). False (lastError() says
  // why) when it cannot be written.
  bool repair(RegRoot root);
  std::string damagedFileOf(RegRoot root) const { return fileOf(root) + ".damaged"; }

  std::optional<RegValue> getValue(RegRoot root, std::string_view keyPath,
                                   std::string_view name) const;
  bool keyExists(RegRoot root, std::string_view keyPath) const;

  // Applies edit to the current tree of the root and replaces the file with
  // the result, all under the store's lock: every change made in one call
  // lands together or not at all. edit returns false to abandon the change;
  // it must not call into the store itself (the lock is held).
  // False when the file cannot be written (lastError() says why). A result
  // the store could not read back (larger than the 16 MiB a file may hold)
  // is refused before anything is written: the file stays as it was.
  bool update(RegRoot root, const std::function<bool(RegKey&)>& edit);

  // Single changes, each one update(). setValue and createKey create the
  // missing keys of the path.
  bool setValue(RegRoot root, std::string_view keyPath, std::string_view name, RegValue v);
  bool deleteValue(RegRoot root, std::string_view keyPath, std::string_view name);
  bool createKey(RegRoot root, std::string_view keyPath);
  bool deleteKey(RegRoot root, std::string_view keyPath);

  // The last failure seen by this thread ("" when the last call went well).
  static std::string lastError();

private:
  std::string folder_;
};

// The application profile: sections and entries kept under
// HKEY_CURRENT_USER\Software\<company>\<application>\<section>.
// Integers are stored as Dword values, strings as Text values. A value of
// another type than asked for counts as missing and gives the default.
class AppProfile {
public:
  AppProfile(RegistryStore& store, std::string company, std::string application);

  std::string keyPath() const;  // Software\<company>\<application>
  RegistryStore& store() const { return store_; }

  int getInt(std::string_view section, std::string_view entry, int defaultValue) const;
  std::string getString(std::string_view section, std::string_view entry,
                        std::string_view defaultValue) const;
  std::optional<std::string> getBinary(std::string_view section, std::string_view entry) const;

  // The whole profile as it is now, for reading many entries from one read
  // of the file; its getters behave as the ones above.
  class Snapshot {
  public:
    int getInt(std::string_view section, std::string_view entry, int defaultValue) const;
    std::string getString(std::string_view section, std::string_view entry,
                          std::string_view defaultValue) const;
    std::optional<std::string> getBinary(std::string_view section, std::string_view entry) const;

  private:
    friend class AppProfile;
    const RegValue* find(std::string_view section, std::string_view entry) const;
    RegKey tree_;
    std::string base_;
  };
  Snapshot snapshot() const;

  bool writeInt(std::string_view section, std::string_view entry, int value);
  bool writeString(std::string_view section, std::string_view entry, std::string_view value);
  bool writeBinary(std::string_view section, std::string_view entry, std::string_view bytes);
  bool deleteEntry(std::string_view section, std::string_view entry);
  bool deleteSection(std::string_view section);

  // Collects writes and lands them in one replacement of the file.
  class Batch {
  public:
    explicit Batch(AppProfile& profile) : profile_(profile) {}
    void writeInt(std::string_view section, std::string_view entry, int value);
    void writeString(std::string_view section, std::string_view entry, std::string_view value);
    void writeBinary(std::string_view section, std::string_view entry, std::string_view bytes);
    bool commit();
    std::size_t size() const { return writes_.size(); }

  private:
    struct Write {
      std::string section, entry;
      RegValue value;
    };
    AppProfile& profile_;
    std::vector<Write> writes_;
  };

private:
  std::string sectionPath(std::string_view section) const;
  RegistryStore& store_;
  std::string company_, application_;
};

}  // namespace platform
