// The one info line a screened message leaves in the log, so that a service
// reads quietly and each message's fate can still be looked up:
//
//   tollgate: info: screened 1702563200.M1P2.host from=ann@example.org action="approved"
//
// (`grep 'screened .* action="to/from blank"'`, `journalctl -p info`). It
// names the message by EntryID and its sender by address; never a subject
// or a body. A message that ends with the stamp it already had (unread
// mail screened again at a start) leaves no line.
//
//   ScreenedLine line(item);          // at the start of screenMessage
//   line.setSender(address);
//   ...                               // setStatus calls ScreenedLine::stamped
//   // leaving the scope writes the line with the last stamp, if any
#pragma once

#include <string>

#include "core/mail_item.h"

namespace tollgate {

class ScreenedLine {
 public:
  explicit ScreenedLine(const CMailItem& item);
  // Writes the line when the message was stamped meanwhile.
  ~ScreenedLine();
  ScreenedLine(const ScreenedLine&) = delete;
  ScreenedLine& operator=(const ScreenedLine&) = delete;

  void setSender(const std::string& address) { from_ = address; }
  // The stamp `status` was set on `item`: kept when it is the message being
  // screened (the innermost ScreenedLine). Compared by EntryID as the
  // screened message's own handle reads it now: a store that gives a moved
  // message a new EntryID (IMAP) gives it to every handle of that message.
  static void stamped(const CMailItem& item, const std::string& status);

 private:
  // The message's EntryID now: as its handle reads it, else (gone for good)
  // as it was when the screening began.
  std::string currentId() const;

  CMailItem item_;
  std::string firstId_, from_, stamp_;
  std::string stampBefore_;  // "TG Action" when the screening began
  ScreenedLine* outer_;
};

}  // namespace tollgate
