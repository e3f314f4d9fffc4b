// The crash sweep: the program is ended before its 1st, 2nd, ... n-th
// durable write (tollgate-crashing, TOLLGATE_CRASH_AT=n) in three scenarios,
// restarted after each crash, and the mailbox checked:
//   - every message is in exactly one folder, none lost;
//   - no message sits in the Inbox unscreened;
//   - held mail is releasable (it has its codeword) and expiring;
//   - a challenge goes out for every held message, none is lost, and a
//     second copy (a send the crash cut short, made again) is the same
//     message; a notice likewise;
//   - the restarted program's lists agree with the database (a probe from the
//     released sender is screened by what the database says).
// The sweep of a scenario ends at the first n the program runs through.
// The kill test ends the program with SIGKILL at random moments of a scan of
// hundreds of strangers instead, and checks that every one was challenged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kCrashExit = 86;
constexpr int kSweepLimit = 2000;  // a program that never stops crashing is a failure, not a hang

const char* const kFolders[] = {"", ".Quarantined", ".Prescreened", ".Trash", ".Outbox", ".Sent"};

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A message file of the mailbox.
struct Filed {
  std::string folder;
  bool read = false;
};

// What the item store holds for a message.
struct Stored {
  std::map<std::string, std::string> properties;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// A message the sendmail stub received.
struct SentMail {
  std::string to;
  bool challenge = false;
  std::string text;  // soft line breaks undone
  std::string raw;   // as it came
};

class CrashSweep : public ::testing::Test {
 protected:
  CrashSweep() {
    std::string pattern = (fs::temp_directory_path() / "tollgate-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
    base = pattern;
    home = base / "home";
    saved = base / "saved";
    maildir = home / "Maildir";
    fs::create_directories(home);
  }
  ~CrashSweep() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  // Runs the program; the exit status, or 128 + the signal.
  int run(const std::vector<std::string>& args, long crashAt = 0) { return finish(start(args, crashAt)); }

  static int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Starts the program; its process id.
  pid_t start(const std::vector<std::string>& args, long crashAt = 0) {
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(), "MAILDIR=" + maildir.string(),
                                    "TMPDIR=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                    "TOLLGATE_CRASH_AT=" + std::to_string(crashAt)};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {TOLLGATE_CRASHING};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& arg : argv) argp.push_back(arg.data());
    argp.push_back(nullptr);
    for (auto& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (base / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (base / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, TOLLGATE_CRASHING, &actions, nullptr, argp.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start " TOLLGATE_CRASHING);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  void mustRun(const std::vector<std::string>& args) {
    ASSERT_EQ(run(args), 0) << args.front() << ": " << slurp(base / "err");
  }

  // Installs with a sendmail stub that files every message it gets.
  void install() {
    mustRun({"install"});
    fs::create_directories(home / "sink");
    auto stub = home / "sendmail";
    std::ofstream(stub) << "#!/bin/sh\nf=$(mktemp " << (home / "sink").string() << "/mail.XXXXXX) || exit 75\n"
                        << "cat > \"$f\"\n";
    fs::permissions(stub, fs::perms::owner_all);
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"CheckForUpdates", "0"}, {"Codeword", "BLUE42"}, {"SenderAddress", "ann@example.org"},
             {"Transport", stub.string()}, {"AutoChallenge", "1"}, {"AutoApprove", "1"},
             {"NotifySenderWhenApproved", "1"}})
      mustRun({"config", "set", name, value});
  }

  void deliver(const std::string& name, const std::string& from, const std::string& subject) {
    std::ofstream(maildir / "new" / name, std::ios::binary)
        << (from.empty() ? "" : "From: " + from + "\r\n") << "To: Ann Lee <ann@example.org>\r\nSubject: " << subject
        << "\r\nDate: Tue, 14 Nov 2023 22:13:20 +0000\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Ann.\r\n";
    originals.insert(name);
  }

  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home / "data/tollgate/contacts.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  std::set<std::string> emails(const std::string& table) {
    std::set<std::string> found;
    sqlite3* db = nullptr;
    if (sqlite3_open((home / "data/tollgate/contacts.db").c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* rows = nullptr;
      sqlite3_prepare_v2(db, ("SELECT email FROM " + table).c_str(), -1, &rows, nullptr);
      while (rows && sqlite3_step(rows) == SQLITE_ROW)
        found.insert(upper(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))));
      sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return found;
  }

