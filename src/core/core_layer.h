// CoreLayer: the bottom of the main object. The main object (TollgateMain,
// addin/tollgate_main.h) is built of one layer per system folder, each
// deriving from the one below it:
//
//   CoreLayer -> DiagLayer -> SettingsLayer -> ListsLayer -> StatsLayer ->
//   MessageLayer -> ChallengeLayer -> ScreeningLayer -> CommandsLayer ->
//   DigestLayer -> UpdateLayer -> TollgateMain
//
// Each layer declares and defines the operations of its folder, so a
// folder only ever reaches the folders below it. Where a lower layer must
// ask a higher one (the contact lists asking which folder is shown, the
// screening handing a digest command on), it calls a pure virtual member
// it declares and the higher layer overrides.
//
// This layer holds what every layer shares: the environment, the mail
// client's references and event subscriptions, the folders, the toolbar's
// buttons and the flags of start-up and of the Inbox pass.
//
// All calls come on the one event-loop thread, one event at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/command_bars.h"
#include "platform/environment.h"
#include "platform/mail.h"
#include "platform/ui.h"
#include "platform/variant.h"

namespace tollgate {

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

class CoreLayer {
 public:
  explicit CoreLayer(tollgate::platform::Environment env) : env_(std::move(env)) {}
  virtual ~CoreLayer() = default;
  CoreLayer(const CoreLayer&) = delete;
  CoreLayer& operator=(const CoreLayer&) = delete;

  const tollgate::platform::Environment& env() const { return env_; }

  // --- core/version.cpp ---
  // The release text, with " - patch: N" for a patch level above 0.
  std::string getVersionString() const;
  // The add-in's display name.
  std::string getName() const;
  // The object model's version, taken from a probe item the mail client
  // makes and drops; platform errors reach the caller.
  tollgate::platform::Variant CheckOLVersion();

  // --- core/mail_item.cpp ---
  // Looks up or creates the Inbox subfolder and holds it in Quarantined or
  // Prescreened. When both fail the held folder stays; other names do
  // nothing. Never throws.
  void getFolder(const std::string& name);

  // --- state ---
  bool bInitialized = false;
  bool bBusy = false;  // an Inbox pass is running
  std::string lastPassCompleted;  // when the last Inbox pass ended, ISO 8601 UTC; empty before
  bool stoppedWithMailUnscreened = false;  // a stop ended an Inbox scan before it came to all unread mail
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
};

}  // namespace tollgate
