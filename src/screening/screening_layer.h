// ScreeningLayer: the main object's screening: the decision for one
// message, the Inbox pass, delivery failures, expiry and the recovery of
// half-done work at start-up. A command of our own digest, which the
// screening meets in the Inbox, is handed to the layer above.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "challenge/challenge_layer.h"
#include "core/mail_item.h"
#include "lists/hash_table.h"
#include "screening/screening.h"

namespace tollgate {

class ScreeningEffects;
class DryRunEffects;

class ScreeningLayer : public ChallengeLayer {
 public:
  using ChallengeLayer::ChallengeLayer;

  // Hook answered by the digest layer: a mail sent from a digest link is
  // carried out there (handleDigestCommand, digest/digest_layer.h). True
  // when it was such a mail.
  virtual bool handleDigestCommand(const CMailItem& item) = 0;

  // --- screening/screen_message.cpp ---
  // Runs the fixed order of tests on one message and stamps every decision
  // in "TG Action" (saved). Returns kScreenPassed (approved address or
  // domain), kScreenLeft (screening off, not mail, not SMTP, approved
  // mailing list, delivery-failure notice, or screenOnly reaching the
  // quarantine), kScreenDeleted or kScreenQuarantined. Never throws: a failing read yields an
  // empty value and the decision goes on.
  ScreenResult screenMessage(const CMailItem& item, bool screenOnly);
  // The same decision, with what it does to the message, the lists and the
  // outside world handed to `effects` (a dry run's note them and do
  // nothing).
  ScreenResult screenMessage(const CMailItem& item, bool screenOnly, ScreeningEffects& effects);

  // --- screening/inbox_scan.cpp ---
  // New Inbox mail: runs an Inbox pass (processInbox).
  void oInboxItems_ItemAdd(const std::shared_ptr<tollgate::platform::Item>& item);
  // One pass over the unread Inbox mail: scans every 500 ms until a scan
  // finds nothing new. A pass already running turns new calls away (its
  // next scan serves them). Records prop_LastRun when it ends.
  void processInbox();
  // Screens each unread mail message of the Inbox not yet screened in this
  // pass, except what the first run left unscreened. True when it screened
  // at least one message.
  bool scanUnread();
  // The first run, settled by the start-up alone (nobody may be there to
  // answer later): while prop_LastRun is empty, first, when nobody is
  // approved and Sent holds mail, asks whether to approve the people written
  // to (learnSent, challenge/learn_sent.h); then, when unread mail waits in
  // the Inbox, asks whether to screen it; No stamps that mail "not screened
  // (first run)", which the scans leave alone. Then, also with no unread
  // mail, records the pass date in prop_LastRun and saves it at once. An
  // Inbox that cannot be read settles nothing.
  void settleFirstRun();
  // Screens the unread Inbox mail stamped "not screened (first run)", when
  // the person asks for it. Returns how many messages it screened.
  int screenBacklog();
  // What a pass over the unread Inbox would do, changing nothing: each
  // message the scan would screen is screened with DryRunEffects and
  // handed to `report` with what they noted.
  void previewUnread(const std::function<void(const CMailItem&, const DryRunEffects&)>& report);
  // The safety net for new-mail events lost on the way (a watch that missed
  // a delivery, a server connection that dropped): runs an Inbox pass when
  // unread mail waits in the Inbox that no pass has stamped. Does nothing
  // while a pass runs, while screening is off or before the first run is
  // settled. Skips failing steps.
  void resyncInbox();
  // Asks resyncInbox every kResyncIntervalMs until Tollgate_Close.
  void startResyncTimer();
  static constexpr int kResyncIntervalMs = 3 * 60 * 1000;

  // --- screening/delivery_failure.cpp ---
  // A non-delivery notice from a mail daemon: junks the quarantined mail of
  // the challenged sender it names. True when the screening ends here.
  bool handleDeliveryFailure(const CMailItem& item, const std::string& address, const std::string& subjectUpper);
  // A delivery status report (multipart/report) about one of our
  // challenges: junks the held mail of the address that failed, as
  // handleDeliveryFailure does, and deletes the report. With BounceKeys the
  // report must return a key of that challenge; without, it must come as a
  // notice does (a mail daemon, an empty return path) and name a sender
  // with held mail. Any other report is left alone. Returns the
  // ScreenResult (always kScreenLeft).
  ScreenResult handleDeliveryReport(const CMailItem& item);
  // True when `returned` (what a bounce returns: its text, the attached
  // message's headers, the report's parts) carries a key
  // of a challenge we sent to `failedAddress`: our Message-ID for that
  // address, or our challenge header. With BounceKeys off, always true.
  bool isAboutOurChallenge(const std::string& returned, const std::string& failedAddress);

  // --- screening/expiry.cpp ---
  // Records today in prop_LastRun, saves all settings and, when
  // prop_DeleteExpiredEmailOnExit is set, deletes expired quarantined mail.
  // Skips failing steps.
  void purgeExpired();

  // --- screening/recover_held_mail.cpp ---
  // Finishes at start-up what an earlier run left half done in Quarantined
  // (a crash, a kill, a power loss): a message quarantined but not yet
  // stamped gets its challenge (unless one to its sender waits in the
  // Outbox) and its stamp; released, approved or junked mail still there
  // goes where its stamp says; held mail that lost some of its marks is held
  // again with the codeword in force and a fresh expiry. Mail without any of
  // our marks (put there by hand) is left as it is. Runs before the held
  // senders are collected and before the unread scan.
  void recoverHeldMail();

  std::unique_ptr<CHashTable> processedIds;  // EntryIDs screened in the current pass

 protected:
  std::shared_ptr<int> resyncTimer_;  // the Inbox resync's runs end once it is reset
};

}  // namespace tollgate
