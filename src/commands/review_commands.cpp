// The two commands a review of held mail needs beside the toolbar's: let one
// message through without vouching for its sender, and throw one away.
#include "commands/commands.h"
#include "commands/commands_layer.h"
#include "platform/text.h"
#include "screening/screening.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

bool isMail(const std::shared_ptr<platform::Item>& item) {
  return item && readOr([&] { return item->Class(); }) == platform::olMail;
}

std::vector<std::shared_ptr<platform::Item>> selectedMail(CommandsLayer& main) {
  std::vector<std::shared_ptr<platform::Item>> mail;
  for (const auto& item : main.GetSelectedMailItems().value_or(std::vector<std::shared_ptr<platform::Item>>{}))
    if (isMail(item)) mail.push_back(item);
  return mail;
}

// A sender whose held mail the command took away may have none left: the
// re-screening holds again exactly those who still have some.
void settleHeldSenders(CommandsLayer& main, const std::vector<std::string>& senders) {
  for (const auto& sender : senders) main.lists().forget(sender);
  main.rescreenQuarantine();
}

}  // namespace

int CommandsLayer::releaseSelectedOnly() {
  const bool held = readOr([&] { return currentFolderIsOneOf(*this, {Quarantined, Prescreened}); });
  if (!held) return 0;
  int released = 0;
  std::vector<std::string> senders;
  for (const auto& handle : selectedMail(*this)) {
    const CMailItem item(handle);
    const std::string sender = readOr([&] { return platform::trimSpaces(item.senderEntryAddress()); });
    setStatus(&item, kStatusUserReleased, false);
    skipOnError([&] { applyReleaseMarks(*this, item); });
    skipOnError([&] { item.save(); });
    const bool moved = skipOnError([&] {
      CMailFolder inbox(Inbox);
      item.moveTo(inbox);
    });
    if (!moved) continue;
    ++released;
    countToday(kCountReleased);
    senders.push_back(sender);
  }
  if (released > 0) settleHeldSenders(*this, senders);
  return released;
}

int CommandsLayer::deleteSelected() {
  const bool inTrash = readOr([&] { return currentFolderIsOneOf(*this, {DeletedItems}); });
  if (inTrash) return 0;
  int deleted = 0;
  std::vector<std::string> senders;
  for (const auto& handle : selectedMail(*this)) {
    const CMailItem item(handle);
    const std::string sender = readOr([&] { return platform::trimSpaces(item.senderEntryAddress()); });
    setStatus(&item, kStatusUserDeleted, true);
    if (!skipOnError([&] { item.deleteItem(); })) continue;
    ++deleted;
    countToday(kCountDeleted);
    senders.push_back(sender);
  }
  if (deleted > 0) settleHeldSenders(*this, senders);
  return deleted;
}

}  // namespace tollgate
