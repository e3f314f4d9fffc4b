// The headers that mark the mail this program sends in answer to a message
// (challenges and approval notices) as an automatic reply (RFC 3834), tied
// to the message it answers, so that other programs, this one included,
// know not to answer it in turn.
#pragma once

#include <string>

#include "core/mail_item.h"
#include "platform/mail.h"

namespace tollgate {

// Sets Auto-Submitted: auto-replied, and In-Reply-To and References to the
// Message-ID of `answered` when it has one. Each header that cannot be set
// is skipped.
void setReplyHeaders(platform::MailItem& reply, const CMailItem& answered);

}  // namespace tollgate