  // Every message file of the mailbox by unique name; a name found twice
  // fails the test.
  std::map<std::string, Filed> filed() {
    std::map<std::string, Filed> all;
    for (const char* folder : kFolders)
      for (const char* sub : {"new", "cur"}) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(maildir / folder / sub, ignored)) {
          auto name = entry.path().filename().string();
          auto unique = name.substr(0, name.find(":2,"));
          auto flags = name.find(":2,") == std::string::npos ? "" : name.substr(name.find(":2,") + 3);
          bool fresh = all.emplace(unique, Filed{folder, flags.find('S') != std::string::npos}).second;
          EXPECT_TRUE(fresh) << unique << " is in two places";
        }
      }
    return all;
  }

  std::map<std::string, Stored> stored() {
    std::map<std::string, Stored> items;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((maildir / "tollgate-items.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* rows = nullptr;
      sqlite3_prepare_v2(db, "SELECT entry_id, name, value FROM user_properties", -1, &rows, nullptr);
      while (rows && sqlite3_step(rows) == SQLITE_ROW)
        items[reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))]
            .properties[reinterpret_cast<const char*>(sqlite3_column_text(rows, 1))] =
            reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
      sqlite3_finalize(rows);
      sqlite3_prepare_v2(db, "SELECT entry_id, expiry FROM items WHERE expiry IS NOT NULL", -1, &rows, nullptr);
      while (rows && sqlite3_step(rows) == SQLITE_ROW)
        items[reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))].expiry =
            std::chrono::system_clock::time_point(std::chrono::system_clock::duration(sqlite3_column_int64(rows, 1)));
      sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return items;
  }

  static SentMail parseSent(const std::string& raw) {
    SentMail mail;
    mail.raw = raw;
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '=' && raw.compare(i + 1, 2, "\r\n") == 0) i += 2;
      else if (raw[i] == '=' && i + 1 < raw.size() && raw[i + 1] == '\n') i += 1;
      else text += raw[i];
    }
    mail.text = text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && line != "\r" && !line.empty();) {
      if (upper(line.substr(0, 3)) == "TO:") mail.to = upper(line.substr(3));
      if (upper(line.substr(0, 13)) == "TG_CHALLENGE:") mail.challenge = true;
    }
    return mail;
  }

  std::vector<SentMail> mailIn(const fs::path& dir) {
    std::vector<SentMail> mail;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ignored))
      if (entry.is_regular_file()) mail.push_back(parseSent(slurp(entry.path())));
    return mail;
  }

  // The invariants after a crash and one restart. `subjects` maps each
  // original message to its subject.
  void checkMailbox(const std::string& at) {
    SCOPED_TRACE(at);
    auto files = filed();
    auto items = stored();
    for (const auto& id : originals) EXPECT_EQ(files.count(id), 1u) << id << " is lost";

    const auto now = std::chrono::system_clock::now();
    for (const auto& [id, file] : files) {
      const auto& props = items[id].properties;
      auto status = props.count("TG Action") ? props.at("TG Action") : std::string();
      if (file.folder.empty()) {
        EXPECT_TRUE(!status.empty() && status != "arrived") << id << " unscreened in the Inbox";
      }
      if (file.folder == ".Quarantined") {
        EXPECT_TRUE(status == "challenged" || status == "none") << id << " held as \"" << status << "\"";
        EXPECT_EQ(props.count("Challenge"), 1u) << id << " held without its codeword";
        ASSERT_TRUE(items[id].expiry.has_value()) << id << " held without an expiry";
        EXPECT_LT(*items[id].expiry, now + std::chrono::hours(24 * 4)) << id << " held past the quarantine's days";
      }
    }

    // One challenge per held message, and none lost: each names the held
    // message's subject in its text. A send that a crash cut short is made
    // again, so a challenge may go out twice, but only as the same message
    // (same bytes, same Message-ID), which the reader's mail program shows
    // once.
    auto sent = mailIn(home / "sink");
    auto waiting = mailIn(maildir / ".Outbox");
    for (const auto& [id, subject] : subjects) {
      std::set<std::string> versions;
      int out = 0, queued = 0;
      for (const auto& mail : sent)
        if (mail.challenge && mail.text.find("\"" + subject + "\"") != std::string::npos) {
          ++out;
          versions.insert(mail.raw);
        }
      for (const auto& mail : waiting)
        queued += mail.challenge && mail.text.find("\"" + subject + "\"") != std::string::npos;
      EXPECT_LE(versions.size(), 1u) << "the challenge for \"" << subject << "\" went out as " << versions.size()
                                     << " different messages";
      duplicates += std::max(0, out - 1);
      auto held = files.find(id);
      if (held != files.end() && held->second.folder == ".Quarantined" &&
          items[id].properties["TG Action"] == "challenged") {
        EXPECT_GE(out + queued, 1) << "the challenge for \"" << subject << "\" was lost";
      }
    }
    std::map<std::string, std::set<std::string>> notices;
    for (const auto& mail : sent)
      if (!mail.challenge) notices[mail.to].insert(mail.raw);
    for (const auto& [to, versions] : notices) EXPECT_LE(versions.size(), 1u) << versions.size() << " notices to " << to;
  }

  // Every stranger of `subjects` got a challenge that went out; the figures
  // for the log.
  struct Challenged {
    int strangers = 0;
    int sent = 0;  // challenge messages the transport took, copies included
    int duplicates = 0;
  };
  Challenged checkEveryoneChallenged() {
    Challenged figures;
    auto sent = mailIn(home / "sink");
    for (const auto& mail : sent) figures.sent += mail.challenge;
    for (const auto& [id, subject] : subjects) {
      ++figures.strangers;
      int out = 0;
      for (const auto& mail : sent) out += mail.challenge && mail.text.find("\"" + subject + "\"") != std::string::npos;
      EXPECT_GE(out, 1) << "\"" << subject << "\" was never challenged";
      figures.duplicates += std::max(0, out - 1);
    }
    return figures;
  }

  // A message from `from` after the restart is screened as the database
  // says: approved senders pass, others are held.
  void checkListsFollowTheDatabase(const std::string& address, const std::string& at) {
    SCOPED_TRACE(at);
    auto approved = emails("TAPPROVED").count(upper(address)) > 0;
    EXPECT_FALSE(approved && emails("TBANNED").count(upper(address))) << address << " is on two lists";
    std::ofstream(maildir / "new" / "probe", std::ios::binary)
        << "From: Probe <" << address << ">\r\nTo: Ann Lee <ann@example.org>\r\nSubject: Probe\r\n\r\nHi.\r\n";
    ASSERT_EQ(run({"run", "--once", "--yes"}), 0) << slurp(base / "err");
    EXPECT_EQ(filed()["probe"].folder, approved ? "" : ".Quarantined");
  }

  // Runs the scenario's command crashing at every write in turn; the mailbox
  // is put back as `prepare` left it before each run. Returns the number of
  // crash points swept.
  int sweep(const std::vector<std::string>& command, const std::string& probeSender = "") {
    fs::copy(home, saved, fs::copy_options::recursive);
    int points = 0;
    for (long n = 1; n <= kSweepLimit; ++n) {
      fs::remove_all(home);
      fs::copy(saved, home, fs::copy_options::recursive);
      int status = run(command, n);
      if (status == 0) break;
      EXPECT_EQ(status, kCrashExit) << "at write " << n << ": " << slurp(base / "err");
      if (status != kCrashExit) break;
      ++points;
      EXPECT_EQ(run({"run", "--once", "--yes"}), 0) << "restart after write " << n << ": " << slurp(base / "err");
      checkMailbox("crashed before write " + std::to_string(n));
      if (!probeSender.empty()) checkListsFollowTheDatabase(probeSender, "crashed before write " + std::to_string(n));
      if (HasFailure()) break;
    }
    std::cout << "crash points swept: " << points << ", challenges sent twice: " << duplicates << "\n";
    return points;
  }

  fs::path base, home, saved, maildir;
  std::vector<std::string> extraEnv;  // besides the program's own environment
  std::set<std::string> originals;
  std::map<std::string, std::string> subjects;  // held or to be held: id -> subject
  int duplicates = 0;
};

