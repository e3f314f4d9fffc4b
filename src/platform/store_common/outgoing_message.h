// A message handed to a host (the `tollgate sendmail` drop-in) as the mail
// item being sent: the add-in's send handler reads and changes it through
// the mail item interface, and the host then passes on its text. Everything the handler
// does not touch (headers, attachments, the MIME structure) leaves as it
// came.
//
//   OutgoingMessage message(bytesFromStdin);
//   main.oApp_ItemSend(message.item(), cancel);
//   transport->send({envelopeFrom, recipients, message.textWithoutBcc()});
//
// Body and HTMLBody are the first text/plain and text/html parts that are
// not attachments; SetBody and SetHTMLBody replace those parts' text (a
// message without such a part gets nothing). What only a stored message has
// (moving, flags, user properties kept on disk) is refused with Error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mail.h"

namespace tollgate::platform::store_common {

class OutgoingMessage {
 public:
  // Throws Error when `bytes` is no message or holds a NUL byte.
  explicit OutgoingMessage(const std::string& bytes);
  ~OutgoingMessage();
  OutgoingMessage(const OutgoingMessage&) = delete;
  OutgoingMessage& operator=(const OutgoingMessage&) = delete;

  std::shared_ptr<MailItem> item() const;
  // The first address of From; "" when there is none.
  std::string fromAddress() const;
  // The addresses of To and Cc, and of Bcc when `withBcc`.
  std::vector<std::string> headerRecipients(bool withBcc) const;
  // Names as blind recipients the envelope's addresses that no header
  // names: a mail program that keeps Bcc off the message gives them on the
  // command line only, yet the message goes to them too.
  void addBlindRecipients(const std::vector<std::string>& envelope);
  // The message text, lines ending in LF, without any Bcc header: blind
  // recipients are in the envelope only.
  std::string textWithoutBcc() const;

 private:
  class Item;
  std::shared_ptr<Item> item_;
};

}  // namespace tollgate::platform::store_common
