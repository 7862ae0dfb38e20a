/*
 * Offers registry-style calls with numeric handles and result codes on top of a RegistryStore.
 * Opening or creating a key records its root, path and access mask on the heap and lists that
 * record in openHandles(). Calls that read or change values copy the record out through lookup(),
 * check the access bits they need and then reach the store by path. A handle holds no key content,
 * so a key deleted while its handle is open is simply not found by the next call.
 */
#include "platform/reg_handle.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace platform {

namespace {

struct OpenKey {
  RegRoot root;
  std::string path;  // components joined by '\'
  std::uint32_t access;
};

std::atomic<RegistryStore*> gStore{nullptr};

// The handles now open; a handle value is the address of its record.
std::mutex gHandlesLock;
// The set is allocated once and never freed, so handles still work while static objects are being
// destroyed at exit.
std::unordered_set<OpenKey*>& openHandles() {
  static auto* set = new std::unordered_set<OpenKey*>();
  return *set;
}

bool rootOf(RegHandle h, RegRoot& root) {
  switch (h) {
    case kRegClassesRoot:
      root = RegRoot::ClassesRoot;
      return true;
    case kRegCurrentUser:
      root = RegRoot::CurrentUser;
      return true;
    case kRegLocalMachine:
      root = RegRoot::LocalMachine;
      return true;
    case kRegUsers:
      root = RegRoot::Users;
      return true;
    default:
      return false;
  }
}

// What a handle names, copied out under the lock (another thread may close
// it right after).
bool lookup(RegHandle h, OpenKey& out) {
  // Predefined roots have no record: they need no lock, stand for an empty path and carry full
  // access.
  if (rootOf(h, out.root)) {
    out.path.clear();
    out.access = kKeyAllAccess;
    return true;
  }
  std::lock_guard<std::mutex> guard(gHandlesLock);
  // The pointer is only compared until the set confirms it; a value that is not listed is never
  // dereferenced.
  auto* rec = reinterpret_cast<OpenKey*>(h);
  if (!openHandles().count(rec)) return false;
  out = *rec;
  return true;
}

// Brings both separators to one form: base "Software" with sub "/A\B" gives "Software\A\B". A null
// sub gives the base itself.
std::string joinPath(const std::string& base, const char* sub) {
  std::string path = base;
  for (const auto& part : regSplitPath(sub ? sub : "")) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

// The record lives until regCloseKey removes it from the set and deletes it.
RegHandle newHandle(RegRoot root, std::string path, std::uint32_t access) {
  auto* rec = new OpenKey{root, std::move(path), access};
  std::lock_guard<std::mutex> guard(gHandlesLock);
  openHandles().insert(rec);
  return reinterpret_cast<RegHandle>(rec);
}

// keyMissing is tested first because update() also returns true when its edit gave up, so ok alone
// would report success for a missing key or value.
std::int32_t writeResult(bool ok, bool& keyMissing) {
  if (keyMissing) return kRegFileNotFound;
  return ok ? kRegSuccess : kRegWriteFault;
}

}  // namespace

RegistryStore& regHandleStore() {
  RegistryStore* s = gStore.load();
  return s ? *s : RegistryStore::user();
}

// The store is not owned and must outlive its use here; null goes back to the user's store.
void regSetHandleStore(RegistryStore* store) {
  gStore.store(store);
}

bool regIsPredefinedRoot(RegHandle key) {
  RegRoot r;
  return rootOf(key, r);
}

// The access mask is recorded as asked for and is tested later, when the handle is used. A null or
// empty subKey gives a second, independent handle to the same key.
std::int32_t regOpenKey(RegHandle parent, const char* subKey, std::uint32_t access, RegHandle* result) {
  if (!result) return kRegInvalidParameter;
  *result = 0;
  OpenKey p;
  if (!lookup(parent, p)) return kRegInvalidHandle;
  std::string path = joinPath(p.path, subKey);
  // An empty path is the root itself, which counts as present even before its file exists.
  if (!path.empty() && !regHandleStore().keyExists(p.root, path)) return kRegFileNotFound;
  *result = newHandle(p.root, std::move(path), access);
  return kRegSuccess;
}

std::int32_t regCreateKey(RegHandle parent, const char* subKey, std::uint32_t access, RegHandle* result,
                          bool* created) {
  if (!result) return kRegInvalidParameter;
  *result = 0;
  if (created) *created = false;
  OpenKey p;
  if (!lookup(parent, p)) return kRegInvalidHandle;
  std::string path = joinPath(p.path, subKey);
  RegistryStore& store = regHandleStore();
  // The right to create is needed only if the key is missing; an existing key is opened whatever
  // the parent's access.
  if (!path.empty() && !store.keyExists(p.root, path)) {
    if (!(p.access & kKeyCreateSubKey)) return kRegAccessDenied;
    if (!store.createKey(p.root, path)) return kRegWriteFault;
    if (created) *created = true;
  }
  *result = newHandle(p.root, std::move(path), access);
  return kRegSuccess;
}

std::int32_t regCloseKey(RegHandle key) {
  if (regIsPredefinedRoot(key)) return kRegSuccess;
  auto* rec = reinterpret_cast<OpenKey*>(key);
  {
    std::lock_guard<std::mutex> guard(gHandlesLock);
    // Erasing under the lock picks one winner when two threads close the same handle, so the
    // record is deleted once.
    if (!openHandles().erase(rec)) return kRegInvalidHandle;
  }
  delete rec;
  return kRegSuccess;
}

// A null data pointer asks for the size alone. Text "abc" needs 4 bytes with its terminator: a
// caller passing *size 3 gets 4 back with kRegMoreData and no data copied.
std::int32_t regQueryValue(RegHandle key, const char* name, std::uint32_t* type, void* data,
                           std::uint32_t* size) {
  OpenKey k;
  if (!lookup(key, k)) return kRegInvalidHandle;
  if (!(k.access & kKeyQueryValue)) return kRegAccessDenied;
  if (data && !size) return kRegInvalidParameter;
  RegistryStore& store = regHandleStore();
  std::optional<RegValue> v = store.getValue(k.root, k.path, name ? name : "");
  if (!v) return kRegFileNotFound;
  std::uint32_t t = kRegTypeBinary;
  std::string bytes;
  switch (v->type) {
    case RegType::Dword:
      t = kRegTypeDword;
      bytes.resize(4);
      std::memcpy(bytes.data(), &v->dword, 4);
      break;
    case RegType::Text:
    case RegType::ExpandText:
      t = v->type == RegType::Text ? kRegTypeSz : kRegTypeExpandSz;
      bytes = v->data;
      bytes.push_back('\0');
      break;
    case RegType::Binary:
      bytes = v->data;
      break;
  }
  if (bytes.size() > 0xFFFFFFFFu) return kRegMoreData;
  const auto need = static_cast<std::uint32_t>(bytes.size());
  if (type) *type = t;
  if (!data) {
    if (size) *size = need;
    return kRegSuccess;
  }
  if (*size < need) {
    *size = need;
    return kRegMoreData;
  }
  if (need) std::memcpy(data, bytes.data(), need);
  *size = need;
  return kRegSuccess;
}

std::int32_t regSetValue(RegHandle key, const char* name, std::uint32_t type, const void* data,
                         std::uint32_t size) {
  OpenKey k;
  if (!lookup(key, k)) return kRegInvalidHandle;
  if (!(k.access & kKeySetValue)) return kRegAccessDenied;
  if (size && !data) return kRegInvalidParameter;
  const char* bytes = static_cast<const char*>(data);
  RegValue v;
  switch (type) {
    case kRegTypeDword: {
      // Bytes past the first four are ignored.
      if (size < 4) return kRegInvalidParameter;
      std::uint32_t d;
      std::memcpy(&d, bytes, 4);
      v = RegValue::ofDword(d);
      break;
    }
    case kRegTypeSz:
    case kRegTypeExpandSz: {
      std::string text(bytes ? bytes : "", size);
      // The stored text ends at its terminator.
      const auto nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      v = type == kRegTypeSz ? RegValue::ofText(std::move(text)) : RegValue::ofExpandText(std::move(text));
      break;
    }
    default:
      // Other types are stored as plain bytes and their type number is dropped, so a later query
      // reports kRegTypeBinary.
      v = RegValue::ofBinary(std::string(bytes ? bytes : "", size));
      break;
  }
  bool missing = false;
  const std::string valueName = name ? name : "";
  // A missing key is an error here and is not created, unlike in RegistryStore::setValue.
  const bool ok = regHandleStore().update(k.root, [&](RegKey& tree) {
    RegKey* target = k.path.empty() ? &tree : tree.find(k.path);
    if (!target) {
      missing = true;
      return false;
    }
    target->setValue(valueName, v);
    return true;
  });
  return writeResult(ok, missing);
}

std::int32_t regDeleteValue(RegHandle key, const char* name) {
  OpenKey k;
  if (!lookup(key, k)) return kRegInvalidHandle;
  if (!(k.access & kKeySetValue)) return kRegAccessDenied;
  bool missing = false;
  const std::string valueName = name ? name : "";
  const bool ok = regHandleStore().update(k.root, [&](RegKey& tree) {
    RegKey* target = k.path.empty() ? &tree : tree.find(k.path);
    if (!target || !target->deleteValue(valueName)) {
      missing = true;
      return false;
    }
    return true;
  });
  return writeResult(ok, missing);
}

// Each call indexes a fresh snapshot, so values added or deleted between calls can shift what an
// index means. On failure name and value stay untouched.
std::int32_t regEnumValue(RegHandle key, std::uint32_t index, std::string& name, RegValue& value) {
  OpenKey k;
  if (!lookup(key, k)) return kRegInvalidHandle;
  if (!(k.access & kKeyQueryValue)) return kRegAccessDenied;
  const RegKey tree = regHandleStore().snapshot(k.root);
  const RegKey* target = k.path.empty() ? &tree : tree.find(k.path);
  if (!target) return kRegFileNotFound;
  const auto& values = target->values();
  if (index >= values.size()) return kRegNoMoreItems;
  name = values[index].first;
  value = values[index].second;
  return kRegSuccess;
}

bool regHandleInfo(RegHandle key, RegRoot& root, std::string& path, std::uint32_t& access) {
  OpenKey k;
  if (!lookup(key, k)) return false;
  root = k.root;
  path = k.path;
  access = k.access;
  return true;
}

}  // namespace platform
