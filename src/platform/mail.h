// The mail client's object model, as the system uses it.
//
//   Application  ->  NameSpace ("MAPI")  ->  default folders (Inbox, Outbox, ...)
//   MailFolder   ->  Items() (an ItemCollection, with Restrict and ItemAdd),
//                    Subfolder(name), AddFolder(name)
//   Item         ->  MailItem (mail, reports, meeting requests) or ContactItem
//   Explorer     ->  the window: selection, current folder, command bars, events
//
// Three implementations stand behind it: platform/memory (tests, embedding),
// platform/maildir (real mail on disk) and platform/imap (real mail on an
// IMAP server); the last two share their item handle and more in
// platform/store_common. Every operation may throw platform::Error; "nothing" is
// nullptr. Item handles are shared; after Move the old handle is stale and
// only the returned one may be used.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"

namespace tollgate::platform {

class CommandBarCollection;

// Item classes the system tells apart.
inline constexpr int olContact = 40;
inline constexpr int olMail = 43;
inline constexpr int olReport = 46;
inline constexpr int olMeetingRequest = 53;
inline constexpr int olDistributionList = 69;

// Default folders of the name space.
inline constexpr int olFolderDeletedItems = 3;
inline constexpr int olFolderOutbox = 4;
inline constexpr int olFolderSentMail = 5;
inline constexpr int olFolderInbox = 6;
inline constexpr int olFolderContacts = 10;

inline constexpr int olMailItem = 0;  // CreateItem type
inline constexpr int olText = 1;      // user property type
inline constexpr int olByValue = 1;   // attachment type

// Recipient kinds.
inline constexpr int olTo = 1;
inline constexpr int olCC = 2;
inline constexpr int olBCC = 3;

struct AddressEntry {
  std::string type;     // "SMTP" for internet mail
  std::string address;  // as stored, letter case kept
  std::string name;     // display name
};

struct Recipient {
  std::string name;
  AddressEntry entry;  // entry.address is the recipient's Address
  int kind = olTo;
};

struct Attachment {
  std::string displayName;
  std::string fileName;
  std::string content;  // the bytes, taken when the attachment was added
};

class MailFolder;

// A user property of an item. Setting its value changes the item in memory;
// the item's Save stores it.
class UserProperty {
 public:
  virtual ~UserProperty() = default;
  virtual std::string Name() = 0;
  virtual std::string Value() = 0;
  virtual void SetValue(const std::string& value) = 0;
};

class Item {
 public:
  virtual ~Item() = default;
  virtual int Class() = 0;
  virtual std::string EntryID() = 0;
  virtual std::string Subject() = 0;
  // Moves the item into `target` and returns the handle of the moved item.
  virtual std::shared_ptr<Item> Move(MailFolder& target) = 0;
  // Moves the item to Deleted Items (from there: removes it).
  virtual void Delete() = 0;
  virtual void Save() = 0;
  // False while the item has changes that Save has not stored.
  virtual bool Saved() = 0;
};

class MailItem : public Item {
 public:
  virtual void SetSubject(const std::string& subject) = 0;

  // The sender's address entry; nothing when the message names no sender.
  virtual std::optional<AddressEntry> Sender() = 0;
  // The sender's address as stored on the message (letter case kept).
  virtual std::string SenderEmailAddress() = 0;
  virtual std::string SenderName() = 0;
  // The display text of the To recipients ("Ann Lee; bob@example.org").
  virtual std::string To() = 0;
  virtual void SetTo(const std::string& to) = 0;
  virtual std::vector<Recipient> Recipients() = 0;
  virtual std::string Body() = 0;
  virtual void SetBody(const std::string& body) = 0;
  virtual std::string HTMLBody() = 0;
  virtual void SetHTMLBody(const std::string& html) = 0;
  // The message's internet header block, lines ending in CR LF.
  virtual std::string TransportHeaders() = 0;
  virtual TimePoint ReceivedTime() = 0;
  // What a delivery status report (item class olReport), or a bounce sent
  // as ordinary mail, returns of the mail that failed, as text:
  //   "message/delivery-status"  the per-recipient fields (RFC 3464)
  //   "text/rfc822-headers"      the header block of the returned message,
  //                              whether it came as text/rfc822-headers or
  //                              as a whole message/rfc822, wherever the
  //                              part sits in the message
  // Several parts of one type are joined, one after the other. "" when the
  // item has no such part. Stores that read no reports may answer "" always.
  virtual std::string ReportPart(const std::string& contentType) = 0;

  virtual bool UnRead() = 0;
  virtual void SetUnRead(bool unread) = 0;
  virtual bool NoAging() = 0;
  virtual void SetNoAging(bool noAging) = 0;
  virtual std::optional<TimePoint> ExpiryTime() = 0;
  virtual void SetExpiryTime(TimePoint expiry) = 0;

  // User properties, positions counted from 1.
  virtual int UserPropertyCount() = 0;
  virtual std::shared_ptr<UserProperty> UserPropertyAt(int position) = 0;
  // Nothing when absent.
  virtual std::shared_ptr<UserProperty> FindUserProperty(const std::string& name) = 0;
  virtual std::shared_ptr<UserProperty> AddUserProperty(const std::string& name, int type = olText) = 0;
  virtual void RemoveUserProperty(int position) = 0;

