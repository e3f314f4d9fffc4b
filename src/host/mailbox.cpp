/*
 * Decides which mailbox and mail transport the command line and settings name, opens a Maildir or
 * IMAP store on it, and maps the folder names and message ids people type to platform objects.
 * storeChoice resolves the mailbox URL; storeChoiceOf is the variant used to find a running host,
 * reading only the Store setting and falling back to the Maildir when that setting is broken.
 * openStore and openMailboxToRead build the store from a choice, with options taken from
 * storeOptions and transportOf. folderByName and itemsWithIds serve the message commands, matching
 * folder names without regard to letter case and ids exactly or by a unique start.
 */
#include "host/mailbox.h"

#include <map>

#include "host/environment.h"
#include "host/setting_values.h"
#include "platform/error.h"
#include "platform/imap/imap_store.h"
#include "platform/imap/imap_url.h"
#include "platform/mailbox_url.h"
#include "platform/registry_api.h"
#include "platform/store_common/smtp_url.h"
#include "platform/text.h"

namespace tollgate::host {

using platform::store_common::TransportOptions;

namespace {

bool isThisProgram(const std::filesystem::path& program) {
  std::error_code ignored;
  // Compares file identity rather than path text, so another path or link to the running binary
  // also matches; any error, such as a missing file, gives false.
  return std::filesystem::equivalent(program, "/proc/self/exe", ignored);
}

}  // namespace

TransportOptions transportOf(const SettingsState& settings) {
  TransportOptions transport;
  const std::string& value = settings.prop_Transport;
  // An empty Transport gives the default TransportOptions, skipping validation.
  if (value.empty()) return transport;
  if (auto problem = settingValueProblem(*findSetting("Transport"), value)) fail(*problem);
  // For an SMTP URL, the user name, password file and password command come from their own
  // settings, not from the URL.
  if (platform::store_common::isSmtpUrl(value)) {
    transport = platform::store_common::smtpTransport(value);
    transport.username = settings.prop_TransportUser;
    transport.passwordFile = settings.prop_TransportPasswordFile;
    transport.passwordCommand = commandWords(settings.prop_TransportPasswordCommand);
    return transport;
  }
  if (isThisProgram(value))
    fail("the Transport setting \"" + value + "\" is tollgate itself; name the real sendmail program or an SMTP server");
  // Any other valid value is taken as the path of a sendmail program.
  transport.kind = TransportOptions::Kind::Sendmail;
  transport.sendmailPath = value;
  return transport;
}

platform::maildir::MaildirOptions storeOptions(const Paths& paths, const SettingsState& settings) {
  return platform::maildir::MaildirOptions{
      .root = paths.maildir,
      .contacts = settings.prop_ContactsFolder.empty() ? paths.contacts()
                                                       : std::filesystem::path(settings.prop_ContactsFolder),
      .senderAddress = settings.prop_SenderAddress,
      .transport = transportOf(settings),
      .sideStores = sideStores(paths),
  };
}

StoreChoice storeChoice(const Paths& paths, const SettingsState& settings) {
  // A mailbox named on the command line wins over the setting.
  std::string url = !paths.store.empty() ? paths.store : paths.maildirGiven ? "" : settings.prop_Store;
  std::string problem;
  auto mailbox = platform::parseMailboxUrl(url, problem);
  if (!mailbox) usageError(problem);
  StoreChoice choice;
  if (!mailbox->imap) {
    // A maildir URL without a directory falls back to paths.maildir; a relative one is made
    // absolute against the current directory. The lock folder is the Maildir itself.
    choice.maildir = mailbox->maildir.empty() ? paths.maildir : std::filesystem::absolute(mailbox->maildir);
    choice.folder = choice.maildir;
    return choice;
  }
  auto account = platform::imap::accountFromUrl(*mailbox);
  account.passwordFile = settings.prop_StorePasswordFile;
  account.passwordCommand = commandWords(settings.prop_StorePasswordCommand);
  account.tokenCommand = commandWords(settings.prop_StoreTokenCommand);
  account.caFile = settings.prop_StoreCaFile;
  // Each IMAP account gets its own folder under the data directory, named by account.name(), for
  // its lock and side store.
  choice.folder = paths.dataDir / "imap" / account.name();
  choice.account = account;
  return choice;
}

StoreChoice storeChoiceOf(const Paths& paths) {
  SettingsState settings;
  // Only the Store value is read: `config` must still reach the host, and
  // mend the settings, when another value would stop them from loading.
  if (paths.store.empty() && !paths.maildirGiven) {
    try {
      auto env = makeEnvironment(paths, {});
      if (auto value = readSetting(*env.registry, "Store")) settings.prop_Store = value->text;
    } catch (const HostError&) {
      // No readable settings: the Maildir of `paths`.
    }
  }
  try {
    return storeChoice(paths, settings);
  } catch (const HostError& e) {
    // A bad --store is rethrown; only a bad Store setting falls back.
    if (!paths.store.empty()) throw;
    // A broken Store setting must not keep `config` from mending it, nor
    // `status` and `stop` from running: they fall back to the Maildir.
    settings.prop_Store.clear();
    // With the Store setting cleared and neither option given, the retry resolves to the Maildir
    // of `paths`.
    auto choice = storeChoice(paths, settings);
    choice.settingProblem = e.what();
    return choice;
  }
}

std::unique_ptr<platform::store_common::MailStore> openStore(platform::EventLoop& loop, const StoreChoice& choice,
                                                        const Paths& paths, const SettingsState& settings) {
  std::unique_ptr<platform::store_common::MailStore> store;
  // withErrorExit turns a platform::Error from either store's construction into a failure with the
  // store's description.
  platform::withErrorExit(
      [&] {
        auto maildirOptions = storeOptions(paths, settings);
        if (!choice.account) {
          // storeOptions roots the store at paths.maildir; the choice may name another directory,
          // so its root replaces it.
          maildirOptions.root = choice.maildir;
          store = std::make_unique<platform::maildir::MaildirStore>(loop, maildirOptions);
          return;
        }
        // The size limit is cast to size_t before shifting by 20, turning megabytes into bytes: 25
        // gives 26214400.
        store = std::make_unique<platform::imap::ImapStore>(
            loop, platform::imap::ImapOptions{.account = *choice.account,
                                              .sideStore = choice.folder / "items.sqlite",
                                              .sideStores = maildirOptions.sideStores,
                                              .senderAddress = maildirOptions.senderAddress,
                                              .transport = maildirOptions.transport,
                                              .maxMessageSize = static_cast<std::size_t>(settings.prop_MaxMessageSizeMB)
                                                                << 20});
      },
      [](const platform::Error& e) { fail(e.description()); });
  return store;
}

std::unique_ptr<platform::store_common::MailStore> openMailboxToRead(const Paths& paths, platform::Environment& env) {
  SettingsState settings;
  platform::ScopedKey key(*env.registry);
  // Without the settings key, the settings stay at their defaults.
  if (key.open(platform::HKEY_CURRENT_USER, kSettingsKey, platform::reg::kQueryValue) == platform::reg::kSuccess)
    settings = loadSettings(env, paths.hive);
  // An empty Transport makes transportOf return the default without validating, so a bad Transport
  // value cannot stop a read, and nothing is sent.
  settings.prop_Transport.clear();
  auto choice = storeChoice(paths, settings);
  // Only a Maildir is required to exist; an IMAP account is not checked here.
  if (!choice.account) requireMaildir(choice.maildir);
  return openStore(*env.loop, choice, paths, settings);
}

void prepareMailboxFolder(const StoreChoice& choice) {
  if (!choice.account) {
    requireMaildir(choice.maildir);
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(choice.folder, error);
  if (error) fail("cannot create " + choice.folder.string() + ": " + error.message());
  // owner_all replaces the folder's permissions with read, write and enter for the owner only.
  std::filesystem::permissions(choice.folder, std::filesystem::perms::owner_all, error);
}

namespace {

struct FolderName {
  const char* name;
  // Any non-zero value is passed to GetDefaultFolder.
  int defaultFolder;     // 0: an Inbox subfolder
};

const FolderName kFolders[] = {
    {"Inbox", platform::olFolderInbox},         {"Quarantined", 0}, {"Prescreened", 0},
    {"Deleted Items", platform::olFolderDeletedItems}, {"Outbox", platform::olFolderOutbox},
    {"Sent", platform::olFolderSentMail},
};

const FolderName* findFolder(const std::string& name) {
  for (const auto& folder : kFolders)
    if (platform::toUpperAscii(folder.name) == platform::toUpperAscii(name)) return &folder;
  return nullptr;
}

}  // namespace

std::string canonicalFolderName(const std::string& name) {
  auto* folder = findFolder(name);
  // Gives the table's spelling, so "deleted items" becomes "Deleted Items".
  return folder ? folder->name : "";
}

void requireFolderName(const std::string& name) {
  if (!findFolder(name))
    usageError("unknown folder \"" + name + "\" (folders: Inbox, Quarantined, Prescreened, Deleted Items, Outbox, Sent)");
}

std::shared_ptr<platform::MailFolder> folderByName(platform::Application& application, const std::string& name) {
  // The name is checked first, so the lookup below never yields null.
  requireFolderName(name);
  auto* folder = findFolder(name);
  std::shared_ptr<platform::MailFolder> found;
  platform::withErrorExit(
      [&] {
        auto ns = application.GetNamespace("MAPI");
        // Folders with no default number are looked up by name as subfolders of the Inbox.
        found = folder->defaultFolder ? ns->GetDefaultFolder(folder->defaultFolder)
                                      : ns->GetDefaultFolder(platform::olFolderInbox)->Subfolder(folder->name);
      },
      [&](const platform::Error& e) { fail("folder " + std::string(folder->name) + " cannot be opened: " + e.description()); });
  return found;
}

namespace {

using ItemsById = std::map<std::string, std::shared_ptr<platform::Item>>;

// The item whose id is `id`, or else the one item whose id starts with it
// (ids are long: a unique start is enough to name one). Null when none
// does; a usage error when several do.
std::shared_ptr<platform::Item> itemWithId(const ItemsById& byId, const std::string& id, const std::string& where) {
  // An exact match wins first, so with ids "AB" and "ABC", "AB" names the first one rather than
  // being ambiguous.
  if (auto exact = byId.find(id); exact != byId.end()) return exact->second;
  std::size_t starting = 0;
  std::shared_ptr<platform::Item> found;
  // The map is sorted, so every id that starts with `id` follows lower_bound in one run; with "AB"
  // and "ABC", "A" finds two and is ambiguous.
  for (auto it = byId.lower_bound(id); it != byId.end() && it->first.compare(0, id.size(), id) == 0; ++it) {
    found = it->second;
    ++starting;
  }
  if (starting > 1)
    usageError("the id " + id + " is ambiguous: " + std::to_string(starting) + " messages in " + where +
               " start with it");
  // Null when no id starts with it.
  return found;
}

}  // namespace

std::vector<std::shared_ptr<platform::Item>> itemsWithIds(platform::MailFolder& folder, const std::string& where,
                                                          const std::vector<std::string>& ids,
                                                          std::vector<std::string>& missing) {
  ItemsById byId;
  auto items = folder.Items();
  for (int i = 1, count = items->Count(); i <= count; ++i)
    if (auto item = items->At(i)) byId[item->EntryID()] = item;
  std::vector<std::shared_ptr<platform::Item>> found;
  for (const auto& id : ids) {
    // An empty id counts as missing; as a start it would match every id.
    if (auto item = id.empty() ? nullptr : itemWithId(byId, id, where))
      found.push_back(item);
    else
      missing.push_back(id);
  }
  return found;
}

}  // namespace tollgate::host
