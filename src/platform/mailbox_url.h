// The text that names a mailbox, as the Store setting and --store take
// it. The settings check it before it is stored; each store's adapter makes
// its own account of it (imap/imap_url.h), and the host picks the store by
// it.
//
//   std::string problem;
//   auto mailbox = parseMailboxUrl("imaps://ann@mail.example.org", problem);   // port 993
#pragma once

#include <optional>
#include <string>

namespace tollgate::platform {

// A mailbox as the Store setting (or --store) names it.
struct MailboxUrl {
  std::string maildir;  // "maildir:DIR": DIR; empty for an IMAP account (and for no Store at all)
  bool imap = false;
  bool tls = false;     // imaps://; imap:// asks for STARTTLS unless the host is this machine
  std::string user, host;
  int port = 0;         // 993 for imaps://, 143 for imap:// unless given
};
// The mailbox `url` names: empty for the default Maildir, "maildir:DIR",
// "imaps://user@host[:port]" or "imap://user@host[:port]" (a trailing "/"
// allowed). Nothing when it names none, with the reason in `problem`: a
// URL of another kind, no user, a password in it, no host, a port that is
// no number from 1 to 65535.
std::optional<MailboxUrl> parseMailboxUrl(const std::string& url, std::string& problem);

}  // namespace tollgate::platform
