#include "challenge/learn_sent.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "challenge/challenge_layer.h"
#include "challenge/sent_mail.h"
#include "core/header_fields.h"
#include "core/read_or.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tollgate {

using platform::toUpperAscii;

namespace {

// One recipient of one sent message.
struct SentRecipient {
  std::string address;  // as written
  std::string name;
  int kind = platform::olTo;
};

// What learning takes from one sent message's header block.
struct SentMessage {
  std::string messageId;  // "<...>", or "" when it has none
  platform::TimePoint date{};  // Date, or the arrival when it has none
  std::vector<SentRecipient> recipients;
  std::string listId;  // the List-Id's identifier, lower case; "" for none
};

// Every word of an address header that is an address: the Bcc header is no
// recipient of the item, and only its addresses matter here.
std::vector<SentRecipient> addressesIn(const std::string& text) {
  std::vector<SentRecipient> out;
  std::string word;
  auto take = [&] {
    if (word.find('@') != std::string::npos) out.push_back({word, word, platform::olBCC});
    word.clear();
  };
  for (char c : text) {
    if (std::string_view(" \t,;<>\"'()").find(c) != std::string_view::npos)
      take();
    else
      word += c;
  }
  take();
  return out;
}

// "Friends <friends.lists.example.org>" gives "friends.lists.example.org".
std::string listIdentifier(const std::string& value) {
  const auto open = value.rfind('<');
  const auto close = value.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return platform::toLowerAscii(value.substr(open + 1, close - open - 1));
  return platform::toLowerAscii(platform::trimSpaces(value));
}

// The sent message's headers, or nothing when they cannot be read (logged)
// or it is older than `since`.
std::optional<SentMessage> readSentMessage(platform::MailItem& mail, platform::TimePoint since) {
  SentMessage message;
  bool readable = platform::skipOnError([&] {
    message.date = mail.ReceivedTime();
    if (message.date < since) return;
    const std::string headers = mail.TransportHeaders();
    auto ids = messageIds(headerValue(headers, "Message-ID").value_or(""));
    if (!ids.empty()) message.messageId = ids.front();
    if (auto listId = headerValue(headers, "List-Id")) message.listId = listIdentifier(*listId);
    for (const auto& recipient : mail.Recipients())
      message.recipients.push_back({recipient.entry.address, recipient.name, recipient.kind});
    for (const auto& bcc : headerValues(headers, "Bcc"))
      for (auto& address : addressesIn(bcc)) message.recipients.push_back(std::move(address));
    message.recipients.erase(std::remove_if(message.recipients.begin(), message.recipients.end(),
                                            [](const SentRecipient& r) { return r.address.empty(); }),
                             message.recipients.end());
  });
  if (!readable || message.recipients.empty()) return std::nullopt;
  return message;
}

// The recipients that stand for the list a message with List-Id went to:
// the one whose address the identifier spells ("friends@lists.example.org"
// for "friends.lists.example.org"), else those of To, where a list is
// written to.
bool isListRecipient(const SentMessage& message, const SentRecipient& recipient, bool spelledByAny) {
  if (message.listId.empty()) return false;
  std::string spelled = platform::toLowerAscii(recipient.address);
  std::replace(spelled.begin(), spelled.end(), '@', '.');
  return spelledByAny ? spelled == message.listId : recipient.kind == platform::olTo;
}

// The recipients of the messages read, sorted: the people, by upper-cased
// address in the order first met, the addresses no person reads (counted
// per message), and the person's own.
struct Sorted {
  std::vector<std::pair<std::string, SentRecipient>> people;
  std::set<std::string> peopleKeys;
  std::map<std::string, SkippedAddress> automated;
  std::set<std::string> own;
};

std::string keyOf(const SentRecipient& recipient) { return toUpperAscii(platform::trimSpaces(recipient.address)); }

// The Sent folder's messages within the days; nothing when there is no
// folder to read.
std::shared_ptr<platform::ItemCollection> sentItems(ChallengeLayer& tg) {
  std::shared_ptr<platform::ItemCollection> items;
  platform::skipOnError([&] {
    if (tg.oNS) items = tg.oNS->GetDefaultFolder(platform::olFolderSentMail)->Items();
  });
  return items;
}

std::vector<SentMessage> readSentMail(platform::ItemCollection& items, platform::TimePoint since) {
  std::vector<SentMessage> messages;
  const int count = readOr([&] { return items.Count(); });
  for (int position = 1; position <= count; ++position) {
    auto mail = std::dynamic_pointer_cast<platform::MailItem>(readOr([&] { return items.At(position); }));
    if (!mail) continue;
    if (auto message = readSentMessage(*mail, since)) messages.push_back(std::move(*message));
  }
  return messages;
}

void sortMessage(ChallengeLayer& tg, const SentMessage& message, Sorted& sorted) {
  bool spelledByAny = false;
  for (const auto& recipient : message.recipients)
    spelledByAny = spelledByAny || isListRecipient(message, recipient, true);
  std::set<std::string> inThisMessage;
  for (const auto& recipient : message.recipients) {
    const std::string key = keyOf(recipient);
    if (!tg.IsEMailAddress(key) || !inThisMessage.insert(key).second) continue;
    if (tg.isOwnAddress(key)) {
      sorted.own.insert(recipient.address);
      continue;
    }
    auto reason = automatedAddressReason(key);
    if (!reason && isListRecipient(message, recipient, spelledByAny)) reason = "list";
    if (reason) {
      auto& skipped = sorted.automated[key];
      if (skipped.address.empty()) skipped = {recipient.address, *reason, 0};
      ++skipped.messages;
    } else if (sorted.peopleKeys.insert(key).second) {
      sorted.people.push_back({key, recipient});
    }
  }
}

// Whoever is on a list already stays where the person put them.
bool onNoList(ChallengeLayer& tg, const std::string& key) {
  std::string address = key, matched;
  auto& lists = tg.lists();
  return lists.approvedStatus(key) == kNotApproved && lists.bannedStatus(address, "", "", "", matched) == kNotBanned &&
         !lists.isMailingList(key);
}

int countNew(ChallengeLayer& tg, const Sorted& sorted) {
  int count = 0;
  for (const auto& [key, recipient] : sorted.people) count += onNoList(tg, key) ? 1 : 0;
  return count;
}

// Approves the new people and remembers the messages by id, in one
// transaction. Returns how many were approved: 0 when nothing could be
// written (logged; the caches are filled again from what the database kept).
int approveAndRemember(ChallengeLayer& tg, const Sorted& sorted, const std::vector<SentMessage>& messages) {
  std::shared_ptr<platform::Connection> db;
  platform::skipOnError([&] { db = tg.lists().connection(); });
  if (!db || !readOr([&] { return db->IsOpen(); })) {
    platform::log::warning("learn-sent: the contacts database is not open; nothing was approved");
    return 0;
  }
  int approved = 0;
  const bool written = platform::skipOnError([&] {
    db->ExecuteNonQuery("BEGIN IMMEDIATE");
    for (const auto& [key, recipient] : sorted.people)
      if (onNoList(tg, key) && tg.lists().approveSenderEx(recipient.address, recipient.name, ContactLists::kOnSend))
        ++approved;
    for (const auto& message : messages) {
      std::vector<std::string> people;
      for (const auto& recipient : message.recipients)
        if (sorted.peopleKeys.count(keyOf(recipient))) people.push_back(recipient.address);
      tg.sentMail().remember(message.messageId, people, message.date);
    }
    db->ExecuteNonQuery("COMMIT");
  });
  if (written) return approved;
  platform::skipOnError([&] { db->ExecuteNonQuery("ROLLBACK"); });
  platform::skipOnError([&] { tg.cacheTables(); });
  platform::log::warning("learn-sent: the approvals could not be written; nothing was approved");
  return 0;
}

}  // namespace

