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
class Stack;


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
  // Another process (the sendmail drop-in, a command run without the host)
  // may have changed the lists: when the database says it changed since
  // cacheTables last read it, fills the caches again. True when it did.
  // Our own writes do not count; they keep the caches as they go.
  bool refreshListsIfChanged();
  // The database's change counter (SQLite's data_version), which moves when
  // another connection commits; nothing when it cannot be read.
  std::optional<std::int64_t> databaseVersion();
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
  void purgeExpired();
  void recoverHeldMail();

  // --- challenge-response (challenge/) ---
  void getQuarantineMessages();
  void sendChallenge(const CMailItem& item, std::string& address);
  // Releases (codeword matches) or junks the held mail of the sender address
  // `heldSender`, whatever names it came under. True when the last held
  // message looked at was released.
  bool releaseSender(const CMailItem& reply, const std::string& heldSender, const std::string& codeword);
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

  // --- diagnostics (diag/) ---
  // The trace stack, created on first use.
  Stack& oStack();
  // The command handlers' error exit: the trace report, then PopFrame.
  void reportError(const tollgate::platform::Error& error);

  // --- state ---
  bool bInitialized = false;
  bool bApprovingOnSend = false;
  bool bBusy = false;  // an Inbox pass is running
  std::string lastPassCompleted;  // when the last Inbox pass ended, ISO 8601 UTC; empty before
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
  std::shared_ptr<tollgate::platform::Connection> dbConnection_;
  std::optional<std::int64_t> listsDataVersion_;  // the database version cacheTables read
};

}  // namespace tollgate
