#include "desktop/explorer_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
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
#include "desktop/qt_text.h"
#include "desktop/qt_ui.h"
#include "platform/error.h"

namespace tollgate::desktop {

namespace {

constexpr int kReloadDelayMs = 150;
constexpr int kCloseRetryMs = 200;

Qt::ToolBarArea areaOf(int position) {
  switch (position) {
    case platform::kBarLeft: return Qt::LeftToolBarArea;
    case platform::kBarRight: return Qt::RightToolBarArea;
    case platform::kBarBottom: return Qt::BottomToolBarArea;
    default: return Qt::TopToolBarArea;
  }
}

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

QString headerLine(const char* name, const std::string& value) {
  return value.empty() ? QString() : QString("%1: %2\n").arg(name, QString::fromStdString(value));
}

}  // namespace

ExplorerWindow::ExplorerWindow(cli::HostExplorer& explorer, platform::Application& application, QtUi& ui,
                               Options options)
    : explorer_(explorer), application_(application), ui_(ui), options_(std::move(options)) {
  setObjectName("explorer");
  setWindowTitle("Tollgate - Inbox");
  resize(1100, 680);

  folders_ = new QTreeWidget;
  folders_->setObjectName("folders");
  folders_->setHeaderHidden(true);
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
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table_->setSortingEnabled(true);
  table_->horizontalHeader()->setStretchLastSection(true);
  const std::pair<int, int> widths[] = {{MessageList::kFrom, 210},   {MessageList::kSubject, 240},
                                        {MessageList::kReceived, 120}, {MessageList::kAction, 130},
                                        {MessageList::kChallenge, 90}};
  for (auto [column, width] : widths) table_->setColumnWidth(column, width);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });

  preview_ = new QPlainTextEdit;
  preview_->setObjectName("preview");
  preview_->setReadOnly(true);

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(table_);
  right->addWidget(preview_);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 2);
  auto* main = new QSplitter(Qt::Horizontal);
  main->addWidget(folders_);
  main->addWidget(right);
  main->setStretchFactor(1, 1);
  main->setSizes({180, 920});
  setCentralWidget(main);

  status_ = new QLabel;
  status_->setObjectName("status");
  statusBar()->addWidget(status_, 1);

  auto* help = menuBar()->addMenu("&Help");
  auto* manual = help->addAction("Tollgate &Manual", [this] { ui_.showHelp(); });
  manual->setShortcut(QKeySequence::HelpContents);

  watcher_ = new QFileSystemWatcher(this);
  for (const auto& directory : options_.watchedDirectories) watcher_->addPath(QString::fromStdString(directory));
  reloadSoon_.setSingleShot(true);
  reloadSoon_.setInterval(kReloadDelayMs);
  connect(&reloadSoon_, &QTimer::timeout, this, [this] { reload(); });
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { reloadSoon_.start(); });
  connect(&poll_, &QTimer::timeout, this, [this] {
    if (messages_->folderChanged()) reload();
    showStatus();
  });
  if (options_.pollMs > 0) poll_.start(options_.pollMs);

  messages_->setFolder(explorer_.CurrentFolder());
  showStatus();
}

ExplorerWindow::~ExplorerWindow() = default;

void ExplorerWindow::deliver(const std::function<void()>& handler) {
  ++handling_;
  ui_.guarded(handler);
  --handling_;
  syncCommandBar();
  showStatus();
}

void ExplorerWindow::showCommandBar(const std::string& name) {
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
    if (button->BeginGroup() && i > 1) toolbar_->addSeparator();
    auto* action = toolbar_->addAction(QIcon(faceOf(button->FaceId())), QString());
    action->setShortcut(QKeySequence::mnemonic(QString::fromStdString(button->Caption())));
    connect(action, &QAction::triggered, this, [this, button] { deliver([&] { button->Execute(); }); });
    actions_.emplace_back(button, action);
  }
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
  toolbar_->setVisible(bar_->Visible() && (isVisible() || !toolbar_->isWindow()));
  for (auto& [button, action] : actions_) {
    action->setText(QString::fromStdString(button->Caption()));
    action->setToolTip(tipOf(button->TooltipText()));
    action->setEnabled(button->Enabled());
    action->setVisible(button->Visible());
    // Style 3: icon and caption.
    if (auto* widget = qobject_cast<QToolButton*>(toolbar_->widgetForAction(action))) {
      widget->setToolButtonStyle(button->Style() == platform::kButtonIconAndCaption ? Qt::ToolButtonTextBesideIcon
                                                                                    : Qt::ToolButtonIconOnly);
      widget->setObjectName(QString::fromStdString(button->Caption()).remove('&'));
    }
  }
  // A floating bar is as wide as its buttons, whose captions change.
  if (toolbar_->isWindow()) toolbar_->adjustSize();
}

