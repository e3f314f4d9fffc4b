// The contacts folder of the Maildir store is a directory tree of vCard
// files (2.1, 3.0 and 4.0; one or more cards per file). This reads the
// little the system asks of a contact: its full name, its first e-mail
// address, and whether it is a group.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tollgate::platform::maildir {

struct Card {
  std::string fullName;  // FN
  std::string email;     // the first EMAIL
  bool group = false;    // KIND:group (or the X-ADDRESSBOOKSERVER-KIND of older exports)
};

// The cards of a vCard text, in order. Text outside BEGIN:VCARD ... END:VCARD
// is ignored; so is a card cut off before its END. Values are valid UTF-8.
std::vector<Card> parseCards(std::string_view text);

// The cards of a file. Throws Error naming the path when it cannot be read
// or holds no card. Only the first 16 MiB are read (embedded photos make
// cards big; names and addresses come first).
std::vector<Card> readCards(const std::filesystem::path& file);

}  // namespace tollgate::platform::maildir