std::optional<std::string> automatedAddressReason(const std::string& address) {
  const auto at = address.rfind('@');
  const std::string local = platform::toLowerAscii(address.substr(0, at == std::string::npos ? address.size() : at));
  std::string squeezed;
  for (char c : local)
    if (c != '-' && c != '_' && c != '.') squeezed += c;
  if (squeezed.starts_with("noreply") || squeezed.starts_with("donotreply") || squeezed.starts_with("donoreply"))
    return "no-reply";
  const std::string base = local.substr(0, local.find('+'));
  if (base == "mailer-daemon" || base == "postmaster") return "mail daemon";
  if (base == "bounce" || base == "bounces" || local.starts_with("bounce-") || local.starts_with("bounces-") ||
      local.starts_with("bounce+") || local.starts_with("bounces+"))
    return "bounce";
  // VERP: the list or sender writes the returned address after a "+" as
  // "user=domain".
  if (const auto plus = local.find('+'); plus != std::string::npos && local.find('=', plus) != std::string::npos)
    return "bounce";
  if (local.ends_with("-request") || local.ends_with("-bounces") || local.ends_with("-owner") ||
      local.starts_with("owner-"))
    return "list";
  return std::nullopt;
}

LearnSentResult learnSent(ChallengeLayer& tg, const LearnSentOptions& options) {
  LearnSentResult result;
  auto items = sentItems(tg);
  if (!items) return result;
  result.sentFolderFound = true;

  const auto since = tg.env().clock->now() - std::chrono::days(std::max(options.days, 0));
  const auto messages = readSentMail(*items, since);
  result.messagesRead = static_cast<int>(messages.size());
  Sorted sorted;
  for (const auto& message : messages) sortMessage(tg, message, sorted);
  for (const auto& [key, skipped] : sorted.automated) result.automated.push_back(skipped);
  result.ownSkipped.assign(sorted.own.begin(), sorted.own.end());
  result.approved = options.dryRun ? countNew(tg, sorted) : approveAndRemember(tg, sorted, messages);
  return result;
}

}  // namespace tollgate
