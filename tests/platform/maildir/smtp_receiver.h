// A small SMTP server on 127.0.0.1 for the transport tests: it takes mail
// on a thread of its own, one session at a time, and remembers what came.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tollgate::platform::maildir::testing {

class SmtpReceiver {
 public:
  struct Options {
    bool rejectRecipients = false;  // answer RCPT with 550
    std::string user;               // offer AUTH PLAIN and require this user ...
    std::string password;           // ... with this password
  };
  struct Mail {
    std::string from;
    std::vector<std::string> recipients;
    std::string data;  // as sent, dot-stuffing undone, lines ending in CR LF
  };

  explicit SmtpReceiver(Options options);
  ~SmtpReceiver();
  SmtpReceiver(const SmtpReceiver&) = delete;
  SmtpReceiver& operator=(const SmtpReceiver&) = delete;

  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  std::vector<Mail> received();
  // Every AUTH the client tried, as "user:password".
  std::vector<std::string> logins();

 private:
  void serve();
  void session(int fd);

  Options options_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Mail> received_;
  std::vector<std::string> logins_;
  std::thread thread_;
};

}  // namespace tollgate::platform::maildir::testing
