#include "cli/host.h"

#include <cstdlib>
#include <sstream>

#include "addin/dsn_tollgate.h"
#include "addin/registration.h"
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

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool isThisProgram(const std::filesystem::path& program) {
  std::error_code ignored;
  return std::filesystem::equivalent(program, "/proc/self/exe", ignored);
}

}  // namespace

platform::Environment makeEnvironment(const Paths& paths, ConsoleUi::Options ui) {
  return platform::Environment{
      .ui = std::make_shared<ConsoleUi>(ui),
      .clock = std::make_shared<platform::SystemClock>(),
      .loop = std::make_shared<platform::PollEventLoop>(),
      .registry = std::make_shared<platform::regfile::RegFileRegistry>(paths.hive.string()),
      .database = std::make_shared<platform::sqlite::SqliteDatabaseProvider>(),
      .http = std::make_shared<platform::http::CurlHttpClient>(),
      .shell = std::make_shared<platform::shell::DesktopShell>(),
  };
}

void requireMaildir(const std::filesystem::path& maildir) {
  std::error_code ignored;
  for (const char* sub : {"cur", "new", "tmp"})
    if (!std::filesystem::is_directory(maildir / sub, ignored))
      fail("no Maildir at " + maildir.string() + " (" + sub + "/ is missing); run `tollgate install` or pass --maildir");
}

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

SettingsState loadSettings(const platform::Environment& env, const std::filesystem::path& hive) {
  requireSettingsKey(*env.registry, hive);
  SettingsState settings;
  Registry(env).qregLoadValues(settings);
  return settings;
}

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
  if (!startsWith(value, "/"))
    fail("the Transport setting \"" + value +
         "\" is neither an smtp:// or smtps:// URL nor the absolute path of a sendmail program");
  if (isThisProgram(value))
    fail("the Transport setting \"" + value + "\" is tollgate itself; name the real sendmail program or an SMTP server");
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
  };
}

void ConsoleExplorer::show(std::shared_ptr<platform::MailFolder> folder,
                           std::vector<std::shared_ptr<platform::Item>> selection) {
  folder_ = std::move(folder);
  folderSwitch_.raise();
  selection_ = std::move(selection);
  selectionChange_.raise();
}

namespace {

HostLock checkedLock(const Paths& paths, const std::string& what) {
  requireMaildir(paths.maildir);
  return HostLock::acquire(paths.maildir, what);
}

}  // namespace

Session::Session(const Paths& paths, ConsoleUi::Options ui, const std::string& what)
    : lock_(checkedLock(paths, what)), env_(makeEnvironment(paths, ui)) {
  auto settings = loadSettings(env_, paths.hive);
  requireDatabase(env_, settings);
  platform::withErrorExit([&] { store_ = std::make_unique<platform::maildir::MaildirStore>(*env_.loop,
                                                                                         storeOptions(paths, settings)); },
                          [](const platform::Error& e) { fail(e.description()); });
  explorer_ = std::make_shared<ConsoleExplorer>(store_->defaultFolder(platform::olFolderInbox));
  application_ = std::make_shared<HostApplication>(store_->application(), explorer_);
  registration::useRegistry(env_.registry);
  loader_ = std::make_unique<AddinLoader>(env_);
  int loaded = loader_->loadAll(application_);
  for (const auto& problem : loader_->problems()) std::fprintf(stderr, "tollgate: %s\n", problem.c_str());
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

TollgateMain& Session::main() { return *loader_->loaded().front().designer->oTollgate; }

namespace {

struct FolderName {
  const char* name;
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
  return folder ? folder->name : "";
}

void requireFolderName(const std::string& name) {
  if (!findFolder(name))
    usageError("unknown folder \"" + name + "\" (folders: Inbox, Quarantined, Prescreened, Deleted Items, Outbox, Sent)");
}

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