// Every durable write is a point a crash can fall on and a cost paid per
// message: the stamps of approved mail, which stays in the Inbox, share the
// scan's commit, so more of it costs no more commits; a stranger held
// without a challenge has its marks and its stamp in that commit too, and
// then one rename into Quarantined. Counted as the difference between a
// scan of 8 and of 4 such messages, so the fixed writes of a run drop out.
TEST_F(CrashSweep, EachScreenedMessageIsWrittenOnce) {
  struct Case {
    const char* name;
    bool approved;
    int writesPerMessage;
  };
  auto writesOfAScan = [&](bool approved, int messages) {
    fs::remove_all(home);
    fs::create_directories(home);
    install();
    mustRun({"config", "set", "AutoChallenge", "0"});
    sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.com', 'Friend')");
    for (int n = 0; n < messages; ++n)
      deliver("w" + std::to_string(n),
              approved ? "Friend <friend@example.com>" : "S" + std::to_string(n) + " <s" + std::to_string(n) + "@example.org>",
              "Note " + std::to_string(n));
    extraEnv = {"TOLLGATE_CRASH_TRACE=1"};
    EXPECT_EQ(run({"run", "--once", "--yes"}), 0) << slurp(base / "err");
    extraEnv.clear();
    // The trace's lines ("12 item store commit") among the log's.
    const std::regex point("[0-9]+ [a-z ]+");
    std::istringstream trace(slurp(base / "err"));
    int writes = 0;
    for (std::string line; std::getline(trace, line);) writes += std::regex_match(line, point);
    return writes;
  };
  for (const Case c : {Case{"approved", true, 0}, Case{"held, not challenged", false, 1}}) {
    SCOPED_TRACE(c.name);
    const int four = writesOfAScan(c.approved, 4);
    const int eight = writesOfAScan(c.approved, 8);
    EXPECT_EQ(eight - four, 4 * c.writesPerMessage) << "got " << four << " writes for 4 messages, " << eight << " for 8";
  }
}

