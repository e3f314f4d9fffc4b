/*
 * Builds the Qt main window that stands in for the mail client's explorer: a folder tree, a
 * filterable message table over MessageList, a preview pane, the add-in's command bar as a
 * toolbar, and a status bar. Every call into the add-in goes through deliver, which counts
 * handling_, runs the handler under the UI's guard, then refreshes the toolbar from the command
 * bar and refreshes the status text. A selection is passed to explorer_.select only when its set
 * of entry IDs changed. Commands on messages go through actOnSelection, which reloads the list and
 * then picks the next row. Closing waits while a handler is at work, then saves the bar's place
 * and closes the explorer once.
 */
#include "desktop/explorer_window.h"

#include <QAction>
#include <algorithm>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "desktop/message_list.h"
#include "desktop/message_view.h"
#include "desktop/qt_text.h"
#include "desktop/qt_ui.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace {

// A burst of directory changes restarts the single-shot timer each time, so the list reloads once,
// 150 ms after the last change.
constexpr int kReloadDelayMs = 150;
// How long a close that arrived during an add-in handler waits before trying again.
constexpr int kCloseRetryMs = 200;

// Positions without a dock area of their own, floating among them, map to the top; showCommandBar
// floats the bar separately.
Qt::ToolBarArea areaOf(int position) {
  switch (position) {
    case platform::kBarLeft: return Qt::LeftToolBarArea;
    case platform::kBarRight: return Qt::RightToolBarArea;
    case platform::kBarBottom: return Qt::BottomToolBarArea;
    default: return Qt::TopToolBarArea;
  }
}

// Any area that is not left, right or bottom is saved as the top.
int positionOf(Qt::ToolBarArea area) {
  switch (area) {
    case Qt::LeftToolBarArea: return platform::kBarLeft;
    case Qt::RightToolBarArea: return platform::kBarRight;
    case Qt::BottomToolBarArea: return platform::kBarBottom;
    default: return platform::kBarTop;
  }
}

// The tips break their lines with a lone carriage return.
QString tipOf(const std::string& tip) { return toQtText(tip); }

// 1 gives "1 message", 3 gives "3 messages".
QString messageCount(int count) { return QString("%1 message%2").arg(count).arg(count == 1 ? "" : "s"); }

// A caption that ends in an ellipsis opens a dialog; the others act on the
// selected messages.
bool opensDialog(const std::string& caption) { return caption.ends_with("..."); }

}  // namespace

