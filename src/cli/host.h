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
#include "control/relay_ui.h"
#include "platform/command_bars.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/mail.h"
#include "platform/imap/imap_store.h"
#include "platform/maildir/maildir_store.h"
#include "settings/settings.h"

namespace tollgate::cli {

// What a host shows the person with and delivers events on: the console
// and a poll loop for the command line, the window and Qt's loop for the
// desktop.
struct HostFace {
  std::shared_ptr<platform::Ui> ui;
  std::shared_ptr<platform::EventLoop> loop;
};
HostFace consoleFace(ConsoleUi::Options ui);

// The program's services: the face's message boxes and loop, the system
// clock, the hive file of `paths`, SQLite, libcurl and xdg-open.
platform::Environment makeHostEnvironment(const Paths& paths, HostFace face);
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

// The mailbox a host works on: a Maildir, or an IMAP account (the URL of
// --store, else of the Store setting: "maildir:DIR", "imaps://user@host[:port]",
// or "imap://user@host[:port]", which needs STARTTLS unless the host is this
// machine; --maildir on the command line passes the setting over). Its
// folder holds the host lock: the Maildir itself, or
// $XDG_DATA_HOME/tollgate/imap/<user>@<host>:<port> with the account's side store.
struct StoreChoice {
  std::filesystem::path maildir;                        // a Maildir store
  std::optional<platform::imap::ImapAccount> account;  // an IMAP store
  std::filesystem::path folder;                         // where the lock (and side store) live
  std::string settingProblem;  // storeChoiceOf: why the Store setting was passed over for the Maildir
};
// Fails (usage error) for a URL that is none of these, holds a password, or
// names no user.
StoreChoice storeChoice(const Paths& paths, const SettingsState& settings);
// The mailbox a command works on, to find its host (lock, control socket):
// as storeChoice, with only the Store setting read from the hive (none when
// the hive cannot be read). A Store setting that names no mailbox gives the
// Maildir of `paths`, with the reason in settingProblem; a wrong --store
// fails as in storeChoice. The account's credentials are not filled in.
StoreChoice storeChoiceOf(const Paths& paths);
// The mailbox's folder, where its lock lives: the Maildir must exist; an
// IMAP account's folder is made (only its owner may enter).
void prepareMailboxFolder(const StoreChoice& choice);

// The store a host opened, whichever kind it is.
class MailStore {
 public:
  // Opens the store of `choice`; fails with the store's reason.
  MailStore(platform::EventLoop& loop, const StoreChoice& choice, const Paths& paths, const SettingsState& settings);
  std::shared_ptr<platform::Application> application();
  std::shared_ptr<platform::MailFolder> defaultFolder(int folder);
  // The Outbox messages given up after failed or interrupted sends.
  std::vector<platform::message::UndeliveredMail> givenUpMail();
  // Messages the store could not read lately (an IMAP server's fault).
  std::vector<std::string> unreadableMail() const;
  // Folders the store could not search lately (an IMAP server's fault).
  std::vector<std::string> unsearchedFolders() const;
  // The Maildir store; nothing for an IMAP account.
  platform::maildir::MaildirStore* maildir() { return maildir_.get(); }
  const StoreChoice& choice() const { return choice_; }

 private:
  StoreChoice choice_;
  std::unique_ptr<platform::maildir::MaildirStore> maildir_;
  std::unique_ptr<platform::imap::ImapStore> imap_;
};

// The mailbox for a command that only reads it (list, status without a
// host): the settings, when there are any, name the store and its password;
// no transport is set, so opening it sends nothing. `env` gives the loop.
// Fails with the store's reason.
std::unique_ptr<MailStore> openMailboxToRead(const Paths& paths, platform::Environment& env);

// The one explorer window: the console stands in for it, the desktop draws
// it. It shows a folder and holds a selection, both set by the host.
class HostExplorer final : public platform::Explorer {
 public:
  explicit HostExplorer(std::shared_ptr<platform::MailFolder> folder) : folder_(std::move(folder)) {}

  std::vector<std::shared_ptr<platform::Item>> Selection() override { return selection_; }
  std::shared_ptr<platform::MailFolder> CurrentFolder() override { return folder_; }
  std::shared_ptr<platform::CommandBarCollection> CommandBars() override { return bars_; }
  platform::Event<>& SelectionChange() override { return selectionChange_; }
  platform::Event<>& FolderSwitch() override { return folderSwitch_; }
  platform::Event<>& Close() override { return close_; }

  // Shows `folder` with `selection` selected, raising FolderSwitch and
  // SelectionChange as the window would.
  void show(std::shared_ptr<platform::MailFolder> folder, std::vector<std::shared_ptr<platform::Item>> selection);
  // The person picks other messages: SelectionChange.
  void select(std::vector<std::shared_ptr<platform::Item>> selection);
  // The window closes: Close.
  void close() { close_.raise(); }

 private:
  std::shared_ptr<platform::MailFolder> folder_;
  std::vector<std::shared_ptr<platform::Item>> selection_;
  std::shared_ptr<platform::CommandBarCollection> bars_ = std::make_shared<platform::CommandBarCollection>();
  platform::Event<> selectionChange_, folderSwitch_, close_;
};

// The store's application with the host's explorer as its window.
class HostApplication final : public platform::Application {
 public:
  HostApplication(std::shared_ptr<platform::Application> store, std::shared_ptr<HostExplorer> explorer)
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
  std::shared_ptr<HostExplorer> explorer_;
};

// A loaded add-in on a real mailbox, for as long as the object lives.
class Session {
 public:
  // Checks everything, takes the mailbox lock (refusing `what` while another
  // host runs), opens the store and loads the add-in (its whole start-up).
  Session(const Paths& paths, HostFace face, const std::string& what);
  Session(const Paths& paths, ConsoleUi::Options ui, const std::string& what)
      : Session(paths, consoleFace(ui), what) {}
  // Unloads the add-in (its shut-down), then releases the lock.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  platform::EventLoop& loop() { return *env_.loop; }
  const platform::Environment& environment() const { return env_; }
  const Paths& paths() const { return paths_; }
  // The add-in's UI: the host's own, or the caller of a control request.
  control::RelayUi& relayUi() { return *relayUi_; }
  MailStore& store() { return *store_; }
  HostExplorer& explorer() { return *explorer_; }
  platform::Application& application() { return *application_; }
  // The add-in's main object.
  TollgateMain& main();
  // Unloads now (idempotent).
  void unload();

 private:
  Paths paths_;
  std::optional<HostLock> lock_;
  platform::Environment env_;
  std::shared_ptr<control::RelayUi> relayUi_;
  std::unique_ptr<MailStore> store_;
  std::shared_ptr<HostExplorer> explorer_;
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
