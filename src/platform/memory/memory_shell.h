// A Shell that only records the links it was asked to open, for tests.
//
//   MemoryShell shell;
//   ... the system opens a link ...
//   EXPECT_EQ(shell.opened(), std::vector<std::string>{"https://tollgate.example/support"});
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace tollgate::platform::memory {

class MemoryShell final : public Shell {
 public:
  void openUrl(const std::string& url) override { opened_.push_back(url); }
  const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
};

}  // namespace tollgate::platform::memory
