// The desktop's link opener: `xdg-open` (or another program named at
// construction) started directly with the link as its only argument, never
// through a shell, so nothing in the link is interpreted.
//
//   DesktopShell shell;                       // xdg-open, looked up on PATH
//   shell.openUrl("https://tollgate.example/downloads");
//
// The opener runs on its own; a background thread reaps it when it ends, so
// no zombie is left and the caller never waits for the browser.
#pragma once

#include <string>

#include "platform/shell.h"

namespace tollgate::platform::shell {

class DesktopShell final : public Shell {
 public:
  explicit DesktopShell(std::string opener = "xdg-open");

  // Throws Error when the link starts with "-" (the opener would read it as
  // an option) and when the opener cannot be started (53 when it is not
  // found); the message names the opener and the link.
  void openUrl(const std::string& url) override;

 private:
  std::string opener_;
};

}  // namespace tollgate::platform::shell
