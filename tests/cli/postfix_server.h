// A private Postfix instance for the tests, the mail server a person with
// their own machine runs: SMTP on 127.0.0.1, Postfix's own local delivery
// into Maildirs, bounces for unknown users. Everything lives in one
// temporary folder (configuration, queue, the users' Maildirs, its log);
// mail to any other domain is refused, so nothing is ever relayed. Postfix's
// master runs in the foreground as this process's child; the destructor
// stops it and waits for it. Needs root (Postfix's programs drop to their
// own users) and Debian's postfix package.
//
//   PostfixServer postfix(dir, {"ann", "bob"});   // ann@home.test, bob@home.test
//   postfix.maildir("ann");                        // dir/ann/Maildir, owned by nobody
//   postfix.port();                                // SMTP on 127.0.0.1
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tollgate::testing {

class PostfixServer {
 public:
  static constexpr const char* kDomain = "home.test";

  // Starts the server for the local parts `users`; each has a Maildir,
  // made here, which local delivery writes as the user nobody (so every
  // folder above `dir` must let others pass). Throws
  // std::runtime_error when the server does not come up.
  PostfixServer(std::filesystem::path dir, std::vector<std::string> users);
  ~PostfixServer();
  PostfixServer(const PostfixServer&) = delete;
  PostfixServer& operator=(const PostfixServer&) = delete;

  int port() const { return port_; }
  std::filesystem::path maildir(const std::string& user) const { return dir_ / user / "Maildir"; }
  // Postfix's log so far, for failure messages.
  std::string log() const;
  // Whether Debian's postfix is installed.
  static bool installed();

 private:
  void writeConfig(const std::vector<std::string>& users);

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t master_ = -1;
};

}  // namespace tollgate::testing
