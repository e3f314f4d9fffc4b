// What `list`, `why` and the demo show of a message: its id and flags,
// sender and subject, what the add-in stamped on it and why.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mail.h"

namespace tollgate::cli {

struct MessageRow {
  std::string id;  // the EntryID
  bool unread = false;
  // Nothing when the message has no such value or it cannot be read.
  std::optional<std::string> from, name, subject, received, tgAction, challenge, expiry;
  // Why the message is where it is, in words: the reason kept with the
  // stamp, or the stamp told in words; nothing before any stamp.
  std::optional<std::string> reason;
};

// The row of one message.
MessageRow messageRow(platform::Item& item);

// The rows of the folder's messages, oldest first. A message that vanishes
// while the folder is read (a host moved it) is left out; one that cannot
// be parsed shows its id and nothing else.
std::vector<MessageRow> messageRows(platform::MailFolder& folder);

}  // namespace tollgate::cli
