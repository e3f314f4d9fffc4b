// The host around the add-in: the real services, the settings a host reads
// before the add-in does, the Maildir store they configure, the explorer
// the console stands in for, and the loaded add-in.
//
//   Session session(paths, {.answer = ConsoleUi::Answer::No}, "run");
//   session.loop().run();            // events reach the add-in
//   // leaving scope: OnDisconnection, then the lock is released
//
// Every check a person can fail (no Maildir, an unreadable hive, a missing
// settings key, a missing or damaged database, an unusable transport, an
// unregistered add-in, another host running) ends in CliError with one line
// naming the thing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addin/addin_loader.h"
#include "cli/console_ui.h"
#include "cli/host_lock.h"
#include "cli/paths.h"
#include "platform/command_bars.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/mail.h"
#include "platform/maildir/maildir_store.h"
#include "settings/settings.h"

namespace tollgate::cli {

// The program's services: the console, the system clock, a poll loop, the
// hive file of `paths`, SQLite, libcurl and xdg-open.
platform::Environment makeEnvironment(const Paths& paths, ConsoleUi::Options ui);

// Fails unless `maildir` is a Maildir (cur/, new/ and tmp/).
void requireMaildir(const std::filesystem::path& maildir);
// Fails unless the hive can be read and holds the settings key.
void requireSettingsKey(platform::RegistryApi& registry, const std::filesystem::path& hive);
// The settings as the add-in loads them (requireSettingsKey first).
SettingsState loadSettings(const platform::Environment& env, const std::filesystem::path& hive);
// Fails unless the DatabaseFILE of `settings` names a contacts database
// that opens and holds the contact lists.
void requireDatabase(const platform::Environment& env, const SettingsState& settings);

// The transport the settings name. Fails for a value that is no smtp://,
// smtps:// URL or absolute program path, and for this program itself (mail
// would come straight back).
platform::message::TransportOptions transportOf(const SettingsState& settings);
// The store's options: the Maildir of `paths`, the contacts folder
// setting (default paths.contacts()), the sender address and the transport.
platform::maildir::MaildirOptions storeOptions(const Paths& paths, const SettingsState& settings);

// The one explorer window the console stands in for: it shows a folder and
// holds a selection, both set by the host.
class ConsoleExplorer final : public platform::Explorer {
 public:
  explicit ConsoleExplorer(std::shared_ptr<platform::MailFolder> folder) : folder_(std::move(folder)) {}

  std::vector<std::shared_ptr<platform::Item>> Selection() override { return selection_; }
  std::shared_ptr<platform::MailFolder> CurrentFolder() override { return folder_; }
  std::shared_ptr<platform::CommandBarCollection> CommandBars() override { return bars_; }
  platform::Event<>& SelectionChange() override { return selectionChange_; }
  platform::Event<>& FolderSwitch() override { return folderSwitch_; }
  platform::Event<>& Close() override { return close_; }

  // Shows `folder` with `selection` selected, raising FolderSwitch and
  // SelectionChange as the window would.
  void show(std::shared_ptr<platform::MailFolder> folder, std::vector<std::shared_ptr<platform::Item>> selection);

 private:
  std::shared_ptr<platform::MailFolder> folder_;
  std::vector<std::shared_ptr<platform::Item>> selection_;
  std::shared_ptr<platform::CommandBarCollection> bars_ = std::make_shared<platform::CommandBarCollection>();
  platform::Event<> selectionChange_, folderSwitch_, close_;
};

// The store's application with the console's explorer as its window.
class HostApplication final : public platform::Application {
 public:
  HostApplication(std::shared_ptr<platform::Application> store, std::shared_ptr<ConsoleExplorer> explorer)
      : store_(std::move(store)), explorer_(std::move(explorer)) {}

  std::shared_ptr<platform::NameSpace> GetNamespace(const std::string& type) override {
    return store_->GetNamespace(type);
  }
  std::shared_ptr<platform::MailItem> CreateItem(int type) override { return store_->CreateItem(type); }
  std::shared_ptr<platform::Explorer> ActiveExplorer() override { return explorer_; }
  int ExplorersCount() override { return 1; }
  platform::Event<std::shared_ptr<platform::Item>, bool&>& ItemSend() override { return store_->ItemSend(); }
  std::shared_ptr<platform::MailUtilities> CreateMailUtilities() override { return store_->CreateMailUtilities(); }

 private:
  std::shared_ptr<platform::Application> store_;
  std::shared_ptr<ConsoleExplorer> explorer_;
};

// A loaded add-in on a real mailbox, for as long as the object lives.
class Session {
 public:
  // Checks everything, takes the mailbox lock (refusing `what` while another
  // host runs), opens the store and loads the add-in (its whole start-up).
  Session(const Paths& paths, ConsoleUi::Options ui, const std::string& what);
  // Unloads the add-in (its shut-down), then releases the lock.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::EventLoop& loop() { return *env_.loop; }
  platform::maildir::MaildirStore& store() { return *store_; }
  ConsoleExplorer& explorer() { return *explorer_; }
  platform::Application& application() { return *application_; }
  // The add-in's main object.
  TollgateMain& main();
  // Unloads now (idempotent).
  void unload();

 private:
  HostLock lock_;
  platform::Environment env_;
  std::unique_ptr<platform::maildir::MaildirStore> store_;
  std::shared_ptr<ConsoleExplorer> explorer_;
  std::shared_ptr<HostApplication> application_;
  std::unique_ptr<AddinLoader> loader_;
};

// A folder of the mailbox by the name the commands take: Inbox, Quarantined,
// Prescreened, Deleted Items, Outbox, Sent (letter case ignored). A usage
// error for any other name; a failure when the folder does not exist.
std::shared_ptr<platform::MailFolder> folderByName(platform::Application& application, const std::string& name);
// The canonical spelling of a folder name, or "" for an unknown one.
std::string canonicalFolderName(const std::string& name);
// A usage error unless `name` is one of the folder names.
void requireFolderName(const std::string& name);

}  // namespace tollgate::cli
