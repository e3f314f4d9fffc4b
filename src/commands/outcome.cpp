// The one line that says what a toolbar command did.
#include "commands/commands.h"
#include "platform/text.h"

namespace tollgate {

namespace {

// The lists key addresses upper-cased; people read them in lower case.
std::string addressesInLowerCase(const std::vector<std::string>& addresses) {
  std::vector<std::string> lower;
  for (const auto& address : addresses) lower.push_back(platform::toLowerAscii(address));
  return platform::joinWith(lower, ", ");
}

// Adds "s" unless the count is exactly 1: 1 gives "1 message", 3 gives "3 messages" and 0 gives "0
// messages".
std::string counted(int count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

// Failures alone leave this false; only an approval, a ban or a positive count counts as acting.
bool CommandOutcome::acted() const {
  return !approved.empty() || !banned.empty() || released > 0 || deleted > 0 || challenged > 0 || screened > 0;
}

std::string describeOutcome(const CommandOutcome& outcome) {
  std::vector<std::string> parts;
  if (!outcome.approved.empty()) parts.push_back("approved " + addressesInLowerCase(outcome.approved));
  if (!outcome.banned.empty()) parts.push_back("banned " + addressesInLowerCase(outcome.banned));
  if (outcome.released > 0) parts.push_back("released " + counted(outcome.released, "message"));
  if (outcome.deleted > 0) parts.push_back("deleted " + counted(outcome.deleted, "message"));
  if (outcome.challenged > 0) parts.push_back("sent " + counted(outcome.challenged, "challenge"));
  if (outcome.screened > 0) parts.push_back("screened " + counted(outcome.screened, "message"));
  if (!outcome.failures.empty()) parts.push_back("not done: " + platform::joinWith(outcome.failures, ", "));
  return parts.empty() ? "nothing changed" : platform::joinWith(parts, "; ");
}

}  // namespace tollgate