ExplorerWindow::ExplorerWindow(host::HostExplorer& explorer, platform::Application& application, QtUi& ui,
                               Options options)
    : explorer_(explorer), application_(application), ui_(ui), options_(std::move(options)) {
  setObjectName("explorer");
  setWindowTitle("Tollgate - Inbox");
  resize(1100, 680);

  folders_ = new QTreeWidget;
  folders_->setObjectName("folders");
  folders_->setHeaderHidden(true);
  // The item texts are the folder names that openFolder passes on to host::folderByName.
  auto* inbox = new QTreeWidgetItem(folders_, {"Inbox"});
  new QTreeWidgetItem(inbox, {"Quarantined"});
  new QTreeWidgetItem(inbox, {"Prescreened"});
  for (const char* name : {"Deleted Items", "Outbox", "Sent"}) new QTreeWidgetItem(folders_, {name});
  folders_->expandAll();
  folders_->setCurrentItem(inbox);
  connect(folders_, &QTreeWidget::itemClicked, this,
          [this](QTreeWidgetItem* item) { openFolder(item->text(0).toStdString()); });

  messages_ = new MessageList;
  messages_->setParent(this);
  table_ = new QTableView;
  table_->setObjectName("messages");
  table_->setModel(messages_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 means no sort column, so rows keep the model's order until a header is clicked.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSortingEnabled(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  // The last column is not listed: it stretches over what is left.
  const std::pair<int, int> widths[] = {{MessageList::kFrom, 210},   {MessageList::kSubject, 240},
                                        {MessageList::kReceived, 120}, {MessageList::kAction, 130},
                                        {MessageList::kChallenge, 90}};
  for (auto [column, width] : widths) table_->setColumnWidth(column, width);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

  filter_ = new QLineEdit;
  filter_->setObjectName("filter");
  filter_->setPlaceholderText("Filter by sender, subject or text (Ctrl+F)");
  filter_->setClearButtonEnabled(true);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& words) {
    {
      // Selection signals are held back while the rows refilter, so selectionChanged runs once
      // with the final selection instead of once per row that drops out.
      QSignalBlocker quiet(table_->selectionModel());
      messages_->setFilter(words);
    }
    showFilterCount();
    selectionChanged();
  });
  filterCount_ = new QLabel;
  filterCount_->setObjectName("filterCount");
  // The list filters again by itself once its text index is complete.
  connect(messages_, &QAbstractItemModel::layoutChanged, this, [this] { showFilterCount(); });
  auto* find = new QAction("&Find", this);
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] {
    filter_->setFocus();
    filter_->selectAll();
  });
  addAction(find);
  // Escape in the filter shows the whole folder again.
  auto* clearFilter = new QAction(filter_);
  clearFilter->setShortcut(Qt::Key_Escape);
  clearFilter->setShortcutContext(Qt::WidgetShortcut);
  connect(clearFilter, &QAction::triggered, filter_, &QLineEdit::clear);
  filter_->addAction(clearFilter);

  preview_ = new MessageView;

  release_ = new QAction("&Release Message Only", this);
  release_->setObjectName("release");
  release_->setToolTip("Move the selected messages to the Inbox without approving their senders");
  connect(release_, &QAction::triggered, this, [this] { releaseSelected(); });
  delete_ = new QAction("De&lete", this);
  delete_->setObjectName("delete");
  delete_->setToolTip("Move the selected messages to Deleted Items");
  delete_->setShortcut(QKeySequence::Delete);
  // Delete works only while the table has focus, so Delete inside the filter still edits its text.
  delete_->setShortcutContext(Qt::WidgetShortcut);
  connect(delete_, &QAction::triggered, this, [this] { deleteSelected(); });
  table_->addAction(delete_);
  auto* open = new QAction("&Open", this);
  // Return and Enter open the current message only while the table has focus.
  open->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  open->setShortcutContext(Qt::WidgetShortcut);
  connect(open, &QAction::triggered, this, [this] { openCurrent(); });
  table_->addAction(open);
  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("messageMenu");
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& place) { contextMenu_->popup(table_->viewport()->mapToGlobal(place)); });

  auto* listColumn = new QWidget;
  auto* listLayout = new QVBoxLayout(listColumn);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(4);
  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(filter_, 1);
  filterRow->addWidget(filterCount_);
  listLayout->addLayout(filterRow);
  listLayout->addWidget(table_, 1);
  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(listColumn);
  right->addWidget(preview_);
  // The list takes three parts of the height for the preview's two.
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 2);
  auto* main = new QSplitter(Qt::Horizontal);
  main->addWidget(folders_);
  main->addWidget(right);
  main->setStretchFactor(1, 1);
  main->setSizes({180, 920});
  setCentralWidget(main);

  outcome_ = new QLabel;
  outcome_->setObjectName("outcome");
  statusBar()->addWidget(outcome_, 1);
  status_ = new QLabel;
  status_->setObjectName("status");
  statusBar()->addPermanentWidget(status_);

  auto* view = menuBar()->addMenu("&View");
  auto* statistics = view->addAction("&Statistics", [this] {
    if (options_.showStatistics) options_.showStatistics();
  });
  statistics->setObjectName("statistics");
  statistics->setShortcut(QKeySequence("Ctrl+Shift+S"));

  auto* help = menuBar()->addMenu("&Help");
  auto* manual = help->addAction("Tollgate &Manual", [this] { ui_.showHelp(); });
  manual->setShortcut(QKeySequence::HelpContents);

  watcher_ = new QFileSystemWatcher(this);
  for (const auto& directory : options_.watchedDirectories) watcher_->addPath(QString::fromStdString(directory));
  reloadSoon_.setSingleShot(true);
  reloadSoon_.setInterval(kReloadDelayMs);
  connect(&reloadSoon_, &QTimer::timeout, this, [this] { reload(); });
  // Each change restarts reloadSoon_ rather than reloading at once.
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { reloadSoon_.start(); });
  connect(&poll_, &QTimer::timeout, this, [this] {
    // The status text is refreshed on every tick, even when the folder did not change.
    if (messages_->folderChanged()) reload();
    showStatus();
  });
  if (options_.pollMs > 0) poll_.start(options_.pollMs);

  // The list starts on whatever folder the explorer reports as current.
  messages_->setFolder(explorer_.CurrentFolder());
  showStatus();
}

