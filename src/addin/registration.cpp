/*
 * Writes and removes the add-in's registry entries and implements the exported in-process server
 * functions. The hive is a process-wide shared_ptr that useRegistry sets and registryMutex guards.
 * DllRegisterServer and DllUnregisterServer fetch it once per call and return kEUnexpected while
 * it is null. DllGetClassObject hands out the address of one static DesignerClassObject, whose
 * CreateInstance makes designers. DllCanUnloadNow asks whether any designer is still alive.
 */
#include "addin/registration.h"

#include <mutex>

#include "addin/dsn_tollgate.h"
#include "core/product.h"
#include "platform/text.h"

namespace tollgate::registration {

using platform::HKEY_CURRENT_USER;
using platform::HKey;
using platform::RegStatus;
namespace reg = platform::reg;

namespace {

std::mutex registryMutex;
// It is handed out as a copy under the lock, so a later useRegistry cannot free a hive that an
// exported function is still using.
std::shared_ptr<platform::RegistryApi> registryToUse;

const DesignerClassObject designerClassObject;

std::string addinKey() { return std::string(kAddinsKey) + "\\" + product::kProgId; }
std::string progIdKey() { return std::string(kClassesKey) + "\\" + product::kProgId; }
std::string clsidKey() { return std::string(kClassesKey) + "\\CLSID\\" + product::kClsidDsnTollgate; }

// Text values carry their terminating zero byte, so "abc" becomes four bytes; the loader's
// classIdOf strips it again.
std::string sz(const std::string& text) { return text + '\0'; }

struct RegValue {
  std::string name;  // "" for the key's default value
  std::uint32_t type;
  std::string data;
};

struct KeyValues {
  std::string path;
  std::vector<RegValue> values;
};

// The keys are written in this order; a failure stops DllRegisterServer at that key and leaves the
// keys before it in place.
std::vector<KeyValues> registrationKeys() {
  return {
      {addinKey(),
       {{"FriendlyName", reg::kSz, sz(kFriendlyName)},
        {"Description", reg::kSz, sz(kDescription)},
        {"LoadBehavior", reg::kDword, platform::dwordBytes(kLoadAtStartup)}}},
      {progIdKey() + "\\CLSID", {{"", reg::kSz, sz(product::kClsidDsnTollgate)}}},
      {clsidKey() + "\\ProgID", {{"", reg::kSz, sz(product::kProgId)}}},
  };
}

// Creates the key and stores its values; the first failing status.
RegStatus writeKey(platform::RegistryApi& registry, const KeyValues& entry) {
  HKey key = 0;
  RegStatus status = registry.RegCreateKeyEx(HKEY_CURRENT_USER, entry.path, reg::kAllValueAndKeyRights, key);
  if (status != reg::kSuccess) return status;
  for (const auto& value : entry.values) {
    status = registry.RegSetValueEx(key, value.name, value.type, value.data);
    // The first refused value stops the loop, and its status is returned after the key is closed.
    if (status != reg::kSuccess) break;
  }
  registry.RegCloseKey(key);
  return status;
}

// Deletes `path`; a key that is not there counts as deleted.
RegStatus removeKey(platform::RegistryApi& registry, const std::string& path) {
  RegStatus status = registry.RegDeleteKey(HKEY_CURRENT_USER, path);
  // Because an absent key counts as deleted, DllUnregisterServer can run twice, or after a partial
  // registration, and still return kSOk.
  return status == reg::kFileNotFound ? reg::kSuccess : status;
}

}  // namespace

std::unique_ptr<dsnTollgate> DesignerClassObject::CreateInstance(platform::Environment env) const {
  return std::make_unique<dsnTollgate>(std::move(env));
}

void useRegistry(std::shared_ptr<platform::RegistryApi> registry) {
  std::lock_guard lock(registryMutex);
  registryToUse = std::move(registry);
}

std::shared_ptr<platform::RegistryApi> registryInUse() {
  std::lock_guard lock(registryMutex);
  return registryToUse;
}

std::vector<std::string> servedProgIds() { return {product::kProgId}; }

}  // namespace tollgate::registration

using namespace tollgate;
using namespace tollgate::registration;

std::int32_t DllRegisterServer() {
  auto registry = registryInUse();
  if (!registry) return kEUnexpected;
  for (const auto& entry : registrationKeys())
    if (writeKey(*registry, entry) != platform::reg::kSuccess) return kSelfRegEClass;
  return kSOk;
}

// Stops at the first key the hive refuses, and the keys listed after it stay.
std::int32_t DllUnregisterServer() {
  auto registry = registryInUse();
  if (!registry) return kEUnexpected;
  // Children before parents: a key with subkeys cannot be deleted.
  for (const auto& path : {addinKey(), progIdKey() + "\\CLSID", progIdKey(), clsidKey() + "\\ProgID", clsidKey()})
    if (removeKey(*registry, path) != platform::reg::kSuccess) return kSelfRegEClass;
  return kSOk;
}

std::int32_t DllGetClassObject(const char* rclsid, const char* riid, void** ppv) {
  if (!ppv) return kEPointer;
  *ppv = nullptr;
  // *ppv was cleared just above, so this failure and every later one leave it null.
  if (!rclsid || !riid) return kEPointer;
  // Letter case is ignored, so a class id read back from the registry in lower case still matches.
  if (!platform::equalsIgnoreCase(rclsid, product::kClsidDsnTollgate)) return kClassNotAvailable;
  if (!platform::equalsIgnoreCase(riid, kIidClassFactory) && !platform::equalsIgnoreCase(riid, kIidUnknown))
    return kENoInterface;
  *ppv = const_cast<DesignerClassObject*>(&designerClassObject);
  return kSOk;
}

// Counts designers, not class objects; the single class object is static and never blocks
// unloading.
std::int32_t DllCanUnloadNow() { return liveDesigners() == 0 ? kSOk : kSFalse; }
