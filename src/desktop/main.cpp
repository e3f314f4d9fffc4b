// tollgate-desktop: the mail client's window around the add-in, on the same
// mailbox, settings and contacts database as `tollgate run`.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>

#include "desktop/desktop_host.h"
#include "desktop/take_over.h"
#include "host/paths.h"
#include "host/version.h"

namespace {

constexpr const char* kUsage =
    "usage: tollgate-desktop [--maildir DIR] [--store URL] [--hive FILE] | --version\n"
    "Opens the Tollgate window on the mailbox (default: the Store setting, then $MAILDIR, then ~/Maildir)\n"
    "with the settings of `tollgate install` (--hive: another settings file). --store names the mailbox\n"
    "as the commands take it: maildir:DIR, imaps://user@host[:port] or imap://user@host[:port].\n";

}  // namespace

int main(int argc, char** argv) {
  // Help and the version need no window: asked before Qt looks for a
  // display, which it aborts without.
  for (int i = 1; i < argc; ++i) {
    // A --help, -h or --version anywhere wins over every other argument, even an unknown one that
    // comes before it.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tollgate-desktop %s\n", tollgate::host::kProgramVersion);
      return 0;
    }
  }
  // QApplication takes argc by reference and removes from argv the options Qt itself understands,
  // so the loop below sees only the program's own arguments.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tollgate");
  std::string maildir, store, hive;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes the next argument as its value, and a repeated option keeps the last one;
    // an option given last with no value falls to the error below.
    if ((arg == "--maildir" || arg == "--store" || arg == "--hive") && i + 1 < argc) {
      (arg == "--maildir" ? maildir : arg == "--store" ? store : hive) = argv[++i];
    } else {
      std::fprintf(stderr, "tollgate-desktop: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  try {
    auto paths = tollgate::host::resolvePaths(maildir, store);
    if (!hive.empty()) paths.hive = hive;
    // A false answer ends the program with status 0 before any window opens.
    if (!tollgate::desktop::takeOverMailbox(paths)) return 0;
    tollgate::desktop::DesktopHost host(paths);
    return host.run();
  } catch (const tollgate::host::HostError& error) {
    std::fprintf(stderr, "tollgate-desktop: %s\n", error.what());
    QMessageBox::critical(nullptr, "Tollgate", QString::fromStdString(error.what()));
    return error.exitCode();
  }
}
