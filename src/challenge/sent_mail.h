// The mail the person sent, remembered by its Message-ID with the domains of
// its recipients, so that an answer to it can pass: a support desk answering
// from agent@ when you wrote to help@, a colleague answering for a team.
// Only a reply that names one of these ids (In-Reply-To or References) and
// comes from one of the domains the message went to counts; an id alone is
// easy to copy from a list archive, a domain alone is anyone there.
//
//   TTGSENTMAIL  messageId ("<...>", its key and index), domains (" a.org b.org "),
//                sent (unix time)
//
// Kept in the contacts database beside the lists, so the sendmail drop-in,
// `learn-sent` and the host share it; the table is made on first use, so a
// database installed before it existed gains it. Rows older than kKeep are
// purged once per connection (each start) and are never asked about.
//
//   SentMail sent([&] { return tg.lists().connection(); }, clock);
//   sent.remember("<1.2@home.example>", {"ann@example.org"}, clock.now());
//   sent.repliedBy({"<1.2@home.example>"}, "example.org");   // true
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tollgate::platform {
class Connection;
}

namespace tollgate {

// The stamp of a reply to sent mail that passed, its sender approved.
inline constexpr const char* kReplyToSentStamp = "reply to sent";

class SentMail {
 public:
  using ConnectionSource = std::function<std::shared_ptr<platform::Connection>()>;
  // How long a sent message is remembered.
  static constexpr std::chrono::days kKeep{180};

  // `source` gives the contacts database connection (open or not); `clock`
  // dates the purge and the questions.
  SentMail(ConnectionSource source, const platform::Clock& clock);

  // Remembers the message `messageId` ("<...>"), sent at `when` to
  // `recipients` (addresses; their domains are kept, letter case ignored).
  // A message sent again keeps its latest time and every domain. Nothing is
  // written for an empty id, no domains, or a time already past kKeep.
  // Without an open database nothing is kept; skips failing steps.
  void remember(const std::string& messageId, const std::vector<std::string>& recipients, platform::TimePoint when);

  // True when one of `ids` ("<...>"; a few, as answeredIds gives them)
  // names a message sent within kKeep to the domain `domain` (letter case
  // ignored). Never throws: an unreadable database answers false.
  bool repliedBy(const std::vector<std::string>& ids, const std::string& domain);

 private:
  // The open connection with the table made, or null.
  std::shared_ptr<platform::Connection> ready();

  ConnectionSource source_;
  const platform::Clock& clock_;
  platform::Connection* prepared_ = nullptr;
};

// The domain of `address` ("Ann <ann@Example.org>" gives "example.org"),
// lower-cased; "" when it has none.
std::string domainOfAddress(const std::string& address);

}  // namespace tollgate
