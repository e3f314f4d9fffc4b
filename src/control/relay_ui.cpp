/*
 * Routes the host's UI calls by whether a Scope has set a current call. Without one, every call
 * goes to the host's own UI. With one, boxes become questions to the caller, modal forms go to
 * formRelay or close as cancelled, and file dialogs are refused.
 */
#include "control/relay_ui.h"

namespace tollgate::control {

int RelayUi::msgBox(const std::string& text, int style, const std::string& title) {
  // An empty title becomes platform::kDefaultTitle before it reaches the caller, while the host's
  // own UI gets the title unchanged.
  if (call_) return call_->ask(text, style, title.empty() ? platform::kDefaultTitle : title);
  return own_->msgBox(text, style, title);
}

void RelayUi::showModal(platform::Form& form) {
  if (!call_) return own_->showModal(form);
  if (formRelay && formRelay(form, *call_)) return;
  call_->output("the window " + form.formName() + " cannot be shown here; cancelled");
  form.closedByHost();
}

void RelayUi::showModeless(platform::Form& form) { own_->showModeless(form); }

void RelayUi::hide(platform::Form& form) {
  if (!call_) own_->hide(form);
}

std::optional<std::string> RelayUi::openFileDialog(const std::string& title, const std::string& filter,
                                                   const std::string& initialPath) {
  if (!call_) return own_->openFileDialog(title, filter, initialPath);
  call_->output("the file dialog \"" + title + "\" cannot be shown here; cancelled");
  return std::nullopt;
}

}  // namespace tollgate::control
