// The IMAP account a mailbox URL names, so that what a URL means for the
// connection (the port, and how it is protected) is decided beside the
// connection itself.
//
//   auto mailbox = parseMailboxUrl("imap://ann@127.0.0.1:1143", problem);
//   ImapAccount account = accountFromUrl(*mailbox);   // Plain: this machine
//   account.passwordFile = ...;                       // credentials are the caller's
#pragma once

#include "platform/imap/imap_connection.h"
#include "platform/mailbox_url.h"

namespace tollgate::platform::imap {

// The account of an IMAP `mailbox`: its user, host and port, with TLS from
// the start for imaps://. imap:// asks for STARTTLS, except to a host on
// this machine, which is reached without crossing a network.
ImapAccount accountFromUrl(const MailboxUrl& mailbox);

}  // namespace tollgate::platform::imap