ExplorerWindow::~ExplorerWindow() = default;

void ExplorerWindow::deliver(const std::function<void()>& handler) {
  // handling_ is a counter, not a flag, because a handler can open a box whose own events come
  // back through deliver; closeEvent waits while it is above zero.
  ++handling_;
  ui_.guarded(handler);
  --handling_;
  // The handler may have changed captions, enabled states or visibility on the command bar, so the
  // toolbar is synced afterwards.
  syncCommandBar();
  showStatus();
}

void ExplorerWindow::showCommandBar(const std::string& name) {
  // Bars are 1-based, and when several share the name the last match is kept.
  auto bars = explorer_.CommandBars();
  for (int i = 1; bars && i <= bars->Count(); ++i)
    if (bars->At(i)->Name() == name) bar_ = bars->At(i);
  if (!bar_) return;
  toolbar_ = new QToolBar(QString::fromStdString(name), this);
  toolbar_->setObjectName(QString::fromStdString(name));
  toolbar_->setIconSize(QSize(20, 20));
  auto& controls = bar_->Controls();
  for (int i = 1; i <= controls.Count(); ++i) {
    auto button = controls.At(i);
    // A button that begins a group gets a separator in front of it, except the first button.
    if (button->BeginGroup() && i > 1) toolbar_->addSeparator();
    auto* action = toolbar_->addAction(QIcon(faceOf(button->FaceId())), QString());
    connect(action, &QAction::triggered, this, [this, button] {
      const std::string caption = button->Caption();
      // Dialog commands run directly; the others go through actOnSelection so the list reloads and
      // the outcome line is set.
      if (opensDialog(caption)) {
        deliver([&] { button->Execute(); });
        return;
      }
      actOnSelection([&] {
        // The count is taken before Execute, because the messages may leave the folder.
        const int count = selectedMailCount();
        // Clears the add-in's last outcome so that toolbarOutcome reports only this command.
        if (options_.beforeCommand) options_.beforeCommand();
        button->Execute();
        return toolbarOutcome(caption, count);
      });
    });
    actions_.emplace_back(button, action);
  }
  // The menu offers the commands on messages, then the two of its own.
  for (auto& [button, action] : actions_)
    if (!opensDialog(button->Caption())) contextMenu_->addAction(action);
  contextMenu_->addSeparator();
  contextMenu_->addAction(release_);
  contextMenu_->addAction(delete_);
  addToolBar(areaOf(bar_->Position()), toolbar_);
  if (bar_->Position() == platform::kBarFloating) floatCommandBar(QPoint(bar_->Left(), bar_->Top()));
  syncCommandBar();
}

// Qt has no call to float a toolbar: a toolbar floats when it is a tool
// window of its own (QToolBar::isFloating is isWindow()), which the main
// window's layout leaves out until it is docked again.
void ExplorerWindow::floatCommandBar(QPoint place) {
  toolbar_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  toolbar_->move(place);
}

// A floating bar is a window of its own: it shows with the main window, not
// before it.
void ExplorerWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  syncCommandBar();
}

