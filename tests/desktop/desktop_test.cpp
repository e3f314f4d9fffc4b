// The desktop program as a person uses it: the real window, toolbar and
// dialogs on Qt's offscreen platform, over a real Maildir, settings hive and
// contacts database in a temporary folder. One host serves every case, as
// one window serves a person all day.
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/setting_values.h"
#include "commands/choose_addresses.h"
#include "desktop/desktop_host.h"
#include "desktop/explorer_window.h"
#include "desktop/form_view.h"
#include "desktop/message_list.h"
#include "desktop/qt_ui.h"
#include "options/contact_editor.h"
#include "options/template_editors.h"
#include "platform/regfile/regfile_registry.h"
#include "widget_script.h"

namespace fs = std::filesystem;
using namespace tollgate;
namespace mb = platform::mb;
namespace answer = platform::answer;
using namespace tollgate::desktop::testing;

namespace {

// Answers the box up next with the button of `role`, after checking it.
void answerBox(const QString& text, QMessageBox::StandardButton button, const QString& title = "Tollgate") {
  whenModal("msgBox", [=](QWidget& widget) {
    auto& box = static_cast<QMessageBox&>(widget);
    QCOMPARE(box.text(), text);
    QCOMPARE(box.windowTitle(), title);
    box.button(button)->click();
  });
}

std::string message(const std::string& from, const std::string& subject) {
  return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " + subject +
         "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT

 private:
  fs::path home;
  cli::Paths paths;
  std::unique_ptr<desktop::DesktopHost> host;

  desktop::ExplorerWindow& window() { return host->window(); }

  void deliver(const std::string& name, const std::string& text) {
    const auto temporary = paths.maildir / "tmp" / name;
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, paths.maildir / "new" / name);
  }

  bool isIn(const std::string& folder, const std::string& id) {
    for (const char* sub : {"new", "cur"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(paths.maildir / folder / sub, ignored))
        if (entry.path().filename().string().rfind(id, 0) == 0) return true;
    }
    return false;
  }

  std::string setting(const std::string& name) {
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    auto value = cli::readSetting(registry, name);
    return value ? value->text : "";
  }

  void trigger(const std::string& caption) {
    QAction* action = window().actionFor(caption);
    QVERIFY2(action, caption.c_str());
    QVERIFY2(action->isEnabled(), caption.c_str());
    action->trigger();
  }

