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
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/host.h"
#include "platform/command_bars.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QPlainTextEdit;
class QTableView;
class QToolBar;
class QTreeWidget;

namespace tollgate::desktop {

class MessageList;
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
  };

  ExplorerWindow(cli::HostExplorer& explorer, platform::Application& application, QtUi& ui, Options options);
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

  MessageList& messages() { return *messages_; }
  QTableView& table() { return *table_; }
  QToolBar* commandBar() { return toolbar_; }
  QAction* actionFor(const std::string& caption);
  QTreeWidget& folders() { return *folders_; }
  QPlainTextEdit& preview() { return *preview_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void selectionChanged();
  void showPreview(int row);
  void syncCommandBar();
  void saveCommandBarPlace();
  void floatCommandBar(QPoint place);
  std::vector<std::shared_ptr<platform::Item>> selectedItems();
  void showStatus();

  cli::HostExplorer& explorer_;
  platform::Application& application_;
  QtUi& ui_;
  Options options_;
  std::shared_ptr<platform::CommandBar> bar_;
  QToolBar* toolbar_ = nullptr;
  std::vector<std::pair<std::shared_ptr<platform::CommandBarButton>, QAction*>> actions_;
  QTreeWidget* folders_;
  MessageList* messages_;
  QTableView* table_;
  QPlainTextEdit* preview_;
  QLabel* status_;
  QFileSystemWatcher* watcher_;
  QTimer reloadSoon_;
  QTimer poll_;
  std::vector<std::string> selectedIds_;
  int handling_ = 0;
  bool closed_ = false;
};

}  // namespace tollgate::desktop
