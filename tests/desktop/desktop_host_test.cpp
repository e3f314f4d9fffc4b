// The desktop program beside the rest of the system: taking the mailbox over
// from a running `tollgate run`, the commands reaching the window through its
// control socket, the toolbar coming back where it was left, and the window
// following an IMAP account changed by another client. The built `tollgate`
// program runs as a separate process on the same temporary home.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "control/client.h"
#include "control/protocol.h"
#include "desktop/desktop_host.h"
#include "desktop/explorer_window.h"
#include "desktop/message_list.h"
#include "desktop/take_over.h"
#include "host/host_lock.h"
#include "host/paths.h"
#include "host/setting_values.h"
#include "platform/imap/dovecot_server.h"
#include "platform/memory/scripted_ui.h"
#include "platform/regfile/regfile_registry.h"
#include "widget_script.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tollgate;
using namespace tollgate::desktop::testing;
namespace answer = platform::answer;

namespace {

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string message(const std::string& from, const std::string& subject) {
  return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " + subject +
         "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
}

// The `tollgate` program started with this process's environment; its
// output goes to a file. It is killed if the test leaves it running.
struct Program {
  pid_t pid = -1;
  fs::path output;
  int exit = -1;

  Program(const fs::path& home, std::vector<std::string> args) {
    static int runs = 0;
    output = home / ("program-" + std::to_string(++runs));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    args.insert(args.begin(), TOLLGATE_PROGRAM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, TOLLGATE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Whether it ended; the window's loop runs meanwhile, so a program talking
  // to this process's host is answered.
  bool ended(int timeoutMs = 15000) {
    return QTest::qWaitFor(
        [&] {
          int status = 0;
          if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return pid <= 0;
          exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          pid = -1;
          return true;
        },
        timeoutMs);
  }
  std::string text() const { return slurp(output); }
};

}  // namespace

class DesktopHostTest : public QObject {
  Q_OBJECT

 private:
  fs::path home;
  host::Paths paths;
  std::unique_ptr<desktop::DesktopHost> host;

  desktop::ExplorerWindow& window() { return host->window(); }

  void open(const host::Paths& where, desktop::DesktopHost::Options options = {}) {
    host = std::make_unique<desktop::DesktopHost>(where, options);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
  }
  void closeWindow() {
    window().close();
    host.reset();
  }

  void setSetting(const std::string& name, const host::SettingValue& value) {
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    host::writeSetting(registry, name, value);
  }
  std::string setting(const std::string& name) {
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    auto value = host::readSetting(registry, name);
    return value ? value->text : "";
  }

  // A message put into a Maildir folder as a delivery agent would.
  void deliver(const fs::path& maildir, const std::string& name, const std::string& text) {
    std::ofstream(maildir / "tmp" / name, std::ios::binary) << text;
    fs::rename(maildir / "tmp" / name, maildir / "new" / name);
  }
  bool isIn(const std::string& folder, const std::string& id) {
    for (const char* sub : {"new", "cur"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(paths.maildir / folder / sub, ignored))
        if (entry.path().filename().string().rfind(id, 0) == 0) return true;
    }
    return false;
  }
  QString statusText() { return window().statusBar()->findChild<QLabel*>("status")->text(); }

  // The folder the add-in is told the window shows.
  std::string explorerFolder() { return host->session().explorer().CurrentFolder()->EntryID(); }

 private Q_SLOTS:
  void initTestCase() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-desktop-host-XXXXXX").string();
    QVERIFY(::mkdtemp(pattern.data()));
    home = pattern;
    fs::create_directory(home / "run");
    // The program started by the tests finds everything where this process does.
    for (auto [name, value] : {std::pair{"HOME", home}, {"XDG_CONFIG_HOME", home / "config"},
                               {"XDG_DATA_HOME", home / "data"}, {"XDG_RUNTIME_DIR", home / "run"},
                               {"MAILDIR", home / "Maildir"}})
      ::setenv(name, value.c_str(), 1);
    paths = host::resolvePaths("");
    cli::install(paths, [](const std::string&) {});
    setSetting("CheckForUpdates", {platform::reg::kDword, "0"});
    setSetting("Codeword", {platform::reg::kSz, "SESAME"});
  }

