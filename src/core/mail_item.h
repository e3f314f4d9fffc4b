// CMailItem and CMailFolder: the message and folder as the screening engine
// sees them, one object over the mail client's item and its safe wrapper.
//
// Every read and write passes platform errors (platform::Error) to the
// caller; callers skip the failing step. Reading a mail-only field of an
// item that is not a mail message (a contact, say) throws an invalid Error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mail.h"

namespace tollgate {

class CMailFolder;

class CMailItem {
 public:
  explicit CMailItem(std::shared_ptr<platform::Item> item);

  const std::shared_ptr<platform::Item>& handle() const { return item_; }
  // The mail interface; throws an invalid Error for other kinds of item.
  platform::MailItem& mail() const;

  int itemClass() const;
  std::string entryId() const;
  std::string subject() const;
  bool hasSender() const;
  // The sender address entry's type, address and name; throw an unavailable
  // Error (object not set) when there is no entry.
  std::string senderType() const;
  std::string senderEntryAddress() const;
  std::string senderEntryName() const;
  // The sender address as stored on the message (the caller folds case).
  std::string senderAddress() const;
  std::string senderName() const;
  std::string toLine() const;
  std::string body() const;
  int recipientCount() const;
  // 1-based.
  platform::Recipient recipient(int position) const;
  std::string transportHeaders() const;
  // A part of a delivery status report (platform::MailItem::ReportPart).
  std::string reportPart(const std::string& contentType) const;

  void setUnRead(bool unread) const;
  void setNoAging(bool noAging) const;
  void setExpiryTime(platform::TimePoint when) const;
  std::optional<platform::TimePoint> expiryTime() const;
  void setSubject(const std::string& subject) const;
  bool saved() const;
  void save() const;
  // Moves the message; the returned item replaces this one.
  CMailItem moveTo(CMailFolder& folder) const;
  void deleteItem() const;

  std::shared_ptr<platform::UserProperty> findUserProperty(const std::string& name) const;
  std::shared_ptr<platform::UserProperty> addUserProperty(const std::string& name) const;
  void removeUserProperty(int position) const;
  int userPropertyCount() const;

 private:
  std::shared_ptr<platform::Item> item_;
};

class CMailFolder {
 public:
  explicit CMailFolder(std::shared_ptr<platform::MailFolder> folder);

  const std::shared_ptr<platform::MailFolder>& handle() const { return folder_; }
  std::string name() const;
  std::string entryId() const;
  std::shared_ptr<platform::ItemCollection> items() const;
  std::shared_ptr<platform::ItemCollection> restrict(const std::string& filter) const;
  // A subfolder by name; throws when absent.
  CMailFolder subfolder(const std::string& name) const;
  CMailFolder addSubfolder(const std::string& name) const;

 private:
  std::shared_ptr<platform::MailFolder> folder_;
};

}  // namespace tollgate
