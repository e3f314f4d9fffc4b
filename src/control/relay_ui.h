// The host's user interface while a control request runs: message boxes go
// to the caller of the request, everything else to the host's own UI.
//
//   auto ui = std::make_shared<control::RelayUi>(consoleUi);   // env.ui = ui
//   server.on("approve", [&](control::Call& call) {
//     control::RelayUi::Scope relay(*ui, call);   // boxes now reach the caller
//     main.oBtnApprove_Click();
//     return control::Result{};
//   });
//
// A form has no view at the caller's end: while a call runs, a modal form
// is offered to `formRelay` (the host may play it through the call), or is
// closed as cancelled with a line to the caller.
#pragma once

#include <functional>
#include <memory>

#include "control/server.h"
#include "platform/ui.h"

namespace tollgate::control {

class RelayUi final : public platform::Ui {
 public:
  explicit RelayUi(std::shared_ptr<platform::Ui> own) : own_(std::move(own)) {}

  // Routes boxes to `call` for the scope's life.
  class Scope {
   public:
    Scope(RelayUi& ui, Call& call) : ui_(ui), previous_(ui.call_) { ui_.call_ = &call; }
    ~Scope() { ui_.call_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RelayUi& ui_;
    Call* previous_;
  };

  // Plays a modal form through the call; returns false to leave the form to
  // the default (cancelled).
  std::function<bool(platform::Form&, Call&)> formRelay;

  platform::Ui& own() { return *own_; }

  int msgBox(const std::string& text, int style, const std::string& title) override;
  void showModal(platform::Form& form) override;
  void showModeless(platform::Form& form) override;
  void hide(platform::Form& form) override;
  std::optional<std::string> openFileDialog(const std::string& title, const std::string& filter,
                                            const std::string& initialPath) override;
  void setBusyCursor(bool busy) override { own_->setBusyCursor(busy); }
  void beep() override { own_->beep(); }
  bool showsForms() const override { return own_->showsForms(); }

 private:
  std::shared_ptr<platform::Ui> own_;
  Call* call_ = nullptr;
};

}  // namespace tollgate::control
