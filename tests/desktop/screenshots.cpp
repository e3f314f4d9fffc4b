// Pictures of the desktop program for the documentation: the explorer and
// every dialog, on a mailbox given on the command line (tools/screenshots.sh
// runs it on the demo's mailbox under Xvfb).
//
//   desktop_screenshots --maildir DIR --hive FILE --out docs/screenshots
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <string>

#include "addin/tollgate_main.h"
#include "commands/choose_addresses.h"
#include "desktop/desktop_host.h"
#include "desktop/explorer_window.h"
#include "desktop/message_list.h"
#include "desktop/qt_ui.h"
#include "host/paths.h"
#include "stats/screening_log.h"
#include "update/update_check.h"
#include "widget_script.h"

using namespace tollgate;
using namespace tollgate::desktop::testing;

namespace {

QString out;

void save(QWidget& widget, const char* name) {
  QApplication::processEvents();
  const QString path = QDir(out).filePath(QString(name) + ".png");
  if (!widget.grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

// Opens a dialog from inside `parent`'s script, photographs it and closes
// it with `close`.
void photograph(const char* form, const char* name, const char* close) {
  whenModal(form, [name, close](QWidget& dialog) {
    save(dialog, name);
    click(dialog, close);
  });
}

// A popup is a window of its own: grab() of the main window leaves it out.
void saveWithMenu(QWidget& window, QMenu& menu, const char* name) {
  QApplication::processEvents();
  QPixmap shot = window.grab();
  QPainter painter(&shot);
  painter.drawPixmap(window.mapFromGlobal(menu.pos()), menu.grab());
  painter.end();
  const QString path = QDir(out).filePath(QString(name) + ".png");
  if (!shot.save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

// The demo's mailbox is minutes old: a month of made-up daily counts (the
// same every run) gives the chart something to show.
void fillAMonth(TollgateMain& main) {
  auto& log = main.screeningLog();
  const auto today = main.env().clock->today();
  unsigned seed = 7;
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
  };
  for (int back = 29; back >= 0; --back) {
    const auto day = today - std::chrono::days(back);
    const bool weekend = (back % 7) < 2;
    const int held = (weekend ? 3 : 8) + next(6);
    const int passed = (weekend ? 6 : 22) + next(10);
    const int challenged = held - 1 - next(3);
    const std::pair<const char*, int> counts[] = {{kCountHeld, held},
                                                  {kCountChallenged, std::max(0, challenged)},
                                                  {kCountReleased, 1 + next(3)},
                                                  {kCountDeleted, 2 + next(5)},
                                                  {kCountExpired, back > 3 ? next(4) : 0},
                                                  {kCountPassed, passed}};
    for (const auto& [counter, n] : counts)
      for (int i = 0; i < n; ++i) log.count(day, counter);
  }
  log.flush();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string maildir, hive;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--maildir") maildir = argv[i + 1];
    if (arg == "--hive") hive = argv[i + 1];
    if (arg == "--out") out = argv[i + 1];
  }
  auto paths = host::resolvePaths(maildir);
  if (!hive.empty()) paths.hive = hive;
  QDir().mkpath(out);

  // The splash shows during the start-up's pause.
  QTimer::singleShot(800, [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "frmSplash" && widget->isVisible()) save(*widget, "splash");
  });
  desktop::DesktopHost host(paths);
  auto& window = host.window();
  window.show();
  window.openFolder("Quarantined");
  window.table().sortByColumn(desktop::MessageList::kReceived, Qt::DescendingOrder);
  window.table().selectRow(0);
  save(window, "explorer");

  // Finding one message among the held ones.
  window.filterBox().setText("invoice");
  window.table().selectRow(0);
  save(window, "filter");
  window.filterBox().clear();

  // The context menu on a held message.
  window.table().selectRow(1);
  const QRect second = window.table().visualRect(window.messages().index(1, desktop::MessageList::kSubject));
  window.contextMenu().popup(window.table().viewport()->mapToGlobal(second.center()));
  saveWithMenu(window, window.contextMenu(), "context-menu");
  window.contextMenu().hide();

  // The statistics of a month.
  fillAMonth(host.session().main());
  whenModal("statistics", [](QWidget& view) {
    save(view, "statistics");
    static_cast<QDialog&>(view).reject();
  });
  for (QAction* action : window.menuBar()->findChildren<QAction*>())
    if (action->objectName() == "statistics") action->trigger();

  // The options dialog, page by page, and the dialogs it opens.
  whenModal("dlgTGOptions", [](QWidget& dialog) {
    auto& pages = child<QTabBar>(dialog, "tbsOptions");
    const char* names[] = {"options-accounts", "options-email",   "options-challenge", "options-support",
                           "options-sending",  "options-mailbox", "options-guards"};
    for (int page = 0; page < 7; ++page) {
      pages.setCurrentIndex(page);
      save(dialog, names[page]);
    }
    pages.setCurrentIndex(0);
    photograph("dlgEditNew", "contact-editor", "CancelButton");
    click(dialog, "btnNew(0)");
    pages.setCurrentIndex(1);
    photograph("dlgMessageApproved", "notification-editor", "CancelButton");
    click(dialog, "btnEditNotifyMessage");
    pages.setCurrentIndex(2);
    whenModal("dlgChallenges", [](QWidget& manager) {
      save(manager, "challenges");
      photograph("dlgChallengeEditor", "challenge-editor", "CancelButton");
      click(manager, "btnEdit");
      click(manager, "cmdOK");
    });
    click(dialog, "btnChallenges");
    click(dialog, "cmdCancel");
  });
  window.actionFor("&Options...")->trigger();

  dlgChooseAddresses chooser(host.ui());
  chooser.lstItems.addItem("carol@stone.org\tCarol Stone");
  chooser.lstItems.addItem("ann@demo.org\tAnn Demo");
  chooser.lstItems.addItem("team@stone.org\tStone team");
  chooser.lstItems.items[0].selected = true;
  photograph("dlgChooseAddresses", "address-chooser", "CancelButton");
  chooser.Show(true);

  frmUpgradePatch notice(host.session().main());
  notice.Load();
  notice.upText.caption = "A newer version of Tollgate is available for download, at: " + notice.siteAddress() + "/downloads";
  photograph("frmUpgradePatch", "upgrade-notice", "btnOK");
  notice.Show(true);

  window.close();
  return 0;
}
