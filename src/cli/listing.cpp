/*
 * Turns a folder's items into MessageRow values for the list and why commands. Every read past the
 * id goes through platform::skipOnError, so a field that throws leaves only that field empty and
 * the row still appears. messageRows walks the folder's Items by 1-based index and hands each item
 * it could fetch to messageRow. Items that are not a MailItem keep just their id and subject.
 */
#include "cli/listing.h"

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
  // The id is read outside skipOnError, so a failure reading it is not caught here and no row is
  // built.
  row.id = item.EntryID();
  row.subject = field([&] { return item.Subject(); });
  auto* mail = dynamic_cast<platform::MailItem*>(&item);
  if (!mail) return row;
  // Unread stays false when it cannot be read.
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

std::vector<MessageRow> messageRows(platform::MailFolder& folder) {
  std::vector<MessageRow> rows;
  auto items = folder.Items();
  // The count is read once, before the loop. An item whose fetch fails, or that comes back null,
  // is skipped.
  for (int i = 1, count = items->Count(); i <= count; ++i) {
    std::shared_ptr<platform::Item> item;
    if (platform::skipOnError([&] { item = items->At(i); }) && item) rows.push_back(messageRow(*item));
  }
  return rows;
}

}  // namespace tollgate::cli
