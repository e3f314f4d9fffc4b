// Pictures of the desktop program for the documentation: the explorer and
// every dialog, on a mailbox given on the command line (tools/screenshots.sh
// runs it on the demo's mailbox under Xvfb).
//
//   desktop_screenshots --maildir DIR --hive FILE --out docs/screenshots
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>
#include <string>

#include "addin/tollgate_main.h"
#include "cli/paths.h"
#include "commands/choose_addresses.h"
#include "desktop/desktop_host.h"
#include "desktop/explorer_window.h"
#include "desktop/message_list.h"
#include "desktop/qt_ui.h"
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
  auto paths = cli::resolvePaths(maildir);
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
  window.table().selectRow(0);
  save(window, "explorer");

  // The options dialog, page by page, and the dialogs it opens.
  whenModal("dlgTGOptions", [](QWidget& dialog) {
    auto& pages = child<QTabBar>(dialog, "tbsOptions");
    const char* names[] = {"options-accounts", "options-email", "options-challenge", "options-support"};
    for (int page = 0; page < 4; ++page) {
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
