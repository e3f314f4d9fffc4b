// An IMAP server on 127.0.0.1 that misbehaves on purpose, for the tests of
// the store's deadlines and limits. It holds a few unseen messages in INBOX
// (UIDs 1, 2, ...) and answers what the store asks (CAPABILITY, LOGIN,
// SELECT, UID SEARCH, UID FETCH, NOOP, LOGOUT) as a server would, except
// where one message's bytes are sent (or, for FailedSearch, where it is
// asked to search): there it does its `Fault`, on every connection, each time. Each connection is served on a thread of its own.
//
//   HostileServer server(HostileServer::Fault::StallMidLiteral, messages, 3);
//   ImapStore store(loop, {.account = server.account(), ...});
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/imap/imap_connection.h"

namespace tollgate::platform::imap::testing {

class HostileServer {
 public:
  enum class Fault {
    None,                  // every message as it is (heavy mail: see padding)
    CloseMidLiteral,       // half the literal, then the connection is closed
    StallMidLiteral,       // half the literal, then silence
    EndlessLine,           // the message's FETCH line never ends
    HugeAnnouncedLiteral,  // a literal of 4 GB announced, then bytes without end
    OversizedLiteral,      // 300 MB sent where the store asked for less
    MalformedFetch,        // a FETCH answer that is no IMAP
    ByeMidFetch,           // BYE instead of the message, then the connection is closed
    EndlessGreeting,       // the greeting line never ends (nothing else is served)
    FailedSearch,          // every UID SEARCH is answered NO (the messages are never asked for)
  };

  // `padding` bytes of text lines are added to the end of every message as
  // it is sent (heavy mail without holding it here).
  HostileServer(Fault fault, std::vector<std::string> messages, std::uint32_t badUid, std::size_t padding = 0);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // The account of user "ann" on it, with a short deadline.
  ImapAccount account() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void acceptLoop();
  void serve(int fd);
  // Sends the FETCH answer for one message (the fault for the bad one);
  // false when the connection is over.
  bool sendMessage(int fd, std::uint32_t uid, bool withBody);
  bool stopping() const { return stopping_; }
  // Waits until the client goes or the server stops.
  void waitForHangUp(int fd);
  // Sends `total` bytes of `fill` (in lines, with `lines`) until done or
  // the client goes.
  bool flood(int fd, std::size_t total, char fill, bool lines = false);

  Fault fault_;
  std::vector<std::string> messages_;
  std::uint32_t badUid_;
  std::size_t padding_;
  std::filesystem::path dir_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tollgate::platform::imap::testing
