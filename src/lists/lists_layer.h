// ListsLayer: the main object's contact lists (ContactLists, owned here)
// and the list operations the rest of the system calls on the main object.
// The lists ask two things of the layers above: whether the quarantine is
// shown, and whether an address is one of the person's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/mail_item.h"
#include "lists/contact_lists.h"
#include "settings/settings_layer.h"

namespace tollgate {

class ListsLayer : public SettingsLayer {
 public:
  explicit ListsLayer(tollgate::platform::Environment env);

  // Hooks the lists call, answered by higher layers.
  // True while the active explorer shows Quarantined or Prescreened; false
  // when that cannot be read.
  virtual bool isQuarantineView() = 0;
  // True when `address` (blanks around it and letter case ignored) is one of
  // the person's own addresses.
  virtual bool isOwnAddress(const std::string& address) const = 0;

  // --- lists/: forwarders to ContactLists (see its contracts) ---
  ContactLists& lists() { return lists_; }
  const ContactLists& lists() const { return lists_; }
  // Opens the database at prop_DatabasePath; a failure is shown, not thrown.
  void openDatabase() { lists_.open(prop_DatabasePath); }
  void closeDatabase() { lists_.close(); }
  // The shared connection, created (not opened) on first use.
  std::shared_ptr<tollgate::platform::Connection> getDatabaseConnection() { return lists_.connection(); }
  // Fills the list caches from the database and the held senders from Quarantined.
  void cacheTables() { lists_.fill(Quarantined); }
  void ClearBannedWords() { lists_.clearBannedWords(); }
  // Rebuilds the held senders from Quarantined (named senders only).
  void rebuildPendingChallenges() { lists_.refill(Quarantined); }
  // Another process (the sendmail drop-in, a command run without the host)
  // may have changed the lists: refills them when the database changed
  // since the last fill. True when it did.
  bool refreshListsIfChanged() { return lists_.refillIfChanged(Quarantined); }
  bool checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                      const std::string& Destination) {
    return lists_.checkStatusFor(address, sqlTable, origin, Destination);
  }
  bool approveSenderEx(const std::string& address, const std::string& Name) {
    return lists_.approveSenderEx(address, Name, ContactLists::kByUser);
  }
  bool banDomain(const std::string& address, const std::string& Name) {
    return lists_.banDomain(address, Name, ContactLists::kByUser);
  }
  bool banSender(const CMailItem& item) { return lists_.banSender(item); }
  std::int16_t approvedStatus(const std::string& address) const { return lists_.approvedStatus(address); }
  std::int16_t bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                            const std::string& body, std::string& matched) {
    return lists_.bannedStatus(address, name, subject, body, matched);
  }
  bool isMailingList(const std::string& address) const { return lists_.isMailingList(address); }
  bool isMailingListMessage(const CMailItem& item) const { return lists_.isMailingListMessage(item); }

 private:
  ContactLists lists_;
};

}  // namespace tollgate
