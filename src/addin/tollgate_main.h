// TollgateMain: the main object. It owns every long-lived thing of the
// add-in (the mail client's references and event subscriptions, the
// folders, the toolbar, the database connection, the list caches, the
// settings and the trace stack) and every operation of the system is one of
// its member functions, defined in the folder of its subsystem:
//
//   addin/      start-up, shut-down, toolbar and explorer handlers
//   settings/   the settings store (Registry)
//   lists/      database connection, cache filling, list changes, lookups
//   screening/  status stamp, address utilities, screening, scanning,
//               delivery reports, expiry
//   challenge/  templates, challenges, replies and release, outgoing mail
//   commands/   the toolbar commands
//   update/     the update check
//
// All calls come on the one event-loop thread, one event at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "challenge/templates.h"
#include "lists/list_caches.h"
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
class Stack;
struct HeldMessageFacts;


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

class TollgateMain : public SettingsState, public ListCaches, public TemplateTexts {
 public:
  explicit TollgateMain(tollgate::platform::Environment env);
  ~TollgateMain();
  TollgateMain(const TollgateMain&) = delete;
  TollgateMain& operator=(const TollgateMain&) = delete;

  const tollgate::platform::Environment& env() const { return env_; }

  // --- start-up and shut-down (addin/) ---
  void InitHandler(std::shared_ptr<tollgate::platform::Application> application, const std::string& sProgID);
  void Tollgate_Close();
  std::string getVersionString() const;
  std::string getName() const;
  tollgate::platform::Variant CheckOLVersion();

  // --- toolbar and explorer (addin/) ---
  void EnableButtons(bool enabled);
  void oActiveExplorer_Close();
  void oActiveExplorer_FolderSwitch();
  void oActiveExplorer_SelectionChange();
  void oBtnOptions_Click();

  // --- settings (settings/) ---
  // The settings store, created on first use.
  Registry& settingsStore();
  // Drops the settings store (shut-down); the next settingsStore() makes a new one.
  void releaseSettingsStore();

  // --- contacts database and lists (lists/) ---
  void openDatabase();
  void closeDatabase();
  // The shared connection, created (not opened) on first use.
  std::shared_ptr<tollgate::platform::Connection> getDatabaseConnection();
  void cacheTables();
  void ClearBannedWords();
  void rebuildPendingChallenges();
  bool checkStatusFor(const std::string& address, const std::string& sqlTable, const std::string& origin,
                      const std::string& Destination);
  bool approveSenderEx(const std::string& address, const std::string& Name);
  bool banDomain(const std::string& address, const std::string& Name);
  bool banSender(const CMailItem& item);
  // True while the active explorer shows Quarantined or Prescreened.
  bool isQuarantineView();
  std::int16_t approvedStatus(const std::string& address);
  std::int16_t bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                            const std::string& body, std::string& matched);
  bool isMailingList(const std::string& address);
  bool isMailingListMessage(const CMailItem& item);

  // --- mail items and address utilities (screening/) ---
  // `item` may be null (nothing happens).
  void setStatus(const CMailItem* item, const std::string& statusText, bool save);
  // Looks up or creates the Inbox subfolder and holds it in Quarantined or
  // Prescreened. When both fail the held folder stays; other names do nothing.
  void getFolder(const std::string& name);
  bool IsEMailAddress(const std::string& sEmail) const;
  std::string getHeader(const CMailItem& item, const std::string& name) const;
  std::string extractAddress(const std::string& text) const;
  static std::string escapeFilterValue(const std::string& name);
  static std::string strReplaceAll(const std::string& searchstring, const std::string& findstring,
                                   const std::string& replacestring);

  // --- screening (screening/) ---
  int screenMessage(const CMailItem& item, bool screenOnly);
  bool autoReplyHook(const CMailItem& item, const std::string& address);
  void oInboxItems_ItemAdd(const std::shared_ptr<tollgate::platform::Item>& item);
  void processInbox();
  bool scanUnread();
  // True when the screening ends with the notice handled.
  bool handleDeliveryFailure(const CMailItem& item, const std::string& address, const std::string& subjectUpper);
  // A delivery status report (multipart/report) about one of our
  // challenges: junks the held mail of the address that failed, as
  // handleDeliveryFailure does, and deletes the report. Any other report is
  // left alone. Returns the ScreenResult (always kScreenLeft).
  int handleDeliveryReport(const CMailItem& item);
  // True when `returned` (the returned message or its headers) carries a key
  // of a challenge we sent to `failedAddress`: our Message-ID for that
  // address, or our challenge header. With BounceKeys off, always true.
  bool isAboutOurChallenge(const std::string& returned, const std::string& failedAddress);
  // The facts the challenge guards decide on (screening/challenge_guard.h).
  HeldMessageFacts heldMessageFacts(const CMailItem& item, const std::string& address);
  void purgeExpired();
  void recoverHeldMail();

  // --- challenge-response (challenge/) ---
  void getQuarantineMessages();
  void sendChallenge(const CMailItem& item, std::string& address);
  bool releaseSender(const CMailItem& reply, const std::string& senderName, const std::string& codeword);
  void notifySenderApproved(const std::string& address, const CMailItem& item);
  void oApp_ItemSend(const std::shared_ptr<tollgate::platform::Item>& item, bool& cancel);
  void insertTextLines(const CMailItem& item, const std::vector<std::string>& lines);

  // --- user commands (commands/) ---
  std::shared_ptr<tollgate::platform::Item> GetSelectedMailItem();
  std::optional<std::vector<std::shared_ptr<tollgate::platform::Item>>> GetSelectedMailItems();
  void oBtnApprove_Click();
  void oBtnBan_Click();
  void oBtnApproveDomain_Click();
  void oBtnBanDomain_Click();
  void oBtnChallenge_Click();
  void releaseFromFolder(const CMailItem& item, const std::shared_ptr<tollgate::platform::MailFolder>& folder,
                         const std::string& status);
  void rescreenQuarantine();

  // --- update check (update/) ---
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

  // --- diagnostics (diag/) ---
  // The trace stack, created on first use.
  Stack& oStack();
  // The command handlers' error exit: the trace report, then PopFrame.
  void reportError(const tollgate::platform::Error& error);

  // --- state ---
  bool bInitialized = false;
  bool bApprovingOnSend = false;
  bool bBusy = false;  // an Inbox pass is running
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

 private:
  tollgate::platform::Environment env_;
  std::unique_ptr<Registry> settingsStore_;
  std::unique_ptr<Stack> oStack_;
  std::unique_ptr<ScreeningLog> screeningLog_;
  std::shared_ptr<tollgate::platform::Connection> dbConnection_;
};

}  // namespace tollgate
