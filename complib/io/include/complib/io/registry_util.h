// The library's registry helpers: key paths written with '/' under a
// predefined root, values read as text whatever their type, string and
// 32-bit values written, the values of a key listed, a company/product
// settings key under the machine's "Software" key, the user's proxy
// settings and the in-process server of a class. They work on the settings
// store's key handles (platform/reg_handle.h), so library code and the
// application profile read and write one store.
//
// Names and texts are handed to and from the store as UTF-8 unchanged.
// Every operation that takes a log accepts null for none.
#pragma once

#include <cstdint>

#include "platform/reg_handle.h"

namespace complib {

class LogSink;
class PtrArray;
class TextBuffer;

// A key handle; 0 is no key. The four predefined roots are never closed.
using RegKeyHandle = platform::RegHandle;

constexpr RegKeyHandle kHkeyClassesRoot = platform::kRegClassesRoot;
constexpr RegKeyHandle kHkeyCurrentUser = platform::kRegCurrentUser;
constexpr RegKeyHandle kHkeyLocalMachine = platform::kRegLocalMachine;
constexpr RegKeyHandle kHkeyUsers = platform::kRegUsers;

// Access masks the helpers open keys with.
constexpr std::uint32_t kRegAccessRead = 0x20019;        // read
constexpr std::uint32_t kRegAccessReadCreate = 0x2001D;  // read, create subkeys
constexpr std::uint32_t kRegAccessWrite = 0x2001F;       // read, set values, create subkeys
constexpr std::uint32_t kRegAccessQueryValue = 0x0001;   // query values only

class RegistryUtil {
 public:
  virtual ~RegistryUtil() = default;

  // Closes the key unless it is a predefined root (or 0).
  static void closeKey(RegKeyHandle key);

  // Opens the components of path (empty ones skipped) one after the other
  // with read access, the last with write access unless readOnly; each
  // parent is closed once its child is open. 0 when the path has no
  // component or a key is missing.
  static RegKeyHandle openKeyPath(RegKeyHandle root, const char* path, bool readOnly, LogSink* log);
  // openKeyPath, else walks again creating the missing keys; the last key
  // gets write access unless readOnly. 0 when a key cannot be made.
  static RegKeyHandle openOrCreateKeyPath(RegKeyHandle root, const char* path, bool readOnly);
  static RegKeyHandle openKeyPathCurrentUser(const char* path, bool readOnly, LogSink* log);
  static RegKeyHandle openKeyPathLocalMachine(const char* path, bool readOnly, LogSink* log);
  static RegKeyHandle openKeyPathClassesRoot(const char* path, bool readOnly, LogSink* log);
  static RegKeyHandle createKeyPathCurrentUser(const char* path);
  static RegKeyHandle createKeyPathLocalMachine(const char* path);

  // The subkey with write access, else read-and-create, else read access.
  static RegKeyHandle openSubkey(RegKeyHandle parent, const char* name);
  // openSubkey, else creates it with write access.
  static RegKeyHandle openOrCreateSubkey(RegKeyHandle parent, const char* name, LogSink* log);

  // Appends the value (null name = the key's default value) as text: a
  // 4-byte DWORD in decimal, texts as stored, anything else as an uppercase
  // hex dump. False when it cannot be read (logged) or is empty (not
  // logged); an empty text has its terminator and reads as "" with true.
  static bool queryValue(RegKeyHandle key, const char* valueName, TextBuffer& out, LogSink* log);
  // A text value; 0 on success, -1 on failure or a null name or text.
  static int setStringValue(RegKeyHandle key, const char* valueName, const char* text);
  // A DWORD value from 4 bytes; 0 or -1 (also for a null name or value).
  static int setDwordValue(RegKeyHandle key, const char* valueName, const std::uint32_t* value);
  // Appends a NameValuePair for every value of the key, each rendered as
  // queryValue renders it. True at the end of the list; false when reading
  // fails (logged), with the values read so far kept.
  static bool enumValues(RegKeyHandle key, PtrArray& out, LogSink* log);

  static bool readCurrentUserValue(const char* path, const char* valueName, TextBuffer& out, LogSink* log);
  static bool readLocalMachineValue(const char* path, const char* valueName, TextBuffer& out, LogSink* log);
  // Writes a text value under HKEY_LOCAL_MACHINE, creating the key; true
  // when the value was written.
  static bool writeLocalMachineValue(const char* path, const char* valueName, const char* text, LogSink* log);

  // HKEY_LOCAL_MACHINE\Software\<company>.
  static RegKeyHandle openCompanyKey(const char* companyName, LogSink* log);
  static RegKeyHandle openOrCreateCompanyKey(const char* companyName, LogSink* log);
  // HKEY_LOCAL_MACHINE\Software\<company>\<product>, created when missing.
  static RegKeyHandle openProductKey(const char* company, const char* product, LogSink* log);
  static bool setProductValue(const char* company, const char* product, const char* valueName,
                              const char* text, LogSink* log);
  static bool deleteProductValue(const char* company, const char* product, const char* valueName,
                                 LogSink* log);
  // Empties out first.
  static bool getProductValue(const char* company, const char* product, const char* valueName,
                              TextBuffer& out, LogSink* log);
  // Appends to out.
  static bool appendProductValue(const char* company, const char* product, const char* valueName,
                                 TextBuffer& out, LogSink* log);
  static bool enumProductValues(const char* company, const char* product, PtrArray& out, LogSink* log);

  // The user's proxy for the protocol and whether it is switched on, from
  // the user's internet settings key; without a server there, from the
  // environment (switched on when set). False when neither has one.
  static bool readProxySettings(const char* protocol, TextBuffer& proxy, bool& enabled, LogSink* log);

  // The in-process server path registered for a class id, or for a ProgID
  // through its class id; out is emptied first.
  static bool inprocServerForClsid(const char* clsid, TextBuffer& out, std::uint32_t access, LogSink* log);
  static bool inprocServerForProgId(const char* progId, TextBuffer& out, std::uint32_t access, LogSink* log);
  static bool inprocServerForProgId(const char* progId, TextBuffer& out, LogSink* log);
};

}  // namespace complib
