// install and uninstall. Installing checks each piece and creates only what
// is missing, so running it again changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstring>

#include "addin/registration.h"
#include "cli/commands.h"
#include "cli/help_text.h"
#include "host/host_control.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "lists/database_setup.h"
#include "platform/error.h"
#include "platform/registry_api.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace tollgate::cli {

using namespace host;

namespace reg = platform::reg;

namespace {

// The Maildir++ folders the add-in and the store use besides the Inbox.
const char* const kMailFolders[] = {".Quarantined", ".Prescreened", ".Trash", ".Outbox", ".Sent"};

// Mail, contacts and settings are nobody else's business: what is made here
// only its owner may enter, whatever the umask. Missing parents are made as
// the umask says.
bool makeFolder(const std::filesystem::path& folder) {
  // Passing an error_code keeps the filesystem calls from throwing. The result is true only when
  // this call made the folder itself, so callers report only what is new.
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return false;
  // The missing parents are made with the default mode, so the umask applies to them. Only the
  // last folder gets 0700.
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  // EEXIST is accepted, so a folder that appears between the check and mkdir still counts as
  // success. The message takes its reason from the error_code when making the parents failed, and
  // from errno otherwise.
  if (error || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
    fail("cannot create " + folder.string() + ": " + (error ? error.message() : std::strerror(errno)));
  return true;
}

// A Maildir: its three folders, and for a Maildir++ subfolder the marker file.
bool makeMaildir(const std::filesystem::path& root, bool subfolder) {
  bool made = makeFolder(root);
  // makeFolder is written first so it runs for every subfolder. With `made || makeFolder(...)` the
  // check would stop once one folder had been made, and the rest would be skipped.
  for (const char* sub : {"cur", "new", "tmp"}) made = makeFolder(root / sub) || made;
  auto marker = root / "maildirfolder";
  if (subfolder) {
    // There is no O_TRUNC, so an existing marker is kept as it is. O_NOFOLLOW refuses a symlink in
    // the marker's place. The marker never changes the returned value.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot create " + marker.string() + ": " + std::strerror(errno));
    ::close(fd);
  }
  return made;
}

// The hive must be readable before anything is written to it: a damaged
// file would otherwise be set aside and replaced by a new one.
bool settingsKeyExists(platform::RegistryApi& registry, const std::filesystem::path& hive) {
  platform::ScopedKey key(registry);
  auto status = key.open(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kQueryValue);
  // kFileNotFound means the hive was read but holds no key yet, so the caller creates it. Any
  // other status goes to requireSettingsKey, which fails with the hive's own reason.
  if (status == reg::kSuccess) return true;
  if (status != reg::kFileNotFound) requireSettingsKey(registry, hive);
  return false;
}

void installSettingsKey(const platform::Environment& env, const std::filesystem::path& hive, const Report& created) {
  if (settingsKeyExists(*env.registry, hive)) return;
  platform::ScopedKey key(*env.registry);
  if (key.create(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kAllValueAndKeyRights) != reg::kSuccess)
    fail("cannot create the settings key in " + hive.string() + ": " + env.registry->lastErrorMessage());
  // The key is closed before Registry writes the defaults of a fresh SettingsState through its own
  // access.
  key.close();
  SettingsState defaults;
  Registry(env).regSaveValues(defaults, true);
  created("settings HKEY_CURRENT_USER\\" + std::string(kSettingsKey) + " in " + hive.string());
}

std::string textSetting(platform::RegistryApi& registry, const char* name) {
  auto value = readSetting(registry, name);
  // An absent setting and an empty one both give "", and callers treat them alike.
  return value ? value->text : "";
}

// There are three cases. With no DatabaseFILE, the default database path is used, and it is either
// recorded (if a database is already there) or installed. With a DatabaseFILE naming a missing
// database, one is created at that path. With a DatabaseFILE naming a database that exists,
// nothing is done.
void installDatabase(const platform::Environment& env, const Paths& paths, const Report& created) {
  std::string database = textSetting(*env.registry, "DatabaseFILE");
  std::string help = textSetting(*env.registry, "HelpFILE");
  if (database.empty()) {
    database = paths.database().string();
    if (help.empty()) help = paths.help().string();
    makeFolder(paths.dataDir);
    if (contactsDatabaseExists(env, database)) {
      writeSetting(*env.registry, "DatabaseFILE", {reg::kSz, database});
      created("setting DatabaseFILE = " + database + " (the database was there already)");
    } else {
      platform::withErrorExit([&] { installContactsDatabase(env, database, help); },
                              [](const platform::Error& e) { fail(e.description()); });
      created("contacts database " + database);
    }
  } else if (!contactsDatabaseExists(env, database)) {
    // The database's parent folder is made here only when paths.state.url is empty.
    if (paths.state.url.empty()) makeFolder(std::filesystem::path(database).parent_path());
    platform::withErrorExit([&] { createContactsDatabase(*env.database, database); },
                            [](const platform::Error& e) { fail(e.description()); });
    created("contacts database " + database);
  }
  // The setting is read again rather than taken from `help`, so a HelpFILE written during the
  // steps above is kept. Otherwise the value from the setting or the default help path is written.
  if (textSetting(*env.registry, "HelpFILE").empty()) {
    writeSetting(*env.registry, "HelpFILE", {reg::kSz, help.empty() ? paths.help().string() : help});
    created("setting HelpFILE");
  }
}

// The manual goes where HelpFILE points, unless something is there already.
void installHelp(platform::RegistryApi& registry, const Report& created) {
  const std::filesystem::path help = textSetting(registry, "HelpFILE");
  std::error_code ignored;
  // Anything already at the path, even a directory, is left alone. An unset HelpFILE writes
  // nothing.
  if (help.empty() || std::filesystem::exists(help, ignored)) return;
  makeFolder(help.parent_path());
  // The manual is written beside the target and then renamed over it, so a write that fails
  // halfway never leaves a partial file at the HelpFILE path.
  const auto temporary = help.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kHelpHtml;
    if (!out.flush()) fail("cannot write the help file " + help.string());
  }
  // The same error_code is reused here to catch a failed rename.
  std::filesystem::rename(temporary, help, ignored);
  if (ignored) fail("cannot write the help file " + help.string() + ": " + ignored.message());
  created("help file " + help.string());
}

bool isRegistered(platform::RegistryApi& registry) {
  // Every served ProgId must have its key under the add-ins key. One missing key gives false, and
  // install then registers them all again.
  for (const auto& progId : registration::servedProgIds()) {
    platform::ScopedKey key(registry);
    if (key.open(platform::HKEY_CURRENT_USER, std::string(registration::kAddinsKey) + "\\" + progId,
                 reg::kQueryValue) != reg::kSuccess)
      return false;
  }
  return true;
}

void installRegistration(const platform::Environment& env, const std::filesystem::path& hive, const Report& created) {
  // Registration is pointed at this environment's hive before anything is checked or written.
  registration::useRegistry(env.registry);
  if (isRegistered(*env.registry)) return;
  if (DllRegisterServer() != registration::kSOk)
    fail("cannot register the add-in in " + hive.string() + ": " + env.registry->lastErrorMessage());
  created("add-in registration in " + hive.string());
}

// An IMAP account's folders are made on the server: the two the add-in
// keeps under the Inbox, and the default folders the store makes when
// first asked for them.
void installServerFolders(const platform::Environment& env, const StoreChoice& choice, const Paths& paths,
                          const Report& created) {
  auto settings = loadSettings(env, paths.hive);
  // Opening the store must send nothing, so a transport setting that cannot work does not stop the
  // folders from being made.
  settings.prop_Transport.clear();
  auto store = openStore(*env.loop, choice, paths, settings);
  platform::withErrorExit(
      [&] {
        auto inbox = store->defaultFolder(platform::olFolderInbox);
        for (const char* name : {"Quarantined", "Prescreened"}) {
          bool exists = false;
          // Names are matched without regard to letter case, so an existing "quarantined" folder
          // is not made a second time.
          for (auto& child : inbox->Subfolders()) exists = exists || platform::equalsIgnoreCase(child->Name(), name);
          if (exists) continue;
          inbox->AddFolder(name);
          created("folder " + std::string(name) + " on " + choice.account->name());
        }
        for (int folder : {platform::olFolderDeletedItems, platform::olFolderSentMail, platform::olFolderOutbox})
          store->defaultFolder(folder);
      },
      [&](const platform::Error& e) { fail("cannot create the folders on " + choice.account->name() + ": " + e.description()); });
}

void installMailbox(const platform::Environment& env, const Paths& paths, const Report& created) {
  // The settings are read here, after the key and the --setting values were written, so a Store
  // given to this install decides the mailbox.
  auto choice = storeChoice(paths, loadSettings(env, paths.hive));
  if (choice.account) {
    installServerFolders(env, choice, paths, created);
    return;
  }
  // The root is a plain Maildir. Each Maildir++ subfolder also gets its marker file.
  if (makeMaildir(choice.maildir, false)) created("Maildir " + choice.maildir.string());
  for (const char* folder : kMailFolders)
    if (makeMaildir(choice.maildir / folder, true)) created("folder " + (choice.maildir / folder).string());
}

void installContactsFolder(platform::RegistryApi& registry, const Paths& paths, const Report& created) {
  // When ContactsFolder is set, the named folder is not made, even if it is missing.
  if (!textSetting(registry, "ContactsFolder").empty()) return;
  if (makeFolder(paths.contacts())) created("contacts folder " + paths.contacts().string());
}

}  // namespace

