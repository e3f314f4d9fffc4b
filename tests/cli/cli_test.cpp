// The `tollgate` program end to end: the built program run on a temporary
// home with its own Maildir, settings hive and contacts database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/line_channel.h"
#include "control/protocol.h"
#include "platform/imap/dovecot_server.h"
#include "support/postgres_server.h"
#include "platform/imap/hostile_server.h"
#include "platform/maildir/smtp_receiver.h"
#include "postfix_server.h"
#include "support/processes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tollgate::platform::maildir::testing::SmtpReceiver;
using tollgate::testing::homeEnvironment;
using tollgate::testing::PostfixServer;
using tollgate::testing::Process;
using tollgate::testing::Result;
using tollgate::testing::slurp;
using tollgate::testing::spawnProgram;

int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

class TollgateProgram : public ::testing::Test {
 protected:
  TollgateProgram() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    home = pattern;
    maildir = home / "Maildir";
    fs::create_directory(home / "run");
  }
  ~TollgateProgram() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  std::vector<std::string> environment() const {
    auto env = homeEnvironment(home);
    env.push_back("MAILDIR=" + maildir.string());
    return env;
  }

  Process start(const std::vector<std::string>& args, const std::string& input = "") {
    static int runs = 0;
    Process process;
    process.out = home / ("out-" + std::to_string(++runs));
    process.err = home / ("err-" + std::to_string(runs));
    fs::path in = home / ("in-" + std::to_string(runs));
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, process.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, process.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int spawned = spawn(args, actions, process.pid);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " TOLLGATE_PROGRAM);
    return process;
  }

  // Starts the program with `args` and this test's environment, its
  // standard streams set up by `actions`; posix_spawn's result.
  int spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions, pid_t& pid) {
    std::vector<std::string> argv = {TOLLGATE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnProgram(argv, environment(), actions, pid);
  }

  Result run(const std::vector<std::string>& args, const std::string& input = "") { return start(args, input).wait(); }

  // Runs the program with a terminal as its standard input and error, on
  // which `typed` waits to be read; `err` is what the terminal showed.
  Result runOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo terminal");
    Process process;
    process.out = home / "terminal-out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addopen(&actions, 1, process.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    int spawned = spawn(args, actions, process.pid);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    if (spawned != 0) throw std::runtime_error("cannot start " TOLLGATE_PROGRAM);
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      throw std::runtime_error("cannot type on the pseudo terminal");
    // Drained while the program runs, so that it never blocks on a full
    // terminal; reading fails once its last descriptor of the terminal closed.
    std::string shown;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(master);
    Result result = process.wait();
    result.err = shown;
    return result;
  }

  // Installs, keeps the start-up off the network, and is past the first
  // run (whose question would leave the unread mail unscreened).
  void install() {
    auto result = run({"install"});
    ASSERT_EQ(result.exit, 0) << result.err;
    ASSERT_EQ(run({"config", "set", "CheckForUpdates", "0"}).exit, 0);
    ASSERT_EQ(run({"config", "set", "Codeword", "BLUE42"}).exit, 0);
    ASSERT_EQ(run({"config", "set", "LastRun", "2026-01-01"}).exit, 0);
  }

  void deliver(const std::string& name, const std::string& from, const std::string& subject,
               const std::string& folder = "") {
    std::ofstream(maildir / folder / "new" / name, std::ios::binary)
        << (from.empty() ? "" : "From: " + from + "\r\n") << "To: Ann Lee <ann@example.org>\r\nSubject: " << subject
        << "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
  }

  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "data/tollgate/contacts.db").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::vector<std::string> column(const std::string& query) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open((home / "data/tollgate/contacts.db").c_str(), &db) != SQLITE_OK) return rows;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  // The message files of a Maildir folder ("" is the Inbox), by unique name.
  std::set<std::string> idsIn(const std::string& folder) {
    std::set<std::string> ids;
    for (const char* sub : {"new", "cur"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(maildir / folder / sub, ignored))
        ids.insert(entry.path().filename().string().substr(0, entry.path().filename().string().find(":2,")));
    }
    return ids;
  }

  // Every row of every table of an SQLite file, as text: what it holds,
  // whatever a reader did to its journal.
  static std::string dumpOf(const fs::path& file) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return "(cannot open)";
    }
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master ORDER BY name", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* sql = sqlite3_column_text(statement, 1);
      out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + ": " +
             (sql ? reinterpret_cast<const char*>(sql) : "") + "\n";
      if (sqlite3_column_type(statement, 1) != SQLITE_NULL &&
          std::string(reinterpret_cast<const char*>(sql)).starts_with("CREATE TABLE"))
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    for (const auto& table : tables) {
      sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &statement, nullptr);
      while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        out += table + ":";
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const auto* text = sqlite3_column_text(statement, i);
          out += " " + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
        }
        out += "\n";
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
  }

  // The whole state a run could change: every file of the Maildir and of
  // the settings (SQLite files by their rows), and the contacts database.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& root : {maildir, home / "config"})
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto name = entry.path().string();
        if (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")) continue;
        files[name] = name.ends_with(".sqlite") ? dumpOf(entry.path()) : slurp(entry.path());
      }
    files["contacts.db"] = dumpOf(home / "data/tollgate/contacts.db");
    return files;
  }

  fs::path home, maildir;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return condition();
}

TEST_F(TollgateProgram, InstallCreatesWhatIsMissingAndNeverOverwrites) {
  auto first = run({"install"});
  ASSERT_EQ(first.exit, 0) << first.err;
  for (const char* made : {"created settings", "created contacts database", "created add-in registration",
                           "created Maildir", "folder " , ".Quarantined", ".Prescreened", ".Trash", ".Outbox", ".Sent"})
    EXPECT_NE(first.out.find(made), std::string::npos) << "missing \"" << made << "\" in\n" << first.out;
  EXPECT_TRUE(fs::exists(home / "data/tollgate/contacts.db"));
  EXPECT_TRUE(fs::is_directory(maildir / ".Quarantined/cur"));
  EXPECT_EQ(run({"config", "get", "HelpFILE"}).out, (home / "data/tollgate/help.html").string() + "\n");
  EXPECT_NE(slurp(home / "data/tollgate/help.html").find("<title>Tollgate help</title>"), std::string::npos)
      << "the manual is where HelpFILE points";
  EXPECT_EQ(run({"config", "get", "DatabaseFILE"}).out, (home / "data/tollgate/contacts.db").string() + "\n");

  ASSERT_EQ(run({"config", "set", "Codeword", "BLUE42"}).exit, 0);
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('bob@example.net', 'Bob')");
  auto again = run({"install"});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(again.out, "tollgate is installed\n");
  EXPECT_EQ(run({"config", "get", "Codeword"}).out, "BLUE42\n");
  EXPECT_EQ(column("SELECT email FROM TAPPROVED"), std::vector<std::string>{"bob@example.net"});

  EXPECT_EQ(run({"uninstall"}).exit, 0);
  auto unregistered = run({"run", "--once"});
  EXPECT_EQ(unregistered.exit, 1);
  EXPECT_NE(unregistered.err.find("not registered"), std::string::npos) << unregistered.err;
  EXPECT_EQ(run({"config", "get", "Codeword"}).out, "BLUE42\n") << "uninstall keeps the settings";
}

