// TollgateMain: the main object. It owns every long-lived thing of the
// add-in (the mail client's references and event subscriptions, the
// folders, the toolbar, the contact lists, the settings and the trace
// stack) and every operation of the system is one of its member functions.
// The declarations below are grouped by the file that defines them, each
// with its contract. The contact lists have their own owner, ContactLists
// (lists/contact_lists.h); the list operations here forward to it.
//
// Failure styles: "skips failing steps" means a platform Error of a step is
// swallowed and the next step runs; "never throws" means no platform Error
// leaves the call. Command handlers end a failure with reportError.
//
// All calls come on the one event-loop thread, one event at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "challenge/templates.h"
#include "commands/commands.h"
#include "lists/contact_lists.h"
#include "lists/hash_table.h"
#include "platform/command_bars.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/mail.h"
#include "platform/ui.h"
#include "platform/variant.h"
#include "screening/mail_item.h"
#include "settings/settings.h"

namespace tollgate {

class Registry;
class ScreeningLog;
class SentMail;
class Stack;
struct HeldMessageFacts;
class ScreeningEffects;
class DryRunEffects;
class HeaderFields;


// The result of screenMessage.
enum ScreenResult : int {
  kScreenDeleted = -1,
  kScreenQuarantined = -2,
  kScreenLeft = 0,
  kScreenPassed = 1,
};

// An object whose events the main object listens to: holding it subscribes,
// reset() ends the subscriptions.
template <class T>
struct EventMember {
  std::shared_ptr<T> object;
  std::vector<tollgate::platform::Subscription> subscriptions;

  void reset() {
    subscriptions.clear();
    object.reset();
  }
  T* operator->() const { return object.get(); }
  explicit operator bool() const { return static_cast<bool>(object); }
};

class TollgateMain : public SettingsState, public TemplateTexts {
 public:
  explicit TollgateMain(tollgate::platform::Environment env);
  ~TollgateMain();
  TollgateMain(const TollgateMain&) = delete;
  TollgateMain& operator=(const TollgateMain&) = delete;

  const tollgate::platform::Environment& env() const { return env_; }

  // --- addin/startup.cpp ---
  // Start-up: loads the settings, opens the database, takes the folders,
  // builds the toolbar, fills the caches, screens the unread Inbox and runs
  // the update check. Skips failing steps; the buttons are enabled at the end.
  void InitHandler(std::shared_ptr<tollgate::platform::Application> application, const std::string& sProgID);
  // Shut-down: saves the toolbar place, expires held mail and saves the
  // settings (purgeExpired), drops the caches, the subscriptions and the
  // database connection. Skips failing steps.
  void Tollgate_Close();

  // --- addin/version.cpp ---
  // The release text, with " - patch: N" for a patch level above 0.
  std::string getVersionString() const;
  // The add-in's display name.
  std::string getName() const;
  // The object model's version, taken from a probe item the mail client
  // makes and drops; platform errors reach the caller.
  tollgate::platform::Variant CheckOLVersion();

  // --- addin/toolbar.cpp ---
  // Enables or disables every toolbar button; enabling waits for the end
  // of start-up.
  void EnableButtons(bool enabled);
  // Stops watching the explorer that closes.
  void oActiveExplorer_Close();
  // The buttons follow the newly shown folder; never throws.
  void oActiveExplorer_FolderSwitch();
  // Enables the buttons for the selection (one or more, exactly one) and
  // names the challenge button "&Challenge" in Quarantined, else "&Scan".
  // A failure ends in reportError.
  void oActiveExplorer_SelectionChange();
  // Shows the options dialog, then refills the caches, saves the settings
  // (purgeExpired) and screens the quarantine again. Skips failing steps.
  void oBtnOptions_Click();
  // True while the active explorer shows Quarantined or Prescreened; false
  // when that cannot be read.
  bool isQuarantineView();

  // --- settings/registry.cpp ---
  // The settings store, created on first use.
  Registry& settingsStore();
  // Drops the settings store (shut-down); the next settingsStore() makes a new one.
  void releaseSettingsStore();

