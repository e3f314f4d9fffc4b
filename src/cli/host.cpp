/*
 * Builds the platform environment the command-line host runs in and opens its mailbox. Checks for
 * the Maildir, the settings key and the contacts database end commands with fail; the transport
 * and the store, Maildir or IMAP, come from the command line or the settings. Session ties these
 * together in a fixed order: load settings, choose the store, prepare its folder, take the host
 * lock, check the database, open the store, then load the add-ins into a HostApplication whose
 * explorer starts on the Inbox. MailStore forwards each call to whichever of its two stores was
 * made, and the folder table maps the names commands accept onto mailbox folders.
 */
#include "cli/host.h"

#include <cstdlib>
#include <sstream>

#include "addin/dsn_tollgate.h"
#include "addin/registration.h"
#include "cli/setting_values.h"
#include "commands/choose_addresses.h"
#include "platform/clock.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/http/curl_http_client.h"
#include "platform/regfile/regfile_registry.h"
#include "platform/registry.h"
#include "platform/shell/desktop_shell.h"
#include "platform/sqlite/sqlite_database.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace tollgate::cli {

using platform::message::TransportOptions;
namespace reg = platform::reg;

namespace {


// rfind starting at position 0 can only match at the start, so this tests the prefix without
// scanning the whole text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The host part of an smtp:// URL.
std::string urlHost(const std::string& url) {
  auto start = url.find("://");
  if (start == std::string::npos) return {};
  std::string rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find('/'));
  if (startsWith(rest, "[")) return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

// Splits on whitespace with no quoting, so no word can contain a space; empty text gives no words.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Compares files rather than names with the running executable, so a link or other path to it
// matches too; any error, such as a missing file, counts as not the same.
bool isThisProgram(const std::filesystem::path& program) {
  std::error_code ignored;
  return std::filesystem::equivalent(program, "/proc/self/exe", ignored);
}

}  // namespace

// A console UI with the given options and a new poll loop: the face of a host run from the command
// line.
HostFace consoleFace(ConsoleUi::Options ui) {
  return {.ui = std::make_shared<ConsoleUi>(ui), .loop = std::make_shared<platform::PollEventLoop>()};
}

platform::Environment makeEnvironment(const Paths& paths, ConsoleUi::Options ui) {
  return makeHostEnvironment(paths, consoleFace(ui));
}

// Each call makes new providers; the registry reads and writes the hive file of `paths`.
platform::Environment makeHostEnvironment(const Paths& paths, HostFace face) {
  return platform::Environment{
      .ui = std::move(face.ui),
      .clock = std::make_shared<platform::SystemClock>(),
      .loop = std::move(face.loop),
      .registry = std::make_shared<platform::regfile::RegFileRegistry>(paths.hive.string()),
      .database = std::make_shared<platform::sqlite::SqliteDatabaseProvider>(),
      .http = std::make_shared<platform::http::CurlHttpClient>(),
      .shell = std::make_shared<platform::shell::DesktopShell>(),
  };
}

// All three of cur, new and tmp must be directories; the first one missing is named in the error.
void requireMaildir(const std::filesystem::path& maildir) {
  std::error_code ignored;
  for (const char* sub : {"cur", "new", "tmp"})
    if (!std::filesystem::is_directory(maildir / sub, ignored))
      fail("no Maildir at " + maildir.string() + " (" + sub + "/ is missing); run `tollgate install` or pass --maildir");
}

// Only a missing key points to install; any other failure reports the registry's own message, or
// its status number when that message is empty.
void requireSettingsKey(platform::RegistryApi& registry, const std::filesystem::path& hive) {
  platform::ScopedKey key(registry);
  auto status = key.open(platform::HKEY_CURRENT_USER, kSettingsKey, reg::kQueryValue);
  if (status == reg::kSuccess) return;
  if (status == reg::kFileNotFound)
    fail("no settings in " + hive.string() + "; run `tollgate install` first");
  auto detail = registry.lastErrorMessage();
  fail("cannot read the settings hive " + hive.string() + ": " +
       (detail.empty() ? "registry status " + std::to_string(status) : detail));
}

// Fails before reading any value when the settings key cannot be opened.
SettingsState loadSettings(const platform::Environment& env, const std::filesystem::path& hive) {
  requireSettingsKey(*env.registry, hive);
  SettingsState settings;
  Registry(env).qregLoadValues(settings);
  return settings;
}