TEST_F(TollgateProgram, MailAndItsStoresArePrivateAndTheLockIsNoLink) {
  install();
  auto mode = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (const fs::path& folder : {maildir, maildir / "cur", maildir / ".Quarantined", maildir / ".Outbox" / "tmp",
                                 home / "data/tollgate"})
    EXPECT_EQ(mode(folder), 0700) << folder;
  EXPECT_EQ(mode(home / "data/tollgate/contacts.db"), 0600);
  deliver("1.stranger", "Stranger <stranger@example.com>", "Hello");
  ASSERT_EQ(run({"run", "--once"}).exit, 0);
  EXPECT_EQ(mode(maildir / "tollgate-items.sqlite"), 0600) << "holds who was challenged with which codeword";

  // A subject that would retitle and recolour the terminal shows as text.
  std::ofstream(maildir / "cur" / "2.escapes:2,S", std::ios::binary)
      << "From: x@example.com\r\nSubject: =?UTF-8?Q?=1B]0;x=07=1B[1mA=C2=9B?=\r\n\r\nhi\r\n";
  auto listed = run({"list"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  EXPECT_NE(listed.out.find("\\x1b]0;x\\x07\\x1b[1mA\\u009b "), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find_first_of("\x1b\x07"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\xc2\x9b"), std::string::npos) << listed.out;

  // A link in the lock's place would have the host truncate its target.
  std::ofstream(home / "precious") << "keep me\n";
  fs::remove(maildir / "tollgate.lock");
  fs::create_symlink(home / "precious", maildir / "tollgate.lock");
  auto linked = run({"run", "--once"});
  EXPECT_EQ(linked.exit, 1);
  EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
  EXPECT_EQ(slurp(home / "precious"), "keep me\n");
}

TEST_F(TollgateProgram, ConfigKeepsTypesAndRefusesBadValues) {
  install();
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
  } cases[] = {
      {{"config", "set", "TGateOn", "0"}, 0, "TGateOn = 0 (REG_DWORD)\n"},
      {{"config", "get", "tgateon"}, 0, "0\n"},
      {{"config", "set", "TGateOn", "yes"}, 2, ""},
      {{"config", "set", "Transport", "smtp://127.0.0.1:2525"}, 0, "Transport = smtp://127.0.0.1:2525 (REG_SZ)\n"},
      {{"config", "set", "NoSuchSetting", "1"}, 2, ""},
      {{"config", "get", "SenderAddress"}, 1, ""},
      {{"config", "frob", "x"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args[1] << " " << c.args[2] << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args[1] << " " << c.args[2];
    if (c.exit != 0) {
      EXPECT_EQ(lineCount(result.err), 1) << result.err;
    }
  }
}

// A new user's unread Inbox is not screened unless the first run is
// answered Yes; without a terminal the answer is No, for good.
TEST_F(TollgateProgram, TheFirstRunAsksAndNoLeavesTheBacklogAlone) {
  ASSERT_EQ(run({"install"}).exit, 0);
  ASSERT_EQ(run({"config", "set", "CheckForUpdates", "0"}).exit, 0);
  deliver("1.old", "Old Friend <old@example.com>", "Backlog");
  auto first = run({"run", "--once"});
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_NE(first.err.find("Tollgate First Run..: There are unread emails"), std::string::npos) << first.err;
  deliver("2.new", "Stranger <stranger@example.com>", "Hello");
  auto second = run({"run", "--once"});
  ASSERT_EQ(second.exit, 0) << second.err;
  EXPECT_EQ(second.err.find("First Run"), std::string::npos) << second.err;
  EXPECT_EQ(idsIn(""), std::set<std::string>{"1.old"});
  EXPECT_EQ(idsIn(".Quarantined"), std::set<std::string>{"2.new"});

  // Later the person wants the backlog screened after all.
  auto backlog = run({"screen-backlog"});
  ASSERT_EQ(backlog.exit, 0) << backlog.err;
  EXPECT_NE(backlog.out.find("screened 1 message"), std::string::npos) << backlog.out;
  EXPECT_TRUE(idsIn("").empty());
  EXPECT_EQ(idsIn(".Quarantined"), (std::set<std::string>{"1.old", "2.new"}));
  auto help = run({"screen-backlog", "--help"});
  EXPECT_NE(help.out.find("not screened (first run)"), std::string::npos) << help.out;
}

// Under a service nobody answers questions: a first start on an empty
// Inbox settles the first run at once, and mail arriving later is screened.
TEST_F(TollgateProgram, AServiceStartedOnAnEmptyInboxScreensWhatArrives) {
  ASSERT_EQ(run({"install"}).exit, 0);
  ASSERT_EQ(run({"config", "set", "CheckForUpdates", "0"}).exit, 0);
  auto host = start({"run"});
  ASSERT_TRUE(eventually([&] { return slurp(host.err).find("watching") != std::string::npos; })) << slurp(host.err);
  auto lastRun = run({"config", "get", "LastRun"});
  EXPECT_EQ(lastRun.exit, 0) << "saved at start-up, not only at the shut-down: " << lastRun.err;

  deliver("1.new", "Stranger <stranger@example.com>", "Hello");
  EXPECT_TRUE(eventually([&] { return idsIn(".Quarantined").count("1.new") == 1; }));

  // Asked for while the host runs, the backlog is screened there.
  auto backlog = run({"screen-backlog"});
  EXPECT_EQ(backlog.exit, 0) << backlog.err;
  EXPECT_NE(backlog.out.find("screened 0 messages"), std::string::npos) << backlog.out;

  ::kill(host.pid, SIGTERM);
  auto stopped = host.wait();
  EXPECT_EQ(stopped.exit, 0) << stopped.err;
  EXPECT_EQ(stopped.err.find("First Run"), std::string::npos) << stopped.err;
}

// An own address on the approved list lets mail forged in the person's
// name pass: status says so, with or without a running host.
TEST_F(TollgateProgram, StatusWarnsOfAnOwnAddressOnTheApprovedList) {
  install();
  ASSERT_EQ(run({"config", "set", "SenderAddress", "Ann Lee <ann@example.org>"}).exit, 0);
  ASSERT_EQ(run({"config", "set", "OwnAddresses", "ann.lee@example.org, ann@old.example"}).exit, 0);
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.com', 'Friend')");
  EXPECT_EQ(run({"status"}).out.find("own address"), std::string::npos);

  sql("INSERT INTO TAPPROVED (email, name) VALUES ('ANN.LEE@EXAMPLE.ORG', 'me')");
  auto offline = run({"status"});
  EXPECT_NE(offline.out.find("warning:         your own address ann.lee@example.org is approved"), std::string::npos)
      << offline.out;

  auto host = start({"run"});
  ASSERT_TRUE(eventually([&] { return run({"status"}).out.find("pid:") != std::string::npos; })) << slurp(host.err);
  auto running = run({"status"});
  EXPECT_NE(running.out.find("your own address ann.lee@example.org is approved"), std::string::npos) << running.out;
  ::kill(host.pid, SIGTERM);
  EXPECT_EQ(host.wait().exit, 0);
}

// The codeword is compared upper-cased, so it is stored so; a quarantine of
// 0 days would purge held mail before its sender could reply.
TEST_F(TollgateProgram, ConfigKeepsTheCodewordUpperCaseAndRefusesZeroDays) {
  install();
  EXPECT_EQ(run({"config", "set", "Codeword", "blue42"}).out, "Codeword = BLUE42 (REG_SZ)\n");
  EXPECT_EQ(run({"config", "get", "Codeword"}).out, "BLUE42\n");
  auto zero = run({"config", "set", "QuarantineExpIN", "0"});
  EXPECT_EQ(zero.exit, 2);
  EXPECT_NE(zero.err.find("1 or more"), std::string::npos) << zero.err;
  EXPECT_EQ(run({"config", "get", "QuarantineExpIN"}).out, "3\n");
}

// Each value is checked against what its setting holds before it is
// stored, and refused with the reason; a name the settings do not have is
// an error for get as for set.
TEST_F(TollgateProgram, ConfigRefusesValuesTheSettingCannotHoldAndUnknownNames) {
  install();
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string named;  // in the one line of stderr, or the output
  } cases[] = {
      {{"config", "set", "AutoApprove", "2"}, 2, "0 or 1"},
      {{"config", "set", "AutoApprove", "1"}, 0, "AutoApprove = 1 (REG_DWORD)"},
      {{"config", "set", "QuarantineExpIN", "3 days"}, 2, "\"3 days\" is not"},
      {{"config", "set", "QuarantineExpIN", "256"}, 2, "at most 255"},
      {{"config", "set", "QuarantineExpIN", "14"}, 0, "QuarantineExpIN = 14 (REG_SZ)"},
      {{"config", "set", "MaxAddrLen", "5"}, 2, "21 or more"},
      {{"config", "set", "MaxAddrLen", "300"}, 2, "at most 255"},
      {{"config", "set", "ChallengeIntervalHours", "1.5"}, 2, "ChallengeIntervalHours"},
      {{"config", "set", "Store", "imaps://mail.example.org"}, 2, "names no user"},
      {{"config", "set", "Store", "imaps://ann:secret@mail.example.org"}, 2, "password"},
      {{"config", "set", "Store", "imaps://ann@mail.example.org:99999"}, 2, "port"},
      {{"config", "set", "Store", "pop3://ann@mail.example.org"}, 2, "neither maildir:DIR"},
      {{"config", "set", "Transport", "mail.example.org:587"}, 2, "smtp://"},
      {{"config", "set", "Transport", "smtp://"}, 2, "names no host"},
      {{"config", "set", "Transport", "/usr/sbin/sendmail"}, 0, "Transport = /usr/sbin/sendmail (REG_SZ)"},
      {{"config", "get", "Codword"}, 2, "unknown setting Codword"},
      {{"config", "set", "Codword", "RED"}, 2, "unknown setting Codword"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    const std::string label = c.args[1] + " " + c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : "");
    EXPECT_EQ(result.exit, c.exit) << label << ": " << result.err;
    if (c.exit == 0) {
      EXPECT_EQ(result.out, c.named + "\n") << label;
    } else {
      EXPECT_EQ(lineCount(result.err), 1) << label << ": " << result.err;
      EXPECT_NE(result.err.find(c.named), std::string::npos) << label << ": " << result.err;
      EXPECT_EQ(result.out, "") << label;
    }
  }
  EXPECT_EQ(run({"config", "get", "AutoApprove"}).out, "1\n");
  EXPECT_EQ(run({"config", "get", "QuarantineExpIN"}).out, "14\n");
  EXPECT_EQ(run({"config", "get", "MaxAddrLen"}).out, "50\n");
}

// A Store setting that names no mailbox (stored before it was checked, or
// by hand) stops neither config, which mends it, nor status and stop; the
// mailbox named on the command line wins over it.
TEST_F(TollgateProgram, ABrokenStoreSettingStopsNeitherConfigNorStatusNorStop) {
  install();
  deliver("1.stranger", "Stranger <stranger@example.com>", "Hello");
  auto host = start({"run"});
  ASSERT_TRUE(eventually([&] { return run({"status"}).out.find("pid:") != std::string::npos; })) << slurp(host.err);
  auto breakStore = [&] {
    const fs::path hive = home / "config/tollgate/registry.reg";
    std::string text = slurp(hive);
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Tollgate\\Settings]\n";
    ASSERT_NE(text.find(key), std::string::npos) << text;
    if (text.find("\"Store\"=") != std::string::npos) return;
    text.insert(text.find(key) + key.size(), "\"Store\"=\"imaps://mail.example.org\"\n");
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << text;
  };
  breakStore();

  auto get = run({"config", "get", "Codeword"});
  EXPECT_EQ(get.exit, 0) << get.err;
  EXPECT_EQ(get.out, "BLUE42\n");
  auto status = run({"status"});
  EXPECT_EQ(status.exit, 0) << status.err;
  EXPECT_NE(status.out.find("pid:             " + std::to_string(host.pid)), std::string::npos) << status.out;
  auto stop = run({"stop"});
  EXPECT_EQ(stop.exit, 0) << stop.err;
  EXPECT_EQ(host.wait().exit, 0);

  breakStore();
  auto offline = run({"status"});
  EXPECT_EQ(offline.exit, 0) << offline.err;
  EXPECT_NE(offline.out.find("store:           unusable: the store URL imaps://mail.example.org names no user"),
            std::string::npos)
      << offline.out;
  EXPECT_EQ(run({"run", "--once", "--maildir", maildir.string()}).exit, 0);
  auto listed = run({"list", "Quarantined", "--maildir", maildir.string()});
  EXPECT_EQ(listed.exit, 0) << listed.err;
  EXPECT_NE(listed.out.find("1.stranger"), std::string::npos) << listed.out;

  auto mended = run({"config", "set", "Store", "maildir:" + maildir.string()});
  EXPECT_EQ(mended.exit, 0) << mended.err;
  EXPECT_EQ(run({"run", "--once"}).exit, 0);
}

TEST_F(TollgateProgram, RunOnceScreensAMixedInbox) {
  install();
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.net', 'Friend');"
      "INSERT INTO TAPPROVED (email, name) VALUES ('@partner.example', 'domain');"
      "INSERT INTO TBANNED (email, name) VALUES ('spammer@example.biz', 'spam');"
      "INSERT INTO TBANNED (email, name) VALUES ('!viagra', 'word');");
  deliver("1.friend", "Friend <friend@example.net>", "Lunch");
  deliver("2.partner", "Pat <pat@partner.example>", "Contract");
  deliver("3.spammer", "Spammer <spammer@example.biz>", "Offer");
  deliver("4.word", "Seller <seller@example.com>", "Cheap viagra");
  deliver("5.stranger", "Stranger <stranger@example.com>", "Hello");
  deliver("6.nosender", "", "Who am I");
  // Sent to blind recipients only: an empty group is a To all the same.
  auto deliverTo = [&](const std::string& name, const std::string& toLine) {
    std::ofstream(maildir / "new" / name, std::ios::binary)
        << "From: Blind <" << name << "@example.com>\r\n" << toLine << "Subject: News\r\n\r\nHello.\r\n";
  };
  deliverTo("7.undisclosed", "To: undisclosed-recipients:;\r\n");
  deliverTo("8.noto", "");

  auto result = run({"run", "--once"});
  ASSERT_EQ(result.exit, 0) << result.err;

  EXPECT_EQ(idsIn(""), (std::set<std::string>{"1.friend", "2.partner"}));
  EXPECT_EQ(idsIn(".Trash"), (std::set<std::string>{"3.spammer", "4.word", "6.nosender", "8.noto"}));
  EXPECT_EQ(idsIn(".Quarantined"), (std::set<std::string>{"5.stranger", "7.undisclosed"}));

  auto inbox = run({"list", "--json"});
  ASSERT_EQ(inbox.exit, 0) << inbox.err;
  EXPECT_NE(inbox.out.find("\"id\": \"1.friend\", \"folder\": \"Inbox\""), std::string::npos) << inbox.out;
  EXPECT_NE(inbox.out.find("\"tg_action\": \"approved\""), std::string::npos) << inbox.out;
  EXPECT_NE(inbox.out.find("\"tg_action\": \"approved domain\""), std::string::npos) << inbox.out;
  auto held = run({"list", "Quarantined", "--json"});
  EXPECT_NE(held.out.find("\"from\": \"stranger@example.com\", \"name\": \"Stranger\""), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("\"challenge\": \"BLUE42\""), std::string::npos) << held.out;
  EXPECT_EQ(held.out.find("\"expiry\": null"), std::string::npos) << held.out;

  // The host flushed its day's counts when the pass ended.
  auto stats = run({"stats", "--json"});
  ASSERT_EQ(stats.exit, 0) << stats.err;
  EXPECT_NE(stats.out.find("\"held\": 2, \"challenged\": 0, \"not_challenged\": {\"challenges off\": 2}"),
            std::string::npos)
      << stats.out;
  auto table = run({"stats"});
  EXPECT_NE(table.out.find("challenges off: 2"), std::string::npos) << table.out;
}

// Every screened message says why it is where it is: `why` takes ids as
// the other commands do, `list --json` carries the same words.
TEST_F(TollgateProgram, WhyAndListSayWhyEachMessageIsWhereItIs) {
  install();
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.net', 'Friend');"
      "INSERT INTO TBANNED (email, name) VALUES ('!viagra', 'word');");
  deliver("1702563200.M1P1.friend", "Friend <friend@example.net>", "Lunch");
  deliver("1702563300.M2P2.word", "Seller <seller@example.com>", "Cheap viagra");
  deliver("1702563400.M3P3.stranger", "Stranger <stranger@example.com>", "Hello");
  ASSERT_EQ(run({"run", "--once"}).exit, 0);

  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
  } cases[] = {
      {{"why", "17025632"}, 0, "approved: friend@example.net is on your approved list\n"},
      {{"why", "--folder", "Deleted Items", "1702563300.M2P2.word"}, 0, "banned word 'viagra' in the subject\n"},
      {{"why", "--folder", "quarantined", "17025634"}, 0,
       "held: stranger; not challenged (challenges off); expires "},
      {{"why", "17025633"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args.back() << ": " << result.err;
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << c.args.back();
  }
  auto listed = run({"list", "--json"});
  EXPECT_NE(listed.out.find("\"reason\": \"approved: friend@example.net is on your approved list\"}"), std::string::npos)
      << listed.out;
}

// A stranger, an approved sender, a banned word and a codeword reply: the
// dry run says what a run would do with each, and the mailbox, the
// database and the settings are as they were, to the byte and the row.
TEST_F(TollgateProgram, RunOnceDryRunSaysWhatWouldHappenAndChangesNothing) {
  install();
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.net', 'Friend');"
      "INSERT INTO TBANNED (email, name) VALUES ('!viagra', 'word');");
  deliver("1.bob", "Bob <bob@example.com>", "First");
  ASSERT_EQ(run({"run", "--once"}).exit, 0);
  ASSERT_EQ(idsIn(".Quarantined"), std::set<std::string>{"1.bob"});
  deliver("2.stranger", "Stranger <stranger@example.com>", "Hello");
  deliver("3.friend", "Friend <friend@example.net>", "Lunch");
  deliver("4.word", "Seller <seller@example.com>", "Cheap viagra");
  deliver("5.reply", "Bob <bob@example.com>", "Re: BLUE42");
  const auto before = snapshot();

  auto result = run({"run", "--once", "--dry-run"});
  ASSERT_EQ(result.exit, 0) << result.err;
  for (const char* line : {
           "2.stranger from stranger@example.com \"Hello\" hold: held: stranger; not challenged (challenges off); "
           "expires ",
           "3.friend from friend@example.net \"Lunch\" pass: approved: friend@example.net is on your approved list\n",
           "4.word from seller@example.com \"Cheap viagra\" delete: banned word 'viagra' in the subject\n",
           "5.reply from bob@example.com \"Re: BLUE42\" release: codeword reply from bob@example.com: their held "
           "mail would be released\n",
           "dry run: 4 unread messages screened, nothing changed\n"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(run({"run", "--dry-run"}).exit, 2);
}

// The same run on an IMAP account: install makes the folders on the server,
// `run --once` screens the Inbox there, `list` reads it back.
TEST_F(TollgateProgram, RunOnceAndListWorkOnAnImapAccount) {
  tollgate::platform::imap::testing::DovecotServer server;
  std::string url = "imap://ann@127.0.0.1:" + std::to_string(server.port());
  install();
  ASSERT_EQ(run({"config", "set", "StorePasswordFile", server.passwordFile().string()}).exit, 0);
  auto installed = run({"install", "--store", url});
  ASSERT_EQ(installed.exit, 0) << installed.err;
  EXPECT_NE(installed.out.find("created folder Quarantined on ann@127.0.0.1"), std::string::npos) << installed.out;
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.net', 'Friend');"
      "INSERT INTO TBANNED (email, name) VALUES ('spammer@example.biz', 'spam');");
  auto mail = [](const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
  };
  server.append("INBOX", mail("Friend <friend@example.net>", "Lunch"));
  server.append("INBOX", mail("Spammer <spammer@example.biz>", "Offer"));
  server.append("INBOX", mail("Stranger <stranger@example.com>", "Hello"));

  auto result = run({"run", "--once", "--store", url});
  ASSERT_EQ(result.exit, 0) << result.err;

  auto inbox = run({"--store", url, "list", "--json"});
  ASSERT_EQ(inbox.exit, 0) << inbox.err;
  EXPECT_NE(inbox.out.find("\"from\": \"friend@example.net\""), std::string::npos) << inbox.out;
  EXPECT_NE(inbox.out.find("\"tg_action\": \"approved\""), std::string::npos) << inbox.out;
  EXPECT_EQ(inbox.out.find("stranger@example.com"), std::string::npos) << inbox.out;
  auto held = run({"list", "Quarantined", "--json", "--store", url});
  EXPECT_NE(held.out.find("\"from\": \"stranger@example.com\", \"name\": \"Stranger\""), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("\"challenge\": \"BLUE42\""), std::string::npos) << held.out;
  EXPECT_NE(held.out.find("\"id\": \"INBOX.Quarantined/"), std::string::npos) << held.out;
  auto trash = run({"list", "Deleted Items", "--store", url});
  EXPECT_NE(trash.out.find("spammer@example.biz"), std::string::npos) << trash.out;
  EXPECT_TRUE(idsIn("").empty()) << "the Maildir was used";

  // Without a host, status counts the account's mail on its server.
  auto offline = run({"status", "--store", url});
  EXPECT_EQ(offline.exit, 0) << offline.err;
  EXPECT_NE(offline.out.find("host:            not running"), std::string::npos) << offline.out;
  EXPECT_NE(offline.out.find("held mail:       1\n"), std::string::npos) << offline.out;

  // The account's host has a socket of its own, which commands naming the
  // account reach, and the Maildir's commands do not.
  auto idAt = held.out.find("\"id\": \"INBOX.Quarantined/");
  ASSERT_NE(idAt, std::string::npos);
  idAt += 7;
  const std::string heldId = held.out.substr(idAt, held.out.find('"', idAt) - idAt);
  auto host = start({"run", "--store", url});
  ASSERT_TRUE(eventually([&] { return run({"status", "--store", url}).out.find("pid:") != std::string::npos; }))
      << slurp(host.err);
  EXPECT_NE(slurp(host.err).find("watching ann@127.0.0.1:" + std::to_string(server.port()) + " for new mail"),
            std::string::npos)
      << slurp(host.err);
  EXPECT_NE(run({"status", "--store", url}).out.find(std::to_string(host.pid)), std::string::npos);
  EXPECT_EQ(run({"status"}).out.find("pid:"), std::string::npos) << "the Maildir has no host";
  auto approved = run({"approve", "--store", url, "--folder", "Quarantined", heldId});
  EXPECT_EQ(approved.exit, 0) << approved.err;
  EXPECT_EQ(column("SELECT lower(email) FROM TAPPROVED WHERE email LIKE 'stranger%'"),
            std::vector<std::string>{"stranger@example.com"});
  auto stop = run({"stop", "--store", url});
  EXPECT_EQ(stop.exit, 0) << stop.err;
  EXPECT_EQ(host.wait().exit, 0);
}

// A run --once that could not screen a message (a server that cuts it off,
// one so slow that the run's time limit comes first, one whose search of
// the Inbox fails) names what it left and exits with 75, never 0; a stalled
// server holds it no longer than its time limit.
TEST_F(TollgateProgram, ARunOnceThatLeftMailUnscreenedSaysSoAndExitsWith75) {
  using Fault = tollgate::platform::imap::testing::HostileServer::Fault;
  std::vector<std::string> messages;
  for (const char* subject : {"one", "two", "three"})
    messages.push_back(std::string("From: Stranger <stranger@example.com>\r\nTo: Ann Lee <ann@example.org>\r\nSubject: ") +
                       subject + "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nHello Ann.\r\n");
  install();
  struct Case {
    Fault fault;
    std::vector<std::string> extra;
    const char* said;
  };
  const Case cases[] = {
      {Fault::CloseMidLiteral, {}, "1 message could not be read from the server and is left unscreened: INBOX/7/2"},
      {Fault::StallMidLiteral, {"--time-limit", "4"}, "the run reached its time limit of 4 s"},
      {Fault::FailedSearch, {}, "the server could not search INBOX; the mail there is left for the next run"},
  };
  for (const auto& c : cases) {
    tollgate::platform::imap::testing::HostileServer server(c.fault, messages, 2);
    ASSERT_EQ(run({"config", "set", "StorePasswordFile", (server.dir() / "imap-password").string()}).exit, 0);
    std::vector<std::string> args{"run", "--once", "--store", "imap://ann@127.0.0.1:" + std::to_string(server.account().port)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto began = std::chrono::steady_clock::now();
    auto result = run(args);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << result.err;
    EXPECT_EQ(result.exit, 75) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

// SIGTERM ends a run --once between two messages; the mail it did not come
// to stays unread for the next run, and the exit code says to try again.
// Enough mail that the scan outlasts the wait for its first held message
// by far: held files appear a batch at a time.
TEST_F(TollgateProgram, ARunOnceStoppedBeforeItsScanEndedExitsWith75) {
  install();
  constexpr int kMessages = 3000;
  for (int n = 0; n < kMessages; ++n)
    deliver(std::to_string(1000 + n) + ".stranger", "Stranger <stranger@example.com>", "Hello " + std::to_string(n));
  auto host = start({"run", "--once"});
  ASSERT_TRUE(eventually([&] { return !idsIn(".Quarantined").empty(); })) << slurp(host.err);
  ::kill(host.pid, SIGTERM);
  auto stopped = host.wait();

  EXPECT_EQ(stopped.exit, 75) << stopped.err;
  EXPECT_NE(stopped.err.find("the run was stopped; unscreened mail is left for the next run"), std::string::npos)
      << stopped.err;
  const auto left = idsIn("");
  EXPECT_FALSE(left.empty()) << "the stop came before the scan's end";
  EXPECT_EQ(left.size() + idsIn(".Quarantined").size(), static_cast<std::size_t>(kMessages)) << "no mail lost";

  // The next run screens the rest and has nothing left.
  auto again = run({"run", "--once"});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_TRUE(idsIn("").empty());
}

// A running host on an IMAP account screens new mail as the server reports
// it through IDLE, and again after the server was restarted under it.
TEST_F(TollgateProgram, ARunningHostScreensNewImapMailThroughIdle) {
  tollgate::platform::imap::testing::DovecotServer server;
  std::string url = "imap://ann@127.0.0.1:" + std::to_string(server.port());
  install();
  ASSERT_EQ(run({"config", "set", "StorePasswordFile", server.passwordFile().string()}).exit, 0);
  ASSERT_EQ(run({"install", "--store", url}).exit, 0);
  auto mail = [](const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
  };
  auto count = [&](const std::string& folder) {
    try {
      tollgate::platform::imap::ImapConnection other(server.account());
      other.select(folder);
      return static_cast<int>(other.search(tollgate::platform::imap::ImapConnection::Search::All).size());
    } catch (const std::exception&) {
      return -1;
    }
  };
  auto host = start({"run", "--store", url});
  ASSERT_TRUE(eventually([&] { return slurp(host.err).find("watching") != std::string::npos; })) << slurp(host.err);

  server.append("INBOX", mail("Stranger <stranger@example.com>", "Hello"));
  EXPECT_TRUE(eventually([&] { return count("INBOX.Quarantined") == 1; })) << slurp(host.err);

  server.kill();
  server.start();
  server.append("INBOX", mail("Other <other@example.com>", "Hello again"));
  EXPECT_TRUE(eventually([&] { return count("INBOX.Quarantined") == 2; })) << slurp(host.err);
  // A move is a copy, then the original's expunge: the Inbox empties a
  // moment after the copy shows.
  EXPECT_TRUE(eventually([&] { return count("INBOX") == 0; })) << slurp(host.err);

  ::kill(host.pid, SIGTERM);
  auto stopped = host.wait();
  EXPECT_EQ(stopped.exit, 0) << stopped.err;
  EXPECT_EQ(stopped.err.find("secret"), std::string::npos) << stopped.err;
}

// The server dies in the middle of a long scan: every message is in its old
// folder or its new one, never in both, and the next scan finishes the job.
TEST_F(TollgateProgram, AnImapScanCutOffByTheServerLosesNothingAndTheNextOneFinishes) {
  using tollgate::platform::imap::ImapConnection;
  constexpr int kMessages = 2000;
  tollgate::platform::imap::testing::DovecotServer server;
  std::string url = "imap://ann@127.0.0.1:" + std::to_string(server.port());
  install();
  ASSERT_EQ(run({"config", "set", "StorePasswordFile", server.passwordFile().string()}).exit, 0);
  ASSERT_EQ(run({"install", "--store", url}).exit, 0);
  // Delivered straight into the server's Maildir, as its delivery agent would.
  auto inbox = server.maildir();
  struct stat owner {};
  ASSERT_EQ(::stat(inbox.c_str(), &owner), 0);
  for (int n = 0; n < kMessages; ++n) {
    auto file = inbox / "new" / (std::to_string(1700000000 + n) + ".M" + std::to_string(n) + ".test");
    std::ofstream(file, std::ios::binary)
        << "From: Stranger " << n << " <stranger" << n << "@example.com>\r\nTo: Ann Lee <ann@example.org>\r\n"
        << "Subject: Hello " << n << "\r\nMessage-ID: <" << n << "@example.com>\r\n"
        << "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nHello Ann.\r\n";
    ASSERT_EQ(::chown(file.c_str(), owner.st_uid, owner.st_gid), 0);
  }
  auto count = [&](const std::string& folder) {
    try {
      ImapConnection other(server.account());
      other.select(folder);
      return static_cast<int>(other.search(ImapConnection::Search::All).size());
    } catch (const std::exception&) {
      return -1;
    }
  };

  auto cutOff = start({"run", "--once", "--store", url});
  ASSERT_TRUE(eventually([&] { return count("INBOX.Quarantined") >= kMessages / 10; }, 60s)) << slurp(cutOff.err);
  server.kill();
  auto first = cutOff.wait();
  server.start();
  int held = count("INBOX.Quarantined");
  EXPECT_LT(held, kMessages) << "the scan ended before the server was killed";

  auto again = run({"run", "--once", "--store", url});
  EXPECT_EQ(again.exit, 0) << again.err.substr(0, 2000);
  // Where every message is now, by Message-ID.
  std::map<std::string, std::vector<std::string>> foldersOf;
  ImapConnection other(server.account());
  for (auto& mailbox : other.list("", "*")) {
    other.select(mailbox.name);
    for (auto& [uid, id] : other.fetchMessageIds(other.search(ImapConnection::Search::All)))
      foldersOf[id].push_back(mailbox.name);
  }
  int misplaced = 0;
  for (int n = 0; n < kMessages; ++n) {
    auto& where = foldersOf["<" + std::to_string(n) + "@example.com>"];
    if (where != std::vector<std::string>{"INBOX.Quarantined"} && ++misplaced <= 5)
      ADD_FAILURE() << "message " << n << " is in " << ::testing::PrintToString(where);
  }
  EXPECT_EQ(misplaced, 0);
  EXPECT_EQ(foldersOf.size(), static_cast<std::size_t>(kMessages)) << "messages that were never delivered";
  EXPECT_EQ(first.err.find("secret"), std::string::npos);
}

// A challenge the transport refuses waits in the Outbox; once the store
// gives it up, `list Outbox` says so and why.
TEST_F(TollgateProgram, ListOutboxNamesTheMailGivenUp) {
  install();
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"SenderAddress", "ann@example.org"}, {"Transport", "/bin/false"}, {"AutoChallenge", "1"}})
    ASSERT_EQ(run({"config", "set", name, value}).exit, 0);
  deliver("1.stranger", "Stranger <stranger@example.com>", "Hello");
  auto screened = run({"run", "--once", "--yes"});
  ASSERT_EQ(screened.exit, 0) << screened.err;
  EXPECT_NE(screened.err.find("is tried again"), std::string::npos) << screened.err;

  auto waiting = run({"list", "Outbox"});
  EXPECT_NE(waiting.out.find("Outbox: 1 message"), std::string::npos) << waiting.out;
  EXPECT_EQ(waiting.out.find("given up"), std::string::npos) << waiting.out;

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((maildir / "tollgate-items.sqlite").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE deliveries SET given_up = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto givenUp = run({"list", "Outbox"});
  EXPECT_NE(givenUp.out.find("given up: "), std::string::npos) << givenUp.out;
  EXPECT_NE(givenUp.out.find("after 1 attempt: /bin/false refused the message (exit status 1)"), std::string::npos)
      << givenUp.out;
  auto status = run({"status"});
  EXPECT_NE(status.out.find("given up"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("/bin/false refused the message"), std::string::npos) << status.out;
}

TEST_F(TollgateProgram, ToolbarCommandsActOnMessagesById) {
  install();
  for (const char* name : {"a.one", "b.two", "c.three"})
    deliver(name, std::string("Sender ") + name + " <" + name + "@example.com>", "Hi", ".Quarantined");
  deliver("d.four", "Dora <dora@other.org>", "Hi", ".Quarantined");

  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* id;
    const char* endsIn;  // Maildir folder
  } cases[] = {
      {{"approve", "--folder", "Quarantined", "a.one"}, 0, "a.one", ""},
      {{"ban", "--folder", "quarantined", "b.two"}, 0, "b.two", ".Trash"},
      {{"ban-domain", "--folder", "Quarantined", "d.four"}, 0, "d.four", ".Quarantined"},  // the question: No
      {{"ban-domain", "--yes", "--folder", "Quarantined", "d.four"}, 0, "d.four", ".Trash"},
      {{"approve", "--folder", "Quarantined", "c.three", "no.such.id"}, 2, "c.three", ".Quarantined"},
      {{"approve", "--folder", "Nowhere", "c.three"}, 2, "c.three", ".Quarantined"},
      {{"approve"}, 2, "c.three", ".Quarantined"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit, c.exit) << c.args[0] << " " << c.args.back() << ": " << result.err;
    EXPECT_EQ(idsIn(c.endsIn).count(c.id), 1u) << c.args[0] << " " << c.args.back() << ": " << c.id
                                                << " not in \"" << c.endsIn << "\"";
    if (c.args.back() == "no.such.id") {
      EXPECT_NE(result.err.find("no.such.id"), std::string::npos) << result.err;
    }
  }
  EXPECT_EQ(column("SELECT email FROM TAPPROVED"), std::vector<std::string>{"A.ONE@EXAMPLE.COM"});
  EXPECT_EQ(column("SELECT email FROM TBANNED ORDER BY email"),
            (std::vector<std::string>{"@OTHER.ORG", "B.TWO@EXAMPLE.COM"}));
}

// Each toolbar command says in one line what it did, and exits 1 when it
// did nothing because of an error; a message id may be given by a start
// that no other id of the folder has.
TEST_F(TollgateProgram, ToolbarCommandsSayWhatTheyDidAndTakeUniqueStartsOfIds) {
  install();
  deliver("1702563200.M1P1.host", "Ann <ann@example.org>", "Hi", ".Quarantined");
  deliver("1702563200.M2P2.host", "Ann <ann@example.org>", "Again", ".Quarantined");
  deliver("1702563300.M3P3.host", "Bob <bob@spam.biz>", "Buy", ".Quarantined");
  deliver("1702563400.M4P4.host", "Weird <weird@localhost>", "Odd", ".Quarantined");
  deliver("1702563500.M5P5.host", "Dora <dora@other.org>", "Hi", ".Quarantined");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
    std::string err;  // found in the one line of stderr
  } cases[] = {
      {{"approve", "1702563200.M1"}, 0, "approved ann@example.org; released 2 messages\n", ""},
      {{"ban", "17025633"}, 0, "banned bob@spam.biz; deleted 1 message\n", ""},
      {{"ban", "17025634"}, 1, "", "not done: Weird - unsupported email type"},
      {{"ban-domain", "17025635"}, 0, "nothing changed\n", ""},
      {{"approve", "1702563"}, 2, "", "the id 1702563 is ambiguous: 2 messages in Quarantined start with it"},
      {{"approve", "9"}, 2, "", "no message 9 in Quarantined"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {c.args[0], "--folder", "Quarantined", c.args[1]};
    auto result = run(args);
    const std::string label = c.args[0] + " " + c.args[1];
    EXPECT_EQ(result.exit, c.exit) << label << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << label;
    // The failure is the last line (after the notice's box, where one is shown).
    if (!c.err.empty()) {
      ASSERT_FALSE(result.err.empty()) << label;
      const auto last = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
      EXPECT_NE(last.find(c.err), std::string::npos) << label << ": " << result.err;
    }
  }
  EXPECT_EQ(idsIn(""), (std::set<std::string>{"1702563200.M1P1.host", "1702563200.M2P2.host"}));
  EXPECT_EQ(idsIn(".Quarantined"), (std::set<std::string>{"1702563400.M4P4.host", "1702563500.M5P5.host"}));
}

// `list` shows every id whole (the commands take them), cuts text at a
// character and never inside one, and has nothing to warn of when a
// message simply lacks a stamp.
TEST_F(TollgateProgram, ListShowsWholeIdsAndCutsTextByCharacters) {
  install();
  const std::string id = "1702563200.M123456P7890Q42.a-rather-long-host-name.example.org";
  deliver(id, "J\xc3\xbcrgen Gro\xc3\x9f <juergen@example.de>",
          "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, und noch viel mehr Text danach");
  auto unscreened = run({"list"});
  EXPECT_EQ(unscreened.exit, 0) << unscreened.err;
  EXPECT_EQ(unscreened.err, "") << "a message without stamps is no damaged message";
  EXPECT_NE(unscreened.out.find(id + " "), std::string::npos) << unscreened.out;
  EXPECT_NE(unscreened.out.find(" Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, und noch vi~ "), std::string::npos)
      << unscreened.out;

  ASSERT_EQ(run({"run", "--once"}).exit, 0);
  auto held = run({"list", "Quarantined"});
  EXPECT_EQ(held.exit, 0) << held.err;
  EXPECT_EQ(held.err, "");
  EXPECT_NE(held.out.find(id + " "), std::string::npos) << held.out;
}

// The journal has one line per screened message, when it is screened:
// unread approved mail screened again at the next start adds none.
TEST_F(TollgateProgram, UnreadApprovedMailIsLoggedOnceNotAtEveryStart) {
  install();
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.net', 'Friend');");
  deliver("1.friend", "Friend <friend@example.net>", "Lunch");
  auto first = run({"run", "--once"});
  ASSERT_EQ(first.exit, 0) << first.err;
  EXPECT_NE(first.err.find("screened 1.friend from=friend@example.net action=\"approved\""), std::string::npos)
      << first.err;
  auto second = run({"run", "--once"});
  ASSERT_EQ(second.exit, 0) << second.err;
  EXPECT_EQ(second.err.find("screened 1.friend"), std::string::npos) << second.err;
  EXPECT_EQ(idsIn("").count("1.friend"), 1u);
}

// A message to several people: approving it lets the person pick which of
// its addresses to approve, on the terminal, with --all, or (without a
// terminal) the sender alone; through a running host the list is asked here.
TEST_F(TollgateProgram, ApproveLetsThePersonPickFromTheAddressesOfTheMessage) {
  install();
  auto deliverToThree = [&](const std::string& name) {
    std::ofstream(maildir / ".Quarantined" / "new" / name, std::ios::binary)
        << "From: Sam <sam." << name << "@example.com>\r\nTo: Ann Lee <ann." << name << "@example.org>\r\n"
        << "Cc: Bob <bob." << name << "@example.net>, Tom <tom." << name << "@example.net>\r\n"
        << "Subject: Plans\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\n\r\nHello all.\r\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::optional<std::string> typed;  // nothing: no terminal
    std::set<std::string> approved;    // the local parts of the approved, before the dot
    const char* endsIn;
  } cases[] = {
      {"1.typed", {}, "1,3\n", {"sam", "bob"}, ""},
      {"2.enter", {}, "\n", {"sam"}, ""},
      {"3.wrong-then-all", {}, "9\nall\n", {"sam", "ann", "bob", "tom"}, ""},
      {"4.cancelled", {}, "c\n", {}, ".Quarantined"},
      {"5.no-terminal", {}, std::nullopt, {"sam"}, ""},
      {"6.all", {"--all"}, std::nullopt, {"sam", "ann", "bob", "tom"}, ""},
  };
  auto approvedOf = [&](const std::string& name) {
    std::set<std::string> people;
    for (const auto& email : column("SELECT lower(email) FROM TAPPROVED"))
      if (email.find("." + name + "@") != std::string::npos) people.insert(email.substr(0, email.find('.')));
    return people;
  };
  auto runCases = [&](const std::string& suffix) {
    for (const auto& c : cases) {
      std::string name = c.name + suffix;
      std::string label = name + ": ";
      deliverToThree(name);
      std::vector<std::string> args = {"approve", "--folder", "Quarantined"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      args.push_back(name);
      auto result = c.typed ? runOnTerminal(args, *c.typed) : run(args);
      EXPECT_EQ(result.exit, 0) << label << result.err;
      EXPECT_EQ(approvedOf(name), c.approved) << label << result.err;
      EXPECT_TRUE(eventually([&] { return idsIn(c.endsIn).count(name) == 1; }, 5s))
          << label << "not in \"" << c.endsIn << "\"";
      if (c.typed) {
        EXPECT_NE(result.err.find("2  ann." + name + "@example.org  (Ann Lee)"), std::string::npos) << label << result.err;
        EXPECT_NE(result.err.find("1* sam." + name + "@example.com"), std::string::npos) << label << result.err;
      }
    }
  };
  runCases("");

  auto host = start({"run"});
  ASSERT_TRUE(eventually([&] { return run({"status"}).out.find("pid:") != std::string::npos; })) << slurp(host.err);
  runCases("-host");
  EXPECT_EQ(run({"stop"}).exit, 0);
  auto stopped = host.wait();
  EXPECT_EQ(stopped.exit, 0) << stopped.err;
}

TEST_F(TollgateProgram, OneHostPerMailboxAndNewMailIsScreenedWhileRunning) {
  install();
  auto host = start({"run"});
  ASSERT_TRUE(eventually([&] { return slurp(host.err).find("watching") != std::string::npos; })) << slurp(host.err);

  auto second = run({"run", "--once"});
  EXPECT_EQ(second.exit, 1);
  EXPECT_NE(second.err.find("process " + std::to_string(host.pid)), std::string::npos) << second.err;
  EXPECT_EQ(lineCount(second.err), 1) << second.err;
  EXPECT_EQ(run({"list"}).exit, 0) << "list reads beside a running host";

  deliver("1.late", "Late <late@example.com>", "Sorry I'm late");
  EXPECT_TRUE(eventually([&] { return idsIn(".Quarantined").count("1.late") == 1; }));

  ::kill(host.pid, SIGTERM);
  auto stopped = host.wait();
  EXPECT_EQ(stopped.exit, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped"), std::string::npos) << stopped.err;
  EXPECT_EQ(run({"config", "set", "Codeword", "RED"}).exit, 0) << "the lock goes with the host";
}

// The host is trusted no further than the mail it quotes: whatever it
// sends, the terminal shows its controls as escapes.
TEST_F(TollgateProgram, TextsFromTheHostReachTheTerminalEscaped) {
  install();
  // The program's runtime folder, not this process's.
  const auto socket = home / "run" / "tollgate" / tollgate::control::socketPathFor(maildir).filename();
  fs::create_directories(socket.parent_path());
  fs::permissions(socket.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::thread host([&] {
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 20000) != 1) return;
    tollgate::control::LineChannel channel(::accept(listener, nullptr, nullptr));
    channel.writeLine({tollgate::control::kGreeting, std::to_string(tollgate::control::kProtocolVersion), "1", "now"});
    channel.readLine(10000);
    channel.writeLine({"OUT", "host\t\x1b]0;owned\x07running"});
    channel.writeLine({"BOX", "0", "Tollgate\x1b[2J", "Line one\nline \xe2\x80\xae two\x1b[31m"});
    channel.readLine(10000);
    channel.writeLine({"DONE", "1", "broke \x1b[5m here"});
    channel.readLine(10000);
  });
  auto approve = run({"approve", "--folder", "Quarantined", "1700000000.M1P2.host"});
  host.join();
  ::close(listener);
  EXPECT_EQ(approve.exit, 1);
  const std::string all = approve.out + approve.err;
  EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
  EXPECT_EQ(all.find("\xe2\x80\xae"), std::string::npos) << all;
  for (const char* shown : {"\\x1b]0;owned\\x07running", "Tollgate\\x1b[2J", "line \\u202e two\\x1b[31m",
                            "broke \\x1b[5m here"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " in\n" << all;
}

// While a host runs, the commands go to it through its control socket: they
// run there, their questions are answered here, and the sendmail drop-in's
// approvals count for the very next message.
TEST_F(TollgateProgram, CommandsReachTheRunningHost) {
  install();
  SmtpReceiver receiver({});
  ASSERT_EQ(run({"config", "set", "Transport", receiver.url()}).exit, 0);
  ASSERT_EQ(run({"config", "set", "SenderAddress", "ann@example.org"}).exit, 0);
  auto host = start({"run", "--verbose"});
  ASSERT_TRUE(eventually([&] { return run({"status"}).out.find("pid:") != std::string::npos; }))
      << slurp(host.err);

  auto status = run({"status"});
  EXPECT_NE(status.out.find("pid:             " + std::to_string(host.pid)), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("held mail:       0"), std::string::npos) << status.out;

  auto set = run({"config", "set", "AutoApprove", "1"});
  EXPECT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(run({"config", "get", "AutoApprove"}).out, "1\n");
  EXPECT_EQ(run({"config", "set", "NoSuchSetting", "1"}).exit, 2);

  deliver("1.stranger", "Stranger <stranger@example.com>", "Hello");
  ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").count("1.stranger") == 1; }));
  auto banDomain = run({"ban-domain", "--folder", "Quarantined", "1.stranger"});
  EXPECT_EQ(banDomain.exit, 0) << banDomain.err;
  EXPECT_NE(banDomain.err.find("[No]"), std::string::npos) << "the question is asked here: " << banDomain.err;
  EXPECT_EQ(idsIn(".Quarantined").count("1.stranger"), 1u);
  auto missing = run({"approve", "no.such.id"});
  EXPECT_EQ(missing.exit, 2);
  EXPECT_NE(missing.err.find("no.such.id"), std::string::npos) << missing.err;
  auto approve = run({"approve", "--folder", "Quarantined", "1.str"});
  EXPECT_EQ(approve.exit, 0) << approve.err;
  EXPECT_EQ(approve.out, "approved stranger@example.com; released 1 message\n") << "the host's line, printed here";
  EXPECT_EQ(column("SELECT lower(email) FROM TAPPROVED"), std::vector<std::string>{"stranger@example.com"});

  // Written to through the drop-in (another process): the reply is no stranger's.
  auto sent = run({"sendmail", "-oi", "carol@example.com"},
                  "From: Ann Lee <ann@example.org>\nTo: carol@example.com\nSubject: Lunch\n\nNoon?\n");
  ASSERT_EQ(sent.exit, 0) << sent.err;
  deliver("2.carol", "Carol <carol@example.com>", "Re: Lunch");
  deliver("3.other", "Other <other@example.com>", "Hi");
  ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").count("3.other") == 1; }));
  EXPECT_EQ(idsIn("").count("2.carol"), 1u) << "the reply was held";
  EXPECT_EQ(idsIn(".Quarantined").count("2.carol"), 0u);

  auto stop = run({"stop"});
  EXPECT_EQ(stop.exit, 0) << stop.err;
  auto stopped = host.wait();
  EXPECT_EQ(stopped.exit, 0) << stopped.err;
  EXPECT_EQ(run({"config", "get", "AutoApprove"}).out, "1\n") << "the shut-down kept the setting";
  EXPECT_NE(run({"status"}).out.find("not running"), std::string::npos);
  EXPECT_EQ(run({"stop"}).exit, 1);
}

TEST_F(TollgateProgram, SendmailStampsApprovesAndDeliversOverSmtp) {
  install();
  const std::string message =
      "From: Ann Lee <ann@example.org>\nTo: Carol <carol@example.com>\nCc: dave@example.com\n"
      "Bcc: eve@example.com\nSubject: Plans\nBcc: fay@example.com\nMessage-ID: <plans.1@example.org>\n\n"
      "See you at eight.\n";
  auto unconfigured = run({"sendmail", "-t", "-oi"}, message);
  EXPECT_EQ(unconfigured.exit, 1);
  EXPECT_NE(unconfigured.err.find("no transport"), std::string::npos) << unconfigured.err;

  SmtpReceiver receiver({});
  ASSERT_EQ(run({"config", "set", "Transport", receiver.url()}).exit, 0);
  auto sent = run({"sendmail", "-t", "-oi", "-f", "bounces@example.org", "-F", "Ann Lee", "-bm", "-odi", "-oem",
                   "-B8BITMIME", "-N", "failure", "-R", "hdrs", "-V", "env.1", "-v", "-i", "--", "gus@example.com"},
                  message);
  ASSERT_EQ(sent.exit, 0) << sent.err;

  auto mails = receiver.received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "bounces@example.org");
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"gus@example.com", "carol@example.com", "dave@example.com",
                                                           "eve@example.com", "fay@example.com"}));
  for (const char* line : {"Message-ID: <plans.1@example.org>\r\n", "See you at eight.\r\n", "Protected from junk mail"})
    EXPECT_NE(mails[0].data.find(line), std::string::npos) << "missing " << line << " in\n" << mails[0].data;
  EXPECT_EQ(mails[0].data.find("Bcc:"), std::string::npos) << "no Bcc header is left\n" << mails[0].data;
  // A recipient named on the command line only is a blind one: approved too.
  EXPECT_EQ(column("SELECT lower(email) FROM TAPPROVED ORDER BY 1"),
            (std::vector<std::string>{"carol@example.com", "dave@example.com", "eve@example.com", "fay@example.com",
                                      "gus@example.com"}));

  // Without -t only the recipients given get the mail, whatever the headers say.
  auto given = run({"sendmail", "-oi", "-fann@example.org", "hal@example.com"}, message);
  ASSERT_EQ(given.exit, 0) << given.err;
  ASSERT_EQ(receiver.received().size(), 2u);
  EXPECT_EQ(receiver.received()[1].recipients, (std::vector<std::string>{"hal@example.com"}));
  EXPECT_EQ(receiver.received()[1].data.find("hal@"), std::string::npos)
      << "a blind recipient stays off the message\n" << receiver.received()[1].data;
  EXPECT_EQ(column("SELECT lower(email) FROM TAPPROVED WHERE email LIKE 'hal@%'"),
            (std::vector<std::string>{"hal@example.com"}));

  struct Refused {
    std::vector<std::string> args;
    const char* why;
  } refused[] = {
      {{"sendmail", "-h", "17", "hal@example.com"}, "-h is sendmail's hop count, not help"},
      {{"sendmail", "--help"}, "no help text that looks like success"},
      {{"sendmail", "-bs"}, "an SMTP session on standard input"},
      {{"sendmail", "-oQ/tmp", "hal@example.com"}, "an -o option that is not accepted"},
      {{"sendmail", "-oi"}, "no recipients"},
      {{"sendmail", "hal@example.com", "-f"}, "-f without its value"},
  };
  for (const auto& r : refused) {
    auto result = run(r.args, message);
    EXPECT_EQ(result.exit, 64) << r.why << "\n" << result.out << result.err;
    EXPECT_TRUE(result.out.empty()) << r.why << "\n" << result.out;
  }
  EXPECT_EQ(run({"sendmail", "-t"}, "").exit, 1) << "no message";
  // A NUL in a header would make GMime drop the line end that closes the
  // headers, so the body's "Bcc:" line would go out as a header.
  auto nul = run({"sendmail", "-t"}, std::string("From: ann@example.org\nTo: carol@example.com\nX-A: a\0b\n\n"
                                                 "Bcc: hidden@example.com\n", 78));
  EXPECT_EQ(nul.exit, 1) << nul.err;
  EXPECT_NE(nul.err.find("NUL"), std::string::npos) << nul.err;
  EXPECT_EQ(receiver.received().size(), 2u);
}

// What the drop-in sends is remembered, so that replies to it pass: by its
// own Message-ID, or by one it is given when it has none.
TEST_F(TollgateProgram, SendmailRemembersWhatItSends) {
  install();
  SmtpReceiver receiver({});
  ASSERT_EQ(run({"config", "set", "Transport", receiver.url()}).exit, 0);
  ASSERT_EQ(run({"config", "set", "SenderAddress", "Ann Lee <ann@example.org>"}).exit, 0);
  auto named = run({"sendmail", "-t"}, "From: ann@example.org\nTo: Carol <carol@shop.example>\n"
                                       "Cc: ann@example.org\nMessage-ID: <order.7@example.org>\nSubject: order\n\nHi.\n");
  ASSERT_EQ(named.exit, 0) << named.err;
  auto unnamed = run({"sendmail", "-t"}, "From: ann@example.org\nTo: dan@desk.example\nSubject: help\n\nHi.\n");
  ASSERT_EQ(unnamed.exit, 0) << unnamed.err;

  ASSERT_EQ(receiver.received().size(), 2u);
  const std::string data = receiver.received()[1].data;
  const auto idAt = data.find("Message-ID: <");
  ASSERT_NE(idAt, std::string::npos) << data;
  const std::string given = data.substr(idAt + 12, data.find('>', idAt) - idAt - 11);
  EXPECT_NE(given.find("@example.org>"), std::string::npos) << given;
  EXPECT_EQ(column("SELECT messageId || domains FROM TTGSENTMAIL ORDER BY domains"),
            (std::vector<std::string>{given + " desk.example ", "<order.7@example.org> shop.example "}));
}

TEST_F(TollgateProgram, SendmailApprovesTheBlindRecipientsAMailProgramGivesOnTheCommandLine) {
  install();
  SmtpReceiver receiver({});
  ASSERT_EQ(run({"config", "set", "Transport", receiver.url()}).exit, 0);
  // What a mail program sends: To and Cc in the headers, Bcc kept off the
  // message, and every recipient, the letter case its own, as arguments.
  const std::string message =
      "From: Ann Lee <ann@example.org>\nTo: Carol <carol@example.com>\nCc: dave@example.com\nSubject: Plans\n\n"
      "See you at eight.\n";
  auto sent = run({"sendmail", "-oi", "--", "Carol@Example.com", "dave@example.com", "Eve@Example.net"}, message);
  ASSERT_EQ(sent.exit, 0) << sent.err;
  ASSERT_EQ(receiver.received().size(), 1u);
  EXPECT_EQ(receiver.received()[0].data.find("Eve@"), std::string::npos) << receiver.received()[0].data;
  EXPECT_EQ(column("SELECT email FROM TAPPROVED ORDER BY lower(email)"),
            (std::vector<std::string>{"carol@example.com", "dave@example.com", "Eve@Example.net"}));
}

// Mail sent on again names its blind recipients in Resent-Bcc: gone like
// Bcc. An envelope address with a space would carry options or a second
// command to the next hop: refused before anyone is approved.
TEST_F(TollgateProgram, SendmailDropsResentBccAndRefusesEnvelopesNoAddressHas) {
  install();
  SmtpReceiver receiver({});
  ASSERT_EQ(run({"config", "set", "Transport", receiver.url()}).exit, 0);
  const std::string resent =
      "Resent-From: ann@example.org\nResent-To: carol@example.com\nResent-Bcc: eve@example.com\n"
      "From: Bob <bob@example.net>\nTo: ann@example.org\nSubject: Forwarded\nRESENT-BCC: fay@example.com\n\nhi\n";
  auto sent = run({"sendmail", "-oi", "carol@example.com", "eve@example.com"}, resent);
  ASSERT_EQ(sent.exit, 0) << sent.err;
  ASSERT_EQ(receiver.received().size(), 1u);
  const std::string data = receiver.received()[0].data;
  EXPECT_EQ(data.find("eve@"), std::string::npos) << data;
  EXPECT_EQ(data.find("fay@"), std::string::npos) << data;
  EXPECT_NE(data.find("Resent-To: carol@example.com"), std::string::npos) << data;

  const std::string message = "From: ann@example.org\nTo: carol@example.com\nSubject: Hi\n\nhi\n";
  const std::vector<std::string> refused[] = {{"sendmail", "-oi", "hal@example.com -X/tmp/log"},
                                              {"sendmail", "-oi", "-f", "ann@example.org -X/tmp/log", "hal@example.com"}};
  for (const auto& args : refused) {
    auto result = run(args, message);
    EXPECT_EQ(result.exit, 1) << result.err;
    EXPECT_NE(result.err.find("cannot be used as an envelope address"), std::string::npos) << result.err;
  }
  EXPECT_EQ(receiver.received().size(), 1u);
  EXPECT_TRUE(column("SELECT email FROM TAPPROVED WHERE email LIKE 'hal@%'").empty()) << "nobody was approved";
}

TEST_F(TollgateProgram, ASendmailTransportThatLeadsBackToTollgateStops) {
  install();
  const std::string message = "From: ann@example.org\nTo: carol@example.com\nSubject: Loop\n\nhi\n";
  ASSERT_EQ(run({"config", "set", "Transport", TOLLGATE_PROGRAM}).exit, 0);
  auto itself = run({"sendmail", "-t"}, message);
  EXPECT_EQ(itself.exit, 1);
  EXPECT_NE(itself.err.find("tollgate itself"), std::string::npos) << itself.err;

  // A /usr/sbin/sendmail wrapper around `tollgate sendmail` is not tollgate
  // itself, but the depth marker it passes on stops the second round.
  auto wrapper = home / "sendmail-wrapper";
  std::ofstream(wrapper) << "#!/bin/sh\necho \"round $TOLLGATE_SENDMAIL_DEPTH\" >> '" << (home / "rounds").string()
                         << "'\nexec " TOLLGATE_PROGRAM " sendmail \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  ASSERT_EQ(run({"config", "set", "Transport", wrapper.string()}).exit, 0);
  auto looped = run({"sendmail", "-t"}, message);
  EXPECT_EQ(looped.exit, 1);
  EXPECT_NE(looped.err.find("leads back to tollgate"), std::string::npos) << looped.err;
  EXPECT_EQ(slurp(home / "rounds"), "round 1\n");
}

TEST_F(TollgateProgram, ImportContactsApprovesTheCardsOfTheFolderTree) {
  install();
  fs::create_directories(home / "data/tollgate/contacts/work");
  std::ofstream(home / "data/tollgate/contacts/bob.vcf")
      << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Smith\r\nEMAIL:bob@example.net\r\nEND:VCARD\r\n";
  std::ofstream(home / "data/tollgate/contacts/work/carl.vcf")
      << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carl\r\nEMAIL:carl@example.net\r\nEND:VCARD\r\n";
  sql("INSERT INTO TBANNED (email, name) VALUES ('carl@example.net', 'once banned')");

  auto kept = run({"import-contacts"});
  ASSERT_EQ(kept.exit, 0) << kept.err;
  EXPECT_EQ(kept.out,
            "Tollgate: Sender [ carl@example.net ] is a banned sender. Change status to approved? [No]\n"
            "Import [ work ] summary: 0000 - contacts imported. / 0000 - contacts have no email address / "
            "0000 - contacts failed\n"
            "Import [ Contacts ] summary: 0001 - contacts imported. / 0000 - contacts have no email address / "
            "0000 - contacts failed\n");
  auto moved = run({"import-contacts", "--yes", (home / "data/tollgate/contacts/work").string()});
  ASSERT_EQ(moved.exit, 0) << moved.err;
  EXPECT_EQ(column("SELECT email FROM TAPPROVED ORDER BY 1"),
            (std::vector<std::string>{"bob@example.net", "carl@example.net"}));
  EXPECT_TRUE(column("SELECT email FROM TBANNED").empty());
  EXPECT_EQ(run({"import-contacts", "/nonexistent/cards"}).exit, 1);
}

// Runs a program of the system with `input` on its standard input and
// `env` as its environment (empty: this one's); its output and errors
// together go to `output`.
Result runTool(const std::vector<std::string>& argv, const fs::path& output, const std::string& input = "",
               const std::vector<std::string>& env = {}) {
  const fs::path in = output.string() + ".in";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args, envp;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const auto& var : env) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "cannot start " + argv[0], ""};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(output), ""};
}

