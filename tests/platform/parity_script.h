// One script of what the system does to a mailbox, run over every store:
// the stores must give the same transcript (tests/platform/*/parity_test.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/mail.h"
#include "platform/memory/memory_store.h"

namespace tollgate::platform::testing {

struct ParityMessage {
  std::string fromName, fromAddress, to, subject;
  bool unread;
};

// The mailbox the script starts from: these messages in the Inbox, in order.
extern const std::vector<ParityMessage> kParityMessages;

// The same messages in a memory store.
void fillMemoryStore(memory::MemoryStore& store);

// Runs the script and returns its transcript, one line per step.
std::vector<std::string> parityScript(Application& app);

}  // namespace tollgate::platform::testing
