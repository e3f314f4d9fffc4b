// The mail client's object model held in memory: a folder tree with the
// default folders, items with all their fields, user properties and flags,
// explorers with command bars, a send log, and fault injection.
//
//   FakeClock clock;  FakeEventLoop loop(clock);
//   MemoryStore store(loop);
//   auto app = store.application();
//   store.deliver({.subject = "hi", .sender = AddressEntry{"SMTP", "a@b.org", "A"}});
//   loop.processPending();                   // ItemAdd reaches the subscribers
//   store.failNext("Item.Move", Error(-1, "disk full"));
//
// Events (ItemAdd) are posted on the event loop, as the mail client delivers
// them after the call that caused them. Changes made through an item are
// held on the item until Save; `stored()` shows what Save stored.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_bars.h"
#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/mail.h"

namespace tollgate::platform::memory {

struct MessageData {
  int itemClass = olMail;
  std::string subject;
  std::optional<AddressEntry> sender;
  // The sender address as stored; taken from `sender` when left empty.
  std::string senderEmailAddress;
  // Taken from `sender` when left empty.
  std::string senderName;
  std::string to;
  std::vector<Recipient> recipients;
  std::string body;
  std::string htmlBody;
  std::string transportHeaders;
  // Parts of a delivery status report by content type (MailItem::ReportPart).
  std::map<std::string, std::string> reportParts;
  TimePoint receivedTime{};
  bool unread = true;
  bool noAging = false;
  std::optional<TimePoint> expiry;
  std::vector<std::pair<std::string, std::string>> userProperties;  // name, value
  std::vector<Attachment> attachments;
  std::map<std::string, std::string> internetHeaders;
  // Contact items (class 40).
  std::string email1Address;
  std::string fullName;
};

class MemoryStore;
struct FolderNode;

struct ItemRecord {
  std::string entryId;
  MessageData current;  // as seen through the item
  MessageData stored;   // as last saved
  bool dirty = false;
  FolderNode* folder = nullptr;
};

struct FolderNode {
  std::string name;
  std::string entryId;
  FolderNode* parent = nullptr;
  std::vector<std::shared_ptr<FolderNode>> children;
  std::vector<std::shared_ptr<ItemRecord>> items;  // arrival order
  Event<std::shared_ptr<Item>> itemAdd;
};

class MemoryExplorer;

class MemoryStore {
 public:
  explicit MemoryStore(EventLoop& loop);
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  std::shared_ptr<Application> application();
  std::shared_ptr<MailFolder> defaultFolder(int folder);
  // A folder by its path of names from the Inbox's parent: "Inbox/Quarantined".
  std::shared_ptr<MailFolder> folderAt(const std::string& path);

  // Adds a message to a folder without raising any event.
  std::shared_ptr<MailItem> addMessage(MailFolder& folder, MessageData data);
  // A new message arrives in the Inbox: ItemAdd is posted.
  std::shared_ptr<MailItem> deliver(MessageData data);
  std::shared_ptr<ContactItem> addContact(const std::string& email, const std::string& fullName,
                                          MailFolder* folder = nullptr);
  // The user sends `item`: ItemSend is raised, then the item is sent unless
  // a handler cancelled. Returns whether it was sent.
  bool userSends(const std::shared_ptr<MailItem>& item);

  // Every message handed to the transport, in order.
  const std::vector<MessageData>& sentMail() const { return sent_; }
  // What Save last stored for the item with this EntryID (throws when none).
  const MessageData& stored(const std::string& entryId) const;
  // The folder name an item is in now, "" when in none.
  std::string folderOf(const std::string& entryId) const;

  // Explorer windows.
  std::shared_ptr<MemoryExplorer> openExplorer(const std::shared_ptr<MailFolder>& folder);
  void closeExplorer(const std::shared_ptr<MemoryExplorer>& explorer);

  // Fault injection: the next `times` calls of `operation` ("Item.Move",
  // "Item.Save", "Folder.Subfolder", "Application.CreateItem", ...; see the
  // .cpp for every name) throw `error`. times < 0: every call; 0: none.
  void failNext(const std::string& operation, Error error, int times = 1);
  // A countdown fault, for sweeping every failure point of a run: the first
  // `calls` platform calls from now on succeed, the next one (whatever it
  // is) throws `error`, and the calls after it succeed again.
  void failAfter(int calls, Error error);
  // True once the countdown fault has been thrown (until the next failAfter).
  bool countdownFired() const { return countdownFired_; }
  void clearFaults();
  // Every item of the store by EntryID, with the path of each folder that
  // holds it ("Inbox/Quarantined"): an item held twice lists two.
  std::map<std::string, std::vector<std::string>> placement() const;
  // Throws the injected error for `operation`, if any is pending.
  void check(const std::string& operation);

  bool utilitiesAvailable = true;
  int deliverNowCalls = 0;

  // Internals shared with the item and folder classes.
  EventLoop& loop() { return loop_; }
  std::string newEntryId();
  void recordSent(const MessageData& data) { sent_.push_back(data); }
  FolderNode& node(int defaultFolder);
  void placeItem(const std::shared_ptr<ItemRecord>& record, FolderNode& folder, bool raiseItemAdd);
  std::shared_ptr<Item> handleFor(const std::shared_ptr<ItemRecord>& record);
  std::shared_ptr<MailFolder> handleFor(FolderNode& node);
  std::vector<std::shared_ptr<MemoryExplorer>>& explorers() { return explorers_; }
  Event<std::shared_ptr<Item>, bool&>& itemSend() { return itemSend_; }

 private:
  struct Fault {
    Error error;
    int remaining;
  };

  EventLoop& loop_;
  std::shared_ptr<FolderNode> root_;
  std::map<int, FolderNode*> defaults_;
  std::vector<MessageData> sent_;
  std::map<std::string, Fault> faults_;
  std::optional<Fault> countdown_;
  bool countdownFired_ = false;
  std::vector<std::shared_ptr<MemoryExplorer>> explorers_;
  Event<std::shared_ptr<Item>, bool&> itemSend_;
  std::shared_ptr<Application> application_;
  std::uint64_t nextId_ = 1;
};

class MemoryExplorer final : public Explorer {
 public:
  MemoryExplorer(MemoryStore& store, std::shared_ptr<MailFolder> folder);

  std::vector<std::shared_ptr<Item>> Selection() override;
  std::shared_ptr<MailFolder> CurrentFolder() override;
  std::shared_ptr<CommandBarCollection> CommandBars() override { return bars_; }
  Event<>& SelectionChange() override { return selectionChange_; }
  Event<>& FolderSwitch() override { return folderSwitch_; }
  Event<>& Close() override { return close_; }

  // What the user does in the window.
  void select(std::vector<std::shared_ptr<Item>> items);
  void showFolder(std::shared_ptr<MailFolder> folder);

 private:
  friend class MemoryStore;
  MemoryStore& store_;
  std::shared_ptr<MailFolder> folder_;
  std::vector<std::shared_ptr<Item>> selection_;
  std::shared_ptr<CommandBarCollection> bars_ = std::make_shared<CommandBarCollection>();
  Event<> selectionChange_, folderSwitch_, close_;
};

}  // namespace tollgate::platform::memory