  // Composing and sending.
  virtual void AddAttachment(const std::string& path, int type, int position, const std::string& displayName) = 0;
  virtual std::vector<Attachment> Attachments() = 0;
  // A named property of the internet-header set: sent as a header line.
  virtual void SetInternetHeader(const std::string& name, const std::string& value) = 0;
  virtual std::optional<std::string> InternetHeader(const std::string& name) = 0;
  virtual std::shared_ptr<MailItem> Copy() = 0;
  // Hands the item to the transport; the item must not be used afterwards.
  virtual void Send() = 0;
};

class ContactItem : public Item {
 public:
  virtual std::string Email1Address() = 0;
  virtual std::string FullName() = 0;
};

// The items of a folder, or a filtered subset, as they were when the
// collection was taken: removing or moving items while walking it skips
// nothing.
class ItemCollection {
 public:
  virtual ~ItemCollection() = default;
  virtual int Count() = 0;
  // The item at a 1-based position; nothing when it vanished since the
  // collection was taken. A position outside 1..Count throws an invalid Error.
  virtual std::shared_ptr<Item> At(int position) = 0;
  // Filters "[UnRead] = true|false", "[To] = '...'", "[SenderName] = '...'"
  // (text compared ignoring case). Any other filter throws an invalid Error.
  virtual std::shared_ptr<ItemCollection> Restrict(const std::string& filter) = 0;
  // Raised for every item that arrives in the folder afterwards.
  virtual Event<std::shared_ptr<Item>>& ItemAdd() = 0;
  // The caller reads the items' messages in turn, by position: a store may
  // parse the next ones ahead, on a thread of its own, while this
  // collection lives. Nothing by default.
  virtual void ReadAhead() {}
};

// Folder handles are created per call: compare folders by EntryID.
class MailFolder {
 public:
  virtual ~MailFolder() = default;
  virtual std::string Name() = 0;
  virtual std::string EntryID() = 0;
  virtual std::shared_ptr<ItemCollection> Items() = 0;
  // A subfolder by name; throws Error when there is none.
  virtual std::shared_ptr<MailFolder> Subfolder(const std::string& name) = 0;
  virtual std::vector<std::shared_ptr<MailFolder>> Subfolders() = 0;
  virtual std::shared_ptr<MailFolder> AddFolder(const std::string& name) = 0;
};

class NameSpace {
 public:
  virtual ~NameSpace() = default;
  // olFolderInbox, olFolderOutbox, ...; throws for an unknown number.
  virtual std::shared_ptr<MailFolder> GetDefaultFolder(int folder) = 0;
};

class Explorer {
 public:
  virtual ~Explorer() = default;
  virtual std::vector<std::shared_ptr<Item>> Selection() = 0;
  virtual std::shared_ptr<MailFolder> CurrentFolder() = 0;
  virtual std::shared_ptr<CommandBarCollection> CommandBars() = 0;
  virtual Event<>& SelectionChange() = 0;
  virtual Event<>& FolderSwitch() = 0;
  virtual Event<>& Close() = 0;
};

// The store's utility object: flushes queued mail, cleans up at shut-down.
class MailUtilities {
 public:
  virtual ~MailUtilities() = default;
  // Hands every message waiting in the Outbox to the transport.
  virtual void DeliverNow() = 0;
  virtual void Cleanup() = 0;
  // While the returned handle lives, item saves may share commits: a scan
  // that stamps many messages pays one commit for several. The store still
  // commits before it moves or removes any message, and when the handle is
  // released. Nothing when every save commits alone.
  virtual std::shared_ptr<void> BatchSaves() { return nullptr; }
};

class Application {
 public:
  virtual ~Application() = default;
  // Only "MAPI" is known; anything else throws.
  virtual std::shared_ptr<NameSpace> GetNamespace(const std::string& type) = 0;
  // olMailItem: a new unsent mail item.
  virtual std::shared_ptr<MailItem> CreateItem(int type) = 0;
  // Nothing when no explorer window is open.
  virtual std::shared_ptr<Explorer> ActiveExplorer() = 0;
  virtual int ExplorersCount() = 0;
  // Raised before an item the user sends leaves; set the flag to cancel.
  virtual Event<std::shared_ptr<Item>, bool&>& ItemSend() = 0;
  // Throws when the store offers no utility object.
  virtual std::shared_ptr<MailUtilities> CreateMailUtilities() = 0;
};

// Helpers for walking collections.
std::vector<std::shared_ptr<Item>> itemsOf(ItemCollection& items);
std::shared_ptr<MailItem> asMail(const std::shared_ptr<Item>& item);

// What MailItem::AddAttachment does to an item's attachment list, for the
// stores: reads the file at `path` (a not-found Error when it cannot be
// opened; an invalid one for a type other than olByValue) and inserts it at
// `position` (1-based; out of range appends), named `displayName` or, when
// that is empty and `nameless` is kFileName, by the file's name.
enum class NamelessAttachment { kKeepEmpty, kFileName };
void insertAttachmentFile(std::vector<Attachment>& list, const std::string& path, int type, int position,
                          const std::string& displayName, NamelessAttachment nameless);

}  // namespace tollgate::platform