QAction* ExplorerWindow::actionFor(const std::string& caption) {
  for (auto& [button, action] : actions_)
    if (button->Caption() == caption) return action;
  return nullptr;
}

// The bar remembers where the person left it; shut-down saves it.
void ExplorerWindow::saveCommandBarPlace() {
  if (!toolbar_ || !bar_) return;
  bar_->SetPosition(toolbar_->isFloating() ? platform::kBarFloating : positionOf(toolBarArea(toolbar_)));
  const QPoint place = toolbar_->isFloating() ? toolbar_->pos() : toolbar_->geometry().topLeft();
  bar_->SetLeft(place.x());
  bar_->SetTop(place.y());
}

void ExplorerWindow::openFolder(const std::string& name) {
  std::shared_ptr<platform::MailFolder> folder;
  try {
    folder = cli::folderByName(application_, name);
  } catch (const std::exception& error) {
    ui_.msgBox(error.what(), platform::mb::kExclamation, "");
    return;
  }
  setWindowTitle(QString("Tollgate - %1").arg(QString::fromStdString(name)));
  for (auto* item : folders_->findItems(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive))
    folders_->setCurrentItem(item);
  {
    QSignalBlocker quiet(table_->selectionModel());
    messages_->setFolder(folder);
  }
  selectedIds_.clear();
  preview_->clear();
  deliver([&] { explorer_.show(folder, {}); });
}

void ExplorerWindow::reload() {
  std::vector<std::string> selected;
  const auto rows = table_->selectionModel()->selectedRows();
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
    if (int row = current.empty() ? -1 : messages_->rowOf(current); row >= 0)
      table_->selectionModel()->setCurrentIndex(messages_->index(row, 0), QItemSelectionModel::NoUpdate);
  }
  selectionChanged();
  showStatus();
}

void ExplorerWindow::requestDone() {
  reload();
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
    platform::skipOnError([&] { id = item->EntryID(); });
    ids.push_back(id);
  }
  if (ids.size() == 1) showPreview(messages_->rowOf(ids.front()));
  if (ids.empty()) preview_->clear();
  if (ids == selectedIds_) return;
  selectedIds_ = ids;
  deliver([&] { explorer_.select(items); });
}

// Reading a message marks it read, as a mail program does. Nothing from the
// message is fetched from elsewhere: HTML is shown as its text.
void ExplorerWindow::showPreview(int row) {
  auto mail = platform::asMail(messages_->itemAt(row));
  if (!mail) {
    preview_->clear();
    return;
  }
  QString text;
  platform::skipOnError([&] {
    text += headerLine("From", mail->SenderName().empty() ? mail->SenderEmailAddress()
                                                          : mail->SenderName() + " <" + mail->SenderEmailAddress() + ">");
  });
  platform::skipOnError([&] { text += headerLine("To", mail->To()); });
  platform::skipOnError([&] { text += headerLine("Subject", mail->Subject()); });
  text += "\n";
  platform::skipOnError([&] { text += toQtText(mail->Body()); });
  preview_->setPlainText(text);
  platform::skipOnError([&] {
    if (!mail->UnRead()) return;
    mail->SetUnRead(false);
    mail->Save();
  });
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
    saveCommandBarPlace();
    // Close shuts the add-in down: nothing of it is shown afterwards.
    ui_.guarded([this] { explorer_.close(); });
    if (options_.closed) options_.closed();
  }
  event->accept();
}

}  // namespace tollgate::desktop