void ExplorerWindow::syncCommandBar() {
  if (!toolbar_) return;
  // A floating bar shows only while the main window is visible; a docked one follows the command
  // bar's Visible alone.
  toolbar_->setVisible(bar_->Visible() && (isVisible() || !toolbar_->isWindow()));
  for (auto& [button, action] : actions_) {
    action->setText(QString::fromStdString(button->Caption()));
    // Challenge becomes Scan outside the quarantine: the key follows the caption.
    action->setShortcut(QKeySequence::mnemonic(action->text()));
    action->setToolTip(tipOf(button->TooltipText()));
    action->setEnabled(button->Enabled());
    action->setVisible(button->Visible());
    // Style 3: icon and caption.
    if (auto* widget = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action))) {
      widget->setToolButtonStyle(button->Style() == platform::kButtonIconAndCaption ? Qt::ToolButtonTextBesideIcon
                                                                                    : Qt::ToolButtonIconOnly);
      // Named after the caption with its '&' removed, so a button can be found by its plain
      // caption.
      widget->setObjectName(QString::fromStdString(button->Caption()).remove('&'));
    }
  }
  // A floating bar is as wide as its buttons, whose captions change.
  if (toolbar_->isWindow()) toolbar_->adjustSize();
}

// The caption must match exactly, accelerator '&' included; the first match wins.
QAction* ExplorerWindow::actionFor(const std::string& caption) {
  for (auto& [button, action] : actions_)
    if (button->Caption() == caption) return action;
  return nullptr;
}

// The bar remembers where the person left it; shut-down saves it.
void ExplorerWindow::saveCommandBarPlace() {
  if (!toolbar_ || !bar_) return;
  bar_->SetPosition(toolbar_->isFloating() ? platform::kBarFloating : positionOf(toolBarArea(toolbar_)));
  // A floating bar is a window, so its pos is on the screen; a docked one takes its place inside
  // the main window.
  const QPoint place = toolbar_->isFloating() ? toolbar_->pos() : toolbar_->geometry().topLeft();
  bar_->SetLeft(place.x());
  bar_->SetTop(place.y());
}

void ExplorerWindow::openFolder(const std::string& name) {
  std::shared_ptr<platform::MailFolder> folder;
  try {
    // If the folder cannot be found, the box is shown and the window stays on the folder it had.
    folder = host::folderByName(application_, name);
  } catch (const std::exception& error) {
    ui_.msgBox(error.what(), platform::mb::kExclamation, "");
    return;
  }
  folderName_ = name;
  setWindowTitle(QString("Tollgate - %1").arg(QString::fromStdString(name)));
  for (auto* item : folders_->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive))
    folders_->setCurrentItem(item);
  {
    QSignalBlocker quiet(table_->selectionModel());
    messages_->setFolder(folder);
  }
  showFilterCount();
  // Emptied because explorer_.show below gives the add-in the new folder with an empty selection.
  selectedIds_.clear();
  preview_->clear();
  outcome_->clear();
  deliver([&] { explorer_.show(folder, {}); });
}

void ExplorerWindow::reload() {
  std::vector<std::string> selected;
  const auto rows = table_->selectionModel()->selectedRows();
  // Rows shift on reload, so the selection is kept as entry IDs and matched again afterwards; IDs
  // no longer present are dropped.
  for (const auto& index : rows) selected.push_back(messages_->entryIdAt(index.row()));
  const std::string current =
      table_->currentIndex().isValid() ? messages_->entryIdAt(table_->currentIndex().row()) : std::string();
  {
    QSignalBlocker quiet(table_->selectionModel());
    messages_->reload();
    QItemSelection selection;
    for (const auto& id : selected)
      if (int row = messages_->rowOf(id); row >= 0)
        selection.select(messages_->index(row, 0), messages_->index(row, MessageList::kColumns - 1));
    table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The current row is restored with NoUpdate so it does not alter the selection just set.
    if (int row = current.empty() ? -1 : messages_->rowOf(current); row >= 0)
      table_->selectionModel()->setCurrentIndex(messages_->index(row, 0), QItemSelectionModel::NoUpdate);
  }
  // Runs once, after the blocked changes, and reaches the add-in only if the set of IDs differs.
  selectionChanged();
  showFilterCount();
  showStatus();
}

