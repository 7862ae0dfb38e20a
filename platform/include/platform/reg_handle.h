// Handle-style access to the settings store (registry.h), in the shape of
// the classic registry calls: a key handle is opened under a parent handle
// with an access mask, values are read, written, enumerated and deleted
// through it, and it is closed again. The four predefined roots are fixed
// handle values that are always open and never closed.
//
// A handle is a root plus a key path plus the access it was opened with;
// every call reads or writes the store's files at once, so two handles (or
// two programs) on one key always see the same values. Results are the
// classic error codes: 0 on success, 2 for a missing key or value, 5 when
// the handle's access does not allow the call, 6 for a handle that is not
// open, 234 when a buffer is too small, 259 at the end of an enumeration.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string>

namespace platform {

using RegHandle = std::uintptr_t;

constexpr RegHandle kRegClassesRoot = 0x80000000u;
constexpr RegHandle kRegCurrentUser = 0x80000001u;
constexpr RegHandle kRegLocalMachine = 0x80000002u;
constexpr RegHandle kRegUsers = 0x80000003u;

// Access mask bits and the usual combinations.
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr std::uint32_t kKeyNotify = 0x0010;
constexpr std::uint32_t kKeyReadControl = 0x20000;
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kKeyWrite = 0x20006;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Value types as the classic calls number them.
constexpr std::uint32_t kRegTypeNone = 0;
constexpr std::uint32_t kRegTypeSz = 1;
constexpr std::uint32_t kRegTypeExpandSz = 2;
constexpr std::uint32_t kRegTypeBinary = 3;
constexpr std::uint32_t kRegTypeDword = 4;

// Result codes.
constexpr std::int32_t kRegSuccess = 0;
constexpr std::int32_t kRegFileNotFound = 2;
constexpr std::int32_t kRegAccessDenied = 5;
constexpr std::int32_t kRegInvalidHandle = 6;
constexpr std::int32_t kRegWriteFault = 29;
constexpr std::int32_t kRegInvalidParameter = 87;
constexpr std::int32_t kRegMoreData = 234;
constexpr std::int32_t kRegNoMoreItems = 259;

// The store the handles work on: RegistryStore::user() unless a test has
// set another one (null goes back to the user's store).
RegistryStore& regHandleStore();
void regSetHandleStore(RegistryStore* store);

bool regIsPredefinedRoot(RegHandle key);

// Opens parent\subKey (null or empty names the parent itself) with the
// access; 2 when the key does not exist.
std::int32_t regOpenKey(RegHandle parent, const char* subKey, std::uint32_t access, RegHandle* result);
// Opens the key, creating it and its missing parents when it does not
// exist; *created (when given) tells which. Creating needs the parent
// opened with kKeyCreateSubKey.
std::int32_t regCreateKey(RegHandle parent, const char* subKey, std::uint32_t access, RegHandle* result,
                          bool* created);
// Closes an opened key; the predefined roots stay open (0).
std::int32_t regCloseKey(RegHandle key);

// The value's type and bytes. Texts count a terminating NUL in their size
// and are handed with it. data null asks for the type and size only; a
// buffer smaller than *size gives 234 with *size set to what is needed.
std::int32_t regQueryValue(RegHandle key, const char* name, std::uint32_t* type, void* data,
                           std::uint32_t* size);
// Writes a value of the type from size bytes (a text's terminating NUL, if
// any, is not stored; a DWORD needs at least 4 bytes).
std::int32_t regSetValue(RegHandle key, const char* name, std::uint32_t type, const void* data,
                         std::uint32_t size);
std::int32_t regDeleteValue(RegHandle key, const char* name);
// The index-th value of the key in the store's order; 259 past the last.
std::int32_t regEnumValue(RegHandle key, std::uint32_t index, std::string& name, RegValue& value);

// What an opened handle names (for tests and diagnostics); false for a
// handle that is not open.
bool regHandleInfo(RegHandle key, RegRoot& root, std::string& path, std::uint32_t& access);

}  // namespace platform
