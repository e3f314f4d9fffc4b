// AddinLoader: what a host does to load the add-in the way the mail client
// does at its start. For every add-in this library serves it reads the
// add-in entry (registration.h: kAddinsKey under HKEY_CURRENT_USER), and for
// those with LoadBehavior 3 finds the class id of the ProgID
// (Software\Classes\<ProgID>\CLSID), creates the designer through
// DllGetClassObject's class object and calls OnConnection with the host's
// application and the ProgID. Unloading disconnects them, last loaded first.
//
//   AddinLoader loader(env);                       // env.registry is read
//   loader.loadAll(store.application());
//   for (auto& problem : loader.problems()) std::cerr << problem << '\n';
//   ... run the event loop ...
//   loader.unloadAll();
//
// The registry interface cannot list subkeys, so the loader looks at the
// entries of the add-ins this library can create rather than at every entry
// of the add-ins key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addin/dsn_tollgate.h"
#include "platform/environment.h"
#include "platform/mail.h"

namespace tollgate {

class AddinLoader {
 public:
  struct Loaded {
    std::string progId;
    std::unique_ptr<dsnTollgate> designer;
  };

  // Reads the hive of env.registry; connected designers run on `env`.
  explicit AddinLoader(platform::Environment env);
  // Unloads whatever is still loaded.
  ~AddinLoader();
  AddinLoader(const AddinLoader&) = delete;
  AddinLoader& operator=(const AddinLoader&) = delete;

  // Connects every add-in registered to load at start-up; returns how many
  // were connected now. An add-in that cannot be loaded is left out, with a
  // line in problems() naming it and the reason.
  int loadAll(std::shared_ptr<platform::Application> application);
  // Disconnects every loaded add-in (host shut-down), last loaded first.
  void unloadAll();

  const std::vector<Loaded>& loaded() const { return loaded_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  // The class id registered for `progId`, or "" with a problem recorded.
  std::string classIdOf(const std::string& progId);
  // True when the add-in entry asks to be loaded at start-up.
  bool loadsAtStartup(const std::string& progId);

  platform::Environment env_;
  std::vector<Loaded> loaded_;
  std::vector<std::string> problems_;
};

}  // namespace tollgate
