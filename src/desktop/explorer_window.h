// The mail client's window around the add-in: a folder tree, the message
// list of the current folder, a read-only preview and a status bar, with the
// add-in's command bar drawn as a toolbar. It backs the host's Explorer:
// folder switches, selection changes and closing the window raise
// FolderSwitch, SelectionChange and Close.
//
// After every event it delivers to the add-in (a click, a selection, a
// switch), the window reads the command bar again in one place, so buttons
// show exactly what the handlers set. Changes in the mailbox's folders
// (new mail, moves, deletes, flags, by this process or another) reload the
// list, keeping the selection: a Maildir's folders are watched; a store
// whose folders are elsewhere (an IMAP account) is asked every few seconds.
//
// A review of held mail is carried from the keyboard or the mouse: the
// filter box over the list (Ctrl+F) keeps the messages whose sender,
// subject or text hold the words typed; the context menu offers the
// toolbar's commands, Release (the message alone, its sender not approved)
// and Delete (to Deleted Items); Delete deletes and Enter opens the message
// in a window of its own. After each command on messages the status bar
// says what was done and the selection moves on to the next message.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/session.h"
#include "platform/command_bars.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QToolBar;
class QTreeWidget;

namespace tollgate::desktop {

class MessageList;
class MessageView;
class QtUi;

class ExplorerWindow final : public QMainWindow {
 public:
  struct Options {
    // Folders whose files, when they change, mean the list may have changed.
    std::vector<std::string> watchedDirectories;
    // How often to ask the store whether the shown folder changed, for a
    // store without folders to watch; 0: never.
    int pollMs = 0;
    // The status bar's text, read after every change.
    std::function<std::string()> status;
    // Called once the window has closed and raised Close.
    std::function<void()> closed;
    // Before a toolbar command on messages: forget what the last one did.
    std::function<void()> beforeCommand;
    // After it: one line saying what it did, or empty when it said nothing.
    std::function<std::string()> commandOutcome;
    // Release and Delete of the selected messages; each returns how many
    // messages it moved.
    std::function<int()> releaseSelected;
    std::function<int()> deleteSelected;
    // Shows the statistics view.
    std::function<void()> showStatistics;
  };

  ExplorerWindow(host::HostExplorer& explorer, platform::Application& application, QtUi& ui, Options options);
  ~ExplorerWindow() override;

  // Draws the command bar of that name from the explorer's bars, where its
  // saved position puts it.
  void showCommandBar(const std::string& name);
  // Shows a folder by its name (Inbox, Quarantined, ...).
  void openFolder(const std::string& name);
  // Reads the folder again now, keeping the selection.
  void reload();
  // Runs `handler` (an event of the add-in's), then shows what it changed.
  void deliver(const std::function<void()>& handler);
  // Whether a handler delivered to the add-in is still at work (the loop
  // runs on inside it while it shows a dialog or pauses). Closing waits
  // until it is done.
  bool handling() const { return handling_ > 0; }
  // A request from elsewhere (the control socket) acted on the mailbox with
  // a folder and selection of its own: shows what it changed, and hands the
  // add-in the window's folder and selection again.
  void requestDone();

  // Release the selected messages alone, or move them to Deleted Items.
  void releaseSelected();
  void deleteSelected();
  // Opens the current message in a window of its own.
  void openCurrent();

  MessageList& messages() { return *messages_; }
  QTableView& table() { return *table_; }
  QToolBar* commandBar() { return toolbar_; }
  QAction* actionFor(const std::string& caption);
  QTreeWidget& folders() { return *folders_; }
  MessageView& preview() { return *preview_; }
  QLineEdit& filterBox() { return *filter_; }
  QMenu& contextMenu() { return *contextMenu_; }
  QAction& releaseAction() { return *release_; }
  QAction& deleteAction() { return *delete_; }
  // What the last command did, as the status bar says it.
  QString outcome() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void selectionChanged();
  void showPreview(int row);
  // Runs a command on the selected messages: `command` returns the line
  // that says what it did. Then the list shows the change and the
  // selection moves on to the next message.
  void actOnSelection(const std::function<QString()>& command);
  void selectNext(const std::vector<std::string>& ids, int firstRow);
  int selectedMailCount();
  void tellShortfall(int wanted, int moved, const std::string& what);
  QString toolbarOutcome(const std::string& caption, int count);
  void syncCommandBar();
  void saveCommandBarPlace();
  void floatCommandBar(QPoint place);
  std::vector<std::shared_ptr<platform::Item>> selectedItems();
  void showStatus();
  // "3 of 120" beside the filter while it hides messages.
  void showFilterCount();

  host::HostExplorer& explorer_;
  platform::Application& application_;
  QtUi& ui_;
  Options options_;
  std::shared_ptr<platform::CommandBar> bar_;
  QToolBar* toolbar_ = nullptr;
  std::vector<std::pair<std::shared_ptr<platform::CommandBarButton>, QAction*>> actions_;
  QTreeWidget* folders_;
  MessageList* messages_;
  QTableView* table_;
  MessageView* preview_;
  QLineEdit* filter_;
  QLabel* filterCount_;
  QMenu* contextMenu_;
  QAction* release_;
  QAction* delete_;
  QLabel* outcome_;
  QLabel* status_;
  QFileSystemWatcher* watcher_;
  QTimer reloadSoon_;
  QTimer poll_;
  std::vector<std::string> selectedIds_;
  std::string folderName_ = "Inbox";
  int handling_ = 0;
  bool closed_ = false;
};

}  // namespace tollgate::desktop