TEST_F(TollgateProgram, TheVersionManualAndCompletionComeFromTheCommandTable) {
  auto version = run({"--version"});
  EXPECT_EQ(version.exit, 0);
  EXPECT_EQ(version.out, "tollgate " TOLLGATE_VERSION "\n");

  auto manual = run({"help", "--man"});
  ASSERT_EQ(manual.exit, 0) << manual.err;
  std::ofstream(home / "tollgate.1") << manual.out;
  auto rendered = runTool({"groff", "-man", "-Tutf8", "-ww", "-z", (home / "tollgate.1").string()}, home / "groff");
  EXPECT_EQ(rendered.exit, 0);
  EXPECT_EQ(rendered.out, "") << "troff warnings in the manual page";
  auto completion = run({"help", "--bash-completion"});
  ASSERT_EQ(completion.exit, 0) << completion.err;
  // Every command of the usage text is in the manual page and completed.
  std::istringstream usage(run({"--help"}).out);
  int commands = 0;
  for (std::string line; std::getline(usage, line);) {
    if (!line.starts_with("  tollgate ")) continue;
    ++commands;
    const std::string name = line.substr(11, line.find(' ', 11) - 11);
    std::string troffName;
    for (char c : name) troffName += c == '-' ? std::string("\\-") : std::string(1, c);
    const bool inManual = manual.out.find(".B tollgate " + troffName + " ") != std::string::npos ||
                          manual.out.find(".B tollgate " + troffName + "\n") != std::string::npos;
    EXPECT_TRUE(inManual) << name;
    EXPECT_NE(completion.out.find("'" + name + "') words="), std::string::npos) << name;
  }
  EXPECT_GE(commands, 18);
  std::ofstream(home / "tollgate.bash") << completion.out;
  struct Case {
    std::string words;  // the command line, the last word being completed
    std::string offered;
  } cases[] = {
      {"tollgate ru", "run"},
      {"tollgate st", "stop stats status"},
      {"tollgate --maildir /tmp/x sta", "stats status"},
      {"tollgate run --o", "--once"},
      {"tollgate setup --auto", "--auto-challenge"},
      {"tollgate sendmail -o", "-oi"},
      {"tollgate list --j", "--json"},
      {"tollgate approve --folder Quarantined --a", "--all"},
      {"tollgate config ''", "get set"},
      {"tollgate config set AutoC", "AutoChallenge"},
      {"tollgate frobnicate --", ""},
  };
  for (const auto& c : cases) {
    const std::string script = "source '" + (home / "tollgate.bash").string() + "'\nCOMP_WORDS=(" + c.words +
                               ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_tollgate\necho \"${COMPREPLY[*]}\"\n";
    auto offered = runTool({"bash", "--norc", "-s"}, home / "bash", script);
    EXPECT_EQ(offered.out, c.offered + "\n") << c.words;
  }
}