  void cleanupTestCase() {
    if (host) closeWindow();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // A host holding the mailbox without answering on a socket (a command at
  // work, a host of an older version, a hung one) is named and left alone,
  // as is any host when the person answers No.
  void aHostThatDoesNotAnswerIsLeftAloneWithAClearBox() {
    auto lock = host::HostLock::acquire(paths.maildir, "test");
    const std::string process = "process " + std::to_string(::getpid());
    platform::memory::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { QFAIL(what.c_str()); };
    ui.expectBox(answer::kNo, "as a service (" + process + ")");
    QVERIFY(!desktop::takeOverMailbox(paths, ui, std::chrono::milliseconds(200)));
    ui.expectBox(answer::kYes, "Stop the service and screen the mail in this window instead?");
    ui.expectBox(answer::kOk, "did not answer a request to stop within");
    QVERIFY(!desktop::takeOverMailbox(paths, ui, std::chrono::milliseconds(200)));
    QVERIFY(ui.exhausted());
    QVERIFY(ui.boxes().back().text.find("`tollgate stop`, or end " + process) != std::string::npos);
    QCOMPARE(host::HostLock::holder(paths.maildir).value_or(0), static_cast<long>(::getpid()));
  }

  void takingOverStopsTheServiceThroughItsSocket() {
    Program service(home, {"run"});
    QVERIFY(service.pid > 0);
    QVERIFY2(QTest::qWaitFor([] { return control::Client::connect(control::socketPathFor(
                                              host::resolvePaths("").maildir)).has_value(); },
                             20000),
             "the service never listened");
    platform::memory::ScriptedUi ui;
    ui.onUnexpected = [](const std::string& what) { QFAIL(what.c_str()); };
    ui.expectBox(answer::kYes, "as a service (process " + std::to_string(service.pid) + ")");
    QVERIFY(desktop::takeOverMailbox(paths, ui));
    QVERIFY(ui.exhausted());
    QVERIFY(service.ended());
    QCOMPARE(service.exit, 0);
    QVERIFY2(service.text().find("stop asked for through the control socket") != std::string::npos,
             service.text().c_str());
    // The mailbox is the window's now.
    open(paths);
    QCOMPARE(host::HostLock::holder(paths.maildir).value_or(0), static_cast<long>(::getpid()));
    for (QWidget* shown : QApplication::topLevelWidgets())
      QVERIFY2(shown->objectName() != "frmSplash" || !shown->isVisible(), "the splash is gone after the start-up");
  }

  // Commands typed beside the window reach its host; the window shows what
  // they changed and keeps its own folder for the add-in.
  void commandsReachTheWindowThroughItsSocket() {
    deliver(paths.maildir / ".Quarantined", "1700000001.carol", message("Carol Stone <carol@stone.org>", "Hello"));
    window().openFolder("Inbox");
    QVERIFY(QTest::qWaitFor([&] { return statusText().startsWith("Held: 1 message"); }, 5000));
    const std::string inbox = explorerFolder();

    Program approve(home, {"approve", "--folder", "Quarantined", "1700000001.carol"});
    QVERIFY(approve.ended());
    QVERIFY2(approve.exit == 0, approve.text().c_str());
    QVERIFY(!isIn(".Quarantined", "1700000001.carol"));
    QVERIFY(QTest::qWaitFor([&] { return window().messages().rowOf("1700000001.carol") >= 0; }, 5000));
    QVERIFY(statusText().startsWith("Held: 0 messages"));
    QCOMPARE(explorerFolder(), inbox);

    Program status(home, {"status"});
    QVERIFY(status.ended());
    QCOMPARE(status.exit, 0);
    QVERIFY2(status.text().find("running") != std::string::npos, status.text().c_str());
    QVERIFY2(status.text().find(std::to_string(::getpid())) != std::string::npos, status.text().c_str());

    Program config(home, {"config", "set", "AutoReply", "0"});
    QVERIFY(config.ended());
    QVERIFY2(config.exit == 0, config.text().c_str());
    QCOMPARE(setting("AutoReply"), std::string("0"));
  }

  // `tollgate stop` closes the window as the person would, but never under
  // an open dialog: the person's changes there are theirs to keep or drop.
  void stopClosesTheWindowOnceTheOpenDialogIsClosed() {
    std::unique_ptr<Program> stop;
    bool openAfterTheStop = false;
    whenModal("dlgTGOptions", [&](QWidget& dialog) {
      stop = std::make_unique<Program>(home, std::vector<std::string>{"stop"});
      // `stop` waits for the host to be gone, which it is not yet.
      QVERIFY(!stop->ended(600));
      openAfterTheStop = dialog.isVisible() && window().isVisible();
      click(dialog, "cmdCancel");
    });
    window().actionFor("&Options...")->trigger();
    QVERIFY(openAfterTheStop);
    QVERIFY(QTest::qWaitFor([&] { return !window().isVisible(); }, 5000));
    // The program's own end: its loop has stopped, the add-in shuts down.
    host.reset();
    QVERIFY(stop->ended());
    QVERIFY2(stop->exit == 0, stop->text().c_str());
  }

  // Where the person left the floating toolbar is restored at the start and
  // saved at shut-down. (Each start shows the splash for two seconds: one
  // start covers both ways.)
  void aFloatedToolbarComesBackFloatedAtItsPlace() {
    for (auto [name, value] : {std::pair{"tbP", "4"}, {"tbT", "200"}, {"tbL", "300"}, {"tbIdx", "0"}})
      setSetting(name, {platform::reg::kDword, value});
    open(paths);
    QToolBar* bar = window().commandBar();
    QVERIFY(bar->isFloating());
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->pos(), QPoint(300, 200));
    bar->move(340, 260);
    closeWindow();
    QCOMPARE(setting("tbP"), std::string("4"));
    QCOMPARE(setting("tbL"), std::string("340"));
    QCOMPARE(setting("tbT"), std::string("260"));
  }

