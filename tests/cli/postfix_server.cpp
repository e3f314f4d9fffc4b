#include "postfix_server.h"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_port.h"

namespace tollgate::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr const char* kMaster = "/usr/lib/postfix/sbin/master";
// Local delivery of an alias that names a Maildir runs as this user (the
// aliases file belongs to root).
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Starts the program `argv` with a clean environment; its process id, or
// -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  pid_t pid = -1;
  return ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env) == 0 ? pid : -1;
}

// Runs `argv` to its end; its exit status, or -1.
int runToEnd(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeMaildir(const fs::path& maildir) {
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  for (const auto& dir : {maildir.parent_path(), maildir, maildir / "cur", maildir / "new", maildir / "tmp"})
    if (::chown(dir.c_str(), kNobody, kNogroup) != 0) throw std::runtime_error("cannot hand " + dir.string() + " to nobody");
}

}  // namespace

bool PostfixServer::installed() { return ::access(kPostfix, X_OK) == 0 && ::access(kMaster, X_OK) == 0; }

PostfixServer::PostfixServer(fs::path dir, std::vector<std::string> users) : dir_(std::move(dir)) {
  port_ = freePort();
  // Local delivery (as nobody) must reach the Maildirs below.
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const char* sub : {"etc", "queue", "data"}) fs::create_directories(dir_ / sub);
  for (const auto& user : users) makeMaildir(maildir(user));
  writeConfig(users);
  // postfix check makes the queue's folders with their owners and modes.
  if (runToEnd({kPostfix, "-c", (dir_ / "etc").string(), "check"}) != 0)
    throw std::runtime_error("postfix check failed: " + log());
  // The master stays in the foreground (it is not started through the
  // postfix command, which would leave it behind as a daemon).
  master_ = spawn({kMaster, "-c", (dir_ / "etc").string()});
  if (master_ < 0) throw std::runtime_error("cannot start Postfix's master");
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !accepts(port_);) {
    int status = 0;
    if (::waitpid(master_, &status, WNOHANG) == master_) {
      master_ = -1;
      throw std::runtime_error("Postfix stopped at once: " + log());
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("Postfix does not listen: " + log());
    std::this_thread::sleep_for(10ms);
  }
}

PostfixServer::~PostfixServer() {
  if (master_ <= 0) return;
  // The master ends its children when it ends.
  ::kill(master_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (::waitpid(master_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(master_, SIGKILL);
      ::waitpid(master_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string PostfixServer::log() const {
  std::ifstream in(dir_ / "maillog");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PostfixServer::writeConfig(const std::vector<std::string>& users) {
  const auto etc = dir_ / "etc";
  // Postfix keeps its own state (caches, PRNG seed) here, as its mail owner.
  const passwd* owner = ::getpwnam("postfix");
  if (!owner || ::chown((dir_ / "data").c_str(), owner->pw_uid, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("no user postfix to own " + (dir_ / "data").string());
  std::ofstream(etc / "main.cf")
      << "compatibility_level = 3.6\n"
      << "queue_directory = " << (dir_ / "queue").string() << "\n"
      << "data_directory = " << (dir_ / "data").string() << "\n"
      << "command_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
      << "meta_directory = /etc/postfix\nshlib_directory = /usr/lib/postfix\n"
      << "mail_owner = postfix\nsetgid_group = postdrop\n"
      << "myhostname = mx." << kDomain << "\nmydomain = " << kDomain << "\nmyorigin = " << kDomain << "\n"
      << "mydestination = " << kDomain << ", localhost\n"
      << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmynetworks = 127.0.0.0/8\n"
      // Nothing leaves this machine: other domains are refused at RCPT.
      << "relayhost =\nrelay_domains =\n"
      << "default_transport = error:this test server relays nothing\n"
      << "relay_transport = error:this test server relays nothing\n"
      << "smtpd_relay_restrictions = permit_mynetworks, reject\n"
      << "alias_maps = texthash:" << (etc / "aliases").string() << "\nalias_database =\n"
      // Every local part is taken at RCPT; local delivery bounces the
      // unknown ones, as a server with a catch-nothing table does.
      << "local_recipient_maps =\n"
      << "smtputf8_enable = no\nbiff = no\ndelay_warning_time = 0\n"
      << "maillog_file = " << (dir_ / "maillog").string() << "\n"
      << "maillog_file_prefixes = " << dir_.string() << "\n";
  std::ofstream(etc / "master.cf")
      << "127.0.0.1:" << port_ << " inet n - n - - smtpd\n"
      << "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
      << "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\n"
      << "defer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\nverify unix - - n - 1 verify\n"
      << "flush unix n - n 1000 0 flush\nproxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\n"
      << "showq unix n - n - - showq\nerror unix - - n - - error\nretry unix - - n - - error\n"
      << "discard unix - - n - - discard\nlocal unix - n n - - local\nanvil unix - - n - 1 anvil\n"
      << "scache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n";
  // A trailing slash makes local delivery write a Maildir.
  std::ofstream aliases(etc / "aliases");
  for (const auto& user : users) aliases << user << " " << maildir(user).string() << "/\n";
}

}  // namespace tollgate::testing
