/*
 * Reads, writes and lists registry values as text on top of the platform registry calls,
 * addressing keys by '/' paths or by a company and product name under HKEY_LOCAL_MACHINE/Software.
 * A path is walked one component at a time, and a handle of 0 stands for failure throughout.
 * Functions that return a handle leave closing it to the caller through closeKey, while those that
 * return a value or a flag close what they opened before returning. Single queries and enumeration
 * end in the same renderer, so a value reads the same either way. No state is kept between calls,
 * and a null log is accepted.
 */
#include "complib/io/registry_util.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"
#include "platform/proxy_env.h"

namespace complib {

namespace {

// The leading '/' is harmless because components() drops empty parts, so the walk starts at
// "Software".
constexpr const char* kInternetSettings = "/Software/Microsoft/Windows/CurrentVersion/Internet Settings";

// Returns a reference to the caller's own silent object when log is null, so that object must live
// as long as the reference is used; callers declare both in the same scope.
LogSink& orSilent(LogSink* log, SilentLog& silent) {
  return log ? *log : silent;
}

// The components of a '/' path, empty ones skipped.
std::vector<std::string> components(const char* path) {
  // "/Software//Vendor/" gives "Software" and "Vendor". A null path, "" and "/" all give an empty
  // list, which the path functions treat as failure.
  std::vector<std::string> out;
  if (!path) return out;
  std::string cur;
  for (const char* p = path;; ++p) {
    // The terminator is handled like a separator, so the last component is stored before the loop
    // ends even without a trailing '/'.
    if (*p == '/' || *p == '\0') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  return out;
}

// Opens exactly one level and folds each error code into 0, so callers can tell that the open
// failed but not why.
RegKeyHandle openOne(RegKeyHandle parent, const std::string& name, std::uint32_t access) {
  RegKeyHandle key = 0;
  if (platform::regOpenKey(parent, name.c_str(), access, &key) != platform::kRegSuccess) return 0;
  return key;
}

RegKeyHandle createOne(RegKeyHandle parent, const std::string& name, std::uint32_t access) {
  RegKeyHandle key = 0;
  if (platform::regCreateKey(parent, name.c_str(), access, &key, nullptr) != platform::kRegSuccess) return 0;
  return key;
}

// A value's bytes as text: a DWORD of 4 bytes in decimal, texts up to their
// terminator, anything else as an uppercase hex dump.
bool renderValue(std::uint32_t type, const unsigned char* bytes, std::uint32_t size, TextBuffer& out) {
  // The size check guards the 4-byte copy: a DWORD stored with another length falls through to the
  // hex dump. The bytes are taken in native order, so a stored 1 becomes "1", which
  // readProxySettings relies on.
  if (type == platform::kRegTypeDword && size == 4) {
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return out.appendUInt(v);
  }
  if (type == platform::kRegTypeSz || type == platform::kRegTypeExpandSz) {
    // Bounded by size as well as by the terminator, since stored text may lack one. Bytes after
    // the first zero are dropped.
    std::uint32_t n = 0;
    while (n < size && bytes[n]) ++n;
    return out.appendBytes(bytes, n);
  }
  return out.appendHexDump(bytes, size);
}

// The bytes the classic query hands for a stored value.
std::string valueBytes(const platform::RegValue& v, std::uint32_t& type) {
  // Brings an enumerated value into the type and byte layout that renderValue expects, so
  // enumValues needs no rendering rules of its own.
  switch (v.type) {
    case platform::RegType::Dword: {
      type = platform::kRegTypeDword;
      std::string b(4, '\0');
      std::memcpy(b.data(), &v.dword, 4);
      return b;
    }
    case platform::RegType::Text:
    case platform::RegType::ExpandText:
      type = v.type == platform::RegType::Text ? platform::kRegTypeSz : platform::kRegTypeExpandSz;
      // The terminator is counted in the size, as it is when setStringValue stores text: "abc"
      // becomes 4 bytes.
      return v.data + '\0';
    case platform::RegType::Binary:
      break;
  }
  type = platform::kRegTypeBinary;
  return v.data;
}

// Owns one handle for the length of a scope, so each early return closes it. Copying is disabled
// because two owners would close the same handle twice. A handle that is to be returned to the
// caller must not be put in one.
class KeyCloser {
 public:
  explicit KeyCloser(RegKeyHandle key) : key_(key) {}
  ~KeyCloser() { RegistryUtil::closeKey(key_); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  RegKeyHandle key_;
};

}  // namespace

void RegistryUtil::closeKey(RegKeyHandle key) {
  // Predefined roots such as HKEY_CURRENT_USER are not opened by this code and must stay usable,
  // so they are skipped along with 0. Cleanup code can therefore pass whatever handle it holds.
  if (!key || platform::regIsPredefinedRoot(key)) return;
  platform::regCloseKey(key);
}

// Walks from root to the last component and returns that key's handle, which the caller closes. A
// path with no components returns 0 rather than root.
RegKeyHandle RegistryUtil::openKeyPath(RegKeyHandle root, const char* path, bool readOnly, LogSink* /*log*/) {
  const auto parts = components(path);
  if (parts.empty()) return 0;
  RegKeyHandle cur = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Write access is asked for on the last key only. For "/A/B" with readOnly false, A is opened
    // for reading and B for writing, so a caller without write rights on A can still succeed.
    const std::uint32_t access = last && !readOnly ? kRegAccessWrite : kRegAccessRead;
    RegKeyHandle next = openOne(cur, parts[i], access);
    // The parent is closed before the result is checked, so a failed step leaves no handle open.
    // The root belongs to the caller and is left alone.
    if (cur != root) closeKey(cur);
    if (!next) return 0;
    cur = next;
  }
  return cur;
}

RegKeyHandle RegistryUtil::openOrCreateKeyPath(RegKeyHandle root, const char* path, bool readOnly) {
  // The plain open comes first because it needs only read access on the parent keys. The walk
  // below asks for the right to create subkeys on them, which may be refused even where the whole
  // path exists.
  if (RegKeyHandle key = openKeyPath(root, path, readOnly, nullptr)) return key;
  const auto parts = components(path);
  if (parts.empty()) return 0;
  RegKeyHandle cur = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // With readOnly true the last key also gets read and create access, not plain read as in
    // openKeyPath.
    const std::uint32_t access = last && !readOnly ? kRegAccessWrite : kRegAccessReadCreate;
    RegKeyHandle next = openOne(cur, parts[i], access);
    // Each level is opened before it is created, so existing keys are reused. If a deeper level
    // fails, the keys already created above it remain.
    if (!next) next = createOne(cur, parts[i], access);
    if (cur != root) closeKey(cur);
    if (!next) return 0;
    cur = next;
  }
  return cur;
}

RegKeyHandle RegistryUtil::openKeyPathCurrentUser(const char* path, bool readOnly, LogSink* log) {
  return openKeyPath(kHkeyCurrentUser, path, readOnly, log);
}

RegKeyHandle RegistryUtil::openKeyPathLocalMachine(const char* path, bool readOnly, LogSink* log) {
  return openKeyPath(kHkeyLocalMachine, path, readOnly, log);
}

RegKeyHandle RegistryUtil::openKeyPathClassesRoot(const char* path, bool readOnly, LogSink* log) {
  return openKeyPath(kHkeyClassesRoot, path, readOnly, log);
}

RegKeyHandle RegistryUtil::createKeyPathCurrentUser(const char* path) {
  return openOrCreateKeyPath(kHkeyCurrentUser, path, false);
}

RegKeyHandle RegistryUtil::createKeyPathLocalMachine(const char* path) {
  return openOrCreateKeyPath(kHkeyLocalMachine, path, false);
}

RegKeyHandle RegistryUtil::openSubkey(RegKeyHandle parent, const char* name) {
  // Goes from the widest access to the narrowest and returns the first that is granted. A valid
  // handle may therefore be read-only, and a later write through it can still fail.
  for (std::uint32_t access : {kRegAccessWrite, kRegAccessReadCreate, kRegAccessRead}) {
    RegKeyHandle key = 0;
    if (platform::regOpenKey(parent, name, access, &key) == platform::kRegSuccess) return key;
  }
  return 0;
}

RegKeyHandle RegistryUtil::openOrCreateSubkey(RegKeyHandle parent, const char* name, LogSink* /*log*/) {
  if (RegKeyHandle key = openSubkey(parent, name)) return key;
  RegKeyHandle key = 0;
  if (platform::regCreateKey(parent, name, kRegAccessWrite, &key, nullptr) != platform::kRegSuccess) return 0;
  return key;
}

// Appends the value's text to out without clearing it first; callers that want only this value
// must pass an empty buffer. A null valueName is passed on and selects the key's default value.
bool RegistryUtil::queryValue(RegKeyHandle key, const char* valueName, TextBuffer& out, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  std::uint32_t type = 0, size = 0;
  // The first call passes no buffer and only learns the size, which then determines the allocation
  // for the second.
  std::int32_t rc = platform::regQueryValue(key, valueName, &type, nullptr, &size);
  if (rc != platform::kRegSuccess) {
    TextBuffer err;
    err.appendErrorText(static_cast<std::uint32_t>(rc));
    lg.logData("RegistryQueryError", err.getString());
    lg.logData("ValueName", valueName ? valueName : "");
    return false;
  }
  // A value without any bytes counts as a failure and is not logged. An empty string stored with
  // its terminator has size 1, so it succeeds and appends nothing.
  if (size == 0) return false;
  std::vector<unsigned char> data;
  try {
    data.resize(size);
  } catch (const std::bad_alloc&) {
    // The size comes from the stored value, so an allocation that fails is reported as false
    // instead of letting the exception leave the function.
    return false;
  }
  // The call takes size as the buffer's capacity and sets it to the bytes delivered, which is the
  // length rendered below. A failure here is logged under its own name to tell it from a failed
  // size query.
  rc = platform::regQueryValue(key, valueName, &type, data.data(), &size);
  if (rc != platform::kRegSuccess) {
    TextBuffer err;
    err.appendErrorText(static_cast<std::uint32_t>(rc));
    lg.logData("RegistryQueryError2", err.getString());
    lg.logData("ValueName", valueName ? valueName : "");
    return false;
  }
  return renderValue(type, data.data(), size, out);
}

// Returns 0 on success and -1 on failure, unlike the bool functions around it, so callers compare
// with 0.
int RegistryUtil::setStringValue(RegKeyHandle key, const char* valueName, const char* text) {
  if (!valueName || !text) return -1;
  // The terminator is part of the stored size: "abc" is written as 4 bytes and "" as 1, which
  // keeps an empty text apart from a value with no data.
  const auto size = static_cast<std::uint32_t>(std::strlen(text) + 1);
  return platform::regSetValue(key, valueName, platform::kRegTypeSz, text, size) == platform::kRegSuccess
             ? 0
             : -1;
}

// Takes the number by pointer, so null can be refused like a missing name. The 4 bytes are stored
// in native order, matching how renderValue reads them back.
int RegistryUtil::setDwordValue(RegKeyHandle key, const char* valueName, const std::uint32_t* value) {
  if (!valueName || !value) return -1;
  return platform::regSetValue(key, valueName, platform::kRegTypeDword, value, 4) == platform::kRegSuccess
             ? 0
             : -1;
}

// Appends a name and text pair to out for each value of the key. On failure the pairs added before
// it stay in out, so a false result can come with a partial list.
bool RegistryUtil::enumValues(RegKeyHandle key, PtrArray& out, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  for (std::uint32_t index = 0;; ++index) {
    std::string name;
    platform::RegValue value;
    const std::int32_t rc = platform::regEnumValue(key, index, name, value);
    // Running out of items is the normal end of the loop, and a key without values succeeds at
    // index 0 with nothing added. Other codes besides success are errors.
    if (rc == platform::kRegNoMoreItems) return true;
    if (rc != platform::kRegSuccess) {
      lg.logError("RegEnumValue failed.");
      lg.logDataHex("retval", static_cast<std::uint32_t>(rc));
      return false;
    }
    std::uint32_t type = 0;
    const std::string bytes = valueBytes(value, type);
    TextBuffer text;
    if (!renderValue(type, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<std::uint32_t>(bytes.size()), text))
      return false;
    NameValuePair* pair = NameValuePair::create(name.c_str(), text.getString());
    if (!pair) return false;
    if (!out.append(pair)) {
      // The array holds the pair only once append has succeeded, so until then it must be freed
      // here.
      delete pair;
      return false;
    }
  }
}

bool RegistryUtil::readCurrentUserValue(const char* path, const char* valueName, TextBuffer& out,
                                        LogSink* log) {
  if (!path || !valueName) return false;
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  RegKeyHandle key = openKeyPath(kHkeyCurrentUser, path, true, &lg);
  if (!key) {
    lg.logError("Failed to open CURRENT USER key");
    lg.logData("path", path);
    return false;
  }
  KeyCloser closer(key);
  if (!queryValue(key, valueName, out, &lg)) {
    lg.logError("Failed to get key value");
    lg.logData("valueName", valueName);
    return false;
  }
  return true;
}

bool RegistryUtil::readLocalMachineValue(const char* path, const char* valueName, TextBuffer& out,
                                         LogSink* log) {
  if (!path || !valueName) return false;
  // Failures to open the key are silent here, while readCurrentUserValue logs the path and the
  // value name.
  RegKeyHandle key = openKeyPath(kHkeyLocalMachine, path, true, log);
  if (!key) return false;
  KeyCloser closer(key);
  return queryValue(key, valueName, out, log);
}

bool RegistryUtil::writeLocalMachineValue(const char* path, const char* valueName, const char* text,
                                          LogSink* log) {
  if (!path || !valueName || !text) return false;
  RegKeyHandle key = openKeyPath(kHkeyLocalMachine, path, false, log);
  // Creation is tried only after opening for write has failed, so the value can be written under a
  // path that does not exist yet.
  if (!key) key = openOrCreateKeyPath(kHkeyLocalMachine, path, false);
  if (!key) return false;
  KeyCloser closer(key);
  return setStringValue(key, valueName, text) == 0;
}

RegKeyHandle RegistryUtil::openCompanyKey(const char* companyName, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  RegKeyHandle software = openOne(kHkeyLocalMachine, "Software", kRegAccessRead);
  if (!software) {
    lg.logError("Failed to open HKEY_LOCAL_MACHINE/Software");
    return 0;
  }
  KeyCloser closer(software);
  RegKeyHandle key = 0;
  if (companyName) {
    // Create rights are asked for first because openProductKey may have to add a product key below
    // this one. Plain read is the fallback, enough to open a product key that already exists.
    key = openOne(software, companyName, kRegAccessReadCreate);
    if (!key) key = openOne(software, companyName, kRegAccessRead);
  }
  if (!key) {
    lg.logError("Failed to open company key");
    lg.logData("companyName", companyName ? companyName : "");
  }
  return key;
}

RegKeyHandle RegistryUtil::openOrCreateCompanyKey(const char* companyName, LogSink* log) {
  // When this attempt fails its errors are already in the log, even if the creation below then
  // succeeds.
  if (RegKeyHandle key = openCompanyKey(companyName, log)) return key;
  if (!companyName || !*companyName) return 0;
  // The "Software" key is made too when the store has none yet.
  RegKeyHandle software = createOne(kHkeyLocalMachine, "Software", kRegAccessReadCreate);
  if (!software) return 0;
  KeyCloser closer(software);
  return createOne(software, companyName, kRegAccessWrite);
}

// Every product function starts here, so a lookup, an enumeration or a deletion also creates the
// company and product keys when they are missing. The company handle is closed on return; the
// product handle passes to the caller.
RegKeyHandle RegistryUtil::openProductKey(const char* company, const char* product, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  RegKeyHandle companyKey = openOrCreateCompanyKey(company, &lg);
  if (!companyKey) {
    lg.logError("Failed to open or create Ferrowind company registry key");
    return 0;
  }
  KeyCloser closer(companyKey);
  RegKeyHandle key = product ? openOrCreateSubkey(companyKey, product, &lg) : 0;
  if (!key) {
    lg.logError("Failed to open or create Ferrowind product registry key");
    lg.logData("product", product ? product : "");
  }
  return key;
}

bool RegistryUtil::setProductValue(const char* company, const char* product, const char* valueName,
                                   const char* text, LogSink* log) {
  RegKeyHandle key = openProductKey(company, product, log);
  if (!key) return false;
  KeyCloser closer(key);
  return setStringValue(key, valueName, text) == 0;
}

bool RegistryUtil::deleteProductValue(const char* company, const char* product, const char* valueName,
                                      LogSink* log) {
  RegKeyHandle key = openProductKey(company, product, log);
  if (!key) return false;
  KeyCloser closer(key);
  // A value that could not be deleted, for whatever reason, gives false; the error code is not
  // logged.
  return platform::regDeleteValue(key, valueName) == platform::kRegSuccess;
}

bool RegistryUtil::getProductValue(const char* company, const char* product, const char* valueName,
                                   TextBuffer& out, LogSink* log) {
  // Cleared before anything can fail, so out never keeps old text after a false result.
  // appendProductValue is the variant that preserves what is already there.
  out.clear();
  return appendProductValue(company, product, valueName, out, log);
}

bool RegistryUtil::appendProductValue(const char* company, const char* product, const char* valueName,
                                      TextBuffer& out, LogSink* log) {
  RegKeyHandle key = openProductKey(company, product, log);
  if (!key) return false;
  KeyCloser closer(key);
  return queryValue(key, valueName, out, log);
}

bool RegistryUtil::enumProductValues(const char* company, const char* product, PtrArray& out, LogSink* log) {
  RegKeyHandle key = openProductKey(company, product, log);
  if (!key) return false;
  KeyCloser closer(key);
  return enumValues(key, out, log);
}

// A true result means that settings were found, not that a proxy is in use; that is what enabled
// tells. The proxy text is filled in even when enabled is false.
bool RegistryUtil::readProxySettings(const char* protocol, TextBuffer& proxy, bool& enabled, LogSink* log) {
  SilentLog silent;
  LogSink& lg = orSilent(log, silent);
  proxy.clear();
  enabled = false;
  TextBuffer server;
  // Both reads log to this sink so that their own messages stay out of the caller's log, which
  // gets one summary line instead.
  SilentLog quiet;
  if (!readCurrentUserValue(kInternetSettings, "ProxyServer", server, &quiet)) {
    // The environment is consulted only when ProxyServer cannot be read. A proxy found there
    // counts as enabled without looking at ProxyEnable.
    const std::string env = platform::environmentProxy(protocol ? protocol : "");
    if (!env.empty()) {
      proxy.append(env.c_str());
      enabled = true;
      return true;
    }
    lg.logError(
        "Failed to read registry: "
        "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyServer");
    return false;
  }
  TextBuffer enable;
  if (!readCurrentUserValue(kInternetSettings, "ProxyEnable", enable, &quiet)) {
    lg.logError(
        "Failed to read registry: "
        "CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/ProxyEnable");
    return false;
  }
  // ProxyEnable arrives as decimal text, so a DWORD of 1 compares equal to "1" and other values
  // leave the proxy disabled.
  enabled = enable.compare("1") == 0;
  // ProxyServer holds either one address for all protocols, such as "proxy:8080", or a list such
  // as "http=p1:8080;https=p2:8443". An '=' marks the list, from which the entry named by protocol
  // is looked up.
  if (server.containsChar('='))
    server.getNamedValue(protocol ? protocol : "", proxy);
  else
    proxy.takeFrom(server);
  return true;
}

bool RegistryUtil::inprocServerForClsid(const char* clsid, TextBuffer& out, std::uint32_t access,
                                        LogSink* log) {
  out.clear();
  if (!clsid || !*clsid) return false;
  // The CLSID key itself is opened for plain reading; the caller's access applies to the class key
  // and the server key below it.
  RegKeyHandle root = openOne(kHkeyClassesRoot, "CLSID", kRegAccessRead);
  if (!root) return false;
  KeyCloser closeRoot(root);
  RegKeyHandle classKey = openOne(root, clsid, access);
  if (!classKey) return false;
  KeyCloser closeClass(classKey);
  RegKeyHandle server = openOne(classKey, "InprocServer32", access);
  if (!server) return false;
  KeyCloser closeServer(server);
  // The null name selects the default value of InprocServer32, which holds the path of the server
  // module.
  return queryValue(server, nullptr, out, log);
}

bool RegistryUtil::inprocServerForProgId(const char* progId, TextBuffer& out, std::uint32_t access,
                                         LogSink* log) {
  out.clear();
  if (!progId || !*progId) return false;
  RegKeyHandle progKey = openOne(kHkeyClassesRoot, progId, access);
  if (!progKey) return false;
  KeyCloser closeProg(progKey);
  RegKeyHandle clsidKey = openOne(progKey, "CLSID", access);
  if (!clsidKey) return false;
  KeyCloser closeClsid(clsidKey);
  // A separate buffer is needed because inprocServerForClsid clears out before it uses the class
  // id. An empty id is refused there, so it ends in false.
  TextBuffer clsid;
  if (!queryValue(clsidKey, nullptr, clsid, log)) return false;
  return inprocServerForClsid(clsid.getString(), out, access, log);
}

// Uses query-value access for the keys opened with the caller's access, which is enough since only
// default values are read from them.
bool RegistryUtil::inprocServerForProgId(const char* progId, TextBuffer& out, LogSink* log) {
  return inprocServerForProgId(progId, out, kRegAccessQueryValue, log);
}

}  // namespace complib
