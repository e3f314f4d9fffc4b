// One logged-in IMAP connection (libetpan), with the few commands the store
// needs, each returning plain data or throwing platform::Error. libetpan
// stays inside imap_connection.cpp and the stream under it (imap_stream.h).
//
//   ImapConnection imap(account);              // connect, verify, log in
//   auto validity = imap.select("INBOX");
//   auto unread = imap.search(Search::Unseen);
//   auto messages = imap.fetch(unread, 10 << 20);
//
// A failure of the connection itself (reset, end of file, time-out, BYE, an
// answer beyond the limits below) leaves it broken(): every later command
// throws at once, and the owner makes a new one. The password is read when
// logging in and wiped after; it is never part of an Error.
//
// Limits (imap_stream.h enforces them as the bytes arrive): each command
// must be through within `timeoutSeconds` (a fetch of message bytes gets
// more time for their size), with no silence longer than that; a stop
// (`stop` says so) ends any wait within a quarter second. A literal may be
// no longer than what was asked for (a fetch's `limit`; 1 MB elsewhere), a
// line no longer than 8 MB, and a command's whole answer no larger than its
// literals allow (64 MB for the others).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/imap/imap_stream.h"

namespace tollgate::platform::imap {

struct ImapAccount {
  enum class Security {
    Tls,       // imaps://: TLS from the start
    StartTls,  // imap://: STARTTLS required
    Plain,     // imap:// to this machine: STARTTLS when offered
  };
  std::string host{};
  int port = 993;
  Security security = Security::Tls;
  std::string user{};
  std::string passwordFile{};                  // first line; mode 0600 (or stricter)
  std::vector<std::string> passwordCommand{};  // program and arguments; first line of its output
  // XOAUTH2: a command whose first line is the access token (instead of a password).
  std::vector<std::string> tokenCommand{};
  std::string caFile{};  // extra trusted certificates (PEM), e.g. a pinned self-signed one
  int timeoutSeconds = 60;

  // "user@host:port", for messages (never a secret).
  std::string name() const;
};

// A message as fetched: its UID, whether \Seen is set, its bytes (up to
// the limit asked for) and the server's arrival time; or, fetched without
// bytes, its size as the server gives it.
struct FetchedMessage {
  std::uint32_t uid = 0;
  bool seen = false;
  std::string bytes;
  TimePoint arrival{};
  std::uint32_t size = 0;
};

struct MailboxInfo {
  std::string name;
  char delimiter = 0;               // 0: the server has no hierarchy
  std::vector<std::string> flags;   // "\\Trash", "\\Sent", "\\Noselect", ...
};

// Where a message went by MOVE, COPY or APPEND, when the server said
// (UIDPLUS); zeros when it did not.
struct Placed {
  std::uint32_t validity = 0;
  std::uint32_t uid = 0;
};

class ImapConnection {
 public:
  static constexpr std::size_t kLargestFetch = 32 << 20;

  // Connects, checks the certificate against the system's trust (and
  // `caFile`) and the host name, logs in. Throws Error naming the account.
  explicit ImapConnection(const ImapAccount& account, StopCheck stop = {});
  // For tests and fuzzing: the session over a socket already connected
  // (taken over), with `account`'s security Plain.
  static std::unique_ptr<ImapConnection> TEST_overSocket(int fd, const ImapAccount& account);
  ~ImapConnection();
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;

  bool broken() const { return broken_; }
  // Whether the server announced the capability ("MOVE", "UIDPLUS", "IDLE").
  bool has(const std::string& capability) const;

  std::vector<MailboxInfo> list(const std::string& reference, const std::string& pattern);
  void create(const std::string& mailbox);
  void remove(const std::string& mailbox);
  // Selects the mailbox (when another one is selected) and returns its
  // UIDVALIDITY.
  std::uint32_t select(const std::string& mailbox);
  // Forgets the selection, so that the next select asks the server again.
  void deselect() { selected_.reset(); }
  const std::optional<std::string>& selected() const { return selected_; }

  enum class Search { All, Unseen };
  // UIDs of the selected mailbox, ascending.
  std::vector<std::uint32_t> search(Search what);
  std::vector<std::uint32_t> searchFrom(std::uint32_t firstUid);
  // The highest UID of the selected mailbox (0: it is empty).
  std::uint32_t lastUid();
  std::vector<std::uint32_t> searchHeader(const std::string& name, const std::string& value);
  // Flags, arrival time and the first `limit` bytes of each message (0:
  // flags and size only), in one command: BODY.PEEK never sets \Seen. UIDs
  // that are gone are left out. A message whose literal is longer than
  // `limit` fails the command (nothing that size is read), as do more than
  // max(limit, kLargestFetch) bytes of messages in all: ask for fewer
  // messages at a time (their sizes tell how many).
  std::vector<FetchedMessage> fetch(const std::vector<std::uint32_t>& uids, std::size_t limit);
  // The same, adding each message to `into` as it arrives: when the command
  // fails, what came before the failure is there.
  void fetch(const std::vector<std::uint32_t>& uids, std::size_t limit, std::vector<FetchedMessage>& into);
  // The Message-ID header of each message, by UID.
  std::vector<std::pair<std::uint32_t, std::string>> fetchMessageIds(const std::vector<std::uint32_t>& uids);
  void setSeen(std::uint32_t uid, bool seen);
  // Moves one message of the selected mailbox; returns where it went
  // (COPYUID). MOVE where offered; else COPY, then \Deleted and UID
  // EXPUNGE, only once the copy is confirmed.
  Placed move(std::uint32_t uid, const std::string& target);
  // Removes one message of the selected mailbox for good.
  void expunge(std::uint32_t uid);
  // Adds a message to `mailbox`; returns where it went (APPENDUID).
  Placed append(const std::string& mailbox, const std::string& bytes, bool seen);
  void noop();

  // IDLE on the selected mailbox: the descriptor becomes readable when the
  // server says something; readIdle() takes what it said and tells whether
  // the mailbox changed (EXISTS) or the server ended the session (BYE:
  // broken afterwards).
  void startIdle();
  int idleDescriptor() const;
  bool readIdle();
  void stopIdle();

 private:
  struct Session;
  ImapConnection(const ImapAccount& account, StopCheck stop, int connectedFd);
  // Throws when broken; else sets the limits of the command about to be sent.
  void begin(const std::string& what, StreamLimits limits);
  void begin(const std::string& what) { begin(what, commandLimits()); }
  StreamLimits commandLimits() const;
  [[noreturn]] void fail(int code, const std::string& what);
  void check(int code, const std::string& what);
  void login(const ImapAccount& account);
  void askCapabilities();
  void verifyPeer(const ImapAccount& account);

  std::string name_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Session> session_;
  StreamGuard* guard_ = nullptr;  // the stream's, owned by the session
  std::optional<std::string> selected_;
  bool broken_ = false;
  bool idling_ = false;
};

}  // namespace tollgate::platform::imap