  // --- lists/: forwarders to ContactLists (see its contracts) ---
  ContactLists& lists() { return lists_; }
  const ContactLists& lists() const { return lists_; }
  // Opens the database at prop_DatabasePath; a failure is shown, not thrown.
  void openDatabase() { lists_.open(prop_DatabasePath); }
  void closeDatabase() { lists_.close(); }
  // The shared connection, created (not opened) on first use.
  std::shared_ptr<tollgate::platform::Connection> getDatabaseConnection() { return lists_.connection(); }
  // Fills the list caches from the database and the held senders from Quarantined.
  void cacheTables() { lists_.fill(Quarantined); }
  void ClearBannedWords() { lists_.clearBannedWords(); }
  // Rebuilds the held senders from Quarantined (named senders only).
  void rebuildPendingChallenges() { lists_.refill(Quarantined); }
  // Another process (the sendmail drop-in, a command run without the host)
  // may have changed the lists: refills them when the database changed
  // since the last fill. True when it did.
  bool refreshListsIfChanged() { return lists_.refillIfChanged(Quarantined); }
  bool checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                      const std::string& Destination) {
    return lists_.checkStatusFor(address, sqlTable, origin, Destination);
  }
  bool approveSenderEx(const std::string& address, const std::string& Name) {
    return lists_.approveSenderEx(address, Name, ContactLists::kByUser);
  }
  bool banDomain(const std::string& address, const std::string& Name) {
    return lists_.banDomain(address, Name, ContactLists::kByUser);
  }
  bool banSender(const CMailItem& item) { return lists_.banSender(item); }
  std::int16_t approvedStatus(const std::string& address) const { return lists_.approvedStatus(address); }
  std::int16_t bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                            const std::string& body, std::string& matched) {
    return lists_.bannedStatus(address, name, subject, body, matched);
  }
  bool isMailingList(const std::string& address) const { return lists_.isMailingList(address); }
  bool isMailingListMessage(const CMailItem& item) const { return lists_.isMailingListMessage(item); }

  // --- screening/status.cpp ---
  // Sets the user property "TG Action" of `item` (added when missing) to
  // `statusText`, and saves the item when `save`. Beside it, "TG Reason"
  // holds `reason` (the rule and what matched, in words); without one, a
  // reason left by an earlier stamp is emptied so that readers tell the
  // new stamp in words instead. Both go in the same save. A null item does
  // nothing; skips failing steps.
  void setStatus(const CMailItem* item, const std::string& statusText, bool save, const std::string& reason = {});

  // --- screening/mail_item.cpp ---
  // Looks up or creates the Inbox subfolder and holds it in Quarantined or
  // Prescreened. When both fail the held folder stays; other names do
  // nothing. Never throws.
  void getFolder(const std::string& name);

  // --- screening/address_utils.cpp; none throws ---
  // True when `sEmail` has the shape of one mailbox address: its top-level
  // domain has 2 to 63 letters, or is an "xn--" label.
  bool IsEMailAddress(const std::string& sEmail) const;
  // True when `address` (blanks around it and letter case ignored) is one of
  // the person's own addresses (ownAddresses, screening/address_utils.h).
  bool isOwnAddress(const std::string& address) const;
  // The own addresses, as written, that the approved list holds (which lets
  // mail forged in the person's name pass); an unreadable list holds none.
  std::vector<std::string> approvedOwnAddresses();
  // The value of the header `name` in the item's transport headers; empty
  // when it is absent or cannot be read.
  std::string getHeader(const CMailItem& item, const std::string& name) const;
  // The first address ("local@domain") in `text`, cut at the address
  // delimiters; empty when there is none.
  std::string extractAddress(const std::string& text) const;

  // --- screening/screen_message.cpp ---
  // Runs the fixed order of tests on one message and stamps every decision
  // in "TG Action" (saved). Returns ScreenResult: 1 passed (approved address
  // or domain), 0 left (screening off, not mail, not SMTP, approved mailing
  // list, delivery-failure notice, or screenOnly reaching the quarantine),
  // -1 deleted, -2 quarantined. Never throws: a failing read yields an
  // empty value and the decision goes on.
  int screenMessage(const CMailItem& item, bool screenOnly);
  // The same decision, with what it does to the message, the lists and the
  // outside world handed to `effects` (a dry run's note them and do
  // nothing).
  int screenMessage(const CMailItem& item, bool screenOnly, ScreeningEffects& effects);

  // --- challenge/codeword_reply.cpp ---
  // A reply to our challenge (its subject holds CODEWORD) from the pending
  // sender `address` that carries no codeword: sends the sender one hint
  // (how to answer, with the codeword, or its picture in picture mode),
  // with the headers of a challenge, unless a hint went to them within
  // ChallengeIntervalHours or the challenge guards hold mail like this
  // without an answer (automated senders, learn mode, the rate cap...).
  // True when the hint went out. Skips failing steps.
  bool autoReplyHook(const CMailItem& item, const std::string& address);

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
  int handleDeliveryReport(const CMailItem& item);
  // True when `returned` (what a bounce returns: its text, the attached
  // message's headers, the report's parts) carries a key
  // of a challenge we sent to `failedAddress`: our Message-ID for that
  // address, or our challenge header. With BounceKeys off, always true.
  bool isAboutOurChallenge(const std::string& returned, const std::string& failedAddress);
  // The facts the challenge guards decide on (screening/challenge_guard.h),
  // from the message's header fields, read once by the caller.
  HeldMessageFacts heldMessageFacts(const HeaderFields& headers, const std::string& address);
  // The same, reading the message's headers.
  HeldMessageFacts heldMessageFacts(const CMailItem& item, const std::string& address);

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

  // --- challenge/templates.cpp ---
  // Loads the active challenge and notice texts from TTGMESSAGES; nothing
  // without an open database. A template type without rows is reported and
  // switches screening off. Skips failing steps.
  void getQuarantineMessages();

  // --- challenge/send_challenge.cpp ---
  // Stamps `item` "challenged" with its expiry and codeword and sends the
  // challenge to `address` (the item's sender when empty, written back).
  // Skips failing steps.
  void sendChallenge(const CMailItem& item, std::string& address);

  // --- challenge/release.cpp ---
  // Releases (codeword matches) or junks the held mail of the sender address
  // `heldSender`, whatever names it came under; the reply's sender stops
  // being waited for. True when the last held message looked at was
  // released. Skips failing steps.
  bool releaseSender(const CMailItem& reply, const std::string& heldSender, const std::string& codeword);
  // Sends the approval notice (TGS_AT, TGS_A, with the banner unless
  // prop_noSignature) to `address`. Skips failing steps.
  void notifySenderApproved(const std::string& address, const CMailItem& item);

  // --- challenge/outgoing.cpp ---
  // Mail being sent: adds the banner and, with prop_ApproveRecepientsOnSend,
  // approves every recipient quietly. An error ends it; the mail still goes.
  void oApp_ItemSend(const std::shared_ptr<tollgate::platform::Item>& item, bool& cancel);
  // Appends `lines` to the item's body (text, or HTML before </BODY>).
  // Platform errors reach the caller.
  void insertTextLines(const CMailItem& item, const std::vector<std::string>& lines);

  // --- challenge/sent_mail.cpp ---
  // The mail the person sent, remembered so that replies to it pass
  // (challenge/sent_mail.h); created on first use.
  SentMail& sentMail();

  // --- commands/selection.cpp ---
  // The first selected item when the watched explorer exists and that item
  // is a mail message (class 43); otherwise null. Never throws.
  std::shared_ptr<tollgate::platform::Item> GetSelectedMailItem();
  // The watched explorer's selection, in selection order; nothing when no
  // explorer is watched or the selection cannot be read. Never throws.
  std::optional<std::vector<std::shared_ptr<tollgate::platform::Item>>> GetSelectedMailItems();
  // Brings every mail message of `folder` from item's sender back to the
  // Inbox with the release marks and the user property named `status` set
  // to "approved", counting them in lastCommandOutcome. Skips failing steps.
  void releaseFromFolder(const CMailItem& item, const std::shared_ptr<tollgate::platform::MailFolder>& folder,
                         const std::string& status);
  // Screens everything in Quarantined again (screenOnly): what passes goes
  // to the Inbox and its sender is no longer waited for; the senders of
  // what stays are (again) waited for. Releases and deletions are counted
  // in lastCommandOutcome.
  void rescreenQuarantine();

  // --- commands/approve_ban.cpp ---
  // Approves the sender of each selected message (or the addresses picked
  // in dlgChooseAddresses), stamps it "u approved" and brings it and the
  // sender's other held mail back to the Inbox; a refused move between
  // lists stops the selection. Skips failing steps; ends with
  // rescreenQuarantine.
  void oBtnApprove_Click();
  // Bans the sender of each selected message and deletes it ("u banned");
  // in the quarantine view, every message of the viewed folder with the
  // same sender display name. A platform error ends in reportError, without
  // re-screening.
  void oBtnBan_Click();

  // --- commands/domain_commands.cpp ---
  // Approve Domain and Ban Domain: the same for the sender's whole domain
  // ("@" + domain); Ban Domain asks first, and No stops the selection. A
  // platform error stops the selection; the quarantine is re-screened in
  // every case.
  void oBtnApproveDomain_Click();
  void oBtnBanDomain_Click();

  // --- commands/challenge_command.cpp ---
  // Sends the challenge again for each selected message while Quarantined
  // is shown (learn mode off), else screens it as newly arrived; then
  // flushes the Outbox. The button is disabled meanwhile and always enabled
  // again.
  void oBtnChallenge_Click();

  // --- commands/review_commands.cpp ---
  // Brings each selected message back to the Inbox alone, while Quarantined
  // or Prescreened is shown: stamped "u released", with the release marks;
  // its sender is not approved. Returns how many moved. Skips failing steps;
  // ends with rescreenQuarantine when something moved.
  int releaseSelectedOnly();
  // Moves each selected message to Deleted Items stamped "u deleted"
  // (nothing is destroyed); does nothing while Deleted Items is shown.
  // Returns how many moved. Skips failing steps; ends with
  // rescreenQuarantine when something moved.
  int deleteSelected();

  // --- update/update_check.cpp ---
  // Fetches the newest version number from `location` (host and path, no
  // scheme) and shows the newer-version notice when it is above `version`.
  // True when the notice was shown.
  bool checkForUpdates(const std::string& location, std::int16_t version);

  // --- screening log and stats (stats/) ---
  // The record of challenges and daily counts, created on first use.
  ScreeningLog& screeningLog();
  // Adds one to today's counter (stats/screening_log.h).
  void countToday(const std::string& counter);
  // The key of bounce keys and release tokens, made (and saved) when the
  // settings hold none.
  const std::string& tokenSecret();

  // --- digest/digest_main.cpp ---
  // Delivers the pending digest into the Inbox when DigestHours is above 0,
  // that many hours passed since the last one, and Quarantined holds mail
  // no digest listed yet. Needs SenderAddress (its links go there) and the
  // database (what it lists is recorded first); else one warning line.
  // Skips failing steps.
  void deliverDigestIfDue();
  // Asks deliverDigestIfDue every 10 minutes until Tollgate_Close.
  void startDigestTimer();
  // A mail sent from a digest link: releases (approving each sender once)
  // or deletes the held mail it names, then deletes itself. True when it
  // was such a mail; one with a wrong tag is logged and screened as any
  // other mail. Skips failing steps.
  bool handleDigestCommand(const CMailItem& item);

  // --- diag/stack.cpp ---
  // The trace stack, created on first use.
  Stack& oStack();
  // The command handlers' error exit: the trace report, then PopFrame.
  void reportError(const tollgate::platform::Error& error);

  // --- state ---
  bool bInitialized = false;
  bool bBusy = false;  // an Inbox pass is running
  std::string lastPassCompleted;  // when the last Inbox pass ended, ISO 8601 UTC; empty before
  bool stoppedWithMailUnscreened = false;  // a stop ended an Inbox scan before it came to all unread mail
  CommandOutcome lastCommandOutcome;  // what the last toolbar command did (commands/commands.h)
  std::string progId;

  EventMember<tollgate::platform::Application> oApp;
  std::shared_ptr<tollgate::platform::NameSpace> oNS;
  EventMember<tollgate::platform::ItemCollection> oInboxItems;
  EventMember<tollgate::platform::Explorer> oActiveExplorer;
  std::shared_ptr<tollgate::platform::MailFolder> Inbox, Outbox, DeletedItems, Quarantined, Prescreened;
  std::shared_ptr<tollgate::platform::MailUtilities> oMAPIUtils;

  std::shared_ptr<tollgate::platform::CommandBar> oToolbar;
  EventMember<tollgate::platform::CommandBarButton> oBtnOptions, oBtnApprove, oBtnApproveDomain, oBtnBan,
      oBtnBanDomain, oBtnChallenge;
  std::shared_ptr<tollgate::platform::Form> splash;

  std::unique_ptr<CHashTable> addressDelimiters;  // separator characters of addresses
  std::unique_ptr<CHashTable> processedIds;       // EntryIDs screened in the current pass

 private:
  tollgate::platform::Environment env_;
  ContactLists lists_;
  std::unique_ptr<Registry> settingsStore_;
  std::unique_ptr<Stack> oStack_;
  std::unique_ptr<ScreeningLog> screeningLog_;
  std::unique_ptr<SentMail> sentMail_;
  std::shared_ptr<int> digestTimer_;  // the digest timer's runs end once it is reset
  std::shared_ptr<int> resyncTimer_;  // likewise the Inbox resync's
};

}  // namespace tollgate
