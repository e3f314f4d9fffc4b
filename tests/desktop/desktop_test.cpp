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
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "addin/tollgate_main.h"
#include "cli/commands.h"
#include "commands/choose_addresses.h"
#include "commands/commands.h"
#include "desktop/desktop_host.h"
#include "desktop/explorer_window.h"
#include "desktop/form_view.h"
#include "desktop/message_list.h"
#include "desktop/message_view.h"
#include "desktop/qt_ui.h"
#include "desktop/stats_view.h"
#include "host/session.h"
#include "host/setting_values.h"
#include "options/contact_editor.h"
#include "options/template_editors.h"
#include "platform/regfile/regfile_registry.h"
#include "platform/shell/desktop_shell.h"
#include "settings/settings.h"
#include "stats/screening_log.h"
#include "widget_script.h"

namespace fs = std::filesystem;
using namespace tollgate;
namespace mb = platform::mb;
namespace answer = platform::answer;
using namespace tollgate::desktop::testing;

namespace {

// Answers the box up next with the button of `role`, after checking it.
void answerBox(const QString& text, QMessageBox::StandardButton button, const QString& title = "Tollgate") {
  // whenModal gives this handler the next modal widget whose name is "msgBox". The handler checks
  // the box's text and title, then presses the given standard button. QCOMPARE inside a lambda
  // returns from the lambda when it fails, so the click happens only if both checks pass.
  whenModal("msgBox", [=](QWidget& widget) {
    auto& box = static_cast<QMessageBox&>(widget);
    QCOMPARE(box.text(), text);
    QCOMPARE(box.windowTitle(), title);
    box.button(button)->click();
  });
}

// Builds a plain-text message with CRLF line endings and a fixed To and Date. Only the sender,
// subject and body differ between deliveries, so each test can tell its messages apart by those
// three values.
std::string message(const std::string& from, const std::string& subject, const std::string& body = "Hello Ann.") {
  return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " + subject +
         "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// HTML mail with a plain-text part, a picture on a server and an attachment.
std::string htmlMessage(const std::string& from, const std::string& subject, int pictureServerPort) {
  // Builds a multipart/mixed message. The first part is a multipart/alternative holding the
  // plain-text part and then the HTML part. The second part is a base64 PDF attachment made of
  // 2048 'A' characters, which decode to 1536 bytes. The picture URL points at the caller's local
  // server port, so any fetch would show up there as a connection.
  return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nCc: Ivo Park <ivo@park.example>\r\nSubject: " +
         subject +
         "\r\nDate: Wed, 15 Nov 2023 09:30:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
         "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report, in plain words.\r\n"
         "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>The <b>report</b> in colour.</p><img src=\"http://127.0.0.1:" +
         std::to_string(pictureServerPort) +
         "/seen.png\"></body></html>\r\n"
         "--inner--\r\n"
         "--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         std::string(2048, 'A') +
         "\r\n--outer--\r\n";
}

}  // namespace

// QtTest runs the private slots in the order they are declared. initTestCase runs first and
// cleanupTestCase last. Every case shares one host and one mailbox, so later cases rely on mail
// that earlier cases delivered or moved. For example, 1700000203.max is delivered by the delete
// case and is then opened and approved by the cases that follow it.
class DesktopTest : public QObject {
  Q_OBJECT

 private:
  // A directory created by mkdtemp. Everything the program writes lives under it, and
  // cleanupTestCase removes it.
  fs::path home;
  // The same paths are handed to cli::install and to DesktopHost, so the test reads back exactly
  // the files the program uses.
  host::Paths paths;
  // Owns the window that every case drives. It is reset only after the window has been closed.
  std::unique_ptr<desktop::DesktopHost> host;

  desktop::ExplorerWindow& window() { return host->window(); }

  // Writes the file into tmp and then renames it into new. A reader scanning new therefore never
  // sees a half-written message, because a rename within one folder tree replaces the name in one
  // step.
  void deliver(const std::string& name, const std::string& text) {
    const auto temporary = paths.maildir / "tmp" / name;
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, paths.maildir / "new" / name);
  }

  // An empty folder name means the Inbox's own new and cur. Names such as ".Quarantined" are
  // subfolders. The match is on the filename prefix because the program may add flags to a name
  // when it moves a file into cur. The error_code makes a missing folder count as "not there"
  // instead of throwing.
  bool isIn(const std::string& folder, const std::string& id) {
    for (const char* sub : {"new", "cur"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(paths.maildir / folder / sub, ignored))
        if (entry.path().filename().string().rfind(id, 0) == 0) return true;
    }
    return false;
  }

