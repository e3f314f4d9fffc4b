/*
 * Builds the reason texts stored beside each stamp from an approval record, a banned match, or a
 * hold with its expiry day. Times are formatted in local time through `strftime`, and a result
 * that does not fit the 32-byte buffer becomes "".
 */
#include "message/decision_reasons.h"

#include <chrono>
#include <ctime>
#include <string_view>

#include "platform/text.h"

namespace tollgate {

namespace {

std::string localTime(platform::TimePoint when, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  // `strftime` returns 0 when the text does not fit, and this gives "".
  return std::strftime(text, sizeof text, format, &local) ? std::string(text) : std::string();
}

bool holdsWord(const std::string& text, const std::string& word) {
  return platform::findIgnoreCase(text, word) != std::string::npos;
}

// Where a word of the widest lists was found: the first part holding it, in
// the order the matcher is given them.
std::string foundIn(const std::string& word, const SearchedParts& parts, bool anywhere) {
  if (holdsWord(parts.address, word)) return "the sender address";
  // When the word was not searched for everywhere, only the address and the name are candidates.
  // The name is then reported whenever the address lacks the word, whether or not the name holds
  // it.
  if (holdsWord(parts.name, word) || !anywhere) return "the sender name";
  if (holdsWord(parts.body, word)) return "the body";
  return "the subject";
}

}  // namespace

std::string approvedReason(const std::string& address, const std::optional<ContactLists::Approval>& approval) {
  // An absent approval, or one with neither a date nor an origin, says only that the address is on
  // the list.
  if (!approval || (approval->added.empty() && !approval->origin))
    return "approved: " + address + " is on your approved list";
  // A missing date leaves out the " on ..." part rather than printing an empty one.
  const std::string on = approval->added.empty() ? std::string() : " on " + approval->added;
  if (!approval->origin) return "approved: " + address + " approved" + on;
  switch (*approval->origin) {
    case ContactLists::kOnSend:
      return "approved: you wrote to " + address + on;
    case ContactLists::kByReply:
      return "approved: " + address + " answered a challenge" + on;
    case ContactLists::kByAnswer:
      return "approved: " + address + " answered mail you sent" + on;
    case ContactLists::kByUser:
      break;
  }
  return "approved: you approved " + address + on;
}

std::string bannedReason(BannedStatus status, const std::string& matched, const SearchedParts& parts) {
  switch (status) {
    case kBannedAddress:
      return "banned sender: " + parts.address;
    case kBannedDomain:
      // A leading "@" of the matched domain is dropped, so "@spam.example" reads "banned domain
      // spam.example".
      return "banned domain " + matched.substr(matched.starts_with('@') ? 1 : 0);
    case kBannedWordInAddress:
      return "banned word '" + matched + "' in the sender address";
    case kBannedWordInName:
      return "banned word '" + matched + "' in the sender name";
    default:
      return "banned word '" + matched + "' in " + foundIn(matched, parts, status == kBannedWordAnywhere);
  }
}

std::string clockTime(const platform::Clock& clock) { return localTime(clock.now(), "%H:%M"); }

std::string heldReason(const platform::Clock& clock, int expiresInDays, const std::string& how,
                       const std::string& who) {
  // The expiry day counts from today's midnight, not from now, so the time of day does not change
  // it.
  const auto expiry = clock.midnight(clock.today()) + std::chrono::days(expiresInDays);
  auto day = localTime(expiry, "%d %b");
  // A leading zero is removed from the day, so "07 Dec" becomes "7 Dec".
  if (day.starts_with('0')) day.erase(0, 1);
  return "held: " + who + "; " + how + "; expires " + day;
}

std::string notChallengedReason(const platform::Clock& clock, int expiresInDays, const std::string& guard) {
  static constexpr std::string_view kUnauthenticated = "unauthenticated approved sender";
  // For this guard the guard text takes the place of "stranger" as the who, and the how is just
  // "not challenged"; any other guard appears in parentheses after "not challenged".
  if (guard == kUnauthenticated) return heldReason(clock, expiresInDays, "not challenged", std::string(kUnauthenticated));
  return heldReason(clock, expiresInDays, "not challenged (" + guard + ")");
}

}  // namespace tollgate
