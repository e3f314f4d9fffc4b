// AddinHost: a test host that plays the mail client for the whole add-in. It
// holds the memory store with one explorer window (showing the Inbox), a
// memory settings hive, a real contacts database in a temporary folder, a
// scripted UI and a fake clock, and connects the add-in through its designer
// as the mail client does:
//
//   class StartupTest : public AddinHost {};
//   TEST_F(StartupTest, Reminds) {
//     setSetting("Codeword", "PUT_CODEWORDS");
//     ui.expectBox(answer::kOk, "Please change default challenge codeword");
//     connect();
//     explorer->select({...});          // the person selects mail
//     button("&Approve").Execute();     // and clicks
//     disconnect();
//   }
//
// The settings key starts as a working installation leaves it: the defaults
// with the database path, a codeword of the person's own, a last run date and
// the update check off; the web answers through `http`. Unexpected boxes and forms fail the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addin/dsn_tollgate.h"
#include "addin/tollgate_main.h"
#include "core/mail_item.h"
#include "platform/command_bars.h"
#include "platform/http.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_registry.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"

namespace tollgate {

// The web as the add-in sees it: every request is recorded and answered
// with `reply` (by default the version the add-in already is).
class RecordingHttp final : public platform::HttpClient {
 public:
  platform::HttpResponse send(const platform::HttpRequest& request) override {
    requests.push_back(request);
    return reply;
  }
  std::vector<platform::HttpRequest> requests;
  platform::HttpResponse reply{200, "284,current release"};
};

class AddinHost : public ::testing::Test {
 protected:
  AddinHost();
  ~AddinHost() override;
  void TearDown() override;

  // The settings key.
  void setSetting(const std::string& name, std::uint32_t value);
  void setSetting(const std::string& name, const std::string& text);
  std::optional<std::uint32_t> storedNumber(const std::string& name);
  std::optional<std::string> storedText(const std::string& name);

  // A new designer connected to the mail client; disconnect() lets it go.
  void connect();
  void disconnect();
  TollgateMain& tg() { return *designer->oTollgate; }

  // The "Tollgate" bar of the explorer window, null when there is none.
  std::shared_ptr<platform::CommandBar> toolbar();
  // The first button of the bar with this caption (fails the test when none).
  platform::CommandBarButton& button(const std::string& caption);

  // Mail in a folder, placed without raising any event.
  std::shared_ptr<platform::MailItem> put(const std::string& folder, platform::memory::MessageData data);
  std::shared_ptr<platform::MailFolder> folder(const std::string& path) { return store.folderAt(path); }
  std::string whereIs(const std::shared_ptr<platform::MailItem>& item) { return store.folderOf(item->EntryID()); }
  // What the last save stored for `item`.
  const platform::memory::MessageData& saved(const std::shared_ptr<platform::MailItem>& item) {
    return store.stored(item->EntryID());
  }
  // The person looks at the folder at `path` and selects `items` there.
  void view(const std::string& path, const std::vector<std::shared_ptr<platform::MailItem>>& items) {
    explorer->showFolder(folder(path));
    explorer->select({items.begin(), items.end()});
  }
  std::optional<std::string> property(const std::shared_ptr<platform::MailItem>& item, const std::string& name);

  // Contact list rows.
  void addRow(const std::string& table, const std::string& email, const std::string& name = "test");
  std::vector<std::string> rows(const std::string& table);

  std::filesystem::path dir;
  std::string databasePath;
  std::shared_ptr<platform::memory::FakeClock> clock = std::make_shared<platform::memory::FakeClock>();
  std::shared_ptr<platform::memory::FakeEventLoop> loop = std::make_shared<platform::memory::FakeEventLoop>(*clock);
  std::shared_ptr<platform::memory::ScriptedUi> uiPtr = std::make_shared<platform::memory::ScriptedUi>();
  platform::memory::ScriptedUi& ui = *uiPtr;
  std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
  std::shared_ptr<platform::memory::MemoryRegistry> registry = std::make_shared<platform::memory::MemoryRegistry>();
  std::shared_ptr<platform::sqlite::SqliteDatabaseProvider> database =
      std::make_shared<platform::sqlite::SqliteDatabaseProvider>();
  platform::memory::MemoryStore store{*loop};
  std::shared_ptr<platform::memory::MemoryExplorer> explorer;
  platform::Environment env;
  std::unique_ptr<dsnTollgate> designer;
};

// A message from an SMTP sender (named by the address when no name is given)
// to the person.
platform::memory::MessageData mailFrom(const std::string& address, const std::string& name = "",
                                       const std::string& subject = "hello");

}  // namespace tollgate
