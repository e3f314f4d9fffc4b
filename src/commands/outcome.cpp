// The one line that says what a toolbar command did.
#include <cctype>

#include "commands/commands.h"

namespace tollgate {

namespace {

// The lists key addresses upper-cased; people read them in lower case.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string joined(const std::vector<std::string>& words, const char* separator, bool lower) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : separator) + (lower ? lowerAscii(word) : word);
  return out;
}

std::string counted(int count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

bool CommandOutcome::acted() const {
  return !approved.empty() || !banned.empty() || released > 0 || deleted > 0 || challenged > 0 || screened > 0;
}

std::string describeOutcome(const CommandOutcome& outcome) {
  std::vector<std::string> parts;
  if (!outcome.approved.empty()) parts.push_back("approved " + joined(outcome.approved, ", ", true));
  if (!outcome.banned.empty()) parts.push_back("banned " + joined(outcome.banned, ", ", true));
  if (outcome.released > 0) parts.push_back("released " + counted(outcome.released, "message"));
  if (outcome.deleted > 0) parts.push_back("deleted " + counted(outcome.deleted, "message"));
  if (outcome.challenged > 0) parts.push_back("sent " + counted(outcome.challenged, "challenge"));
  if (outcome.screened > 0) parts.push_back("screened " + counted(outcome.screened, "message"));
  if (!outcome.failures.empty()) parts.push_back("not done: " + joined(outcome.failures, ", ", false));
  return parts.empty() ? "nothing changed" : joined(parts, "; ", false);
}

}  // namespace tollgate
