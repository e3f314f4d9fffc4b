/*
 * Turns a stored "TG Action" stamp into words for display. Exact stamps are looked up first, then
 * the banned prefixes, whose matched text is appended after the prefix's words. A stamp found in
 * neither table is returned unchanged. `decisionReason` prefers a stored reason over these words,
 * and `decisionReasonOf` reads both properties from a mail item.
 */
#include "message/stamp_words.h"

#include <string_view>

#include "platform/error.h"

namespace tollgate {

namespace {

struct Words {
  std::string_view stamp;
  std::string_view words;
};

constexpr Words kWords[] = {
    {"none", "held, not challenged"},
    {"challenged", "held, challenge sent"},
    {"arrived", "arrived, not screened yet"},
    {"approved", "passed: approved sender"},
    {"approved domain", "passed: approved domain"},
    {"approved mailing list", "passed: to an approved mailing list"},
    {"auto-approved", "passed: answered the challenge, sender approved"},
    {"reply to sent", "passed: a reply to mail you sent, sender approved"},
    {"challenge OK", "a right answer to a challenge"},
    {"challenge fail", "a wrong answer to a challenge"},
    {"u approved", "approved by you"},
    {"u banned", "banned by you"},
    {"u banned domain", "domain banned by you"},
    {"u released", "released by you, sender not approved"},
    {"u deleted", "deleted by you"},
    {"expired", "expired: nobody answered the challenge"},
    {"junk", "junk: a bounce of a challenge"},
    {"not SMTP", "left alone: not internet mail"},
    {"no SMTP recipients", "left alone: no internet address to approve"},
    {"to/from blank", "deleted: To or From is blank"},
    {"to/from equal", "deleted: To and From are the same"},
    {"address too long", "deleted: sender address too long"},
    {"bad return address", "deleted: bad sender address"},
    {"Sender info missing", "deleted: no sender"},
    {"challenge not sent", "held, the challenge could not be sent"},
    {"Return path missing", "deleted: a bounce of a challenge"},
    {"Failed - not quarantined", "a delivery failure notice about a sender without held mail"},
    {"TG Failed - 6033", "a bounce of a challenge; the held mail could not be deleted"},
    {"digest command", "deleted: a command from the digest, carried out"},
};

// Banned senders and words: "bnd:domain=@SPAM.EXAMPLE" and the like.
constexpr Words kBannedPrefixes[] = {
    {"bnd:domain=", "deleted: banned domain "},
    {"bnd:=", "deleted: banned sender"},
    {"bw:address:name:body=", "deleted: banned word "},
    {"bw:address:name=", "deleted: banned word "},
    {"bw:address=", "deleted: banned word "},
    {"bw:name=", "deleted: banned word "},
};

}  // namespace

std::string stampInWords(const std::string& stamp) {
  // Stamps are compared exactly, letter case included, so "Approved" is not matched and comes back
  // as is.
  for (const auto& entry : kWords)
    if (stamp == entry.stamp) return std::string(entry.words);
  for (const auto& entry : kBannedPrefixes)
    if (stamp.starts_with(entry.stamp)) return std::string(entry.words) + stamp.substr(entry.stamp.size());
  return stamp;
}

std::string decisionReason(const std::string& stamp, const std::string& storedReason) {
  // An empty stored reason means the stamp came without one, so the stamp's own words stand in for
  // it.
  return storedReason.empty() ? stampInWords(stamp) : storedReason;
}

std::optional<std::string> decisionReasonOf(platform::MailItem& mail) {
  std::optional<std::string> reason;
  platform::skipOnError([&] {
    const auto stamp = mail.FindUserProperty("TG Action");
    // A message without a stamp gives no reason at all, which is not the same as an empty reason.
    if (!stamp) return;
    const auto stored = mail.FindUserProperty(kReasonProperty);
    // A missing reason property counts as empty, so the stamp's words are used.
    reason = decisionReason(stamp->Value(), stored ? stored->Value() : std::string());
  });
  return reason;
}

}  // namespace tollgate
