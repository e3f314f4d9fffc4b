// Inside the IMAP store: the connection, the records every live handle of a
// message shares, and every operation that talks to the server. Handles are
// thin; they call in here.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/events.h"
#include "platform/imap/imap_connection.h"
#include "platform/imap/imap_store.h"
#include "platform/imap/inbox_watch.h"
#include "platform/store_common/live_records.h"
#include "platform/store_common/outbox_queue.h"
#include "platform/store_common/side_store.h"
#include "platform/store_common/store_application.h"
#include "platform/store_common/stored_item.h"

namespace tollgate::platform::imap {

using store_common::ItemMetadata;
using store_common::ParsedMessage;
using store_common::StoredMessage;

// The UIDs of a folder as one collection saw them, and the messages fetched
// for them ahead of use (taken by each record on its first use).
struct FetchBatch {
  std::string folder;
  std::uint32_t validity = 0;
  std::vector<std::uint32_t> uids;
  std::unordered_map<std::uint32_t, std::size_t> positions;
  std::unordered_map<std::uint32_t, FetchedMessage> fetched;
};

struct ImapRecord final : StoredMessage {
  std::string folder;  // empty while composed
  std::uint32_t validity = 0;
  std::uint32_t uid = 0;
  std::optional<bool> seen;  // \Seen on the server, once known
  std::shared_ptr<FetchBatch> batch;
};

class ImapCore final : public store_common::MessageBackend,
                       public store_common::StoreServices,
                       private store_common::OutboxStore {
 public:
  ImapCore(EventLoop& loop, ImapOptions options);

  const ImapOptions& options() const { return options_; }
  void log(const std::string& text) const;
  static std::string entryIdOf(const std::string& folder, std::uint32_t validity, std::uint32_t uid);

  // The connection, made anew when it broke (once per back-off period).
  ImapConnection& imap();
  // Selects `folder` and returns its UIDVALIDITY; a changed one moves the
  // side store's entries of the folder to the messages' new UIDs first.
  std::uint32_t select(const std::string& folder);
  // select(), and the server takes in what arrived since this connection
  // last looked: a SEARCH alone answers from the mailbox as it was.
  std::uint32_t selectAfresh(const std::string& folder);
  // The UIDs `what` finds in `folder`, selected afresh; `validity` gets its
  // UIDVALIDITY. A failure is a warning naming the folder, which then stays
  // in unsearchedFolders() until a search of it succeeds; the Error is
  // thrown on.
  std::vector<std::uint32_t> search(const std::string& folder, ImapConnection::Search what, std::uint32_t& validity);
  char delimiter();
  // The full names of the default folders ("INBOX", the \Trash folder, ...).
  std::string defaultFolderName(int folder);
  bool isDefaultFolderName(const std::string& folder);

  // Folders and items.
  std::shared_ptr<MailFolder> defaultFolder(int folder) override;
  std::shared_ptr<FetchBatch> batchOf(const std::string& folder, std::vector<std::uint32_t> uids, std::uint32_t validity);
  std::shared_ptr<ImapRecord> recordFor(const std::shared_ptr<FetchBatch>& batch, std::uint32_t uid);
  std::shared_ptr<ImapRecord> liveRecord(const std::string& entryId) const { return live_.find(entryId); }

  // The item handles' operations (store_common::MessageBackend).
  std::shared_ptr<StoredMessage> newComposed() override;
  const ParsedMessage& parsed(StoredMessage& stored) override;
  ItemMetadata& metadata(StoredMessage& stored) override;
  bool unread(StoredMessage& stored) override;
  void save(StoredMessage& stored) override;
  std::shared_ptr<StoredMessage> move(StoredMessage& stored, MailFolder& target) override;
  void remove(StoredMessage& stored) override;
  std::shared_ptr<StoredMessage> copy(StoredMessage& stored) override;
  void send(StoredMessage& stored) override;
  std::vector<Attachment> attachments(StoredMessage& stored) override;

  // The store's own services (store_common::StoreServices).
  std::shared_ptr<MailItem> createMail() override;
  Event<std::shared_ptr<Item>, bool&>& itemSend() override { return itemSend_; }
  void deliverOutbox() override;
  std::vector<store_common::UndeliveredMail> givenUpMail() { return outbox_.givenUpMail(); }
  std::vector<std::string> unreadableMail() const;
  std::vector<std::string> unsearchedFolders() const { return {unsearched_.begin(), unsearched_.end()}; }

  Event<std::shared_ptr<Item>>& itemAdd(const std::string& folder);

 private:
  // Raises the Inbox's ItemAdd for each message above the highest UID
  // reported; tries again shortly when the server cannot be asked now.
  void reportNewMail();
  // Fetches the record's message (and the next ones of its batch). When the
  // command fails, the first message that did not come is asked for alone:
  // failing alone, it is the cause and is marked unreadable (a warning).
  FetchedMessage& fetched(ImapRecord& record);
  // Fetches `uids` of the batch's folder into it; the failure of the FETCH
  // itself is returned (a failure to reach the folder is thrown).
  std::optional<Error> fetchInto(FetchBatch& batch, const std::vector<std::uint32_t>& uids);
  // Shortens `wanted` so that one fetch brings at most kLargestFetch bytes
  // (by the sizes the server gives; the first message always stays).
  void keepWithinFetchSize(std::vector<std::uint32_t>& wanted);
  void markUnreadable(const FetchBatch& batch, std::uint32_t uid, const Error& why);
  bool unreadable(const std::string& entryId) const;
  // The whole message of the selected folder; Error when it is gone or
  // larger than maxMessageSize (a part of it must never pass for it).
  std::string wholeMessage(std::uint32_t uid, const std::string& entryId);
  void moveRecord(ImapRecord& record, const std::string& target);
  // A move cut off between its copy and its expunge (the server killed in a
  // MOVE, or between our COPY and EXPUNGE) leaves the message in both
  // folders: moving it again would make a second copy. The copy in `target`
  // (same Message-ID, size and arrival time), or 0. Asked only of mail an
  // earlier run handled. Leaves `target` selected.
  std::uint32_t copyMadeEarlier(ImapRecord& record, const std::string& target, const std::string& messageId);
  // Stores a composed message in `folder` by APPEND and binds the record,
  // with its properties, to the new message; false when the server did not
  // say where it went (the record is closed then).
  bool appendComposed(ImapRecord& record, const std::string& folder, const std::string& bytes, bool seen);
  // Where a message with this Message-ID lies in `folder` (0: not found).
  std::uint32_t findByMessageId(const std::string& folder, const std::string& messageId);
  // Moves the side store's entries of `folder` from an old UIDVALIDITY to
  // the UIDs their Message-IDs have now.
  void resync(const std::string& folder, std::uint32_t validity);
  // The Outbox queue's view of the store (store_common::OutboxStore). A queued
  // message's key is its EntryID in the Outbox: it keeps it while it waits
  // there (a move to Sent Items gives it a new one, and ends its record).
  std::optional<std::vector<store_common::QueuedMail>> queuedMail() override;
  std::optional<std::string> queuedBytes(const store_common::QueuedMail& mail) override;
  void fileSent(const store_common::QueuedMail& mail) override;
  // The Outbox UID a queued message's key names; throws Error when the
  // Outbox was renumbered since (the key no longer names it).
  std::uint32_t selectQueued(const store_common::QueuedMail& mail);
  std::string messageIdOf(ImapRecord& record);
  static std::string messageIdIn(const std::string& bytes);

  EventLoop& loop_;
  ImapOptions options_;
  std::unique_ptr<store_common::Transport> transport_;
  std::unique_ptr<store_common::SideStore> sideStore_;
  store_common::SideStore& side_;
  std::unique_ptr<ImapConnection> connection_;
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::seconds backoff_{0};
  std::optional<std::vector<MailboxInfo>> mailboxes_;  // LIST "" "*", once
  std::map<std::string, std::uint32_t> validities_;     // as last selected
  store_common::LiveRecords<ImapRecord> live_;
  // Messages this store moved or removed: a collection taken before still
  // names them, and must find nothing there.
  std::unordered_set<std::string> left_;
  // Messages whose fetch failed, and when they may be asked for again.
  std::map<std::string, std::chrono::steady_clock::time_point> unreadable_;
  // Folders whose last search failed: the mail in them was not seen.
  std::set<std::string> unsearched_;
  std::map<std::string, std::unique_ptr<Event<std::shared_ptr<Item>>>> itemAdds_;
  Event<std::shared_ptr<Item>, bool&> itemSend_;
  // New mail in the Inbox: the highest UID reported, per UIDVALIDITY.
  std::uint32_t inboxValidity_ = 0;
  std::uint32_t inboxReported_ = 0;
  bool reportRetry_ = false;    // a retry is queued
  bool reportFailing_ = false;  // said so in the log already
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<InboxWatch> inboxWatch_;
  store_common::OutboxQueue outbox_;
};

// Handles, made per call (imap_folders.cpp; items: store_common::storedItem).
std::shared_ptr<MailFolder> imapFolder(ImapCore& core, std::string fullName);
// The full name of a folder handle of this store; Error for any other folder.
std::string imapFolderName(MailFolder& folder);

}  // namespace tollgate::platform::imap
