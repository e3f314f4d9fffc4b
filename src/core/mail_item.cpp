/*
 * Wraps platform item and folder handles in CMailItem and CMailFolder. Both refuse a null handle
 * and report failures as platform::Error codes. Mail-only accessors go through mail(), which
 * requires the item to be a platform::MailItem. CoreLayer::getFolder uses CMailFolder to find, or
 * else create, the Inbox subfolder it holds.
 */
#include "core/mail_item.h"

#include "core/core_layer.h"
#include "platform/error.h"

namespace tollgate {

using platform::Error;
namespace errors = platform::errors;

namespace {
Error noObject() { return Error(errors::kObjectNotSet, "Object variable or With block variable not set"); }
}  // namespace

CMailItem::CMailItem(std::shared_ptr<platform::Item> item) : item_(std::move(item)) {
  // A null handle is refused here, so every other member may dereference item_ without checking.
  if (!item_) throw noObject();
}

platform::MailItem& CMailItem::mail() const {
  // An item that is not a mail item makes every mail-only accessor throw kNotSupported instead of
  // returning a value.
  auto* mail = dynamic_cast<platform::MailItem*>(item_.get());
  if (!mail) throw Error(errors::kNotSupported, "Object doesn't support this property or method");
  return *mail;
}

int CMailItem::itemClass() const { return item_->Class(); }
std::string CMailItem::entryId() const { return item_->EntryID(); }
std::string CMailItem::subject() const { return item_->Subject(); }
// Unlike the three sender accessors below, a missing sender gives false here instead of throwing.
bool CMailItem::hasSender() const { return mail().Sender().has_value(); }

std::string CMailItem::senderType() const {
  auto sender = mail().Sender();
  // A missing sender throws kObjectNotSet.
  if (!sender) throw noObject();
  return sender->type;
}

std::string CMailItem::senderEntryAddress() const {
  auto sender = mail().Sender();
  if (!sender) throw noObject();
  return sender->address;
}

std::string CMailItem::senderEntryName() const {
  auto sender = mail().Sender();
  if (!sender) throw noObject();
  return sender->name;
}

std::string CMailItem::senderAddress() const { return mail().SenderEmailAddress(); }
std::string CMailItem::senderName() const { return mail().SenderName(); }
std::string CMailItem::toLine() const { return mail().To(); }
std::string CMailItem::body() const { return mail().Body(); }
int CMailItem::recipientCount() const { return static_cast<int>(mail().Recipients().size()); }

platform::Recipient CMailItem::recipient(int position) const {
  auto recipients = mail().Recipients();
  // Positions count from 1: position 1 is the first recipient, and 0 or count+1 throws
  // kSubscriptOutOfRange.
  if (position < 1 || position > static_cast<int>(recipients.size()))
    throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
  return recipients[position - 1];
}

std::string CMailItem::transportHeaders() const { return mail().TransportHeaders(); }
std::string CMailItem::reportPart(const std::string& contentType) const { return mail().ReportPart(contentType); }

void CMailItem::setUnRead(bool unread) const { mail().SetUnRead(unread); }
void CMailItem::setNoAging(bool noAging) const { mail().SetNoAging(noAging); }
void CMailItem::setExpiryTime(platform::TimePoint when) const { mail().SetExpiryTime(when); }
std::optional<platform::TimePoint> CMailItem::expiryTime() const { return mail().ExpiryTime(); }
void CMailItem::setSubject(const std::string& subject) const { mail().SetSubject(subject); }
bool CMailItem::saved() const { return item_->Saved(); }
void CMailItem::save() const { item_->Save(); }
// The moved item is wrapped again, so a null handle from Move throws kObjectNotSet.
CMailItem CMailItem::moveTo(CMailFolder& folder) const { return CMailItem(item_->Move(*folder.handle())); }
void CMailItem::deleteItem() const { item_->Delete(); }

std::shared_ptr<platform::UserProperty> CMailItem::findUserProperty(const std::string& name) const {
  return mail().FindUserProperty(name);
}
std::shared_ptr<platform::UserProperty> CMailItem::addUserProperty(const std::string& name) const {
  // Every property added here is created as olText.
  return mail().AddUserProperty(name, platform::olText);
}
void CMailItem::removeUserProperty(int position) const { mail().RemoveUserProperty(position); }
int CMailItem::userPropertyCount() const { return mail().UserPropertyCount(); }

CMailFolder::CMailFolder(std::shared_ptr<platform::MailFolder> folder) : folder_(std::move(folder)) {
  // A null folder is refused as in CMailItem, so the members below dereference folder_ freely.
  if (!folder_) throw noObject();
}

std::string CMailFolder::name() const { return folder_->Name(); }
std::string CMailFolder::entryId() const { return folder_->EntryID(); }
std::shared_ptr<platform::ItemCollection> CMailFolder::items() const { return folder_->Items(); }
std::shared_ptr<platform::ItemCollection> CMailFolder::restrict(const std::string& filter) const {
  return folder_->Items()->Restrict(filter);
}
// A null handle from Subfolder or AddFolder throws kObjectNotSet in the wrapper's constructor.
CMailFolder CMailFolder::subfolder(const std::string& name) const { return CMailFolder(folder_->Subfolder(name)); }
CMailFolder CMailFolder::addSubfolder(const std::string& name) const { return CMailFolder(folder_->AddFolder(name)); }

// The two Inbox subfolders the main object holds.
void CoreLayer::getFolder(const std::string& name) {
  // Only "Quarantined" and "Prescreened" select a member; any other name returns at once.
  auto* held = name == "Quarantined" ? &Quarantined : name == "Prescreened" ? &Prescreened : nullptr;
  if (!held) return;
  std::shared_ptr<platform::MailFolder> folder;
  // Creation is tried only when skipOnError reports that the lookup failed.
  if (!platform::skipOnError([&] { folder = CMailFolder(Inbox).subfolder(name).handle(); }))
    platform::skipOnError([&] { folder = CMailFolder(Inbox).addSubfolder(name).handle(); });
  // The held folder changes only when one was obtained, so a failed lookup and creation keep the
  // previous folder.
  if (folder) *held = std::move(folder);
}

}  // namespace tollgate