void ExplorerWindow::requestDone() {
  reload();
  // A command from the control socket may have changed the folder, so the add-in is shown the
  // reloaded folder and the restored selection again.
  deliver([&] { explorer_.show(messages_->folder(), selectedItems()); });
}

std::vector<std::shared_ptr<platform::Item>> ExplorerWindow::selectedItems() {
  std::vector<std::shared_ptr<platform::Item>> items;
  for (const auto& index : table_->selectionModel()->selectedRows())
    if (auto item = messages_->itemAt(index.row())) items.push_back(item);
  return items;
}

void ExplorerWindow::selectionChanged() {
  auto items = selectedItems();
  std::vector<std::string> ids;
  for (const auto& item : items) {
    std::string id;
    // An unreadable ID is stored as an empty string, so ids stays as long as items.
    platform::skipOnError([&] { id = item->EntryID(); });
    ids.push_back(id);
  }
  // Only a single selection is previewed; several selected rows leave the preview as it was.
  if (ids.size() == 1) showPreview(messages_->rowOf(ids.front()));
  if (ids.empty()) preview_->clear();
  // Avoids telling the add-in about the same selection again, for example after reload restores
  // it.
  if (ids == selectedIds_) return;
  selectedIds_ = ids;
  deliver([&] { explorer_.select(items); });
}

// Reading a message marks it read, as a mail program does. Nothing from the
// message is fetched from elsewhere (MessageView).
void ExplorerWindow::showPreview(int row) {
  auto mail = platform::asMail(messages_->itemAt(row));
  preview_->showMail(mail);
  if (!mail) return;
  platform::skipOnError([&] {
    // Saves only when the read flag actually changes, so an already read message is not written.
    if (!mail->UnRead()) return;
    mail->SetUnRead(false);
    mail->Save();
  });
}

int ExplorerWindow::selectedMailCount() {
  int count = 0;
  for (const auto& item : selectedItems())
    if (platform::asMail(item)) ++count;
  return count;
}

QString ExplorerWindow::toolbarOutcome(const std::string& caption, int count) {
  // The line of the command line ("approved ann@example.org; released 2
  // messages") starts a sentence here.
  const QString line = QString::fromStdString(options_.commandOutcome ? options_.commandOutcome() : std::string());
  if (!line.isEmpty()) return line.left(1).toUpper() + line.mid(1);
  // Used when the add-in left no outcome line; for a count of 2 the line ends with "done for 2
  // messages".
  return QString("%1: done for %2").arg(withoutAccelerators(caption), messageCount(count));
}

QString ExplorerWindow::outcome() const { return outcome_->text(); }

void ExplorerWindow::actOnSelection(const std::function<QString()>& command) {
  std::vector<std::string> ids;
  int firstRow = -1;
  // IDs and the lowest selected row are taken before the command, because the rows may be gone
  // after it.
  for (const auto& index : table_->selectionModel()->selectedRows()) {
    ids.push_back(messages_->entryIdAt(index.row()));
    firstRow = firstRow < 0 ? index.row() : std::min(firstRow, index.row());
  }
  QString line;
  deliver([&] { line = command(); });
  outcome_->setText(line);
  reload();
  // For example, with rows 3 and 4 selected in 10: if both left, the 8 rows that remain put the
  // old row 5 at 3, and 3 is selected; if both stayed, next is max(3, 4 + 1) = 5.
  selectNext(ids, firstRow);
}