// Checks in turn that the setting is set, the file exists, and each of the four tables answers a
// count query, so an unusable file fails here with the database's own message.
void requireDatabase(const platform::Environment& env, const SettingsState& settings) {
  const auto& path = settings.prop_DatabasePath;
  if (path.empty()) fail("the DatabaseFILE setting is empty; run `tollgate install`");
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored))
    fail("contacts database not found: " + path + " (setting DatabaseFILE); run `tollgate install`");
  platform::withErrorExit(
      [&] {
        auto connection = env.database->createConnection();
        connection->Open(path);
        for (const char* table : {"TAPPROVED", "TBANNED", "TGROUP", "TTGMESSAGES"})
          connection->Execute(std::string("SELECT COUNT(*) AS n FROM ") + table)->Close();
        connection->Close();
      },
      [&](const platform::Error& e) { fail("contacts database " + path + " cannot be used: " + e.description()); });
}

TransportOptions transportOf(const SettingsState& settings) {
  TransportOptions transport;
  const std::string& value = settings.prop_Transport;
  if (value.empty()) return transport;
  if (auto problem = settingValueProblem(*findSetting("Transport"), value)) fail(*problem);
  if (startsWith(value, "smtp://") || startsWith(value, "smtps://")) {
    transport.kind = TransportOptions::Kind::Smtp;
    transport.url = value;
    // STARTTLS guards the way to a server elsewhere; one on this machine is
    // reached without crossing a network.
    transport.requireTls = !(startsWith(value, "smtp://") && platform::message::isLoopbackHost(urlHost(value)));
    transport.username = settings.prop_TransportUser;
    transport.passwordFile = settings.prop_TransportPasswordFile;
    transport.passwordCommand = words(settings.prop_TransportPasswordCommand);
    return transport;
  }
  // A Transport naming this same executable is refused, whatever path reaches it.
  if (isThisProgram(value))
    fail("the Transport setting \"" + value + "\" is tollgate itself; name the real sendmail program or an SMTP server");
  transport.kind = TransportOptions::Kind::Sendmail;
  transport.sendmailPath = value;
  return transport;
}

// A set ContactsFolder setting replaces the contacts folder of `paths`.
platform::maildir::MaildirOptions storeOptions(const Paths& paths, const SettingsState& settings) {
  return platform::maildir::MaildirOptions{
      .root = paths.maildir,
      .contacts = settings.prop_ContactsFolder.empty() ? paths.contacts()
                                                       : std::filesystem::path(settings.prop_ContactsFolder),
      .senderAddress = settings.prop_SenderAddress,
      .transport = transportOf(settings),
  };
}

// The folder is set and its event raised before select, so a selection listener already sees the
// new folder.
void HostExplorer::show(std::shared_ptr<platform::MailFolder> folder,
                        std::vector<std::shared_ptr<platform::Item>> selection) {
  folder_ = std::move(folder);
  folderSwitch_.raise();
  select(std::move(selection));
}

void HostExplorer::select(std::vector<std::shared_ptr<platform::Item>> selection) {
  selection_ = std::move(selection);
  selectionChange_.raise();
}

// Precedence: --store, then --maildir, which ignores the Store setting by parsing an empty URL,
// then the Store setting. A Maildir named in the URL is made absolute against the current
// directory; otherwise the Maildir of `paths` is used.
StoreChoice storeChoice(const Paths& paths, const SettingsState& settings) {
  // A mailbox named on the command line wins over the setting.
  std::string url = !paths.store.empty() ? paths.store : paths.maildirGiven ? "" : settings.prop_Store;
  std::string problem;
  auto store = parseStoreUrl(url, problem);
  if (!store) usageError(problem);
  StoreChoice choice;
  if (!store->imap) {
    choice.maildir = store->maildir.empty() ? paths.maildir : std::filesystem::absolute(store->maildir);
    choice.folder = choice.maildir;
    return choice;
  }
  platform::imap::ImapAccount account;
  account.user = store->user;
  account.host = store->host;
  account.port = store->port;
  // STARTTLS guards the way to a server elsewhere; one on this machine is
  // reached without crossing a network.
  account.security = store->tls ? platform::imap::ImapAccount::Security::Tls
                     : platform::message::isLoopbackHost(account.host) ? platform::imap::ImapAccount::Security::Plain
                                                : platform::imap::ImapAccount::Security::StartTls;
  account.passwordFile = settings.prop_StorePasswordFile;
  account.passwordCommand = words(settings.prop_StorePasswordCommand);
  account.tokenCommand = words(settings.prop_StoreTokenCommand);
  account.caFile = settings.prop_StoreCaFile;
  // An IMAP mailbox gets a local folder per account under the data folder; the host lock and the
  // side store live there.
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
    } catch (const CliError&) {
      // No readable settings: the Maildir of `paths`.
    }
  }
  // A --store given on the command line keeps its error; only a bad Store setting falls back, with
  // the problem kept in settingProblem for the caller to show.
  try {
    return storeChoice(paths, settings);
  } catch (const CliError& e) {
    if (!paths.store.empty()) throw;
    // A broken Store setting must not keep `config` from mending it, nor
    // `status` and `stop` from running: they fall back to the Maildir.
    settings.prop_Store.clear();
    auto choice = storeChoice(paths, settings);
    choice.settingProblem = e.what();
    return choice;
  }
}