  // A folder too large to index at one keystroke: the count beside the
  // filter follows the index, and closing the window amid the reading
  // leaves nothing behind.
  void theFilterCountFollowsTheTextIndexAndClosingAmidItIsClean() {
    const fs::path trash = paths.maildir / ".Trash";
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(trash / sub);
    constexpr int kMessages = 1500;
    for (int i = 0; i < kMessages; ++i)
      std::ofstream(trash / "cur" / ("1700000000.t" + std::to_string(100000 + i) + ":2,S"), std::ios::binary)
          << "From: Sender <sender@example.org>\r\nSubject: Note " << i << "\r\n\r\n"
          << (i == kMessages - 1 ? "A needle in the text.\r\n" : "Hay.\r\n");
    open(paths);
    window().openFolder("Deleted Items");
    window().filterBox().setText("needle");
    QVERIFY(!window().messages().textIndexed());
    auto* count = window().findChild<QLabel*>("filterCount");
    QCOMPARE(count->text(), QString("0 of %1").arg(kMessages));
    QTRY_COMPARE_WITH_TIMEOUT(count->text(), QString("1 of %1").arg(kMessages), 20000);
    // Shown again, the folder is read again; the window closes meanwhile.
    window().openFolder("Inbox");
    window().openFolder("Deleted Items");
    QVERIFY(!window().messages().textIndexed());
    closeWindow();
    QTest::qWait(20);
    fs::remove_all(trash);
  }

  // On an IMAP account the window follows what another client does there.
  void theWindowFollowsAnImapAccount() {
    platform::imap::testing::DovecotServer server;
    setSetting("StorePasswordFile", {platform::reg::kSz, server.passwordFile().string()});
    host::Paths account = paths;
    account.store = "imap://ann@127.0.0.1:" + std::to_string(server.port());
    cli::install(account, [](const std::string&) {});
    open(account, {.storePollMs = 50});
    window().openFolder("Quarantined");
    QCOMPARE(window().messages().rowCount(), 0);

    server.append("INBOX.Quarantined", message("Dora Vale <dora@vale.org>", "Held on the server"));
    QVERIFY(QTest::qWaitFor([&] { return window().messages().rowCount() == 1; }, 5000));
    QVERIFY(window()
                .messages()
                .data(window().messages().index(0, desktop::MessageList::kSubject), Qt::DisplayRole)
                .toString() == "Held on the server");
    QVERIFY(QTest::qWaitFor([&] { return statusText().startsWith("Held: 1 message"); }, 5000));

    // Another client deletes it: Dovecot finds the file gone.
    std::vector<fs::path> held;
    for (const auto& entry : fs::recursive_directory_iterator(server.maildir())) {
      const auto folder = entry.path().parent_path();
      if (entry.is_regular_file() && (folder.filename() == "new" || folder.filename() == "cur") &&
          folder.parent_path().filename().string().ends_with(".Quarantined"))
        held.push_back(entry.path());
    }
    QCOMPARE(held.size(), std::size_t{1});
    fs::remove(held.front());
    QVERIFY(QTest::qWaitFor([&] { return window().messages().rowCount() == 0; }, 5000));
    QVERIFY(QTest::qWaitFor([&] { return statusText().startsWith("Held: 0 messages"); }, 5000));
    closeWindow();
  }
};

QTEST_MAIN(DesktopHostTest)
#include "desktop_host_test.moc"