// The messages acted on left the folder: the one now in the first one's
// place is next. Messages that stayed (approved in the Inbox): the one
// after the last of them.
void ExplorerWindow::selectNext(const std::vector<std::string>& ids, int firstRow) {
  const int rows = messages_->rowCount();
  if (ids.empty() || rows == 0) return;
  int next = firstRow;
  for (const auto& id : ids)
    if (int row = messages_->rowOf(id); row >= 0) next = std::max(next, row + 1);
  // Clamped so that acting on the last rows selects the new last row.
  next = std::min(next, rows - 1);
  table_->selectionModel()->setCurrentIndex(messages_->index(next, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(messages_->index(next, 0));
}

// A command that moved fewer messages than were selected failed for the
// rest: the person is told, and the journal holds a line for each.
void ExplorerWindow::tellShortfall(int wanted, int moved, const std::string& what) {
  if (moved >= wanted) return;
  // With 3 wanted and 1 moved this reads "2 of 3 messages could not be released; the journal says
  // why."
  ui_.msgBox(std::to_string(wanted - moved) + " of " + std::to_string(wanted) + " messages could not be " + what +
                 "; the journal says why.",
             platform::mb::kExclamation, "");
}

void ExplorerWindow::releaseSelected() {
  actOnSelection([&]() -> QString {
    const int wanted = selectedMailCount();
    if (wanted == 0) return "Nothing selected to release.";
    const int released = options_.releaseSelected ? options_.releaseSelected() : 0;
    // Nothing released outside the held folders gets an explanation instead of a shortfall box.
    if (released == 0 && folderName_ != "Quarantined" && folderName_ != "Prescreened")
      return "Only held mail (Quarantined, Prescreened) can be released.";
    tellShortfall(wanted, released, "released");
    return QString("Released %1 to the Inbox; senders not approved").arg(messageCount(released));
  });
}

void ExplorerWindow::deleteSelected() {
  actOnSelection([&]() -> QString {
    const int wanted = selectedMailCount();
    if (wanted == 0) return "Nothing selected to delete.";
    const int deleted = options_.deleteSelected ? options_.deleteSelected() : 0;
    // Nothing moved inside Deleted Items gets an explanation instead of a shortfall box.
    if (deleted == 0 && folderName_ == "Deleted Items") return "These messages are in Deleted Items already.";
    tellShortfall(wanted, deleted, "moved to Deleted Items");
    return QString("Moved %1 to Deleted Items").arg(messageCount(deleted));
  });
}

void ExplorerWindow::openCurrent() {
  const QModelIndex current = table_->currentIndex();
  auto mail = current.isValid() ? platform::asMail(messages_->itemAt(current.row())) : nullptr;
  if (!mail) return;
  // A modeless dialog that deletes itself on close, so several messages can be open at once.
  auto* window = new QDialog(this);
  window->setObjectName("message");
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* view = new MessageView;
  view->showMail(mail);
  QString subject;
  platform::skipOnError([&] { subject = QString::fromStdString(mail->Subject()); });
  // An unreadable or empty subject gives the title "Message".
  window->setWindowTitle(subject.isEmpty() ? QString("Message") : subject);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(view, 1);
  layout->addWidget(buttons);
  window->resize(760, 600);
  window->show();
}

void ExplorerWindow::showFilterCount() {
  // "12 of 40" appears only while a filter is set; with none the label is empty.
  filterCount_->setText(messages_->filter().isEmpty()
                            ? QString()
                            : QString("%1 of %2").arg(messages_->rowCount()).arg(messages_->folderCount()));
}

void ExplorerWindow::showStatus() {
  if (options_.status) status_->setText(QString::fromStdString(options_.status()));
}

void ExplorerWindow::closeEvent(QCloseEvent* event) {
  // Close shuts the add-in down: not under a handler of its own that is
  // still at work (a scan pausing between passes, a box it shows).
  if (!closed_ && handling_ > 0) {
    event->ignore();
    QTimer::singleShot(kCloseRetryMs, this, [this] { close(); });
    return;
  }
  if (!closed_) {
    closed_ = true;
    // The bar's place is saved before the explorer closes, because that close shuts the add-in
    // down.
    saveCommandBarPlace();
    // Close shuts the add-in down: nothing of it is shown afterwards.
    ui_.guarded([this] { explorer_.close(); });
    // In the desktop host this callback stops the event loop.
    if (options_.closed) options_.closed();
  }
  event->accept();
}

}  // namespace tollgate::desktop
