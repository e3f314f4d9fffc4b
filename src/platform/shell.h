// Opening web links in the person's browser.
//
//   env.shell->openUrl("https://tollgate.example/support");
//
// The link is handed to the desktop's opener as one argument; no shell ever
// parses it. Opening does not wait for the browser.
#pragma once

#include <string>

namespace tollgate::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Asks the desktop to open `url`. Throws Error (naming the program and the
  // url) when the opener cannot be started; what the browser then does is
  // not reported.
  virtual void openUrl(const std::string& url) = 0;
};

}  // namespace tollgate::platform
