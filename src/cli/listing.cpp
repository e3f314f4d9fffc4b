#include "cli/listing.h"

#include <map>

#include "cli/paths.h"
#include "message/stamp_words.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace tollgate::cli {

namespace {

// A field that cannot be read (a damaged message) is shown as missing, and
// the failure is logged; a value the message simply lacks is nothing, quietly.
template <class Read>
std::optional<std::string> field(Read&& read) {
  std::optional<std::string> value;
  platform::skipOnError([&] { value = read(); });
  return value;
}

std::optional<std::string> property(platform::MailItem& mail, const char* name) {
  std::optional<std::string> value;
  platform::skipOnError([&] {
    if (auto found = mail.FindUserProperty(name)) value = found->Value();
  });
  return value;
}

}  // namespace

MessageRow messageRow(platform::Item& item) {
  MessageRow row;
  row.id = item.EntryID();
  row.subject = field([&] { return item.Subject(); });
  auto* mail = dynamic_cast<platform::MailItem*>(&item);
  if (!mail) return row;
  platform::skipOnError([&] { row.unread = mail->UnRead(); });
  row.from = field([&] { return mail->SenderEmailAddress(); });
  row.name = field([&] { return mail->SenderName(); });
  row.received = field([&] { return platform::formatUtc(mail->ReceivedTime()); });
  row.tgAction = property(*mail, "TG Action");
  row.reason = decisionReasonOf(*mail);
  row.challenge = property(*mail, "Challenge");
  platform::skipOnError([&] {
    if (auto expiry = mail->ExpiryTime()) row.expiry = platform::formatUtc(*expiry);
  });
  return row;
}

namespace {

using ItemsById = std::map<std::string, std::shared_ptr<platform::Item>>;

// The item whose id is `id`, or else the one item whose id starts with it
// (ids are long: a unique start is enough to name one). Null when none
// does; a usage error when several do.
std::shared_ptr<platform::Item> itemWithId(const ItemsById& byId, const std::string& id, const std::string& where) {
  if (auto exact = byId.find(id); exact != byId.end()) return exact->second;
  std::size_t starting = 0;
  std::shared_ptr<platform::Item> found;
  for (auto it = byId.lower_bound(id); it != byId.end() && it->first.compare(0, id.size(), id) == 0; ++it) {
    found = it->second;
    ++starting;
  }
  if (starting > 1)
    usageError("the id " + id + " is ambiguous: " + std::to_string(starting) + " messages in " + where +
               " start with it");
  return found;
}

}  // namespace

std::vector<std::shared_ptr<platform::Item>> itemsWithIds(platform::MailFolder& folder, const std::string& where,
                                                          const std::vector<std::string>& ids,
                                                          std::vector<std::string>& missing) {
  ItemsById byId;
  auto items = folder.Items();
  for (int i = 1, count = items->Count(); i <= count; ++i)
    if (auto item = items->At(i)) byId[item->EntryID()] = item;
  std::vector<std::shared_ptr<platform::Item>> found;
  for (const auto& id : ids) {
    if (auto item = id.empty() ? nullptr : itemWithId(byId, id, where))
      found.push_back(item);
    else
      missing.push_back(id);
  }
  return found;
}

std::vector<MessageRow> messageRows(platform::MailFolder& folder) {
  std::vector<MessageRow> rows;
  auto items = folder.Items();
  for (int i = 1, count = items->Count(); i <= count; ++i) {
    std::shared_ptr<platform::Item> item;
    if (platform::skipOnError([&] { item = items->At(i); }) && item) rows.push_back(messageRow(*item));
  }
  return rows;
}

}  // namespace tollgate::cli
