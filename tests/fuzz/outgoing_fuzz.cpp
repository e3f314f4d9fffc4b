// What the sendmail drop-in does with the message on its standard input:
// read it as the item being sent, let the send handler read and change it,
// and pass on its text without a Bcc header. Also the envelope the store
// takes from a message in its Outbox.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/store_common/mime.h"
#include "platform/store_common/outgoing_message.h"

using namespace tollgate::platform;
using namespace tollgate::platform::store_common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    envelopeOf(bytes);
  } catch (const Error&) {
  }
  try {
    OutgoingMessage message(bytes);
    auto item = message.item();
    item->Subject();
    item->Recipients();
    item->To();
    item->TransportHeaders();
    item->InternetHeader("TG_CHALLENGE");
    message.fromAddress();
    message.headerRecipients(true);
    // As the send handler stamps a banner.
    item->SetBody(item->Body() + "\r\n-- \r\nProtected from junk mail\r\n");
    auto html = item->HTMLBody();
    item->SetHTMLBody(html + "<p>Protected from junk mail</p>");
    auto text = message.textWithoutBcc();
    OutgoingMessage sent(text);
    if (sent.item()->InternetHeader("Bcc")) std::abort();
  } catch (const Error&) {
  }
  return 0;
}
