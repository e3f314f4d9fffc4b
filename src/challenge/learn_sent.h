// Learning from the Sent folder: the people you already write to are
// approved before anything is screened, so that a first run does not
// challenge friends. Every recipient (To, Cc, Bcc) of the mail sent in the
// last `days` days is approved through the lists' approve-on-send path,
// except your own addresses and addresses no person reads (no-reply,
// mail daemons, bounce and list addresses), which are counted instead. The
// messages' ids are remembered too (challenge/sent_mail.h), so replies to
// them pass. Only header blocks are read.
//
//   LearnSentResult result = learnSent(tg, {.days = 365});
//   result.approved;                  // 37
//   result.automated[0].address;      // "no-reply@shop.example", reason "no-reply", in 12 messages
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tollgate {

class ChallengeLayer;

struct LearnSentOptions {
  int days = 365;       // mail dated (or, undated, arrived) within this many days
  bool dryRun = false;  // count only: no list change, nothing remembered
};

// An address left out because no person reads it.
struct SkippedAddress {
  std::string address;  // as first written
  std::string reason;   // "no-reply", "mail daemon", "bounce", "list"
  int messages = 0;     // how many of the messages read named it
};

struct LearnSentResult {
  int approved = 0;                      // addresses approved now (dry run: that would be)
  std::vector<SkippedAddress> automated;  // by address
  std::vector<std::string> ownSkipped;    // own addresses found among the recipients
  int messagesRead = 0;                   // messages within the days whose headers were read
  bool sentFolderFound = false;           // false: no Sent folder could be opened; nothing was read
};

// Reads the Sent folder of tg's name space (tg.oNS; the add-in's start-up
// takes it, a host may set it) and approves its recipients in one
// transaction; a failed write changes nothing. Needs the contacts database
// open and the list caches filled (addresses already on a list are left
// there, and counted as nothing new). Never throws: a message whose headers
// cannot be read is skipped with a log line.
LearnSentResult learnSent(ChallengeLayer& tg, const LearnSentOptions& options);

// Why `address` (a bare address) reaches no person: "no-reply"
// (no-reply, noreply, do-not-reply...), "mail daemon" (MAILER-DAEMON,
// postmaster), "bounce" (bounce, bounces, bounce-..., VERP forms with "+"
// and "="), "list" (...-request, ...-bounces, ...-owner, owner-...);
// nothing for an address a person may read.
std::optional<std::string> automatedAddressReason(const std::string& address);

}  // namespace tollgate
