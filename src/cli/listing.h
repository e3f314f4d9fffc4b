// What `list` and the demo show of a message: its id and flags, sender and
// subject, and what the add-in stamped on it.
#pragma once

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
};

// The rows of the folder's messages, oldest first. A message that vanishes
// while the folder is read (a host moved it) is left out; one that cannot
// be parsed shows its id and nothing else.
std::vector<MessageRow> messageRows(platform::MailFolder& folder);

}  // namespace tollgate::cli
