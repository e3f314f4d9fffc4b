// ListsLayer: the main object's contact lists (ContactLists, owned here)
// and the list operations the rest of the system calls on the main object.
// The lists ask two things of the layers above: whether the quarantine is
// shown, and whether an address is one of the person's own.
#pragma once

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

  // --- lists/ ---
  // The contact lists: every list operation is called on them directly.
  ContactLists& lists() { return lists_; }
  const ContactLists& lists() const { return lists_; }
  // The public list operations of the main object, kept on it by name:
  // fills the list caches from the database and the held senders from
  // Quarantined; empties the four banned-word lists; and the list changes
  // a user command makes (ContactLists gives their contracts).
  void cacheTables() { lists_.fill(Quarantined); }
  void ClearBannedWords() { lists_.clearBannedWords(); }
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
  // The shared connection, created (not opened) on first use; the options
  // dialog runs its own statements on it.
  std::shared_ptr<tollgate::platform::Connection> getDatabaseConnection() { return lists_.connection(); }

 private:
  ContactLists lists_;
};

}  // namespace tollgate