 private Q_SLOTS:
  void initTestCase() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-desktop-XXXXXX").string();
    QVERIFY(::mkdtemp(pattern.data()));
    home = pattern;
    paths = {.maildir = home / "Maildir", .hive = home / "registry.reg", .dataDir = home / "data"};
    cli::install(paths, [](const std::string&) {});
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    cli::writeSetting(registry, "CheckForUpdates", {platform::reg::kDword, "0"});
    cli::writeSetting(registry, "Codeword", {platform::reg::kSz, "SESAME"});
    host = std::make_unique<desktop::DesktopHost>(paths);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
  }

  void cleanupTestCase() {
    window().close();
    host.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  void theToolbarShowsTheSixButtonsInOrder() {
    QToolBar* bar = window().commandBar();
    QVERIFY(bar);
    QStringList captions;
    int separators = 0;
    for (QAction* action : bar->actions()) {
      if (action->isSeparator())
        ++separators;
      else
        captions << action->text();
    }
    // Scan: the window opens on the Inbox.
    QCOMPARE(captions, (QStringList{"&Options...", "&Approve", "Approve &Domain", "&Ban", "Ban Do&main", "&Scan"}));
    QCOMPARE(separators, 2);
    QCOMPARE(window().actionFor("&Ban")->toolTip(), QString("Ban sender(s) \nfor selected email(s)"));
    QVERIFY(window().actionFor("&Options...")->isEnabled());
    QVERIFY2(!window().actionFor("&Approve")->isEnabled(), "nothing is selected");
  }

  void everyToolbarButtonHasAnAcceleratorOfItsOwn() {
    QSet<QKeySequence> keys;
    int buttons = 0;
    for (QAction* action : window().commandBar()->actions()) {
      if (action->isSeparator()) continue;
      ++buttons;
      QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
      keys.insert(action->shortcut());
    }
    QCOMPARE(keys.size(), buttons);
    QCOMPARE(window().actionFor("Ban Do&main")->shortcut(), QKeySequence("Alt+M"));
  }

  void theOptionsDialogFromTheToolbarSavesAChangedSetting() {
    QCOMPARE(setting("AutoReply"), std::string("1"));
    whenModal("dlgTGOptions", [](QWidget& dialog) {
      QCOMPARE(dialog.windowTitle(), QString("Tollgate Options"));
      child<QTabBar>(dialog, "tbsOptions").setCurrentIndex(1);
      auto& autoReply = child<QCheckBox>(dialog, "ckAutoReply");
      QVERIFY(autoReply.isVisible());
      QVERIFY(autoReply.isChecked());
      QTest::mouseClick(&autoReply, Qt::LeftButton, {}, QPoint(4, autoReply.height() / 2));
      QVERIFY(!autoReply.isChecked());
      click(dialog, "cmdOK");
    });
    trigger("&Options...");
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(setting("AutoReply"), std::string("0"));
  }

  void cancelWithChangesAsksFirst() {
    whenModal("dlgTGOptions", [](QWidget& dialog) {
      child<QTabBar>(dialog, "tbsOptions").setCurrentIndex(2);
      auto& codeword = child<QLineEdit>(dialog, "txtCodeword");
      codeword.setFocus();
      QTest::keyClick(&codeword, Qt::Key_End);
      QTest::keyClicks(&codeword, "X Y");  // the blank is refused
      QCOMPARE(codeword.text(), QString("SESAMEXY"));
      answerBox("Changes will be lost", QMessageBox::Cancel, "Warning");
      click(dialog, "cmdCancel");
      QVERIFY2(dialog.isVisible(), "Cancel in the box keeps the dialog");
      answerBox("Changes will be lost", QMessageBox::Ok, "Warning");
      click(dialog, "cmdCancel");
    });
    trigger("&Options...");
    QCOMPARE(setting("Codeword"), std::string("SESAME"));
  }

  void approvingAQuarantinedMessageReleasesItAndTheListFollows() {
    deliver("1700000001.carol", message("Carol Stone <carol@stone.org>", "Hello from Carol"));
    QVERIFY(QTest::qWaitFor([&] { return isIn(".Quarantined", "1700000001.carol"); }, 10000));
    window().openFolder("Quarantined");
    QCOMPARE(window().windowTitle(), QString("Tollgate - Quarantined"));
    QCOMPARE(window().actionFor("&Challenge") != nullptr, true);
    const int row = window().messages().rowOf("1700000001.carol");
    QVERIFY(row >= 0);
    QVERIFY(window().messages().data(window().messages().index(row, desktop::MessageList::kFrom), Qt::DisplayRole)
                .toString()
                .contains("carol@stone.org"));
    window().table().selectRow(row);
    QVERIFY(window().preview().toPlainText().contains("Hello Ann."));
    QVERIFY(window().statusBar()->findChild<QLabel*>("status")->text().contains("1 sender waiting"));
    trigger("&Approve");
    QVERIFY(!isIn(".Quarantined", "1700000001.carol"));
    QVERIFY(isIn("", "1700000001.carol") || isIn(".Prescreened", "1700000001.carol"));
    QVERIFY(QTest::qWaitFor([&] { return window().messages().rowOf("1700000001.carol") < 0; }, 3000));
    QVERIFY(window().statusBar()->findChild<QLabel*>("status")->text().contains("0 senders waiting"));
    window().openFolder("Inbox");
  }

  void newMailIsScreenedWhileTheOptionsDialogIsOpen() {
    bool screenedMeanwhile = false;
    whenModal("dlgTGOptions", [&](QWidget& dialog) {
      deliver("1700000002.dan", message("Dan Void <dan@nowhere.org>", "Quick question"));
      // The dialog's own loop runs on while the test watches the mailbox.
      auto* watch = new QTimer(&dialog);
      auto* clock = new QElapsedTimer;
      clock->start();
      connect(watch, &QTimer::timeout, [&, watch, clock, dialogWidget = &dialog] {
        screenedMeanwhile = isIn(".Quarantined", "1700000002.dan");
        if (!screenedMeanwhile && clock->elapsed() < 10000) return;
        watch->stop();
        delete clock;
        QVERIFY(dialogWidget->isVisible());
        click(*dialogWidget, "cmdCancel");
      });
      watch->start(20);
    });
    trigger("&Options...");
    QVERIFY(screenedMeanwhile);
  }

  void theAddressChooserWorksThroughItsWidgets() {
    dlgChooseAddresses chooser(host->ui());
    chooser.lstItems.addItem("sender@example.net\tSender Name");
    chooser.lstItems.addItem("bob@example.org\tBob");
    whenModal("dlgChooseAddresses", [](QWidget& dialog) {
      QCOMPARE(dialog.windowTitle(), QString("Approve Sender(s)"));
      auto& list = child<QTreeWidget>(dialog, "lstItems");
      QCOMPARE(list.columnCount(), 2);
      QCOMPARE(list.topLevelItem(1)->text(1), QString("Bob"));
      click(dialog, "btnSelectAll");
      QCOMPARE(list.selectedItems().size(), 2);
      click(dialog, "OKButton");
    });
    chooser.Show(true);
    QVERIFY(chooser.exitOK);
    QCOMPARE(chooser.lstItems.selCount(), 2);
  }

  void theContactEditorFollowsTypedPrefixes() {
    dlgEditNew editor(host->ui());
    editor.listItem = 2;
    editor.Load();
    editor.checkContact();
    whenModal("dlgEditNew", [](QWidget& dialog) {
      auto& type = child<QComboBox>(dialog, "cbInfoType");
      QCOMPARE(type.count(), 6);
      auto& value = child<QLineEdit>(dialog, "txtEmail");
      value.setFocus();
      QTest::keyClicks(&value, "!lottery");
      QCOMPARE(type.currentIndex(), 5);
      answerBox("Description is required", QMessageBox::Ok);
      click(dialog, "OKButton");
      QTest::keyClicks(&child<QLineEdit>(dialog, "txtDescription"), "Lottery spam");
      QTest::keyClick(&dialog, Qt::Key_Return);  // OK is the default button
    });
    editor.Show(true);
    QVERIFY(editor.exitOK);
    QCOMPARE(editor.txtEmail.text, std::string("!lottery"));
    QCOMPARE(editor.txtDescription.text, std::string("Lottery spam"));
  }

  void theChallengeEditorInsertsKeywordsAndChecksItsTexts() {
    dlgChallengeEditor editor(host->ui());
    editor.Load();
    editor.txtMessageSubject.setText(kNewChallengeSubject);
    whenModal("dlgChallengeEditor", [](QWidget& dialog) {
      QCOMPARE(dialog.windowTitle(), QString("Tollgate Challenge Editor"));
      QTest::keyClicks(&child<QLineEdit>(dialog, "txtTitle"), "Friendly");
      auto& body = child<QPlainTextEdit>(dialog, "txtMessage");
      body.setFocus();
      QTest::keyClicks(&body, "Please reply.");
      auto& keywords = child<QTreeWidget>(dialog, "lstKeywords");
      keywords.setCurrentItem(keywords.topLevelItem(4));  // Codeword
      QVERIFY(child<QPlainTextEdit>(dialog, "txtKeyword").toPlainText().startsWith("Insert 'blank_line/codeword"));
      click(dialog, "btnInsert");
      QCOMPARE(body.toPlainText(), QString("Please reply.\n\n#tg_codeword#\n\n"));
      child<QLineEdit>(dialog, "txtMessageSubject").setFocus();
      QCOMPARE(child<QPlainTextEdit>(dialog, "txtKeyword").toPlainText(),
               QString("The challenge email subject line must include the word CODEWORD."));
      click(dialog, "OKButton");
    });
    editor.Show(true);
    QVERIFY(editor.exitOK);
    QCOMPARE(editor.txtMessage.text, std::string("Please reply.") + kCodewordBlock);
    QCOMPARE(editor.txtTitle.text, std::string("Friendly"));
  }

  void theNotificationEditorRefusesAnEmptyMessage() {
    dlgMessageApproved editor(host->ui());
    editor.Load();
    whenModal("dlgMessageApproved", [](QWidget& dialog) {
      QTest::keyClicks(&child<QLineEdit>(dialog, "txtTitle"), "Approved");
      answerBox("Message cannot be empty", QMessageBox::Ok);
      click(dialog, "OKButton");
      QVERIFY(dialog.isVisible());
      QTest::keyClick(&dialog, Qt::Key_Escape);  // the window's own close: the model unloads
    });
    editor.Show(true);
    QVERIFY(!editor.exitOK);
    QVERIFY(!editor.isLoaded());
  }

  void messageBoxesCarryTheExactTextsTitlesButtonsAndDefaults() {
    struct Case {
      int style;
      QString title;
      QMessageBox::StandardButtons buttons;
      QMessageBox::StandardButton defaultButton;
      QMessageBox::Icon icon;
      QMessageBox::StandardButton press;
      int answer;
    };
    const Case cases[] = {
        {mb::kOkOnly, "Tollgate", QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, answer::kOk},
        {mb::kOkCancel, "Warning", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::NoIcon,
         QMessageBox::Cancel, answer::kCancel},
        {mb::kYesNo + mb::kQuestion + mb::kDefaultButton2, "Tollgate", QMessageBox::Yes | QMessageBox::No,
         QMessageBox::No, QMessageBox::Question, QMessageBox::Yes, answer::kYes},
        {mb::kInformation, "Tollgate Notice", QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Information,
         QMessageBox::Ok, answer::kOk},
        {mb::kYesNoCancel + mb::kCritical + mb::kDefaultButton3, "Tollgate",
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Critical,
         QMessageBox::No, answer::kNo},
    };
    for (const auto& c : cases) {
      const QString text = "Address [ ann@example.org ] has already been approved.";
      whenModal("msgBox", [&](QWidget& widget) {
        auto& box = static_cast<QMessageBox&>(widget);
        QCOMPARE(box.text(), text);
        QCOMPARE(box.windowTitle(), c.title);
        QCOMPARE(box.standardButtons(), c.buttons);
        QCOMPARE(box.standardButton(box.defaultButton()), c.defaultButton);
        QCOMPARE(box.icon(), c.icon);
        box.button(c.press)->click();
      });
      const std::string title = c.title == "Tollgate" ? "" : c.title.toStdString();
      QCOMPARE(host->ui().msgBox(text.toStdString(), c.style, title), c.answer);
    }
  }

  void theFileDialogFilterIsQts() {
    QCOMPARE(desktop::QtUi::qtFilter("GIF files (*.gif)|*.gif|JPEG files (*.jpg)| *.jpg|PNG files (*.png)|*.png"),
             QString("GIF files (*.gif);;JPEG files (*.jpg);;PNG files (*.png)"));
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