// Exactly one of maildir_ and imap_ is made, and the methods below pick by testing maildir_.
// MaxMessageSizeMB is turned into bytes by a shift of 20, so 25 becomes 26214400.
MailStore::MailStore(platform::EventLoop& loop, const StoreChoice& choice, const Paths& paths,
                     const SettingsState& settings)
    : choice_(choice) {
  platform::withErrorExit(
      [&] {
        if (!choice.account) {
          auto options = storeOptions(paths, settings);
          options.root = choice.maildir;
          maildir_ = std::make_unique<platform::maildir::MaildirStore>(loop, options);
          return;
        }
        auto maildirOptions = storeOptions(paths, settings);
        imap_ = std::make_unique<platform::imap::ImapStore>(
            loop, platform::imap::ImapOptions{.account = *choice.account,
                                              .sideStore = choice.folder / "items.sqlite",
                                              .senderAddress = maildirOptions.senderAddress,
                                              .transport = maildirOptions.transport,
                                              .maxMessageSize = static_cast<std::size_t>(settings.prop_MaxMessageSizeMB)
                                                                << 20});
      },
      [](const platform::Error& e) { fail(e.description()); });
}

std::shared_ptr<platform::Application> MailStore::application() {
  return maildir_ ? maildir_->application() : imap_->application();
}

std::shared_ptr<platform::MailFolder> MailStore::defaultFolder(int folder) {
  return maildir_ ? maildir_->defaultFolder(folder) : imap_->defaultFolder(folder);
}

std::vector<platform::message::UndeliveredMail> MailStore::givenUpMail() {
  return maildir_ ? maildir_->givenUpMail() : imap_->givenUpMail();
}

// Only an IMAP store can report unreadable mail or unsearched folders; a Maildir store always
// gives empty lists.
std::vector<std::string> MailStore::unreadableMail() const {
  return imap_ ? imap_->unreadableMail() : std::vector<std::string>{};
}

std::vector<std::string> MailStore::unsearchedFolders() const {
  return imap_ ? imap_->unsearchedFolders() : std::vector<std::string>{};
}

// For commands that only read: settings are loaded only when the key exists, so reading works
// before install. Transport is cleared so transportOf returns its defaults and its checks cannot
// fail a read. A Maildir must exist; an IMAP folder is not created, and no lock is taken.
std::unique_ptr<MailStore> openMailboxToRead(const Paths& paths, platform::Environment& env) {
  SettingsState settings;
  platform::ScopedKey key(*env.registry);
  if (key.open(platform::HKEY_CURRENT_USER, kSettingsKey, platform::reg::kQueryValue) == platform::reg::kSuccess)
    settings = loadSettings(env, paths.hive);
  settings.prop_Transport.clear();
  auto choice = storeChoice(paths, settings);
  if (!choice.account) requireMaildir(choice.maildir);
  return std::make_unique<MailStore>(*env.loop, choice, paths, settings);
}

// For IMAP the local folder is created if needed and limited to the owner, as it holds the side
// store database.
void prepareMailboxFolder(const StoreChoice& choice) {
  if (!choice.account) {
    requireMaildir(choice.maildir);
    return;
  }
  std::error_code error;
  std::filesystem::create_directories(choice.folder, error);
  if (error) fail("cannot create " + choice.folder.string() + ": " + error.message());
  std::filesystem::permissions(choice.folder, std::filesystem::perms::owner_all, error);
}

