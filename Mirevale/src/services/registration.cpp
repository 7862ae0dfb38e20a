/*
 * Writes, removes and checks the program's entries under the classes root: a program id, a class
 * id and a type library, linked by their ids. registerServer and unregisterServer each make their
 * changes inside one store.update call and must agree on the key paths. isServerRegistered looks
 * at the class id key alone.
 */
#include "services/registration.h"

namespace mirevale {

using platform::RegKey;
using platform::RegRoot;
using platform::RegValue;

namespace {

std::string folderOf(const std::string& file) {
  auto slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/app" gives "/opt", "/app" gives "/", and a name without a slash gives ".".
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool removeIfEmpty(RegKey& root, const std::string& path) {
  const RegKey* k = root.find(path);
  return k && k->empty() && root.remove(path);
}

}  // namespace

bool registerServer(platform::RegistryStore& store, const std::string& exePath) {
  return store.update(RegRoot::ClassesRoot, [&](RegKey& root) {
    RegKey& prog = root.create(kProgId);
    prog.setValue("", RegValue::ofText(kProgId));
    prog.create("CLSID").setValue("", RegValue::ofText(kClsid));

    RegKey& cls = root.create(std::string("CLSID\\") + kClsid);
    cls.setValue("", RegValue::ofText(kProgId));
    cls.create("ProgID").setValue("", RegValue::ofText(kProgId));
    cls.create("LocalServer32").setValue("", RegValue::ofText(exePath));
    cls.create("TypeLib").setValue("", RegValue::ofText(kTypeLibId));

    RegKey& lib = root.create(std::string("TypeLib\\") + kTypeLibId + "\\" + kTypeLibVersion);
    lib.setValue("", RegValue::ofText("Mirevale"));
    lib.create("0\\linux64").setValue("", RegValue::ofText(exePath));
    lib.create("FLAGS").setValue("", RegValue::ofText("0"));
    lib.create("HELPDIR").setValue("", RegValue::ofText(folderOf(exePath)));
    return true;
  });
}

bool unregisterServer(platform::RegistryStore& store) {
  return store.update(RegRoot::ClassesRoot, [&](RegKey& root) {
    bool changed = root.remove(kProgId);
    // With |= each removal runs even after an earlier one succeeded; || would skip the rest.
    changed |= root.remove(std::string("CLSID\\") + kClsid);
    std::string lib = std::string("TypeLib\\") + kTypeLibId;
    changed |= root.remove(lib + "\\" + kTypeLibVersion);
    // Children go before parents, since TypeLib can be empty only once the library's own key is
    // gone. Keys that still hold something, such as another version or another class, stay.
    changed |= removeIfEmpty(root, lib);
    changed |= removeIfEmpty(root, "TypeLib");
    changed |= removeIfEmpty(root, "CLSID");
    return changed;
  });
}

bool isServerRegistered(const platform::RegistryStore& store) {
  return store.keyExists(RegRoot::ClassesRoot, std::string("CLSID\\") + kClsid);
}

}  // namespace mirevale
