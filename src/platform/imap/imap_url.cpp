/*
 * Builds the IMAP account for a parsed mailbox URL, copying user, host and port and choosing how
 * the connection is protected.
 */
#include "platform/imap/imap_url.h"

#include "platform/server_access.h"

namespace tollgate::platform::imap {

ImapAccount accountFromUrl(const MailboxUrl& mailbox) {
  ImapAccount account;
  account.user = mailbox.user;
  account.host = mailbox.host;
  account.port = mailbox.port;
  // tls set means Tls; otherwise a host isLoopbackHost accepts gets Plain and any other StartTls.
  account.security = mailbox.tls                   ? ImapAccount::Security::Tls
                     : isLoopbackHost(mailbox.host) ? ImapAccount::Security::Plain
                                                    : ImapAccount::Security::StartTls;
  return account;
}

}  // namespace tollgate::platform::imap