  // Opens the hive file afresh on every call, so the value returned is the one saved to disk. An
  // absent setting reads as an empty string.
  std::string setting(const std::string& name) {
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    auto value = host::readSetting(registry, name);
    return value ? value->text : "";
  }

  // Delivers the messages and waits until the window's start-up screening
  // has held them all.
  void holdAll(const std::vector<std::pair<std::string, std::string>>& mail) {
    for (const auto& [id, text] : mail) deliver(id, text);
    for (const auto& [id, text] : mail) QVERIFY(QTest::qWaitFor([&] { return isIn(".Quarantined", id); }, 10000));
  }

  // Reads the subject column in the model's row order, so the result reflects the current sort and
  // filter.
  QStringList shownSubjects() {
    QStringList subjects;
    auto& list = window().messages();
    for (int row = 0; row < list.rowCount(); ++row)
      subjects << list.data(list.index(row, desktop::MessageList::kSubject), Qt::DisplayRole).toString();
    return subjects;
  }

  // Returns a negative value when the message is not in the shown list. The cases test for < 0 and
  // >= 0.
  int rowOf(const std::string& id) { return window().messages().rowOf(id); }

  // The window must be active before the table takes focus, or the simulated key clicks in later
  // cases (Ctrl+F, Delete, Return) would not reach it.
  void focusTable() {
    QApplication::setActiveWindow(&window());
    window().table().setFocus();
  }

  // Expects at least one row. Column-0 indexes are collected into one selection, and the Rows flag
  // widens each index to its whole row. The first row listed becomes the current index.
  void selectRows(std::initializer_list<int> rows) {
    auto& table = window().table();
    QItemSelection selection;
    for (int row : rows) selection.select(window().messages().index(row, 0), window().messages().index(row, 0));
    table.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without replacing the selection that was just made.
    table.selectionModel()->setCurrentIndex(window().messages().index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
  }

  // Fails the case when the caption has no action or the action is disabled. A command that is
  // greyed out is reported instead of silently doing nothing.
  void trigger(const std::string& caption) {
    QAction* action = window().actionFor(caption);
    QVERIFY2(action, caption.c_str());
    QVERIFY2(action->isEnabled(), caption.c_str());
    action->trigger();
  }

 private Q_SLOTS:
  // Builds the environment once for all cases.
  void initTestCase() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-desktop-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, which is why the string's own writable
    // data is passed and then read back.
    QVERIFY(::mkdtemp(pattern.data()));
    home = pattern;
    paths = {.maildir = home / "Maildir", .hive = home / "registry.reg", .dataDir = home / "data"};
    cli::install(paths, [](const std::string&) {});
    platform::regfile::RegFileRegistry registry(paths.hive.string());
    // These values are written before the host is constructed, so the host reads them at start-up.
    // cancelWithChangesAsksFirst relies on the codeword being SESAME.
    host::writeSetting(registry, "CheckForUpdates", {platform::reg::kDword, "0"});
    host::writeSetting(registry, "Codeword", {platform::reg::kSz, "SESAME"});
    // Creating the host starts the window's screening of the Maildir. holdAll waits on that
    // screening.
    host = std::make_unique<desktop::DesktopHost>(paths);
    window().show();
    QVERIFY(QTest::qWaitForWindowExposed(&window()));
  }

  // The window is closed before the host is destroyed, and the files are deleted only after
  // nothing uses them any more.
  void cleanupTestCase() {
    window().close();
    host.reset();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // The captions keep their & mnemonics, and separator actions are counted instead of listed.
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

  // If the set of shortcuts is as large as the number of buttons, no two buttons share a key
  // sequence.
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

  // The check runs through the dialog as a person would: the second tab, one checkbox, then OK. It
  // then confirms the changed value reached the hive.
  void theOptionsDialogFromTheToolbarSavesAChangedSetting() {
    // Reads "1" as the test starts, so the change to "0" below can only come from the dialog.
    QCOMPARE(setting("AutoReply"), std::string("1"));
    whenModal("dlgTGOptions", [](QWidget& dialog) {
      QCOMPARE(dialog.windowTitle(), QString("Tollgate Options"));
      child<QTabBar>(dialog, "tbsOptions").setCurrentIndex(1);
      auto& autoReply = child<QCheckBox>(dialog, "ckAutoReply");
      QVERIFY(autoReply.isVisible());
      QVERIFY(autoReply.isChecked());
      // The click lands 4 pixels in from the left edge, on the check indicator rather than the
      // label text.
      QTest::mouseClick(&autoReply, Qt::LeftButton, {}, QPoint(4, autoReply.height() / 2));
      QVERIFY(!autoReply.isChecked());
      click(dialog, "cmdOK");
    });
    // The handler was registered beforehand because trigger blocks inside the dialog's modal loop
    // until the dialog closes.
    trigger("&Options...");
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(setting("AutoReply"), std::string("0"));
  }

  // Two box handlers are queued in turn. The first answers Cancel, which must leave the dialog
  // open. The second answers Ok, which lets Cancel close the dialog without saving.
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
    // The typed codeword was never saved, so the hive still holds SESAME.
    trigger("&Options...");
    QCOMPARE(setting("Codeword"), std::string("SESAME"));
  }

