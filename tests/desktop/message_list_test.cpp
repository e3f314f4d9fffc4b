// The message list's text index, read between the window's events: a
// filter never waits for it, takes it in once it is complete, and stops
// reading a folder that is no longer shown. A real Maildir in a temporary
// folder, large enough that its index cannot be read in one keystroke.
#include <stdlib.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop/message_list.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"

namespace fs = std::filesystem;
using namespace tollgate;
using desktop::MessageList;

namespace {

// More messages than any keystroke reads into the index.
constexpr int kMessages = 1500;

void writeMessage(const fs::path& folder, const std::string& id, const std::string& subject, const std::string& body) {
  std::ofstream(folder / "cur" / (id + ":2,S"), std::ios::binary)
      << "From: Sender <sender@example.org>\r\nTo: ann@example.org\r\nSubject: " << subject
      << "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nContent-Type: text/plain\r\n\r\n"
      << body << "\r\n";
}

void makeMaildir(const fs::path& folder) {
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder / sub);
}

}  // namespace

class MessageListTest : public QObject {
  Q_OBJECT

 private:
  fs::path root;
  std::unique_ptr<platform::PollEventLoop> loop;
  std::unique_ptr<platform::maildir::MaildirStore> store;

  std::shared_ptr<platform::MailFolder> inbox() { return store->defaultFolder(platform::olFolderInbox); }
  std::shared_ptr<platform::MailFolder> quarantined() { return inbox()->Subfolder("Quarantined"); }

  static QStringList subjects(MessageList& list) {
    QStringList shown;
    for (int row = 0; row < list.rowCount(); ++row)
      shown << list.data(list.index(row, MessageList::kSubject), Qt::DisplayRole).toString();
    return shown;
  }

 private Q_SLOTS:
  void initTestCase() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-message-list-XXXXXX").string();
    QVERIFY(::mkdtemp(pattern.data()));
    root = pattern;
    makeMaildir(root);
    // The Inbox: "Zebra crossing" first, a word in its subject; the
    // zebra in the text of the last message only.
    writeMessage(root, "1700000000.first", "Zebra crossing", "Nothing striped here.");
    for (int i = 1; i < kMessages - 1; ++i)
      writeMessage(root, "1700000000.m" + std::to_string(100000 + i), "Note " + std::to_string(i), "Plain words.");
    writeMessage(root, "1700009999.last", "Last note", "A zebra walked by.");
    makeMaildir(root / ".Quarantined");
    writeMessage(root / ".Quarantined", "1700000001.held", "Held note", "A zebra in the held mail.");
    writeMessage(root / ".Quarantined", "1700000002.other", "Other", "Nothing.");
    loop = std::make_unique<platform::PollEventLoop>();
    store = std::make_unique<platform::maildir::MaildirStore>(*loop, platform::maildir::MaildirOptions{.root = root});
  }

  void cleanupTestCase() {
    store.reset();
    loop.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void aTextMatchJoinsTheFilterOnceTheIndexIsCompleteKeepingTheSelection() {
    MessageList list;
    QTableView view;
    view.setModel(&list);
    list.setFolder(inbox());
    QCOMPARE(list.data(list.index(0, MessageList::kSubject), Qt::DisplayRole).toString(), QString("Zebra crossing"));
    list.setFilter("ZEBRA");
    // At once: the subject that holds the word; the text is not read yet.
    QVERIFY(!list.textIndexed());
    QCOMPARE(subjects(list), QStringList{"Zebra crossing"});
    view.selectRow(0);
    QSignalSpy refreshed(&list, &QAbstractItemModel::layoutChanged);
    QTRY_VERIFY_WITH_TIMEOUT(list.textIndexed(), 20000);
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(subjects(list), (QStringList{"Zebra crossing", "Last note"}));
    const auto selected = view.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(list.entryIdAt(selected.front().row()), std::string("1700000000.first"));
    QCOMPARE(view.selectionModel()->currentIndex().row(), 0);
  }

  void switchingFoldersWhileIndexingShowsOnlyTheNewFolder() {
    MessageList list;
    list.setFolder(inbox());
    list.setFilter("zebra");
    QVERIFY(!list.textIndexed());
    QTest::qWait(5);  // a slice or two of the Inbox
    list.setFolder(quarantined());
    QTRY_VERIFY_WITH_TIMEOUT(list.textIndexed(), 20000);
    QTest::qWait(20);  // nothing of the Inbox's reading arrives late
    QCOMPARE(list.folderCount(), 2);
    QCOMPARE(subjects(list), QStringList{"Held note"});
    QCOMPARE(list.entryIdAt(0), std::string("1700000001.held"));
  }

  void aListGoneWhileIndexingLeavesNothingRunning() {
    auto list = std::make_unique<MessageList>();
    list->setFolder(inbox());
    QTest::qWait(5);
    QVERIFY(!list->textIndexed());
    list.reset();
    QTest::qWait(20);  // no slice runs on what is gone
    // A list shown again reads the folder from the start.
    MessageList again;
    again.setFolder(inbox());
    QTRY_VERIFY_WITH_TIMEOUT(again.textIndexed(), 20000);
  }
};

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  MessageListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "message_list_test.moc"
