// The mailbox a host works on: which one the settings and the command line
// name, the store opened on it, and its folders and messages by the names
// and ids people type.
//
//   auto choice = storeChoice(paths, settings);   // a Maildir or an IMAP account
//   prepareMailboxFolder(choice);                  // where its lock lives
//   auto store = openStore(loop, choice, paths, settings);
//   auto held = folderByName(*store->application(), "quarantined");
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/paths.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/imap/imap_connection.h"
#include "platform/mail.h"
#include "platform/maildir/maildir_store.h"
#include "platform/store_common/mail_store.h"
#include "settings/settings.h"

namespace tollgate::host {

// The transport the settings name. Fails for a value that is no smtp://,
// smtps:// URL or absolute program path, and for this program itself (mail
// would come straight back).
platform::store_common::TransportOptions transportOf(const SettingsState& settings);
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

// Opens the store of `choice` (its options from `paths` and `settings`);
// fails with the store's reason.
std::unique_ptr<platform::store_common::MailStore> openStore(platform::EventLoop& loop, const StoreChoice& choice,
                                                        const Paths& paths, const SettingsState& settings);

// The mailbox for a command that only reads it (list, status without a
// host): the settings, when there are any, name the store and its password;
// no transport is set, so opening it sends nothing. `env` gives the loop.
// Fails with the store's reason.
std::unique_ptr<platform::store_common::MailStore> openMailboxToRead(const Paths& paths, platform::Environment& env);

// A folder of the mailbox by the name the commands take: Inbox, Quarantined,
// Prescreened, Deleted Items, Outbox, Sent (letter case ignored). A usage
// error for any other name; a failure when the folder does not exist.
std::shared_ptr<platform::MailFolder> folderByName(platform::Application& application, const std::string& name);
// The canonical spelling of a folder name, or "" for an unknown one.
std::string canonicalFolderName(const std::string& name);
// A usage error unless `name` is one of the folder names.
void requireFolderName(const std::string& name);

// The items of `folder` (called `where` in messages) with the given ids, in
// the order given; an id may be shortened to a start only one id of the
// folder has (several: a usage error). `missing` gets the ids not found.
std::vector<std::shared_ptr<platform::Item>> itemsWithIds(platform::MailFolder& folder, const std::string& where,
                                                          const std::vector<std::string>& ids,
                                                          std::vector<std::string>& missing);

}  // namespace tollgate::host
