// Challenge (in the quarantine) or Scan (anywhere else) the selected messages.
#include "commands/commands.h"
#include "commands/commands_layer.h"

namespace tollgate {

namespace {

// The button is disabled while the command runs, so a second click cannot
// start it again, and is enabled again however the command ends.
class DisabledWhileRunning {
 public:
  explicit DisabledWhileRunning(EventMember<platform::CommandBarButton>& button) : button_(button) {
    if (button_) button_->SetEnabled(false);
  }
  ~DisabledWhileRunning() {
    if (button_) button_->SetEnabled(true);
  }
  DisabledWhileRunning(const DisabledWhileRunning&) = delete;
  DisabledWhileRunning& operator=(const DisabledWhileRunning&) = delete;

 private:
  EventMember<platform::CommandBarButton>& button_;
};

}  // namespace

void CommandsLayer::oBtnChallenge_Click() {
  lastCommandOutcome = {};
  auto selection = GetSelectedMailItems();
  DisabledWhileRunning running(oBtnChallenge);
  skipNotingFailure(*this, [&] {
    if (selection) {
      for (const auto& handle : *selection) {
        if (handle->Class() != platform::olMail) continue;
        CMailItem item(handle);
        bool scan = prop_LearnMode > 0 || !currentFolderIsOneOf(*this, {Quarantined});
        if (scan) {
          screenMessage(item, false);
          ++lastCommandOutcome.screened;
        } else {
          std::string address;
          sendChallenge(item, address);
          ++lastCommandOutcome.challenged;
        }
      }
    }
    // The challenges leave at once rather than at the next send/receive.
    if (Outbox && Outbox->Items()->Count() >= 1 && oMAPIUtils) oMAPIUtils->DeliverNow();
  });
}

}  // namespace tollgate
