// Inside the Maildir store: the state the item, folder and application
// handles share, and every operation that touches the disk. Handles are thin;
// they call in here.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/maildir/folder_watch.h"
#include "platform/maildir/maildir_files.h"
#include "platform/maildir/maildir_store.h"
#include "platform/maildir/read_ahead.h"
#include "platform/store_common/live_records.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/outbox_queue.h"
#include "platform/store_common/side_store.h"
#include "platform/store_common/store_application.h"
#include "platform/store_common/stored_item.h"

namespace tollgate::platform::maildir {

using store_common::ItemMetadata;
using store_common::ParsedMessage;
using store_common::StoredMessage;

// One message as every live handle of it sees it, and where its file lies.
struct MessageRecord final : StoredMessage {
  std::filesystem::path folderDir;  // empty while composed, and once removed
  MessageFile file;
  // Moved inside a batch: folderDir and file say where the message goes,
  // the file is still where it was until the batch's saves are committed.
  bool movePending = false;
};

class StoreCore final : public store_common::MessageBackend,
                        public store_common::StoreServices,
                        private store_common::OutboxStore {
 public:
  StoreCore(EventLoop& loop, MaildirOptions options);
  // Commits what a batch left and makes its moves.
  ~StoreCore();

  const MaildirOptions& options() const { return options_; }
  void log(const std::string& message) const;

  // Folders. A Maildir folder is named as in Maildir++: "" for the Inbox,
  // ".Quarantined", ".Quarantined.Old", ".Trash".
  std::filesystem::path dirOf(const std::string& folderName) const;
  // The folder, made first when it is missing. Throws Error naming the path.
  std::filesystem::path ensureFolder(const std::string& folderName);
  std::shared_ptr<MailFolder> defaultFolder(int folder) override;
  std::shared_ptr<MailItem> createMail() override;

  // Items.
  // Parses made ahead for a collection read in turn; parsed() takes them.
  ReadAhead& readAhead() { return readAhead_; }
  std::shared_ptr<MessageRecord> recordFor(const std::filesystem::path& folderDir, const MessageFile& file);
  // The live record of a message, if any handle of it is alive.
  std::shared_ptr<MessageRecord> liveRecord(const std::string& entryId) const { return live_.find(entryId); }
  // Finds the record's file again when another program renamed or moved it
  // within its folder; false when it is gone.
  bool relocate(MessageRecord& record);
  // The item handles' operations (store_common::MessageBackend).
  std::shared_ptr<StoredMessage> newComposed() override;
  const ParsedMessage& parsed(StoredMessage& stored) override;
  const ParsedMessage& headerFields(StoredMessage& stored) override;
  ItemMetadata& metadata(StoredMessage& stored) override;
  bool unread(StoredMessage& stored) override;
  void save(StoredMessage& stored) override;
  std::shared_ptr<StoredMessage> move(StoredMessage& stored, MailFolder& target) override;
  void remove(StoredMessage& stored) override;
  std::shared_ptr<StoredMessage> copy(StoredMessage& stored) override;
  void send(StoredMessage& stored) override;
  std::vector<Attachment> attachments(StoredMessage& stored) override;

  void move(MessageRecord& record, const std::filesystem::path& targetDir);
  // Hands every Outbox message that is due to the transport, oldest first,
  // until a stop is requested. A failed message is tried again later, each
  // wait twice the last, and given up after kDeliveryAttempts failures.
  // (send queues the composed message in the Outbox; it goes to the
  // transport from the event loop, once the handler that sent it is done.)
  void deliverOutbox() override;
  std::vector<UndeliveredMail> givenUpMail();
  // Saves share commits until the handle is released; every change to a
  // message file commits what was saved before it. Moves wait for the
  // batch's next commit (at most kMovesHeld of them), so that moving a
  // message costs no commit of its own: each record shows the message
  // where it goes at once, and its file follows after the commit.
  std::shared_ptr<void> batchSaves() override;
  void beginBatch();
  void endBatch();
  // Makes the moves that wait, committing first: before a folder is listed.
  void settleMoves();

  // Events.
  Event<std::shared_ptr<Item>>& itemAdd(const std::filesystem::path& folderDir);
  Event<std::shared_ptr<Item>>& contactsItemAdd() { return contactsItemAdd_; }
  Event<std::shared_ptr<Item>, bool&>& itemSend() override { return itemSend_; }

 private:
  // Writes a composed message into `folderDir` as a stored one (with the
  // maildir `flags`), its properties first: whoever finds the file (the
  // start-up after a crash) finds them with it. Our own doing: no ItemAdd.
  void fileComposed(MessageRecord& record, const std::filesystem::path& folderDir, const std::string& flags);
  // Runs `step` with the path of the record's file and returns what it
  // returns. When the step fails and the file is no longer there (another
  // program renamed or moved it within its folder), the file is found again
  // and the step runs once more. Throws Error naming the path when the file
  // is gone, and the step's Error otherwise.
  template <typename Step>
  auto onFile(MessageRecord& record, Step&& step);
  void onArrival(const std::filesystem::path& folderDir, const MessageFile& file);
  // The record's whole message, made ahead if it was, else read now.
  std::shared_ptr<const ParsedMessage> readParsed(MessageRecord& record);
  // The Outbox queue's view of the store (store_common::OutboxStore); a queued
  // message's key is its file's unique part.
  std::optional<std::vector<store_common::QueuedMail>> queuedMail() override;
  std::optional<std::string> queuedBytes(const store_common::QueuedMail& mail) override;
  void fileSent(const store_common::QueuedMail& mail) override;
  // Before a message file is written, renamed or removed: what was saved
  // for any message is committed, so no file gets ahead of its data.
  // Moves that wait are made right after.
  void commitSaves();
  // Runs `commit`; the moves that wait follow it, or go back when it fails.
  void afterCommit(const std::function<void()>& commit);
  // Renames the files of the moves that wait. A file that cannot follow
  // stays where it is, and its record says so; the store's log tells why.
  void makeMoves();
  // The saves of a batch were lost: the records go back to where their
  // files are.
  void dropMoves();

  EventLoop& loop_;
  MaildirOptions options_;
  ReadAhead readAhead_;
  std::unique_ptr<store_common::Transport> transport_;
  std::unique_ptr<store_common::SideStore> sideStore_;
  store_common::SideStore& side_;
  FolderWatch watch_;
  store_common::OutboxQueue outbox_;
  store_common::LiveRecords<MessageRecord> live_;
  std::map<std::filesystem::path, std::unique_ptr<Event<std::shared_ptr<Item>>>> itemAdds_;
  Event<std::shared_ptr<Item>> contactsItemAdd_;
  Event<std::shared_ptr<Item>, bool&> itemSend_;
  struct PendingMove {
    std::shared_ptr<MessageRecord> record;
    std::filesystem::path fromDir;
    MessageFile from;
  };
  std::vector<PendingMove> pendingMoves_;
  int openBatches_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // outlived by batch handles
};

// Handles, made per call (maildir_folders.cpp; items: store_common::storedItem).
std::shared_ptr<MailFolder> maildirFolder(StoreCore& core, std::string folderName);
std::shared_ptr<MailFolder> contactsFolder(StoreCore& core, std::filesystem::path dir, std::string name);
// The Maildir directory of a folder handle of this store; Error for any other folder.
std::filesystem::path maildirOf(MailFolder& folder);

}  // namespace tollgate::platform::maildir