// A new user's set-up from flags, as a script runs it: the SMTP login is
// tried (and nothing sent), the answers stored, the people written to and
// the contacts approved, and the unread Inbox left as it was and described.
TEST_F(TollgateProgram, SetupFromFlagsTriesTheLoginStoresTheAnswersAndDescribesTheFirstRun) {
  SmtpReceiver smtp({.user = "ann", .password = "secret"});
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
  deliver("1.bob", "Bob Smith <bob@example.net>", "Lunch");
  deliver("2.carl", "Carl <carl@example.com>", "Offer");
  deliver("3.carl", "Carl <carl@example.com>", "Offer again");
  deliver("4.dan", "Dan <dan@example.biz>", "Hello");
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / ".Sent" / sub);
  std::ofstream(maildir / ".Sent/cur/1.sent:2,S")
      << "From: Ann Lee <ann@example.org>\r\nTo: Carl <carl@example.com>, no-reply@shop.example\r\n"
         "Subject: About your offer\r\nMessage-ID: <1@example.org>\r\n\r\nTell me more.\r\n";
  fs::create_directories(home / "cards");
  std::ofstream(home / "cards/bob.vcf") << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob@example.net\r\nEND:VCARD\r\n";
  std::ofstream(home / "smtp-password") << "secret\n";
  fs::permissions(home / "smtp-password", fs::perms::owner_read | fs::perms::owner_write);

  auto result = run({"setup", "--yes", "--address", "Ann Lee <ann@example.org>", "--own", "ann@home.example",
                     "--transport", smtp.url(), "--transport-user", "ann", "--transport-password-file",
                     (home / "smtp-password").string(), "--codeword", "blue42", "--auto-challenge", "yes",
                     "--import-contacts", (home / "cards").string()});
  ASSERT_EQ(result.exit, 0) << result.err;
  EXPECT_NE(result.out.find("The way challenges are sent works"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("With automatic challenges on, every stranger"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("skipped no-reply@shop.example (no-reply), in 1 message\napproved 1 address\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("4 unread messages: 3 from people you know, 1 senders would be challenged\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(smtp.logins(), std::vector<std::string>{"ann:secret"});
  EXPECT_TRUE(smtp.received().empty()) << "the check sends no mail";
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"SenderAddress", "Ann Lee <ann@example.org>"},
                                                        {"OwnAddresses", "ann@home.example"},
                                                        {"Transport", smtp.url()},
                                                        {"TransportUser", "ann"},
                                                        {"Codeword", "BLUE42"},
                                                        {"AutoChallenge", "1"}})
    EXPECT_EQ(run({"config", "get", name}).out, value + "\n") << name;
  EXPECT_EQ(column("SELECT LOWER(email) FROM TAPPROVED ORDER BY 1"),
            (std::vector<std::string>{"bob@example.net", "carl@example.com"}));
  EXPECT_EQ(idsIn(""), (std::set<std::string>{"1.bob", "2.carl", "3.carl", "4.dan"}));
  EXPECT_FALSE(fs::is_empty(maildir / "new")) << "the unread mail stays unread";
}

