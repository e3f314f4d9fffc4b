// OptionsFixture: the main object over a real contacts database (a SQLite
// file in a temp folder, made by the installer with its default templates),
// a scripted UI whose unexpected boxes and forms fail the test, and a shell
// that records the links it opens.
//
//   TEST_F(OptionsFixture, Example) {
//     onModal<dlgTGOptions>("dlgTGOptions", [&](dlgTGOptions& d) { d.cmdCancel.click(); });
//     openOptions();
//   }
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addin/tollgate_main.h"
#include "lists/database_setup.h"
#include "options/options_dialog.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_shell.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"

namespace tollgate {

class OptionsFixture : public ::testing::Test {
 protected:
  using Rows = std::vector<std::pair<std::string, std::string>>;

  OptionsFixture() : tg(environment()) {
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
    dir = std::filesystem::temp_directory_path() / ("tollgate-options-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    tg.prop_DatabasePath = (dir / "contacts.db").string();
    createContactsDatabase(*tg.env().database, tg.prop_DatabasePath);
    tg.lists().connection()->Open(tg.prop_DatabasePath);
    tg.prop_TollgateOn = 1;
    tg.prop_Codeword = "SESAME";
    tg.prop_delLongerThen = 40;
    tg.prop_QuarantineExpiresInDays = 14;
  }
  ~OptionsFixture() override {
    tg.lists().close();
    std::filesystem::remove_all(dir);
  }
  void TearDown() override { EXPECT_TRUE(ui->exhausted()) << "scripted answers or forms left unused"; }

  platform::Environment environment() {
    platform::Environment env;
    env.ui = ui;
    env.clock = clock;
    env.database = std::make_shared<platform::sqlite::SqliteDatabaseProvider>();
    env.shell = shell;
    return env;
  }

  // The next modal show of `formName` runs `script` on the form as its class.
  template <class Dialog>
  void onModal(const std::string& formName, std::function<void(Dialog&)> script) {
    ui->onModal(formName, [script](platform::Form& form) { script(dynamic_cast<Dialog&>(form)); });
  }

  // Opens the options dialog modally; `script` plays the user while it is shown.
  void openOptions(std::function<void(dlgTGOptions&)> script) {
    onModal<dlgTGOptions>("dlgTGOptions", std::move(script));
    dlgTGOptions dialog(tg);
    dialog.Show(true);
  }

  void insert(const std::string& table, const std::string& email, const std::string& name) {
    db().Execute("INSERT INTO " + table + " (email, name) VALUES (?, ?)", {email, name});
  }
  // The table's rows in insertion order; a NULL name reads as "".
  Rows rows(const std::string& table) {
    Rows out;
    auto rs = db().Execute("SELECT email, name FROM " + table + " ORDER BY rowid");
    for (; !rs->Eof(); rs->MoveNext()) out.emplace_back(rs->Field("email").toText(), rs->Field("name").toText());
    return out;
  }
  platform::Connection& db() { return *tg.lists().connection(); }

  std::vector<std::string> boxTexts() const { return ui->boxTexts(); }

  std::shared_ptr<platform::memory::ScriptedUi> ui = std::make_shared<platform::memory::ScriptedUi>();
  std::shared_ptr<platform::memory::FakeClock> clock = std::make_shared<platform::memory::FakeClock>();
  std::shared_ptr<platform::memory::MemoryShell> shell = std::make_shared<platform::memory::MemoryShell>();
  TollgateMain tg;
  std::filesystem::path dir;
};

}  // namespace tollgate