void install(const Paths& paths, const Report& created, const std::vector<std::string>& settings) {
  auto env = makeEnvironment(paths, {});
  // The key must exist before any --setting is written to it.
  installSettingsKey(env, paths.hive, created);
  // Before the mailbox: making an account's folders needs its password setting.
  for (const auto& setting : settings) {
    // The split is at the first '='. "Store=a=b" sets Store to "a=b", and "Name=" sets an empty
    // value.
    const auto equals = setting.find('=');
    if (equals == std::string::npos) usageError("install: --setting takes NAME=VALUE, not \"" + setting + "\"");
    configureSettings(*env.registry, paths.hive, {"set", setting.substr(0, equals), setting.substr(equals + 1)});
  }
  // The order matters: the database step sets HelpFILE, which installHelp then reads; the mailbox
  // uses the settings written above.
  installDatabase(env, paths, created);
  installHelp(*env.registry, created);
  installRegistration(env, paths.hive, created);
  installMailbox(env, paths, created);
  installContactsFolder(*env.registry, paths, created);
}

int installCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  auto settings = args.values("--setting");
  // No positional arguments are taken.
  args.positionals(0, 0);
  install(
      resolvePaths(maildir.value_or(""), storeUrl.value_or("")),
      [](const std::string& what) { std::printf("created %s\n", what.c_str()); }, settings);
  std::printf("tollgate is installed\n");
  return 0;
}

int uninstallCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  auto storeUrl = args.value("--store");
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""), storeUrl.value_or(""));
  auto env = makeEnvironment(paths, {});
  registration::useRegistry(env.registry);
  // When any ProgId key is missing, this reports that the add-in is not registered and succeeds
  // without removing anything.
  if (!isRegistered(*env.registry)) {
    std::printf("the add-in is not registered in %s\n", paths.hive.c_str());
    return 0;
  }
  if (DllUnregisterServer() != registration::kSOk)
    fail("cannot remove the add-in registration from " + paths.hive.string() + ": " + env.registry->lastErrorMessage());
  std::printf("removed the add-in registration from %s\n", paths.hive.c_str());
  return 0;
}

}  // namespace tollgate::cli
