// A Dovecot IMAP server on 127.0.0.1 for the tests: a temporary folder
// holds its configuration, a passwd-file with one user ("ann", password
// "secret"; with Options::users, also user01, user02, ... with the same
// password) and the users' Maildir storage. It runs in the foreground as
// this process's child; stop() and start() end and start it again on the
// same port and mail, as a server restart does.
//
//   DovecotServer server;
//   ImapStore store(loop, {.account = server.account(), .sideStore = dir / "side.sqlite"});
//   server.append("INBOX", bytes);          // mail arrives from elsewhere
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/imap/imap_connection.h"

namespace tollgate::platform::imap::testing {

class DovecotServer {
 public:
  struct Options {
    bool tls = false;  // imaps only, with a self-signed certificate for 127.0.0.1 (certificate())
    int users = 0;     // user01 .. userNN besides ann, for many accounts on one server
  };
  DovecotServer() : DovecotServer(Options{}) {}
  explicit DovecotServer(Options options);
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  void start();
  // Shuts down as an administrator does; sessions already open may live on.
  void stop();
  // Dies at once, every process of it: open sessions are cut off.
  void kill();

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The test user's account on this server (or another user's).
  ImapAccount account(const std::string& user = "ann") const;
  // "user01" for 1: the names of Options::users.
  static std::string userName(int number);
  std::filesystem::path passwordFile() const { return dir_ / "imap-password"; }
  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
  // A user's Maildir on the server's side.
  std::filesystem::path maildir(const std::string& user = "ann") const;

  // Another client's doing, over a connection of its own.
  std::uint32_t append(const std::string& folder, const std::string& bytes, bool seen = false);
  std::uint32_t appendFor(const std::string& user, const std::string& folder, const std::string& bytes);
  void create(const std::string& folder);
  void remove(const std::string& folder);

 private:
  void writeConfig();
  void waitUntilListening();
  void waitUntilClosed();

  Options options_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tollgate::platform::imap::testing