  // Waits for the screening to quarantine Carol, approves her from that folder, and then checks
  // that the list and the status line both update.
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
    // Approving moves the message out of Quarantined, either into the Inbox or into Prescreened.
    // The check below accepts both.
    trigger("&Approve");
    QVERIFY(!isIn(".Quarantined", "1700000001.carol"));
    QVERIFY(isIn("", "1700000001.carol") || isIn(".Prescreened", "1700000001.carol"));
    // The row is waited for for up to 3 seconds instead of checked at once.
    QVERIFY(QTest::qWaitFor([&] { return window().messages().rowOf("1700000001.carol") < 0; }, 3000));
    QVERIFY(window().statusBar()->findChild<QLabel*>("status")->text().contains("0 senders waiting"));
    // Returns to the Inbox so the next case starts from the folder the window opened on.
    window().openFolder("Inbox");
  }

  // The check runs inside the Options dialog's own event loop and proves that screening keeps
  // running while a modal dialog is open.
  void newMailIsScreenedWhileTheOptionsDialogIsOpen() {
    bool screenedMeanwhile = false;
    whenModal("dlgTGOptions", [&](QWidget& dialog) {
      deliver("1700000002.dan", message("Dan Void <dan@nowhere.org>", "Quick question"));
      // The dialog's own loop runs on while the test watches the mailbox.
      auto* watch = new QTimer(&dialog);
      // The timer is a child of the dialog and is destroyed with it. The elapsed clock lives on
      // the heap because the timer's lambda outlives this handler's scope, and the lambda deletes
      // it when it stops.
      auto* clock = new QElapsedTimer;
      clock->start();
      connect(watch, &QTimer::timeout, [&, watch, clock, dialogWidget = &dialog] {
        screenedMeanwhile = isIn(".Quarantined", "1700000002.dan");
        // The timer polls every 20 ms until the message is quarantined or 10 seconds have passed,
        // then cancels the dialog either way.
        if (!screenedMeanwhile && clock->elapsed() < 10000) return;
        watch->stop();
        delete clock;
        QVERIFY(dialogWidget->isVisible());
        click(*dialogWidget, "cmdCancel");
      });
      watch->start(20);
    });
    // trigger returns only after the dialog closes. That keeps screenedMeanwhile in scope for the
    // lambdas that write to it.
    trigger("&Options...");
    QVERIFY(screenedMeanwhile);
  }

  // Each item is an "address\tname" string, which the tree shows as two columns.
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
    // Show(true) runs the chooser modally. The handler selects both rows and presses OK, and the
    // model's selection count reflects that.
    chooser.Show(true);
    QVERIFY(chooser.exitOK);
    QCOMPARE(chooser.lstItems.selCount(), 2);
  }

  // The handler checks that typing a leading "!" switches the type combo to its sixth entry. It
  // also checks that a missing description is refused before OK is accepted.
  void theContactEditorFollowsTypedPrefixes() {
    dlgEditNew editor(host->ui());
    // The editor's state is set before it is shown, because Show(true) blocks until the handler
    // closes it.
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
      // The box is queued before OK is clicked, because the refusal opens it modally inside that
      // click.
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

  // The case inserts the Codeword keyword from the list into the body, and checks that moving
  // focus to the subject swaps the help text.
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
      // The inserted keyword is set off by a blank line before and after it.
      QCOMPARE(body.toPlainText(), QString("Please reply.\n\n#tg_codeword#\n\n"));
      child<QLineEdit>(dialog, "txtMessageSubject").setFocus();
      QCOMPARE(child<QPlainTextEdit>(dialog, "txtKeyword").toPlainText(),
               QString("The challenge email subject line must include the word CODEWORD."));
      click(dialog, "OKButton");
    });
    editor.Show(true);
    QVERIFY(editor.exitOK);
    // On OK the model's text becomes the typed words followed by the inserted block, which must
    // equal kCodewordBlock.
    QCOMPARE(editor.txtMessage.text, std::string("Please reply.") + kCodewordBlock);
    QCOMPARE(editor.txtTitle.text, std::string("Friendly"));
  }

  // An empty message must keep the dialog open. Closing it with Escape must then leave the editor
  // neither accepted nor loaded.
  void theNotificationEditorRefusesAnEmptyMessage() {
    dlgMessageApproved editor(host->ui());
    editor.Load();
    whenModal("dlgMessageApproved", [](QWidget& dialog) {
      QTest::keyClicks(&child<QLineEdit>(dialog, "txtTitle"), "Approved");
      answerBox("Message cannot be empty", QMessageBox::Ok);
      click(dialog, "OKButton");
      // The refusal keeps the dialog on screen after OK.
      QVERIFY(dialog.isVisible());
      QTest::keyClick(&dialog, Qt::Key_Escape);  // the window's own close: the model unloads
    });
    editor.Show(true);
    QVERIFY(!editor.exitOK);
    QVERIFY(!editor.isLoaded());
  }

  // The case checks that each combined mb style value maps to the matching Qt buttons, default
  // button and icon, and that pressing a button returns the matching answer. For example, kYesNo +
  // kQuestion + kDefaultButton2 gives Yes|No with No as the default and a question icon, and
  // pressing Yes returns kYes.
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
    // The title column is the title the box must show, and press is the button the handler clicks.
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
      // Capturing by reference is safe because msgBox runs the box, and so this handler, before
      // the loop moves on to the next case.
      whenModal("msgBox", [&](QWidget& widget) {
        auto& box = static_cast<QMessageBox&>(widget);
        QCOMPARE(box.text(), text);
        QCOMPARE(box.windowTitle(), c.title);
        QCOMPARE(box.standardButtons(), c.buttons);
        QCOMPARE(box.standardButton(box.defaultButton()), c.defaultButton);
        QCOMPARE(box.icon(), c.icon);
        box.button(c.press)->click();
      });
      // An empty title is passed where the box must show "Tollgate", so the cases also cover the
      // default title.
      const std::string title = c.title == "Tollgate" ? "" : c.title.toStdString();
      QCOMPARE(host->ui().msgBox(text.toStdString(), c.style, title), c.answer);
    }
  }

  // Holds three messages, then filters the Quarantined list through the filter box using typed
  // words.
  void theFilterFindsSenderSubjectAndTextInEveryFolder() {
    holdAll({{"1700000101.erin", message("Erin Quill <erin@quill.example>", "Lunch next week?", "Shall we try the noodle bar?")},
             {"1700000102.frank", message("Frank Moss <frank@moss.example>", "Invoice 2291", "Payment due in thirty days.")},
             {"1700000103.gina", message("Gina Roth <gina@roth.example>", "Photos", "The noodle bar pictures are here.")}});
    window().openFolder("Quarantined");
    const int all = window().messages().rowCount();
    QVERIFY(all >= 3);
    focusTable();
    // Ctrl+F sent to the window must move focus into the filter box.
    QTest::keyClick(&window(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(window().filterBox().hasFocus());
    struct Case {
      const char* words;
      QStringList subjects;
    };
    // Both Erin's and Gina's bodies mention the noodle bar, so "NOODLE" matches two messages while
    // "noodle pictures" matches only Gina's.
    const Case cases[] = {
        {"invoice", {"Invoice 2291"}},             // subject, any letter case
        {"moss.example", {"Invoice 2291"}},        // sender address
        {"NOODLE", {"Lunch next week?", "Photos"}},  // text only
        {"noodle pictures", {"Photos"}},           // every word must be there
        {"nowhere-to-be-found", {}},
    };
    for (const auto& c : cases) {
      window().filterBox().clear();
      QTest::keyClicks(&window().filterBox(), c.words);
      QStringList got = shownSubjects();
      got.sort();
      QCOMPARE(got, c.subjects);
    }
    // The filter holds in the next folder too.
    window().filterBox().setText("invoice");
    // The Inbox holds no message matching "invoice", so the filter shows nothing there. The same
    // filter still applies when Quarantined is reopened.
    window().openFolder("Inbox");
    QCOMPARE(shownSubjects(), QStringList{});
    window().openFolder("Quarantined");
    QCOMPARE(shownSubjects(), QStringList{"Invoice 2291"});
    // The count label shows shown rows against all rows. With one match out of all rows, it reads
    // "1 of " followed by that total.
    QCOMPARE(window().findChild<QLabel*>("filterCount")->text(), QString("1 of %1").arg(all));
    // Escape in the filter box clears it, and every row comes back.
    QTest::keyClick(&window().filterBox(), Qt::Key_Escape);
    QCOMPARE(window().messages().rowCount(), all);
  }

  // Sorts Quarantined by subject, descending, then leaves and returns. The sort column and the
  // order must both survive.
  void theSortStaysWhenAnotherFolderIsShown() {
    window().openFolder("Quarantined");
    window().table().sortByColumn(desktop::MessageList::kSubject, Qt::DescendingOrder);
    window().openFolder("Inbox");
    window().openFolder("Quarantined");
    QCOMPARE(window().table().horizontalHeader()->sortIndicatorSection(), int(desktop::MessageList::kSubject));
    const QStringList subjects = shownSubjects();
    QStringList sorted = subjects;
    // The comparison matches the table's descending order using locale-aware collation.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) > 0; });
    QCOMPARE(subjects, sorted);
  }

  // Checks the menu's commands in order, checks that each mnemonic is unique, and checks that a
  // right-click over a row opens the menu.
  void theContextMenuOffersTheCommandsReleaseAndDelete() {
    window().openFolder("Quarantined");
    QStringList texts;
    QSet<QKeySequence> mnemonics;
    for (QAction* action : window().contextMenu().actions()) {
      if (action->isSeparator()) continue;
      texts << action->text();
      mnemonics.insert(QKeySequence::mnemonic(action->text()));
    }
    QCOMPARE(texts, (QStringList{"&Approve", "Approve &Domain", "&Ban", "Ban Do&main", "&Challenge",
                                 "&Release Message Only", "De&lete"}));
    // Equal sizes mean no two entries share an underlined letter.
    QCOMPARE(mnemonics.size(), texts.size());
    // It opens where the person right-clicks.
    window().table().selectRow(0);
    // The centre of the first row's cell, in viewport coordinates. The event also carries the same
    // point in global coordinates.
    const QPoint place = window().table().visualRect(window().messages().index(0, 0)).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, place, window().table().viewport()->mapToGlobal(place));
    QApplication::sendEvent(window().table().viewport(), &rightClick);
    // The menu is waited for for up to 2 seconds.
    QVERIFY(QTest::qWaitFor([&] { return window().contextMenu().isVisible(); }, 2000));
    // Hidden so the open popup does not take the input of the cases that follow.
    window().contextMenu().hide();
  }

  // Releases Erin's message, then checks that her next message is held again and that releasing
  // from the Inbox is refused.
  void releaseLetsOneMessageThroughWithoutApprovingItsSender() {
    window().openFolder("Quarantined");
    // An ascending subject sort fixes which message follows Erin's, so the selection that follows
    // the release can be predicted.
    window().table().sortByColumn(desktop::MessageList::kSubject, Qt::AscendingOrder);
    const int row = rowOf("1700000101.erin");
    QVERIFY(row >= 0);
    window().table().selectRow(row);
    QVERIFY(window().preview().reason().text().contains("held: stranger; not challenged"));
    QVERIFY(window().preview().reason().text().contains("expires"));
    // The id of the following row is taken before the release, because removing Erin's row shifts
    // the rows below it.
    const std::string next = window().messages().entryIdAt(row + 1);
    // The action itself is triggered here, not the trigger helper, which would insist on a toolbar
    // caption.
    window().releaseAction().trigger();
    QVERIFY(isIn("", "1700000101.erin"));
    QCOMPARE(window().outcome(), QString("Released 1 message to the Inbox; senders not approved"));
    QCOMPARE(window().messages().entryIdAt(window().table().currentIndex().row()), next);
    QCOMPARE(window().table().selectionModel()->selectedRows().size(), 1);
    // The sender was not approved: their next message is held again.
    holdAll({{"1700000104.erin", message("Erin Quill <erin@quill.example>", "One more thing")}});
    // Released mail shows why it is where it is, and no expiry.
    window().openFolder("Inbox");
    // Once released into the Inbox, the message's reason says it was released, and it shows no
    // expiry.
    window().table().selectRow(rowOf("1700000101.erin"));
    QCOMPARE(window().preview().reason().text(), QString("Tollgate: released by you, sender not approved"));
    const QString expires =
        window().messages().data(window().messages().index(rowOf("1700000101.erin"), desktop::MessageList::kExpires),
                                 Qt::DisplayRole).toString();
    QCOMPARE(expires, QString());
    QCOMPARE(window().releaseAction().isEnabled(), true);
    // The action stays enabled in the Inbox. Triggering it there only reports that held mail alone
    // can be released, and the message stays in the Inbox.
    window().releaseAction().trigger();
    QCOMPARE(window().outcome(), QString("Only held mail (Quarantined, Prescreened) can be released."));
    QVERIFY(isIn("", "1700000101.erin"));
  }

  // Filters the list down to the three Vale messages and deletes the first two with the Delete
  // key.
  void deleteMovesEverySelectedMessageToDeletedItemsAndSelectsTheNext() {
    holdAll({{"1700000201.kim", message("Kim Vale <kim@vale.example>", "A1 offer")},
             {"1700000202.lou", message("Lou Vale <lou@vale.example>", "A2 offer")},
             {"1700000203.max", message("Max Vale <max@vale.example>", "A3 offer")}});
    window().openFolder("Quarantined");
    // The filter narrows the list to exactly these three messages, so row 0 and row 1 are known to
    // be A1 and A2.
    window().filterBox().setText("vale.example");
    window().table().sortByColumn(desktop::MessageList::kSubject, Qt::AscendingOrder);
    QCOMPARE(shownSubjects(), (QStringList{"A1 offer", "A2 offer", "A3 offer"}));
    selectRows({0, 1});
    focusTable();
    // The Delete key on the focused table moves both selected rows into .Trash, which the window
    // shows as Deleted Items.
    QTest::keyClick(&window().table(), Qt::Key_Delete);
    QVERIFY(isIn(".Trash", "1700000201.kim"));
    QVERIFY(isIn(".Trash", "1700000202.lou"));
    QVERIFY(isIn(".Quarantined", "1700000203.max"));
    QCOMPARE(window().outcome(), QString("Moved 2 messages to Deleted Items"));
    QCOMPARE(shownSubjects(), QStringList{"A3 offer"});
    // A3 moves up to row 0 and becomes the current row, the only one still selected.
    QCOMPARE(window().table().currentIndex().row(), 0);
    QCOMPARE(window().table().selectionModel()->selectedRows().size(), 1);
    // Nothing is deleted twice.
    window().openFolder("Deleted Items");
    window().table().selectRow(0);
    // Deleting from inside Deleted Items moves nothing and only reports it.
    window().deleteAction().trigger();
    QCOMPARE(window().outcome(), QString("These messages are in Deleted Items already."));
    // The filter is cleared so later cases see every message again.
    window().filterBox().clear();
  }

  // Makes one move fail on purpose and checks that the failure is reported in a box while the
  // message stays where it was.
  void aMessageThatCouldNotBeMovedIsReportedInABox() {
    holdAll({{"1700000204.ned", message("Ned Vale <ned@vale.example>", "A4 offer")}});
    window().openFolder("Quarantined");
    window().table().selectRow(rowOf("1700000204.ned"));
    // Deleted Items cannot take mail for a moment: a file stands where its folder was.
    const fs::path trash = paths.maildir / ".Trash" / "cur", away = paths.maildir / ".Trash" / "cur-away";
    // A regular file now stands where .Trash/cur was, so moving a file into that folder fails.
    fs::rename(trash, away);
    // The text written into the file has no meaning; only its presence matters.
    std::ofstream(trash) << "in the way";
    answerBox("1 of 1 messages could not be moved to Deleted Items; the journal says why.", QMessageBox::Ok);
    window().deleteAction().trigger();
    // The file is removed before the real folder is renamed back, because the rename needs the
    // name to be free.
    fs::remove(trash);
    fs::rename(away, trash);
    // With nothing moved, the outcome counts 0, and Ned's message is still in Quarantined.
    QCOMPARE(window().outcome(), QString("Moved 0 messages to Deleted Items"));
    QVERIFY(isIn(".Quarantined", "1700000204.ned"));
  }

  // Return on the focused table opens the selected message in a top-level window of its own, named
  // "message".
  void enterOpensTheMessageInAWindowOfItsOwn() {
    window().openFolder("Quarantined");
    const int row = rowOf("1700000203.max");
    QVERIFY(row >= 0);
    window().table().selectRow(row);
    focusTable();
    QTest::keyClick(&window().table(), Qt::Key_Return);
    QWidget* opened = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "message" && widget->isVisible()) opened = widget;
    // The loop above keeps the last visible "message" window it finds, so any one of them
    // satisfies this check.
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), QString("A3 offer"));
    QVERIFY(opened->findChild<desktop::MessageView*>()->toPlainText().contains("Max Vale <max@vale.example>"));
    opened->close();
  }

  // Approves Max's message and checks the outcome line and the selection that follows.
  void aToolbarCommandSaysWhatItDidAndMovesOn() {
    window().openFolder("Quarantined");
    window().table().sortByColumn(desktop::MessageList::kSubject, Qt::AscendingOrder);
    const int row = rowOf("1700000203.max");
    window().table().selectRow(row);
    // The following row is clamped to the last row, so that if Max is last, the id read is Max's
    // own.
    const std::string next = window().messages().entryIdAt(std::min(row + 1, window().messages().rowCount() - 1));
    trigger("&Approve");
    QVERIFY(!isIn(".Quarantined", "1700000203.max"));
    // When the session records an outcome, the window must show it with the first letter
    // capitalised. For example, "approved 1 sender" would be shown as "Approved 1 sender". When
    // nothing is recorded, the window must show a fixed fallback text.
    const QString said = QString::fromStdString(describeOutcome(host->session().main().lastCommandOutcome));
    QCOMPARE(window().outcome(),
             said.isEmpty() ? QString("Approve: done for 1 message") : said.left(1).toUpper() + said.mid(1));
    QCOMPARE(window().messages().entryIdAt(window().table().currentIndex().row()), next);
  }

  // Shows an HTML message with a remote picture and an attachment, then checks the preview's
  // headers, reason line, attachment line and body.
  void thePreviewShowsHeadersWhyAttachmentsAndHtmlWithNothingFetched() {
    QTcpServer pictures;
    // Listens on a free local port. Any attempt by the preview to load the picture would show up
    // as a pending connection.
    QVERIFY(pictures.listen(QHostAddress::LocalHost));
    holdAll({{"1700000301.hana", htmlMessage("Hana Lowe <hana@lowe.example>", "Quarterly report", pictures.serverPort())}});
    window().openFolder("Quarantined");
    window().table().selectRow(rowOf("1700000301.hana"));
    auto& preview = window().preview();
    const QString shown = preview.toPlainText();
    // Each visible header line must appear in the preview text, word for word.
    for (const char* line : {"From: Hana Lowe <hana@lowe.example>", "To: Ann Lee <ann@example.org>",
                             "Cc: Ivo Park <ivo@park.example>", "Date: Wed, 15 Nov 2023 09:30:00 +0000",
                             "Subject: Quarterly report"})
      QVERIFY2(shown.contains(line), line);
    // The reason kept with the stamp: who, what was done, when it goes;
    // its expiry is not said twice.
    QVERIFY2(QRegularExpression("^Tollgate: held: stranger; not challenged \\(challenges off\\); expires \\d+ \\w+$")
                 .match(preview.reason().text())
                 .hasMatch(),
             qPrintable(preview.reason().text()));
    // The 2048 base64 characters decode to 1536 bytes, which the attachment line shows as 2 KB.
    QCOMPARE(preview.attachments().text(), QString("Attachments: report.pdf (2 KB)"));
    // HTML as HTML, the picture on the server not fetched.
    QVERIFY(preview.plainText().isVisible());
    const QTextCursor bold = preview.body().document()->find("report");
    QVERIFY(!bold.isNull());
    QCOMPARE(bold.charFormat().fontWeight(), int(QFont::Bold));
    // The 200 ms wait gives any picture load time to be attempted before the checks run.
    QTest::qWait(200);
    // refused() counts resource loads the body turned away, and the picture must be among them.
    QVERIFY(preview.body().refused() >= 1);
    QVERIFY(!pictures.hasPendingConnections());
    // The first click shows the plain-text part. The second click returns to the HTML part.
    preview.plainText().click();
    QCOMPARE(preview.body().toPlainText().trimmed(), QString("The report, in plain words."));
    preview.plainText().click();
    QVERIFY(preview.body().toPlainText().contains("in colour"));
  }

  // The case checks that the Guards tab refuses the same value, with the same reason, that the
  // settings check gives outside the dialog.
  void theSettingsPagesRefuseAValueAsConfigSetDoes() {
    const SettingRow* interval = findSetting("ChallengeIntervalHours");
    // The expected refusal text comes from the same settingValueProblem function used by the
    // settings check, so the box text can be built from it.
    const auto problem = settingValueProblem(*interval, "soon");
    QVERIFY(problem);
    whenModal("dlgTGOptions", [&](QWidget& dialog) {
      auto& tabs = child<QTabBar>(dialog, "tbsOptions");
      QCOMPARE(tabs.count(), 7);
      QCOMPARE(tabs.tabText(6), QString("Guards"));
      tabs.setCurrentIndex(6);
      // Each setting's box is named after its setting, in the form "txtSetting(name)".
      auto& box = child<QLineEdit>(dialog, "txtSetting(ChallengeIntervalHours)");
      QVERIFY(box.isVisible());
      QCOMPARE(box.text(), QString("24"));
      QVERIFY(box.toolTip().startsWith("at most one challenge per sender"));
      box.selectAll();
      QTest::keyClicks(&box, "soon");
      auto& guard = child<QCheckBox>(dialog, "ckSetting(GuardAutomated)");
      QVERIFY(guard.isChecked());
      guard.click();
      // A different tab is shown before OK, so that the check below proves the dialog returns to
      // the tab holding the refused value.
      tabs.setCurrentIndex(1);
      answerBox(QString::fromStdString("ChallengeIntervalHours: " + *problem), QMessageBox::Ok);
      click(dialog, "cmdOK");
      QVERIFY2(dialog.isVisible(), "a refused value keeps the dialog open");
      QCOMPARE(tabs.currentIndex(), 6);
      box.selectAll();
      QTest::keyClicks(&box, "12");
      click(dialog, "cmdOK");
    });
    trigger("&Options...");
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(setting("ChallengeIntervalHours"), std::string("12"));
    QCOMPARE(setting("GuardAutomated"), std::string("0"));
    // After OK, the running session holds the new value as well as the hive.
    QCOMPARE(host->session().main().prop_ChallengeIntervalHours, 12);
  }

  // Shows help using a shell whose opener program does not exist, so the UI has to show the manual
  // in its own window.
  void helpOpensInAWindowOfItsOwnWhenNothingCanOpenIt() {
    desktop::QtUi ui(std::make_shared<platform::shell::DesktopShell>("tollgate-test-no-such-opener"));
    ui.setHelpFile(host->ui().helpFile());
    ui.showHelp();
    // The QPointer becomes null if the help window is deleted, so the comparison below detects a
    // window that was destroyed and recreated.
    QPointer<QWidget> help = ui.helpWindow();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->windowTitle(), QString("Tollgate Manual"));
    QVERIFY(child<QTextBrowser>(*help, "helpBrowser").toPlainText().contains("Ban Domain"));
    ui.showHelp();
    QCOMPARE(ui.helpWindow(), help.data());  // one window, raised again
    help->close();
  }

  // Adds counts to the screening log and checks both the totals table and the chart.
  void theStatisticsShowThirtyDaysAndTheTotals() {
    auto& main = host->session().main();
    auto& log = main.screeningLog();
    const auto today = main.env().clock->today();
    // Four held counts today, passed counts 29 and 30 days ago, and a deleted count 3 days ago.
    // The 30-day-old passed count falls outside the chart but inside the all-time total.
    for (int i = 0; i < 4; ++i) log.count(today, kCountHeld);
    log.count(today - std::chrono::days(29), kCountPassed);
    log.count(today - std::chrono::days(30), kCountPassed);  // a day too old for the chart
    log.count(today - std::chrono::days(3), kCountDeleted);
    log.flush();
    // The all-time held total, read from the log before the view opens, for comparison with the
    // totals table.
    std::int64_t heldBefore = 0;
    for (const auto& row : log.counts())
      if (row.counter == kCountHeld) heldBefore += row.count;
    whenModal("statistics", [&](QWidget& view) {
      QCOMPARE(view.windowTitle(), QString("Tollgate Statistics"));
      auto& totals = child<QTableWidget>(view, "statsTotals");
      QStringList rows;
      for (int row = 0; row < totals.rowCount(); ++row) rows << totals.verticalHeaderItem(row)->text();
      QCOMPARE(rows, (QStringList{"Held", "Challenged", "Released", "Deleted", "Expired", "Passed"}));
      // Passed differs by exactly the one count from 30 days ago. That shows column 0 covers the
      // last thirty days and column 1 covers all time.
      QCOMPARE(totals.item(5, 1)->text().toLongLong() - totals.item(5, 0)->text().toLongLong(), 1LL);
      QVERIFY(totals.item(0, 0)->text().toLongLong() >= 4);
      QCOMPARE(totals.item(0, 1)->text().toLongLong(), heldBefore);
      QVERIFY(totals.item(3, 0)->text().toLongLong() >= 1);
      auto& chart = child<desktop::StatsChart>(view, "statsChart");
      QVERIFY(chart.isVisible());
      // The chart's top must reach at least the thirty-day held total divided by 30. With integer
      // division, a total of 4 gives 0.
      QVERIFY(chart.axisTop() >= totals.item(0, 0)->text().toLongLong() / 30);
      // reject() closes the view, which lets the trigger below return.
      static_cast<QDialog&>(view).reject();
    });
    for (QAction* action : window().menuBar()->findChildren<QAction*>())
      if (action->objectName() == "statistics") action->trigger();
  }

  void theFileDialogFilterIsQts() {
    // Converts a "description|pattern|…" list into Qt's ";;"-separated descriptions, keeping only
    // the descriptions. The pattern " *.jpg" with its leading blank is dropped like the others.
    QCOMPARE(desktop::QtUi::qtFilter("GIF files (*.gif)|*.gif|JPEG files (*.jpg)| *.jpg|PNG files (*.png)|*.png"),
             QString("GIF files (*.gif);;JPEG files (*.jpg);;PNG files (*.png)"));
  }
};

// QTEST_MAIN creates the QApplication and runs the slots. The test is meant for Qt's offscreen
// platform.
QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