// A way of sending that does not work, or an answer no setting can hold,
// stores none of the answers and says why on one line.
TEST_F(TollgateProgram, SetupStoresNothingWhenALoginIsRefusedOrAnAnswerIsWrong) {
  SmtpReceiver smtp({.user = "ann", .password = "other"});
  std::ofstream(home / "smtp-password") << "secret\n";
  fs::permissions(home / "smtp-password", fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> address = {"setup", "--yes", "--address", "ann@example.org"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), address.begin(), address.end());
    return more;
  };
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exit;
    std::string named;
  } cases[] = {
      {"refused login",
       with({"--transport", smtp.url(), "--transport-user", "ann", "--transport-password-file",
             (home / "smtp-password").string()}),
       1, smtp.url()},
      {"no such sendmail", with({"--transport", "/nonexistent/sendmail"}), 1, "/nonexistent/sendmail"},
      {"a password without a user", with({"--transport", smtp.url(), "--transport-password-file", "/x"}), 1,
       "no user name"},
      {"no address", {"setup", "--yes", "--codeword", "RED7"}, 2, "--address"},
      {"an address without @", {"setup", "--yes", "--address", "ann"}, 2, "no @"},
      {"maybe", with({"--auto-challenge", "maybe"}), 2, "yes or no"},
      {"learn maybe", with({"--learn-sent", "maybe"}), 2, "--learn-sent"},
      {"a relative program", with({"--transport", "sendmail"}), 2, "Transport"},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    EXPECT_EQ(result.exit, c.exit) << c.label << ": " << result.err;
    EXPECT_EQ(lineCount(result.err), 1) << c.label << ":\n" << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << c.label << ":\n" << result.err;
    EXPECT_EQ(run({"config", "get", "SenderAddress"}).exit, 1) << c.label << ": the address was stored";
    EXPECT_EQ(run({"config", "get", "Transport"}).exit, 1) << c.label << ": the transport was stored";
    EXPECT_NE(run({"config", "get", "Codeword"}).out, "RED7\n") << c.label << ": the codeword was stored";
  }
  EXPECT_TRUE(smtp.received().empty());
}

