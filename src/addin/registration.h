// Registration of the add-in in the settings hive, and the class object
// through which a host creates the designer. The library exports the four
// functions a mail client expects of an in-process add-in, as C functions:
//
//   registration::useRegistry(hive);      // once, before any of them
//   DllRegisterServer();                  // writes the add-in entry and class keys
//   void* factory = nullptr;
//   DllGetClassObject(product::kClsidDsnTollgate, registration::kIidClassFactory, &factory);
//   auto designer = static_cast<const registration::DesignerClassObject*>(factory)->CreateInstance(env);
//   ...
//   DllUnregisterServer();                // removes what DllRegisterServer wrote
//
// What DllRegisterServer writes under HKEY_CURRENT_USER:
//   Software\Microsoft\Office\Outlook\Addins\Tollgate.dsnTollgate
//       "FriendlyName"="Tollgate Outlook Add-in"
//       "Description"="Stop junk mail."
//       "LoadBehavior"=dword:00000003
//   Software\Classes\Tollgate.dsnTollgate\CLSID            @="{25EE8194-...}"
//   Software\Classes\CLSID\{25EE8194-...}\ProgID           @="Tollgate.dsnTollgate"
//
// The registry the functions use is process-wide state with this one setter;
// hosts set it (normally to the hive file at its default path) before calling.
// Without it every function that needs the hive answers kEUnexpected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/registry_api.h"

namespace tollgate {

class dsnTollgate;

namespace registration {

// Result codes of the exported functions.
inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kSFalse = 1;
inline constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFFu);
inline constexpr std::int32_t kENoInterface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t kEPointer = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t kClassNotAvailable = static_cast<std::int32_t>(0x80040111u);
inline constexpr std::int32_t kSelfRegEClass = static_cast<std::int32_t>(0x80040201u);

// The interfaces DllGetClassObject hands out: the class factory (and IUnknown).
inline constexpr const char* kIidClassFactory = "{00000001-0000-0000-C000-000000000046}";
inline constexpr const char* kIidUnknown = "{00000000-0000-0000-C000-000000000046}";

// Keys under HKEY_CURRENT_USER.
inline constexpr const char* kAddinsKey = "Software\\Microsoft\\Office\\Outlook\\Addins";
inline constexpr const char* kClassesKey = "Software\\Classes";

// The add-in entry's values.
inline constexpr const char* kFriendlyName = "Tollgate Outlook Add-in";
inline constexpr const char* kDescription = "Stop junk mail.";
inline constexpr std::uint32_t kLoadAtStartup = 3;

// The class object of the designer: the one object DllGetClassObject hands
// out. It lives as long as the process.
class DesignerClassObject {
 public:
  // A new designer whose connections run on `env`.
  std::unique_ptr<dsnTollgate> CreateInstance(platform::Environment env) const;
};

// Sets the hive the exported functions use (null: none).
void useRegistry(std::shared_ptr<platform::RegistryApi> registry);
std::shared_ptr<platform::RegistryApi> registryInUse();

// The ProgIDs of the add-ins this library serves.
std::vector<std::string> servedProgIds();

}  // namespace registration
}  // namespace tollgate

extern "C" {
// Writes the add-in entry and the class keys: kSOk, kEUnexpected without a
// registry, kSelfRegEClass when the hive refused a write.
std::int32_t DllRegisterServer();
// Removes them (what is absent already counts as removed): kSOk,
// kEUnexpected without a registry, kSelfRegEClass when the hive refused.
std::int32_t DllUnregisterServer();
// For the designer's class id and kIidClassFactory or kIidUnknown (braces
// and letter case as in the registry), sets *ppv to the
// DesignerClassObject: kSOk. Another class: kClassNotAvailable; another
// interface: kENoInterface; a null argument: kEPointer. *ppv is null on
// every failure.
std::int32_t DllGetClassObject(const char* rclsid, const char* riid, void** ppv);
// kSOk when no designer is alive, else kSFalse.
std::int32_t DllCanUnloadNow();
}
