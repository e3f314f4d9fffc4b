// The mail client's object model over an IMAP account: real mail where the
// person keeps it, fetched with libetpan, parsed and built with GMime as the
// Maildir store does (platform/store_common).
//
//   PollEventLoop loop;
//   ImapStore store(loop, {.account = {.host = "mail.example.org", .user = "ann",
//                                      .passwordFile = "/home/ann/.config/tollgate/imap-password"},
//                          .sideStore = "/home/ann/.local/share/tollgate/imap-ann@mail.example.org.sqlite"});
//   auto inbox = store.defaultFolder(olFolderInbox);
//   auto unread = inbox->Items()->Restrict("[UnRead] = true");   // one UID SEARCH UNSEEN
//
// Folders: INBOX is the Inbox; its subfolders ("Quarantined") are named
// with the server's hierarchy delimiter ("INBOX.Quarantined"). Deleted
// Items and Sent Items are the folders the server marks \Trash and \Sent
// (SPECIAL-USE), else "Trash" and "Sent"; the Outbox is "Outbox". Each is
// made when first asked for. There is no contacts folder.
//
// Items: EntryID is "<folder>/<UIDVALIDITY>/<UID>"; a moved item has a new
// one (the returned handle carries it, and every live handle of the message
// follows). UnRead is the absence of \Seen. Content is fetched with
// BODY.PEEK (never marking mail read), `fetchBatch` messages per command in
// the order of the collection, at most `parseLimit` bytes each.
//
// What a message cannot hold (user properties, expiry, no-aging, a changed
// subject) lives in the account's side store, keyed by EntryID, with the
// Message-ID beside it: when a folder's UIDVALIDITY changes, the entries
// whose Message-ID is still found are moved to the new UIDs.
//
// Move is UID MOVE where offered, else COPY, \Deleted and UID EXPUNGE once
// the copy is confirmed; a move is done only when the server said so. A new
// item (never stored) is filed by APPEND, as a sent one is queued. Delete
// moves to Deleted Items and, from there, expunges. Sending: the composed
// message is appended to the Outbox, and the event loop hands it to the
// transport once the running handler is through (DeliverNow does it at
// once); it moves to Sent Items once the transport accepted it. Delivery is
// queued and at least once, as in the Maildir store (message/outbox_queue.h):
// failures are tried again after waits that double from a minute and given
// up after kDeliveryAttempts; a send cut short by the end of the process is
// sent again, the same bytes, by the next start; one sent but not moved to
// Sent Items is given up, never sent again. The
// delivery records are keyed by the message's EntryID in the Outbox.
//
// New mail: once the Inbox's ItemAdd is asked for, a second connection
// IDLEs on the Inbox and ItemAdd is raised, through the event loop, for
// each message with a UID above the highest one already reported (or there
// when the watch began). After a dropped connection or a BYE it connects
// again with back-off, and what came meanwhile is reported then, once. When
// the Inbox's UIDVALIDITY changes, its messages cannot be told apart from
// the ones reported: the watch begins again from the new highest UID. Other
// folders raise no ItemAdd.
//
// A lost connection fails the operation in progress (Error); the next
// operation connects again, at most once per back-off period (1 s, doubling
// to 60 s). Every command has a deadline and every answer limits
// (imap_connection.h); a stop of the event loop ends any wait.
//
// A message whose fetch fails (too big, cut off, unreadable, too slow) is
// left where it is, unread, with a warning naming its EntryID and UID; the
// connection is made anew and the other messages are fetched as before.
// It is not asked for again for ten minutes; unreadableMail() lists it
// until then (or until a later fetch succeeds). A folder whose search fails
// is named in a warning too, and by unsearchedFolders() until one succeeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/imap/imap_connection.h"
#include "platform/mail.h"
#include "platform/store_common/mail_store.h"
#include "platform/store_common/outbox_queue.h"
#include "platform/store_common/transport.h"

namespace tollgate::platform::imap {

struct ImapOptions {
  ImapAccount account{};
  std::filesystem::path sideStore{};  // the account's side file (made on first save)
  // Where item data and delivery records live instead; empty: the side file.
  store_common::SideStoreMaker sideStores{};
  std::string senderAddress{};        // "ann@example.org" or "Ann Lee <ann@example.org>"
  store_common::TransportOptions transport{};
  // The bytes of a message read for screening (the rest is not needed)...
  std::size_t parseLimit = 10 * 1024 * 1024;
  // ... and the most read of a message at all (copied, or sent from the
  // Outbox): a server that sends more is refused.
  std::size_t maxMessageSize = 50 * 1024 * 1024;
  std::size_t fetchBatch = 200;
  // How long one IDLE lasts before it is renewed (servers may end it after 30 minutes).
  std::chrono::milliseconds idleRenewal = std::chrono::minutes(25);
  // Failures that reach no caller (a message that could not be sent); by
  // default written to standard error.
  std::function<void(const std::string&)> log{};
};

class ImapCore;

class ImapStore final : public store_common::MailStore {
 public:
  // Connects and logs in; throws Error naming the account when that fails.
  ImapStore(EventLoop& loop, ImapOptions options);
  ~ImapStore() override;
  ImapStore(const ImapStore&) = delete;
  ImapStore& operator=(const ImapStore&) = delete;

  std::shared_ptr<Application> application() override;
  std::shared_ptr<MailFolder> defaultFolder(int folder) override;
  bool userSends(const std::shared_ptr<MailItem>& item) override;
  std::vector<store_common::UndeliveredMail> givenUpMail() override;
  // EntryIDs of the messages that could not be fetched lately.
  std::vector<std::string> unreadableMail() const override;
  std::vector<std::string> unsearchedFolders() const override;

 private:
  std::unique_ptr<ImapCore> core_;
  std::shared_ptr<Application> application_;
};

}  // namespace tollgate::platform::imap