// On a terminal setup asks, explains, and asks again until an answer can
// be stored.
TEST_F(TollgateProgram, SetupOnATerminalAsksUntilEachAnswerCanBeStored) {
  const fs::path program = home / "my-sendmail";
  std::ofstream(program) << "#!/bin/sh\ncat >/dev/null\n";
  fs::permissions(program, fs::perms::owner_all);
  const std::string typed = "ann\n"                       // no address: asked again
                            "Ann Lee <ann@example.org>\n"
                            "\n"                          // no other addresses
                            "/nonexistent/sendmail\n"     // tried, fails: asked again
                            + program.string() + "\n"
                            "green7\n"
                            "maybe\n"                     // yes or no, asked again
                            "no\n"
                            "no\n"                        // no learning from Sent
                            "\n";                         // no contacts
  auto result = runOnTerminal({"setup"}, typed);
  ASSERT_EQ(result.exit, 0) << result.err;
  for (const char* asked : {"Your address", "has no @", "Your other addresses", "How challenges are sent",
                            "There is no sendmail program at /nonexistent/sendmail", "The codeword",
                            "With automatic challenges off, nobody is challenged", "Please answer yes or no",
                            "Approve everyone you wrote to in the last 365 days",
                            "vCard"})
    EXPECT_NE(result.err.find(asked), std::string::npos) << asked << " not shown:\n" << result.err;
  EXPECT_EQ(result.err.find("SMTP user"), std::string::npos) << "no SMTP questions for a sendmail program";
  EXPECT_NE(result.out.find("0 unread messages: 0 from people you know, 0 senders would be held without a challenge"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(run({"config", "get", "Transport"}).out, program.string() + "\n");
  EXPECT_EQ(run({"config", "get", "Codeword"}).out, "GREEN7\n");
  EXPECT_EQ(run({"config", "get", "AutoChallenge"}).out, "0\n");
  EXPECT_EQ(run({"config", "get", "SenderAddress"}).out, "Ann Lee <ann@example.org>\n");
  EXPECT_EQ(result.out.find("read 0 sent messages"), std::string::npos) << "Sent was read though answered no";
}

TEST_F(TollgateProgram, FailuresNameTheirCauseOnOneLine) {
  install();
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {"missing Maildir", [] {}, {"run", "--once", "--maildir", "/nonexistent/Mail"}, "/nonexistent/Mail"},
      {"unknown folder", [] {}, {"list", "Spam"}, "Spam"},
      {"missing database", [&] { fs::rename(home / "data/tollgate/contacts.db", home / "moved.db"); },
       {"run", "--once"}, "contacts.db"},
      {"corrupt database",
       [&] { std::ofstream(home / "data/tollgate/contacts.db") << "this is no database"; },
       {"run", "--once"}, "contacts.db"},
      {"unreadable hive", [&] { std::ofstream(home / "config/tollgate/registry.reg") << "garbage\n[\n"; },
       {"run", "--once"}, "registry.reg"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto result = run(c.args);
    EXPECT_NE(result.exit, 0) << c.label;
    EXPECT_EQ(lineCount(result.err), 1) << c.label << ":\n" << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << c.label << ":\n" << result.err;
  }
}

TEST_F(TollgateProgram, DemoScreensEveryCaseWithTheRealCode) {
  auto demo = run({"demo"});
  ASSERT_EQ(demo.exit, 0) << demo.err;
  for (const char* row : {"approved sender                              fiona@friends.org              Inbox          approved\n",
                          "banned word                                  seller@shop.net                Deleted Items",
                          "malformed: To equals From                    mimic@fake.org                 Deleted Items  to/from equal\n",
                          "unknown sender                               carol@stone.org                Prescreened    approved\n",
                          "challenged sender replies with the codeword  carol@stone.org                Deleted Items  challenge OK\n",
                          "bounce of a challenge                        MAILER-DAEMON@mx.nowhere.org   Deleted Items  Return path missing\n",
                          "reply with CODEWORD  (screened on arrival: approved)\n"})
    EXPECT_NE(demo.out.find(row), std::string::npos) << "missing \"" << row << "\" in\n" << demo.out;
  EXPECT_EQ(demo.out.find("(gone)"), std::string::npos) << demo.out;
  EXPECT_EQ(demo.err.find("warning"), std::string::npos) << demo.err;
}

TEST_F(TollgateProgram, AKilledScanIsFinishedByTheNextStartWithNoMessageLost) {
  install();
  constexpr int kMessages = 2000;
  std::set<std::string> all;
  for (int i = 0; i < kMessages; ++i) {
    std::string id = "17000" + std::to_string(10000 + i) + ".M1P1.test";
    deliver(id, "Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.com>", "Hi");
    all.insert(id);
  }
  auto host = start({"run", "--once"});
  ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").size() >= 20; }, 60s)) << slurp(host.err);
  ::kill(host.pid, SIGKILL);
  host.wait();
  auto heldAtKill = idsIn(".Quarantined").size();
  EXPECT_LT(heldAtKill, static_cast<std::size_t>(kMessages)) << "the scan was over before the kill";

  auto restart = run({"run", "--once"});
  ASSERT_EQ(restart.exit, 0) << restart.err;
  auto held = idsIn(".Quarantined");
  EXPECT_EQ(held, all);
  EXPECT_TRUE(idsIn("").empty());
}

// A new user's first day: a mailbox with a year of sent mail and an Inbox
// of unread mail from people they wrote to, strangers and one answer to
// their mail from a colleague of someone they wrote to. After setup (which
// learns from Sent), the first `run --once --yes` challenges the strangers
// and nobody else. The same on a Maildir and on an IMAP account.
class FirstDay : public TollgateProgram {
 protected:
  static constexpr int kPeople = 40, kSentMessages = 200, kFriendsWriting = 10, kStrangers = 5;

  static std::string person(int n) { return "p" + std::to_string(n) + "@domain" + std::to_string(n % 8) + ".example"; }
  static std::string stranger(int n) { return "s" + std::to_string(n) + "@strangers.example"; }

  // RFC 5322 date `daysAgo` days before now: learn-sent counts days from the
  // real clock.
  static std::string dateBefore(int daysAgo) {
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400 - 3600;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
  }

  // Sent message n: to one of the 40 people (each gets 5), every tenth also
  // to a no-reply address, every 25th to a list instead of the no-reply,
  // a few with a copy to Ann herself; spread over the last 300 days.
  static std::string sentMessage(int n) {
    std::string to = "To: " + person(n % kPeople);
    std::string extra;
    if (n % 25 == 0) {
      to += ", Friends <friends@lists.example>";
      extra = "List-Id: Friends <friends.lists.example>\r\n";
    } else if (n % 10 == 0) {
      to += ", Shop <no-reply@shop.example>";
    }
    if (n % 7 == 0) extra += "Cc: Ann Lee <ann@example.org>\r\n";
    return "From: Ann Lee <ann@example.org>\r\n" + to + "\r\n" + extra + "Subject: note " + std::to_string(n) +
           "\r\nDate: " + dateBefore(n * 3 / 2) + "\r\nMessage-ID: <sent." + std::to_string(n) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n";
  }

  static std::string inboxMessage(const std::string& from, const std::string& subject, const std::string& extra = "") {
    return "From: " + from + "\r\nTo: Ann Lee <ann@example.org>\r\n" + extra + "Subject: " + subject +
           "\r\nDate: " + dateBefore(0) + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Hello Ann.\r\n";
  }

  // The unread Inbox: 10 of the people, 5 strangers, and an agent at the
  // domain of sent message 3's recipient answering it.
  std::vector<std::string> inbox() const {
    std::vector<std::string> mail;
    for (int n = 0; n < kFriendsWriting; ++n) mail.push_back(inboxMessage(person(n * 4), "friend " + std::to_string(n)));
    for (int n = 0; n < kStrangers; ++n) mail.push_back(inboxMessage(stranger(n), "stranger " + std::to_string(n)));
    mail.push_back(inboxMessage("Agent <agent@domain3.example>", "Re: note 3", "In-Reply-To: <sent.3@example.org>\r\n"));
    return mail;
  }

  // What is not among setup's questions: no update checks from a test, and
  // the program out of learn mode.
  void prepare() {
    ASSERT_EQ(run({"install"}).exit, 0);
    for (const std::vector<std::string>& set :
         {std::vector<std::string>{"CheckForUpdates", "0"}, {"LearnMode", "0"}}) {
      auto result = run({"config", "set", set[0], set[1]});
      ASSERT_EQ(result.exit, 0) << set[0] << ": " << result.err;
    }
  }

  // setup as a new user answers it (challenges sent automatically through
  // `receiver`, learning from Sent), then the first run; checks that exactly
  // the strangers were challenged. `store` is {} for the Maildir,
  // {"--store", URL} for IMAP.
  void setupThenRun(const std::vector<std::string>& store, SmtpReceiver& receiver) {
    std::vector<std::string> setup = {"setup",      "--yes",         "--address",      "Ann Lee <ann@example.org>",
                                      "--transport", receiver.url(), "--codeword",     "BLUE42",
                                      "--auto-challenge", "yes",     "--learn-sent",   "yes"};
    setup.insert(setup.end(), store.begin(), store.end());
    const auto started = std::chrono::steady_clock::now();
    auto learnt = run(setup);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(learnt.exit, 0) << learnt.err;
    std::printf("setup with %d sent messages took %lld ms:\n%s", kSentMessages, static_cast<long long>(took.count()),
                learnt.out.c_str());
    EXPECT_NE(learnt.out.find("read 200 sent messages of the last 365 days"), std::string::npos) << learnt.out;
    EXPECT_NE(learnt.out.find("approved 40 addresses"), std::string::npos) << learnt.out;
    EXPECT_NE(learnt.out.find("skipped no-reply@shop.example (no-reply), in 16 messages"), std::string::npos)
        << learnt.out;
    EXPECT_NE(learnt.out.find("skipped friends@lists.example (list), in 8 messages"), std::string::npos) << learnt.out;
    EXPECT_NE(learnt.out.find("skipped ann@example.org (your own address)"), std::string::npos) << learnt.out;
    // The agent answering sent mail passes: 10 friends and the agent.
    EXPECT_NE(learnt.out.find("16 unread messages: 11 from people you know, 5 senders would be challenged"),
              std::string::npos)
        << learnt.out;
    EXPECT_EQ(column("SELECT count(*) FROM TAPPROVED"), std::vector<std::string>{"40"});
    EXPECT_TRUE(receiver.received().empty()) << "setup sends no mail";

    std::vector<std::string> firstRun = {"run", "--once", "--yes"};
    firstRun.insert(firstRun.end(), store.begin(), store.end());
    auto ran = run(firstRun);
    ASSERT_EQ(ran.exit, 0) << ran.err;

    std::set<std::string> challenged;
    for (const auto& mail : receiver.received())
      for (const auto& recipient : mail.recipients) challenged.insert(recipient);
    std::set<std::string> strangers;
    for (int n = 0; n < kStrangers; ++n) strangers.insert(stranger(n));
    EXPECT_EQ(challenged, strangers) << ran.err;
    EXPECT_EQ(receiver.received().size(), static_cast<std::size_t>(kStrangers));
    // The agent answering sent mail passed and is approved now.
    EXPECT_EQ(column("SELECT lower(email) FROM TAPPROVED WHERE email LIKE 'agent@%'"),
              std::vector<std::string>{"agent@domain3.example"});
  }
};

TEST_F(FirstDay, OnAMaildirOnlyTheStrangersAreChallenged) {
  SmtpReceiver receiver({});
  prepare();
  for (int n = 0; n < kSentMessages; ++n)
    std::ofstream(maildir / ".Sent" / "cur" / ("sent." + std::to_string(n) + ":2,S"), std::ios::binary) << sentMessage(n);
  int delivered = 0;
  for (const auto& mail : inbox())
    std::ofstream(maildir / "new" / ("in." + std::to_string(++delivered)), std::ios::binary) << mail;

  setupThenRun({}, receiver);

  EXPECT_EQ(idsIn(".Quarantined").size(), static_cast<std::size_t>(kStrangers));
  EXPECT_EQ(idsIn("").size(), static_cast<std::size_t>(kFriendsWriting + 1));
}

TEST_F(FirstDay, OnAnImapAccountOnlyTheStrangersAreChallenged) {
  tollgate::platform::imap::testing::DovecotServer server;
  const std::string url = "imap://ann@127.0.0.1:" + std::to_string(server.port());
  SmtpReceiver receiver({});
  prepare();
  ASSERT_EQ(run({"config", "set", "StorePasswordFile", server.passwordFile().string()}).exit, 0);
  auto installed = run({"install", "--store", url});
  ASSERT_EQ(installed.exit, 0) << installed.err;
  for (int n = 0; n < kSentMessages; ++n) server.append("Sent", sentMessage(n), true);
  for (const auto& mail : inbox()) server.append("INBOX", mail);

  setupThenRun({"--store", url}, receiver);

  auto held = run({"list", "Quarantined", "--json", "--store", url});
  for (int n = 0; n < kStrangers; ++n) EXPECT_NE(held.out.find(stranger(n)), std::string::npos) << held.out;
}

// Mail as the real delivery agents deliver it, while the service runs:
// Postfix's local delivery, procmail and maildrop link a finished file into
// new/, dovecot-lda renames it there. A private Postfix (tests/cli/
// postfix_server.h) delivers for ann@home.test and carries the challenges
// and replies; the people on the other side write with mutt.
class DeliveryAgents : public TollgateProgram {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the agents deliver as the user nobody: run as root";
  }

  // Postfix with a Maildir for each of `users` at home.test; Tollgate
  // screens ann's. Its challenges wait in the Outbox unless `sendThroughPostfix`.
  void startMailSystem(const std::vector<std::string>& users, bool sendThroughPostfix) {
    fs::permissions(home, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    postfix = std::make_unique<PostfixServer>(home / "mail", users);
    maildir = postfix->maildir("ann");
    install();
    ASSERT_EQ(run({"config", "set", "SenderAddress", "Ann Lee <ann@home.test>"}).exit, 0);
    if (sendThroughPostfix) {
      ASSERT_EQ(run({"config", "set", "Transport", "smtp://127.0.0.1:" + std::to_string(postfix->port())}).exit, 0);
    }
  }

  void startHost() {
    // The host is kept past this call: the started Process hands its pid
    // over (its destructor would kill it).
    Process started = start({"run"});
    host.out = started.out;
    host.err = started.err;
    host.pid = std::exchange(started.pid, -1);
    ASSERT_TRUE(eventually([&] { return slurp(host.err).find("watching") != std::string::npos; })) << slurp(host.err);
  }

  // Runs `argv` with `env`, `input` on its standard input; its exit status
  // (its output goes to a file of the test, shown on failure).
  int runAgent(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input) {
    static int runs = 0;
    auto result = runTool(argv, home / ("agent-out-" + std::to_string(++runs)), input, env);
    EXPECT_EQ(result.exit, 0) << argv[0] << ": " << result.out;
    return result.exit;
  }

  // Sends a mail with mutt through the test's Postfix, as `from` writes it.
  void mutt(const std::string& from, const std::string& to, const std::string& subject, const std::string& body) {
    static int runs = 0;
    const fs::path muttHome = home / ("mutt-" + std::to_string(++runs));
    fs::create_directories(muttHome);
    std::ofstream(muttHome / "muttrc") << "set from=\"" << from << "\"\nset use_from=yes\n"
                                        << "set smtp_url=\"smtp://127.0.0.1:" << postfix->port() << "/\"\n"
                                        << "set ssl_starttls=no\nset ssl_force_tls=no\nset record=\"\"\n"
                                        << "set copy=no\nset hostname=\"home.test\"\n";
    runAgent({"/usr/bin/mutt", "-n", "-F", (muttHome / "muttrc").string(), "-s", subject, "--", to},
             {"HOME=" + muttHome.string(), "TMPDIR=" + muttHome.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"},
             body);
  }

  // The message files of a folder of `dir`, by unique name.
  static std::set<std::string> idsOf(const fs::path& dir) {
    std::set<std::string> ids;
    for (const char* sub : {"new", "cur"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(dir / sub, ignored)) {
        const auto name = entry.path().filename().string();
        ids.insert(name.substr(0, name.find(':')));
      }
    }
    return ids;
  }

  std::unique_ptr<PostfixServer> postfix;
  Process host;
};

std::string strangersMail(const std::string& subject) {
  return "From: Stranger <Stranger@home.test>\r\nTo: Ann Lee <ann@home.test>\r\nSubject: " + subject +
         "\r\nDate: Sun, 13 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + subject.substr(subject.rfind(' ') + 1) +
         "@home.test>\r\n\r\nHello Ann.\r\n";
}

// Each agent's delivery is screened (here: the stranger's mail held) within
// 2 s of the agent handing it over; the times are printed.
TEST_F(DeliveryAgents, EveryAgentsDeliveryIsScreenedWithinTwoSeconds) {
  startMailSystem({"ann"}, false);
  const fs::path agents = home / "agents";
  fs::create_directories(agents / "run");
  // procmail refuses an rcfile in a folder others may write; dovecot-lda,
  // running as nobody, writes its log and sockets in run/.
  fs::permissions(agents, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(agents / "run", fs::perms::all);
  std::ofstream(agents / "procmailrc") << "DEFAULT=" << maildir.string() << "/\n";
  std::ofstream(agents / "mailfilter") << "to \"" << maildir.string() << "/\"\n";
  fs::permissions(agents / "mailfilter", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(agents / "dovecot.conf") << "protocols =\nssl = no\nbase_dir = " << (agents / "run").string()
                                         << "\nlog_path = " << (agents / "run" / "lda.log").string()
                                         << "\nmail_location = maildir:" << maildir.string()
                                         << "\npostmaster_address = postmaster@home.test\n";
  const std::vector<std::string> rootEnv = {"HOME=" + agents.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  struct Agent {
    const char* name;
    std::function<void(const std::string& message)> deliver;
  };
  const std::vector<Agent> table = {
      {"postfix", [&](const std::string&) { mutt("Stranger <Stranger@home.test>", "ann@home.test", "via postfix", "Hello Ann.\n"); }},
      {"procmail",
       [&](const std::string& message) { runAgent({"/usr/bin/procmail", "-m", (agents / "procmailrc").string()}, rootEnv, message); }},
      {"maildrop",
       [&](const std::string& message) { runAgent({"/usr/bin/maildrop", (agents / "mailfilter").string()}, rootEnv, message); }},
      // dovecot-lda delivers as the mailbox's owner (nobody here), found by
      // its environment.
      {"dovecot-lda",
       [&](const std::string& message) {
         runAgent({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/lib/dovecot/dovecot-lda",
                   "-c", (agents / "dovecot.conf").string(), "-f", "Stranger@home.test"},
                  {"USER=ann", "HOME=" + agents.string(), "PATH=/usr/bin:/bin"}, message);
       }},
  };
  startHost();
  for (const auto& agent : table) {
    // The pass that screened the last message scans once more 500 ms later:
    // each agent delivers to an idle host, as mail mostly comes.
    std::this_thread::sleep_for(700ms);
    const auto held = idsIn(".Quarantined").size();
    agent.deliver(strangersMail(std::string("via ") + agent.name));
    const auto delivered = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").size() > held; }, 10s))
        << agent.name << ": never screened\n" << slurp(host.err) << postfix->log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - delivered);
    std::printf("%s: screened %lld ms after its delivery\n", agent.name, static_cast<long long>(took.count()));
    RecordProperty(std::string("screened_after_ms_") + agent.name, static_cast<int>(took.count()));
    EXPECT_LT(took, 2s) << agent.name;
    EXPECT_TRUE(idsIn("").empty()) << agent.name << ": mail left unscreened in the Inbox";
  }
  ::kill(host.pid, SIGTERM);
  EXPECT_EQ(host.wait().exit, 0);
}

// The whole round, as two people with their own mail servers live it: a
// stranger writes, the challenge reaches the stranger's Maildir addressed
// as they wrote their address, their reply (mutt, through Postfix) releases
// the held mail; a challenge to an address that does not exist comes back
// as Postfix's bounce, which junks the held mail.
TEST_F(DeliveryAgents, AStrangersRoundTripThroughPostfix) {
  startMailSystem({"ann", "stranger"}, true);
  ASSERT_EQ(run({"config", "set", "AutoChallenge", "1"}).exit, 0);
  ASSERT_EQ(run({"config", "set", "AutoApprove", "1"}).exit, 0);
  startHost();

  mutt("Stranger <Stranger@home.test>", "ann@home.test", "Lunch on Friday?", "Hello Ann.\n");
  ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").size() == 1; })) << slurp(host.err) << postfix->log();
  const auto held = *idsIn(".Quarantined").begin();

  const auto strangers = postfix->maildir("stranger");
  ASSERT_TRUE(eventually([&] { return idsOf(strangers).size() == 1; })) << slurp(host.err) << postfix->log();
  const auto challenge = slurp(strangers / "new" / *idsOf(strangers).begin());
  EXPECT_NE(challenge.find("To: Stranger@home.test"), std::string::npos) << challenge;
  // The stranger answers as people do: Reply, the line with the codeword as
  // the subject.
  const auto codewordLine = challenge.find("please reply with BLUE42");
  ASSERT_NE(codewordLine, std::string::npos) << challenge;
  const auto lineStart = challenge.rfind('\n', codewordLine) + 1;
  const auto line = challenge.substr(lineStart, challenge.find_first_of("\r\n", codewordLine) - lineStart);
  mutt("stranger@home.test", "ann@home.test", "Re: " + line, "Sorry, here it is.\n");
  EXPECT_TRUE(eventually([&] { return idsIn("").count(held) == 1; })) << slurp(host.err) << postfix->log();
  EXPECT_TRUE(idsIn(".Quarantined").empty());
  EXPECT_EQ(column("SELECT email FROM TAPPROVED WHERE email = 'stranger@home.test'").size(), 1u);

  mutt("Ghost <ghost@home.test>", "ann@home.test", "You won", "Claim it.\n");
  ASSERT_TRUE(eventually([&] { return idsIn(".Quarantined").size() == 1; })) << slurp(host.err) << postfix->log();
  const auto ghosts = *idsIn(".Quarantined").begin();
  EXPECT_TRUE(eventually([&] { return idsIn(".Trash").count(ghosts) == 1; }))
      << "Postfix's bounce did not junk the held mail\n" << slurp(host.err) << postfix->log();
  EXPECT_NE(postfix->log().find("to=<ghost@home.test>"), std::string::npos);

  ::kill(host.pid, SIGTERM);
  EXPECT_EQ(host.wait().exit, 0);
}

// With --state the account's settings, lists and item data live in a
// PostgreSQL schema: install makes it (and leaves it alone the second time), the
// commands read and change it there, and no hive file or SQLite database
// appears on this machine.
TEST_F(TollgateProgram, StateInPostgresqlServesInstallConfigRunAndList) {
  tollgate::testing::PostgresServer server;
  const std::vector<std::string> state = {"--state", server.url("ann"), "--state-password-file",
                                          server.passwordFile().string()};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), state.begin(), state.end());
    return run(args);
  };
  auto installed = with({"install"});
  ASSERT_EQ(installed.exit, 0) << installed.err;
  EXPECT_NE(installed.out.find("contacts database " + server.url("ann")), std::string::npos) << installed.out;
  auto again = with({"install"});
  ASSERT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(again.out.find("contacts database"), std::string::npos) << again.out;
  for (auto [name, value] : {std::pair{"CheckForUpdates", "0"}, {"Codeword", "BLUE42"}, {"LastRun", "2026-01-01"}})
    ASSERT_EQ(with({"config", "set", name, value}).exit, 0);
  EXPECT_EQ(with({"config", "get", "Codeword"}).out, "BLUE42\n");
  EXPECT_FALSE(fs::exists(home / "config/tollgate/registry.reg"));
  EXPECT_FALSE(fs::exists(home / "data/tollgate/contacts.db"));

  server.query("INSERT INTO ann.tapproved (email, name) VALUES ('FRIEND@example.net', 'Friend')");
  deliver("1.friend", "Friend <friend@example.net>", "Lunch");
  deliver("2.stranger", "Stranger <stranger@example.com>", "Hello");
  auto result = with({"run", "--once"});
  ASSERT_EQ(result.exit, 0) << result.err;
  EXPECT_EQ(idsIn(""), (std::set<std::string>{"1.friend"}));
  EXPECT_EQ(idsIn(".Quarantined"), (std::set<std::string>{"2.stranger"}));
  auto held = with({"list", "Quarantined", "--json"});
  EXPECT_NE(held.out.find("\"challenge\": \"BLUE42\""), std::string::npos) << held.out;
  auto stats = with({"stats", "--json"});
  EXPECT_NE(stats.out.find("\"held\": 1"), std::string::npos) << stats.out;
  EXPECT_EQ(server.query("SELECT n FROM ann.ttgstats WHERE counter = 'held'"), "1");
  // The stamps of the screened messages are the schema's too.
  EXPECT_EQ(server.query("SELECT count(DISTINCT entry_id) FROM ann.ttg_user_properties"), "2");
  EXPECT_FALSE(fs::exists(maildir / "tollgate-items.sqlite"));

  // A password in the URL is refused before anything is reached.
  auto password = run({"status", "--state", "postgresql://tollgate:secret@127.0.0.1/tollgate?schema=ann"});
  EXPECT_EQ(password.exit, 2);
  EXPECT_NE(password.err.find("password"), std::string::npos) << password.err;
  EXPECT_EQ(password.err.find("secret"), std::string::npos) << password.err;
}

}  // namespace
