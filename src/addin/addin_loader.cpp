/*
 * Walks the ProgIDs this library serves. For each one whose entry asks for start-up loading and
 * which has a text class id, it gets the class object through DllGetClassObject, creates a
 * designer on env_ and connects it. Each failed read or lookup adds one line to problems_ and
 * skips only that add-in. loaded_ keeps designers in connection order, and unloadAll walks it
 * backwards. The destructor calls unloadAll, so designers are disconnected before they are
 * destroyed.
 */
#include "addin/addin_loader.h"

#include "addin/registration.h"
#include "platform/registry_api.h"

namespace tollgate {

using platform::HKEY_CURRENT_USER;
using platform::HKey;
using platform::RegStatus;
namespace reg = platform::reg;

namespace {

// Reads one value of a key under HKEY_CURRENT_USER; the status of the first
// call that failed.
RegStatus readValue(platform::RegistryApi& registry, const std::string& path, const std::string& name,
                    std::uint32_t& type, std::string& data) {
  HKey key = 0;
  RegStatus status = registry.RegOpenKeyEx(HKEY_CURRENT_USER, path, reg::kQueryValue, key);
  // An open failure returns at once, so there is no key left to close.
  if (status != reg::kSuccess) return status;
  std::uint32_t size = 0;
  status = registry.RegQueryValueEx(key, name, type, size, &data);
  // The key is closed whatever the query returned, so the caller sees the query's status.
  registry.RegCloseKey(key);
  return status;
}

std::string describe(platform::RegistryApi& registry, RegStatus status) {
  // The number always comes first; the registry's last error text is added only when it is
  // non-empty, giving "status N" or "status N: text".
  std::string text = "status " + std::to_string(status);
  if (auto message = registry.lastErrorMessage(); !message.empty()) text += ": " + message;
  return text;
}

}  // namespace

AddinLoader::AddinLoader(platform::Environment env) : env_(std::move(env)) {}

AddinLoader::~AddinLoader() { unloadAll(); }

bool AddinLoader::loadsAtStartup(const std::string& progId) {
  std::string path = std::string(registration::kAddinsKey) + "\\" + progId;
  std::uint32_t type = 0;
  std::string data;
  RegStatus status = readValue(*env_.registry, path, "LoadBehavior", type, data);
  if (status == reg::kFileNotFound) return false;  // not registered: nothing to load
  // Only a missing key or value goes unreported; every other failure adds a problem line.
  if (status != reg::kSuccess) {
    problems_.push_back("Cannot read HKEY_CURRENT_USER\\" + path + "\\LoadBehavior (" +
                        describe(*env_.registry, status) + ")");
    return false;
  }
  // Both the type and the value must match, so a DWORD of 2, or a LoadBehavior stored as text,
  // gives false with no problem line.
  return type == reg::kDword && platform::dwordFromBytes(data) == registration::kLoadAtStartup;
}

std::string AddinLoader::classIdOf(const std::string& progId) {
  std::string path = std::string(registration::kClassesKey) + "\\" + progId + "\\CLSID";
  std::uint32_t type = 0;
  std::string data;
  RegStatus status = readValue(*env_.registry, path, "", type, data);
  // A missing value and a non-text value both give "", which loadAll treats as a reason to skip
  // this add-in.
  if (status != reg::kSuccess || type != reg::kSz) {
    problems_.push_back("The add-in " + progId + " has no class id at HKEY_CURRENT_USER\\" + path + " (" +
                        (status != reg::kSuccess ? describe(*env_.registry, status) : "not a text value") + ")");
    return {};
  }
  // Stored with its terminating zero byte.
  return data.substr(0, data.find('\0'));
}

int AddinLoader::loadAll(std::shared_ptr<platform::Application> application) {
  // Without a registry no entry can be checked, so nothing is loaded and 0 is returned.
  if (!env_.registry) {
    problems_.push_back("No settings hive to read the add-in entries from");
    return 0;
  }
  int connected = 0;
  for (const auto& progId : registration::servedProgIds()) {
    if (!loadsAtStartup(progId)) continue;
    std::string classId = classIdOf(progId);
    if (classId.empty()) continue;
    void* factory = nullptr;
    // On success factory holds the process-wide DesignerClassObject, which is cast back to its
    // type below; on failure it stays null.
    if (auto status = DllGetClassObject(classId.c_str(), registration::kIidClassFactory, &factory);
        status != registration::kSOk) {
      problems_.push_back("No class object for " + progId + " (class id " + classId + ", result " +
                          std::to_string(status) + ")");
      continue;
    }
    auto designer = static_cast<const registration::DesignerClassObject*>(factory)->CreateInstance(env_);
    std::vector<platform::Variant> custom;
    // custom is passed empty, and the designer ignores the connect mode.
    designer->OnConnection(application, ext_cm_Startup, AddInInstance{progId}, custom);
    // Only connected designers are stored and counted, so the return equals the number of
    // designers added by this call.
    loaded_.push_back({progId, std::move(designer)});
    ++connected;
  }
  return connected;
}

void AddinLoader::unloadAll() {
  // pop_back destroys each designer right after its disconnection, which lowers the live-designer
  // count that DllCanUnloadNow reads.
  while (!loaded_.empty()) {
    std::vector<platform::Variant> custom;
    loaded_.back().designer->OnDisconnection(ext_dm_HostShutdown, custom);
    loaded_.pop_back();
  }
}

}  // namespace tollgate
