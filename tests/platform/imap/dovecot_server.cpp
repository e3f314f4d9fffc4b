/*
 * Runs a private Dovecot IMAP server for tests. The constructor creates a temp folder and writes
 * the password file, an optional self-signed certificate, a passwd-file and a dovecot.conf, all
 * pointing inside that folder. It then spawns dovecot in the foreground and polls until the port
 * accepts. stop and kill end the process and poll until the port no longer accepts, so start can
 * bring the server back on the same port with the same mail. The append, create and remove helpers
 * each open a fresh ImapConnection as a separate client.
 */
#include "dovecot_server.h"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "../../support/loopback_port.h"

// The process environment, handed unchanged to the spawned programs.
extern char** environ;

namespace tollgate::platform::imap::testing {

namespace fs = std::filesystem;
using tollgate::testing::accepts;
using tollgate::testing::freePort;

namespace {

// Runs a program found on PATH to completion. It throws if the program cannot start, is ended by a
// signal, or exits with a non-zero status.
void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const char*, and the pointers stay valid because argv outlives the
  // call.
  for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

}  // namespace

DovecotServer::DovecotServer(Options options) : options_(options) {
  // mkdtemp replaces the trailing six X characters in place, so the pattern string becomes the
  // folder's path.
  std::string pattern = (fs::temp_directory_path() / "tollgate-dovecot-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  dir_ = pattern;
  // The mail user must reach its home below here.
  ::chmod(dir_.c_str(), 0755);
  // Chosen once here, so every later start listens on this same port_.
  port_ = freePort();
  // The one password every account uses; account() points clients at this file, and mode 0600
  // keeps it readable by its owner only.
  std::ofstream(passwordFile()) << "secret\n";
  ::chmod(passwordFile().c_str(), 0600);
  if (options_.tls)
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir_ / "key.pem").string(), "-out",
         certificate().string()});
  writeConfig();
  start();
}

DovecotServer::~DovecotServer() {
  stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

fs::path DovecotServer::maildir(const std::string& user) const { return dir_ / "home" / user / "Maildir"; }

void DovecotServer::writeConfig() {
  // Root must hand the mail to an ordinary user (Dovecot refuses uid 0);
  // anyone else runs everything as themselves.
  bool root = ::geteuid() == 0;
  // As root, the mail belongs to nobody; any other user plays every role as themselves.
  struct passwd* nobody = root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
  if (!nobody) throw std::runtime_error("no user to run Dovecot as");
  std::string self = nobody->pw_name;
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "state");
  ::chown((dir_ / "home").c_str(), nobody->pw_uid, nobody->pw_gid);
  {
    std::ofstream passwd(dir_ / "passwd");
    // The test user always exists, and users 1..options_.users follow; for example, users = 2 adds
    // user01 and user02, all with the password secret.
    passwd << "ann:{PLAIN}secret::::::\n";
    for (int n = 1; n <= options_.users; ++n) passwd << userName(n) << ":{PLAIN}secret::::::\n";
  }
  std::ofstream config(dir_ / "dovecot.conf");
  // Every path lies inside dir_. With TLS, port_ goes to the imaps listener and 0 to the imap one,
  // and the reverse without TLS. The limits grow with the user count; for example, users = 10
  // gives an imap process_limit of 104.
  config << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "base_dir = " << (dir_ / "run").string() << "\n"
         << "state_dir = " << (dir_ / "state").string() << "\n"
         << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
         << "default_login_user = " << (root ? "dovenull" : self) << "\n"
         << "default_internal_user = " << (root ? "dovecot" : self) << "\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "passdb {\n  driver = passwd-file\n  args = " << (dir_ / "passwd").string() << "\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << nobody->pw_uid << " gid=" << nobody->pw_gid
         << " home=" << (dir_ / "home").string() << "/%u\n}\n"
         << "mail_location = maildir:~/Maildir\n"
         << "namespace inbox {\n  inbox = yes\n  separator = .\n"
         << "  mailbox Trash {\n    special_use = \\Trash\n  }\n"
         << "  mailbox Sent {\n    special_use = \\Sent\n  }\n}\n"
         << "service imap-login {\n  chroot =\n"
         << "  inet_listener imap {\n    address = 127.0.0.1\n    port = " << (options_.tls ? 0 : port_) << "\n  }\n"
         << "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " << (options_.tls ? port_ : 0) << "\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n"
         << "service auth {\n  chroot =\n}\n"
         << "service imap {\n  process_limit = " << 64 + 4 * options_.users << "\n}\n"
         << "default_process_limit = " << 100 + 4 * options_.users << "\n"
         << "default_client_limit = " << 1000 + 8 * options_.users << "\n";
  if (options_.tls)
    config << "ssl = required\nssl_cert = <" << certificate().string() << "\nssl_key = <" << (dir_ / "key.pem").string()
           << "\n";
  else
    config << "ssl = no\n";
}

void DovecotServer::start() {
  // A second start while the server runs does nothing.
  if (pid_ > 0) return;
  std::string config = (dir_ / "dovecot.conf").string();
  std::vector<std::string> argv = {"/usr/sbin/dovecot", "-F", "-c", config};
  std::vector<char*> args;
  // The pointers refer into argv, which lives until posix_spawn has returned.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // A process group of its own, so that kill() reaches every process of it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child lead a new group whose id is its own pid, which kill() relies on
  // when it signals -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  int spawned = ::posix_spawn(&pid_, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start dovecot");
  }
  waitUntilListening();
}

void DovecotServer::waitUntilListening() {
  // Polls every 10 ms for up to 20 s. If dovecot exits meanwhile, the child is reaped and its log
  // is put in the error.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(dir_ / "dovecot.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      throw std::runtime_error("dovecot stopped at once: " + text);
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("dovecot does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DovecotServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  waitUntilClosed();
}

void DovecotServer::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  waitUntilClosed();
}

void DovecotServer::waitUntilClosed() {
  // The master ends its children; wait until the port is free again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Gives up after 10 s without throwing; a port still held then would make the next start's
  // waitUntilListening return at once.
  while (accepts(port_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string DovecotServer::userName(int number) {
  char name[16];
  // Pads to two digits: 1 gives user01 and 12 gives user12, while larger numbers simply take more
  // digits.
  std::snprintf(name, sizeof name, "user%02d", number);
  return name;
}

ImapAccount DovecotServer::account(const std::string& user) const {
  ImapAccount account;
  account.host = "127.0.0.1";
  account.port = port_;
  account.security = options_.tls ? ImapAccount::Security::Tls : ImapAccount::Security::Plain;
  account.user = user;
  account.passwordFile = passwordFile().string();
  // Ten seconds is the client deadline for accounts on this server.
  account.timeoutSeconds = 10;
  return account;
}

std::uint32_t DovecotServer::append(const std::string& folder, const std::string& bytes, bool seen) {
  // A connection of its own as the default user, separate from any the test holds, so the mail
  // arrives as if from another client; the uid comes from append's result.
  ImapConnection other(account());
  return other.append(folder, bytes, seen).uid;
}

std::uint32_t DovecotServer::appendFor(const std::string& user, const std::string& folder, const std::string& bytes) {
  ImapConnection other(account(user));
  return other.append(folder, bytes, false).uid;
}

void DovecotServer::create(const std::string& folder) { ImapConnection(account()).create(folder); }

void DovecotServer::remove(const std::string& folder) { ImapConnection(account()).remove(folder); }

}  // namespace tollgate::platform::imap::testing