TEST_F(CrashSweep, StartUpScanOfMixedMail) {
  install();
  sql("INSERT INTO TAPPROVED (email, name) VALUES ('friend@example.com', 'Friend')");
  sql("INSERT INTO TBANNED (email, name) VALUES ('spam@example.biz', 'Spam')");
  deliver("m1", "Friend <friend@example.com>", "Lunch");
  deliver("m2", "Spam <spam@example.biz>", "Offer");
  deliver("m3", "", "No sender");
  for (auto [id, who] : std::vector<std::pair<std::string, std::string>>{
           {"m4", "Una <una@example.org>"}, {"m5", "Vic <vic@example.org>"}, {"m6", "Wes <wes@example.net>"}}) {
    deliver(id, who, "Hello-" + id);
    subjects[id] = "Hello-" + id;
  }
  EXPECT_GT(sweep({"run", "--once", "--yes"}), 20);
}

TEST_F(CrashSweep, CodewordReplyReleasesHeldMail) {
  install();
  deliver("h1", "Tom <tom@example.org>", "First-h1");
  deliver("h2", "Tom <tom@example.org>", "Second-h2");
  subjects = {{"h1", "First-h1"}, {"h2", "Second-h2"}};
  mustRun({"run", "--once", "--yes"});
  deliver("reply", "Tom <tom@example.org>", "Re: Your original email was quarantined, please reply with BLUE42");
  EXPECT_GT(sweep({"run", "--once", "--yes"}, "tom@example.org"), 10);
}

TEST_F(CrashSweep, ApproveCommandReleasesHeldMail) {
  install();
  deliver("h1", "Sue <sue@example.org>", "First-h1");
  deliver("h2", "Sue <sue@example.org>", "Second-h2");
  subjects = {{"h1", "First-h1"}, {"h2", "Second-h2"}};
  mustRun({"run", "--once", "--yes"});
  EXPECT_GT(sweep({"approve", "--folder", "Quarantined", "--yes", "h1"}, "sue@example.org"), 5);
}

// kill -9 at random moments of the start-up scan of 400 strangers: while
// mail is being held, while challenges are queued and while they are handed
// to the transport. Each kill comes once the program has moved on by a few
// steps (a message held or a challenge sent), so every run makes progress
// and the kills spread over the whole scan.
TEST_F(CrashSweep, KillNineDuringAScanOfStrangersLosesNoChallenge) {
  constexpr int kStrangers = 400;
  constexpr int kLeastKills = 50;
  install();
  for (int i = 0; i < kStrangers; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "s%03d", i);
    deliver(id, std::string("Stranger ") + id + " <" + id + "@example.net>", std::string("Hello-") + id);
    subjects[id] = std::string("Hello-") + id;
  }
  auto countIn = [](const fs::path& dir) {
    std::error_code ignored;
    int n = 0;
    for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); it.increment(ignored)) ++n;
    return n;
  };
  auto progress = [&] { return countIn(home / "sink") + countIn(maildir / ".Quarantined" / "cur"); };

  std::mt19937 random(20261213);
  int kills = 0;
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(120)) << "the runs make no progress";
    const int target = progress() + 1 + static_cast<int>(random() % 20);
    const pid_t pid = start({"run", "--once", "--yes"});
    int status = -1;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (progress() >= target) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const int exit = status == -1 ? finish(pid) : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (exit == 0) break;  // the scan was through before the kill came
    ASSERT_EQ(exit, 128 + SIGKILL) << slurp(base / "err");
    ++kills;
  }
  mustRun({"run", "--once", "--yes"});
  checkMailbox("after " + std::to_string(kills) + " kills");
  auto figures = checkEveryoneChallenged();
  EXPECT_GE(kills, kLeastKills);
  std::cout << "kills: " << kills << ", strangers: " << figures.strangers << ", challenges sent: " << figures.sent
            << ", duplicates: " << figures.duplicates << ", seconds: "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
            << "\n";
}

}  // namespace
