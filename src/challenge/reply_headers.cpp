/*
 * Marks an outgoing answer as automatic and ties it to the first Message-ID found in the answered
 * message's transport headers.
 */
#include "challenge/reply_headers.h"

#include "core/header_fields.h"
#include "core/read_or.h"
#include "platform/error.h"

namespace tollgate {

void setReplyHeaders(platform::MailItem& reply, const CMailItem& answered) {
  platform::skipOnError([&] { reply.SetInternetHeader("Auto-Submitted", "auto-replied"); });
  const auto headers = readOr([&] { return answered.transportHeaders(); });
  auto ids = messageIds(headerValue(headers, "Message-ID").value_or(""));
  // With no Message-ID found, the reply keeps only the Auto-Submitted mark set above.
  if (ids.empty()) return;
  platform::skipOnError([&] { reply.SetInternetHeader("In-Reply-To", ids.front()); });
  platform::skipOnError([&] { reply.SetInternetHeader("References", ids.front()); });
}

}  // namespace tollgate