Session::Session(const Paths& paths, HostFace face, const std::string& what)
    : paths_(paths), env_(makeHostEnvironment(paths, std::move(face))) {
  // The relay wraps the console UI; formRelay returns true only for an address chooser, which is
  // answered through call.pick, and false for every other form.
  relayUi_ = std::make_shared<control::RelayUi>(env_.ui);
  // The address chooser of a request is played at the caller's end.
  relayUi_->formRelay = [](platform::Form& form, control::Call& call) {
    auto* chooser = dynamic_cast<dlgChooseAddresses*>(&form);
    if (!chooser) return false;
    playAddressChooser(*chooser, [&call](const control::Pick& list) { return call.pick(list); });
    return true;
  };
  env_.ui = relayUi_;
  auto settings = loadSettings(env_, paths.hive);
  auto choice = storeChoice(paths, settings);
  prepareMailboxFolder(choice);
  // The lock is taken on the mailbox folder after it is prepared and before the database check and
  // the store are opened.
  lock_.emplace(HostLock::acquire(choice.folder, what));
  requireDatabase(env_, settings);
  store_ = std::make_unique<MailStore>(*env_.loop, choice, paths, settings);
  explorer_ = std::make_shared<HostExplorer>(store_->defaultFolder(platform::olFolderInbox));
  application_ = std::make_shared<HostApplication>(store_->application(), explorer_);
  // Holds only a weak pointer, so the add-in cannot keep the application alive; once it is gone
  // this returns null.
  env_.mailClient = [running = std::weak_ptr<platform::Application>(application_)] { return running.lock(); };
  registration::useRegistry(env_.registry);
  loader_ = std::make_unique<AddinLoader>(env_);
  int loaded = loader_->loadAll(application_);
  for (const auto& problem : loader_->problems()) std::fprintf(stderr, "tollgate: %s\n", problem.c_str());
  // Load problems are printed but end the session only when nothing loaded or the first add-in has
  // no oTollgate; main() relies on this check.
  if (loaded == 0 || !loader_->loaded().front().designer->oTollgate)
    fail("the add-in is not registered in " + paths.hive.string() + "; run `tollgate install`");
}

Session::~Session() { unload(); }

void Session::unload() {
  // Mail the add-in queued (challenges, notices) goes out before the host
  // leaves, unless a stop was asked for: then it waits for the next start.
  if (store_ && loader_ && !env_.loop->stopRequested())
    platform::skipOnError([&] { store_->application()->CreateMailUtilities()->DeliverNow(); });
  if (loader_) loader_->unloadAll();
}

// Valid only after the constructor succeeded, which checked that the first loaded add-in has
// oTollgate.
TollgateMain& Session::main() { return *loader_->loaded().front().designer->oTollgate; }

namespace {

// A folder name commands accept and the default folder it opens.
struct FolderName {
  const char* name;
  int defaultFolder;     // 0: an Inbox subfolder
};

// The order here is the order the usage error lists; entries with 0 are opened as subfolders of
// the Inbox.
const FolderName kFolders[] = {
    {"Inbox", platform::olFolderInbox},         {"Quarantined", 0}, {"Prescreened", 0},
    {"Deleted Items", platform::olFolderDeletedItems}, {"Outbox", platform::olFolderOutbox},
    {"Sent", platform::olFolderSentMail},
};

// ASCII case is ignored, so "quarantined" finds "Quarantined"; an unknown name gives null.
const FolderName* findFolder(const std::string& name) {
  for (const auto& folder : kFolders)
    if (platform::toUpperAscii(folder.name) == platform::toUpperAscii(name)) return &folder;
  return nullptr;
}

}  // namespace

// The table's own spelling of a folder name, or an empty string when it is unknown.
std::string canonicalFolderName(const std::string& name) {
  auto* folder = findFolder(name);
  return folder ? folder->name : "";
}

void requireFolderName(const std::string& name) {
  if (!findFolder(name))
    usageError("unknown folder \"" + name + "\" (folders: Inbox, Quarantined, Prescreened, Deleted Items, Outbox, Sent)");
}

// An unknown name is a usage error before the mailbox is touched; a folder that fails to open ends
// the command with its name and the error's description.
std::shared_ptr<platform::MailFolder> folderByName(platform::Application& application, const std::string& name) {
  requireFolderName(name);
  auto* folder = findFolder(name);
  std::shared_ptr<platform::MailFolder> found;
  platform::withErrorExit(
      [&] {
        auto ns = application.GetNamespace("MAPI");
        found = folder->defaultFolder ? ns->GetDefaultFolder(folder->defaultFolder)
                                      : ns->GetDefaultFolder(platform::olFolderInbox)->Subfolder(folder->name);
      },
      [&](const platform::Error& e) { fail("folder " + std::string(folder->name) + " cannot be opened: " + e.description()); });
  return found;
}

}  // namespace tollgate::cli
