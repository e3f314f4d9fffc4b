// Where the program finds the user's things, and the failure every command
// reports.
//
//   Paths paths = resolvePaths(maildirOption);   // --maildir, $MAILDIR, ~/Maildir
//   paths.hive;        // $XDG_CONFIG_HOME/tollgate/registry.reg
//   paths.dataDir;     // $XDG_DATA_HOME/tollgate
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tollgate::host {

// What ends a command of either program: the exit code (1 failure, 2
// usage) and one line for standard error.
class HostError : public std::runtime_error {
 public:
  HostError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// The run did its part but left mail unscreened for the next one (a server
// that would not hand a message over, a time limit): sysexits' EX_TEMPFAIL,
// which cron and systemd report, and which says "try again later".
inline constexpr int kExitIncomplete = 75;

[[noreturn]] inline void fail(const std::string& message) { throw HostError(kExitFailure, message); }
[[noreturn]] inline void usageError(const std::string& message) { throw HostError(kExitUsage, message); }

// --state: the account's settings hive and contacts database in a schema
// of a PostgreSQL database ("postgresql://USER@HOST[:PORT]/DATABASE?schema=
// SCHEMA") instead of the hive file and SQLite, and how to log in there.
struct StateChoice {
  std::string url;  // empty: the hive file and SQLite
  std::string passwordFile;
  std::string passwordCommand;  // "PROGRAM ARGS", run without a shell
  std::string caFile;
};

// The state the command line chose for this process; every Paths that
// resolvePaths makes from now on carries it. A usage error for a URL that
// cannot be used (a password in it, no schema, ...) or for login options
// without a URL.
void chooseState(StateChoice choice);

struct Paths {
  std::filesystem::path maildir;
  bool maildirGiven = false;  // --maildir named it: it wins over the Store setting
  // --store: "maildir:DIR" or "imaps://user@host[:port]"; empty: the Store
  // setting decides (and without it, `maildir`).
  std::string store{};
  // The hive file, or with --state its URL (what messages name).
  std::filesystem::path hive;
  std::filesystem::path dataDir;
  StateChoice state{};
  // The contacts database `install` creates (with --state, the URL), and the
  // vCard folder used when the ContactsFolder setting is empty.
  std::filesystem::path database() const {
    return state.url.empty() ? dataDir / "contacts.db" : std::filesystem::path(state.url);
  }
  std::filesystem::path contacts() const { return dataDir / "contacts"; }
  std::filesystem::path help() const { return dataDir / "help.html"; }
};

// `maildirOption` (may be empty), then $MAILDIR, then ~/Maildir; the hive
// and the data folder from the XDG variables (an unset or relative value
// means ~/.config and ~/.local/share). Fails when a path needs the home
// folder and HOME is unset.
Paths resolvePaths(const std::string& maildirOption, const std::string& storeOption = "");

}  // namespace tollgate::host
