// What an adapter needs before it reaches a server (a mail store, an SMTP
// server, a database): the secret it logs in with, and whether the server
// is this machine, where a plain connection may do.
//
// A secret is never logged and never taken from the settings themselves:
// it comes from a file only its owner can read, or from the first line a
// command prints (as `pass show mail/ann` does).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tollgate::platform {

// A secret's bytes are wiped before the memory is given back.
struct Secret {
  std::string value;
  explicit Secret(std::string v) : value(std::move(v)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
};

// A secret (a password, an OAuth token): the first line of `file`, else of
// the output of `command` (killed after `timeoutSeconds`); "" when neither
// is set. Throws Error when the file may be read by others or is not the
// user's, or when the command fails.
std::string readSecret(const std::string& file, const std::vector<std::string>& command, int timeoutSeconds);

// Whether `host` (the host part of a URL, without brackets) is this machine:
// "localhost", or an IP address of the loopback network (127.0.0.0/8, ::1,
// and 127.x.y.z mapped into IPv6). Only the text is read, nothing is looked
// up: "127.mail.example.com" is a name like any other.
bool isLoopbackHost(const std::string& host);

}  // namespace tollgate::platform
