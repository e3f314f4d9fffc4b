// Tells when the Inbox of an IMAP account changes: a connection of its own
// sits in IDLE on it (RFC 2177), read on the one thread through the event
// loop, so that the store's own connection stays free for the work.
//
// `onChange` runs on the loop's thread after the server reported new mail,
// after every (re)connection (mail may have come while nobody listened) and
// after every renewal of IDLE (what the server said in between was taken
// by the renewal). It finds out itself what is new.
//
// A dropped connection or a server's BYE is followed by a new connection
// after a back-off (1 s, doubling to 60 s). IDLE is renewed every
// `renewal`, well inside the 30 minutes after which a server may end it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/imap/imap_connection.h"

namespace tollgate::platform::imap {

class InboxWatch {
 public:
  using Log = std::function<void(const std::string&)>;

  InboxWatch(EventLoop& loop, ImapAccount account, std::chrono::milliseconds renewal, std::function<void()> onChange,
             Log log);
  ~InboxWatch();
  InboxWatch(const InboxWatch&) = delete;
  InboxWatch& operator=(const InboxWatch&) = delete;

  bool connected() const { return connection_ != nullptr; }

 private:
  void connect();
  void onReadable();
  void renew();
  // Drops the connection and tries again after the back-off.
  void lost(const std::string& why);
  void after(std::chrono::milliseconds delay, void (InboxWatch::*step)());

  EventLoop& loop_;
  ImapAccount account_;
  std::chrono::milliseconds renewal_;
  std::function<void()> onChange_;
  Log log_;
  std::unique_ptr<ImapConnection> connection_;
  EventLoop::WatchId watch_ = 0;
  std::chrono::milliseconds backoff_{0};
  bool reportedDown_ = false;  // a warning said the watch cannot be made
  bool cutOff_ = false;        // the connection dropped; being made again
  // Steps queued on the loop check this: a step of an older connection, or
  // of a watch already destroyed, does nothing.
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace tollgate::platform::imap
