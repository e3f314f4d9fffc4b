// Start-up and shut-down of the add-in. Both sequences run every step in
// order; a step that fails is skipped and the next one runs.
#include <memory>

#include "addin/splash.h"
#include "addin/tollgate_main.h"
#include "addin/toolbar.h"
#include "core/product.h"
#include "diag/stack.h"
#include "lists/hash_table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "settings/registry.h"
#include "stats/screening_log.h"

namespace tollgate {

using platform::skipOnError;

namespace {

constexpr int kSplashPauseMs = 2000;

std::unique_ptr<CHashTable> caseIgnoringTable() {
  auto table = std::make_unique<CHashTable>();
  table->setIgnoreCase(true);
  return table;
}

// The characters where an address in a header ends.
std::unique_ptr<CHashTable> addressDelimiterTable() {
  auto table = caseIgnoringTable();
  for (const char* delimiter : {" ", "'", "<", ">", ";", "\r", "\n"}) table->Add(delimiter, 1);
  return table;
}

void holdApplication(TollgateMain& main, std::shared_ptr<platform::Application> application) {
  main.oApp.reset();
  if (!application) return;
  main.oApp.object = std::move(application);
  main.oApp.subscriptions.push_back(main.oApp->ItemSend().subscribe(
      [&main](std::shared_ptr<platform::Item> item, bool& cancel) { main.oApp_ItemSend(item, cancel); }));
}

void takeMailFolders(TollgateMain& main) {
  if (!main.oApp) return;
  main.oNS = main.oApp->GetNamespace("MAPI");
  skipOnError([&] { main.Inbox = main.oNS->GetDefaultFolder(platform::olFolderInbox); });
  skipOnError([&] { main.Outbox = main.oNS->GetDefaultFolder(platform::olFolderOutbox); });
  skipOnError([&] {
    main.oInboxItems.reset();
    main.oInboxItems.object = CMailFolder(main.Inbox).items();
    main.oInboxItems.subscriptions.push_back(main.oInboxItems->ItemAdd().subscribe(
        [&main](std::shared_ptr<platform::Item> item) { main.oInboxItems_ItemAdd(item); }));
  });
  skipOnError([&] { main.DeletedItems = main.oNS->GetDefaultFolder(platform::olFolderDeletedItems); });
}

// Without the mail utilities nothing can be screened safely: screening is
// switched off, and stays off once the settings are saved.
void connectMailUtilities(TollgateMain& main) {
  if (main.oApp) skipOnError([&] { main.oMAPIUtils = main.oApp->CreateMailUtilities(); });
  if (main.oMAPIUtils) return;
  skipOnError([&] {
    main.env().ui->msgBox("Tollgate was not installed properly. Cannot connect to MAPI32", platform::mb::kOkOnly);
  });
  main.prop_TollgateOn = 0;
}

void showSplash(TollgateMain& main) {
  if (!main.splash) main.splash = std::make_shared<frmSplash>(*main.env().ui);
  auto& form = static_cast<frmSplash&>(*main.splash);
  form.Show(false);
  form.splash.picture = frmSplash::kSplashBitmap;
}

// The person may have closed the splash already by a click or a key.
void closeSplash(TollgateMain& main) {
  if (auto* form = dynamic_cast<frmSplash*>(main.splash.get()); form && form->isLoaded()) {
    form->Hide();
    form->Unload();
  }
  main.splash.reset();
}

void saveToolbarGeometry(TollgateMain& main) {
  if (!main.oToolbar) return;
  main.prop_lToolbarPosition = main.oToolbar->Position();
  main.prop_lToolbarIndex = main.oToolbar->RowIndex();
  main.prop_lToolbarTop = main.oToolbar->Top();
  main.prop_lToolbarLeft = main.oToolbar->Left();
}

}  // namespace

void TollgateMain::InitHandler(std::shared_ptr<platform::Application> application, const std::string& sProgID) {
  progId = sProgID;
  bInitialized = false;
  prop_noSignature = 0;
  oActiveExplorer.reset();
  skipOnError([&] { addressDelimiters = addressDelimiterTable(); });
  skipOnError([&] { lists().createCaches(); });
  skipOnError([&] { settingsStore().qregLoadValues(*this); });
  // The first template of each kind is the active one after every start.
  prop_ActiveLO = 0;
  prop_ActiveHI = 0;
  skipOnError([&] { holdApplication(*this, application); });
  skipOnError([&] { lists().open(prop_DatabasePath); });
  skipOnError([&] { takeMailFolders(*this); });
  skipOnError([&] { getQuarantineMessages(); });
  // Learn mode is off after every start until the person selects it again.
  prop_LearnMode = 0;
  skipOnError([&] { findOrCreateToolbar(*this); });
  skipOnError([&] { addToolbarButtons(*this); });
  attachActiveExplorer(*this);
  connectMailUtilities(*this);
  skipOnError([&] { showSplash(*this); });
  skipOnError([&] { getFolder("Quarantined"); });
  skipOnError([&] { getFolder("Prescreened"); });
  skipOnError([&] {
    if (env().ui->showsForms()) env().loop->sleepMilliseconds(kSplashPauseMs);
  });
  skipOnError([&] { cacheTables(); });
  // Before the held senders are collected: finished mail may leave the
  // quarantine, mail held again makes its sender one with held mail.
  skipOnError([&] { recoverHeldMail(); });
  skipOnError([&] { lists().refill(Quarantined); });
  skipOnError([&] { settleFirstRun(); });
  // processedIds keeps each message to one screening, so this ends; a stop
  // leaves the rest unread for the next start.
  skipOnError([&] {
    while (scanUnread() && !env().loop->stopRequested()) {
    }
    lastPassCompleted = platform::formatUtc(env().clock->now());
  });
  skipOnError([&] { closeSplash(*this); });
  skipOnError([&] { deliverDigestIfDue(); });
  startDigestTimer();
  startResyncTimer();
  if (prop_CheckForUpdates != 0)
    skipOnError([&] { checkForUpdates(product::updateFileLocation(prop_WebHost), product::kVersionNumber); });
  if (prop_Codeword == kDefaultCodeword)
    skipOnError([&] {
      env().ui->msgBox("Please change default challenge codeword. (hint: click 'Options..' > 'Challenge' tab)",
                       platform::mb::kOkOnly);
    });
  bInitialized = true;
  EnableButtons(true);
}

void TollgateMain::Tollgate_Close() {
  digestTimer_.reset();
  resyncTimer_.reset();
  skipOnError([&] { saveToolbarGeometry(*this); });
  skipOnError([&] { purgeExpired(); });
  lists().releaseCaches();
  skipOnError([&] {
    if (oMAPIUtils) oMAPIUtils->Cleanup();
  });

  addressDelimiters.reset();
  processedIds.reset();
  oMAPIUtils.reset();
  releaseSettingsStore();

  // Letting an event member go ends its subscriptions.
  oActiveExplorer.reset();
  oApp.reset();
  oNS.reset();
  oInboxItems.reset();
  oBtnOptions.reset();
  oBtnChallenge.reset();
  oBtnBan.reset();
  oBtnBanDomain.reset();
  oBtnApprove.reset();
  oBtnApproveDomain.reset();

  // The bar itself stays: it was made temporary, the mail client drops it.
  oToolbar.reset();
  Inbox.reset();
  DeletedItems.reset();
  Prescreened.reset();
  Quarantined.reset();
  Outbox.reset();
  splash.reset();

  screeningLog().flush();
  skipOnError([&] { lists().close(); });
}

}  // namespace tollgate
