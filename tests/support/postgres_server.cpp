#include "postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_port.h"

extern char** environ;

namespace tollgate::testing {

namespace fs = std::filesystem;

namespace {

// The newest installed server's programs (Debian keeps each major version
// in a folder of its own).
fs::path serverPrograms() {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error))
    if (fs::exists(entry.path() / "bin" / "postgres")) found.push_back(entry.path() / "bin");
  if (found.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql");
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.parent_path().filename()) < std::stoi(b.parent_path().filename());
  });
  return found.back();
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Starts `argv` as `uid`/`gid` in a process group of its own, in `dir`,
// with standard output and error appended to `log`. Everything the child
// needs is made before fork(): after it, only calls that are safe in the
// child of a threaded process.
pid_t spawnAs(uid_t uid, gid_t gid, const fs::path& dir, const fs::path& log, std::vector<std::string> words) {
  Argv argv(std::move(words));
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + log.string());
  ::fchown(out, uid, gid);
  std::string folder = dir.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(argv.get()[0], argv.get(), environ);
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) throw std::runtime_error("cannot fork");
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PostgresServer::PostgresServer(Options options) : options_(options), bin_(serverPrograms()) {
  std::string pattern = (fs::temp_directory_path() / "tollgate-postgres-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temp folder");
  dir_ = pattern;
  // The cluster's owner may not be root: as root, the server runs as the
  // package's "postgres" user (or nobody); anyone else runs it as themselves.
  if (::geteuid() == 0) {
    const struct passwd* owner = ::getpwnam("postgres");
    if (!owner) owner = ::getpwnam("nobody");
    if (!owner) throw std::runtime_error("no user to run PostgreSQL as");
    uid_ = owner->pw_uid;
    gid_ = owner->pw_gid;
  } else {
    uid_ = ::geteuid();
    gid_ = ::getegid();
  }
  ::chmod(dir_.c_str(), 0755);
  ::chown(dir_.c_str(), uid_, gid_);
  port_ = freePort();
  std::ofstream(passwordFile()) << "secret\n";
  ::chmod(passwordFile().c_str(), 0600);
  initialise();
  start();
}

PostgresServer::~PostgresServer() {
  try {
    stop();
  } catch (...) {
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void PostgresServer::initialise() {
  // initdb reads the password from a file the server's user owns.
  fs::path pwfile = dir_ / "initdb-password";
  std::ofstream(pwfile) << "secret\n";
  ::chown(pwfile.c_str(), uid_, gid_);
  ::chmod(pwfile.c_str(), 0600);
  fs::path log = dir_ / "initdb.log";
  pid_t pid = spawnAs(uid_, gid_, dir_, log,
                      {(bin_ / "initdb").string(), "-D", data().string(), "-U", user(), "--pwfile=" + pwfile.string(),
                       "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"});
  if (waitFor(pid) != 0) throw std::runtime_error("initdb failed: " + readFile(log));
  fs::remove(pwfile);
  if (options_.tls) {
    fs::path key = dir_ / "server.key";
    pid = spawnAs(uid_, gid_, dir_, dir_ / "openssl.log",
                  {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key.string(),
                   "-out", certificate().string()});
    if (waitFor(pid) != 0) throw std::runtime_error("openssl failed: " + readFile(dir_ / "openssl.log"));
    ::chmod(key.c_str(), 0600);
  }
  // Settings for a test server: nothing waits for the disk, and enough
  // connections for many hosts with a few sessions each.
  std::ofstream config(data() / "postgresql.conf", std::ios::app);
  config << "listen_addresses = '127.0.0.1'\n"
         << "port = " << port_ << "\n"
         << "unix_socket_directories = '" << dir_.string() << "'\n"
         << "max_connections = 400\n"
         << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
  if (options_.tls)
    config << "ssl = on\nssl_cert_file = '" << certificate().string() << "'\nssl_key_file = '"
           << (dir_ / "server.key").string() << "'\n";
  config.close();
  // The superuser's own database, where the tests' schemas go.
  start();
  psql("postgres", "CREATE DATABASE " + database());
  stop();
}

void PostgresServer::start() {
  if (pid_ > 0) return;
  pid_ = spawnAs(uid_, gid_, dir_, dir_ / "server.log", {(bin_ / "postgres").string(), "-D", data().string()});
  waitUntilReady();
}

void PostgresServer::waitUntilReady() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("PostgreSQL stopped at once: " + readFile(dir_ / "server.log"));
    }
    // The port opens before the server takes sessions ("the database system
    // is starting up"): ready is when a statement runs.
    if (accepts(port_)) {
      try {
        psql("postgres", "SELECT 1");
        return;
      } catch (const std::exception&) {
      }
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("PostgreSQL does not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PostgresServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);  // fast shutdown
  waitFor(pid_);
  pid_ = -1;
}

void PostgresServer::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  waitFor(pid_);
  pid_ = -1;
  // Orphaned backends of the killed server end on their own; wait until the
  // port is free so that start() can take it again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepts(port_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string PostgresServer::url(const std::string& schema) const {
  std::string url = "postgresql://" + user() + "@" + host() + ":" + std::to_string(port_) + "/" + database();
  if (!schema.empty()) url += "?schema=" + schema;
  return url;
}

std::string PostgresServer::query(const std::string& sql) const { return psql(database(), sql); }

std::string PostgresServer::psql(const std::string& database, const std::string& sql) const {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
  Argv argv({(bin_ / "psql").string(), "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
             std::to_string(port_), "-U", user(), "-d", database, "-c", sql});
  // The password goes in the environment of psql alone.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable)
    if (std::string_view(*variable).substr(0, 11) != "PGPASSWORD=") variables.emplace_back(*variable);
  variables.emplace_back("PGPASSWORD=secret");
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv.get()[0], &actions, nullptr, argv.get(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string output = spawned == 0 ? readAll(pipe[0]) : "";
  ::close(pipe[0]);
  if (spawned != 0) throw std::runtime_error("cannot start psql");
  if (waitFor(pid) != 0) throw std::runtime_error("psql: " + output);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace tollgate::testing
