#include "screening/screening_layer.h"

#include <string_view>

#include "challenge/bounce_key.h"
#include "challenge/challenge_guard.h"
#include "core/header_fields.h"
#include "platform/text.h"
#include "screening/screening.h"

namespace tollgate {

namespace {

// Subjects of notices about the user's own mail, which stay in the Inbox.
bool namesDeliveryFailure(const std::string& subjectUpper) {
  for (std::string_view word : {"FAILED MAIL", "FAILED:", "FAILURE", "UNDELIVERABLE:"})
    if (subjectUpper.find(word) != std::string::npos) return true;
  return false;
}

// True when a line of `text` starts with the field `name`: a returned
// message quoted in a notice's body keeps its header lines whole.
bool hasHeaderLine(std::string_view text, std::string_view name) {
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        platform::equalsIgnoreCase(line.substr(0, name.size()), name))
      return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The addresses whose delivery failed, from the per-recipient fields of a
// message/delivery-status part (blocks separated by empty lines; a
// recipient's "Final-Recipient: rfc822; addr" with "Action: failed").
std::vector<std::string> failedRecipients(std::string_view status) {
  std::vector<std::string> failed;
  std::size_t start = 0;
  while (start < status.size()) {
    auto blank = status.find("\r\n\r\n", start);
    auto block = status.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    start = blank == std::string_view::npos ? status.size() : blank + 4;
    auto action = headerValue(block, "Action");
    if (!action || !platform::equalsIgnoreCase(action->substr(0, action->find_first_of(" ;(")), "failed")) continue;
    auto recipient = headerValue(block, "Final-Recipient");
    if (!recipient) recipient = headerValue(block, "Original-Recipient");
    if (!recipient) continue;
    auto address = platform::trimSpaces(recipient->substr(recipient->find(';') == std::string::npos
                                                              ? 0
                                                              : recipient->find(';') + 1));
    if (!address.empty() && address.front() == '<' && address.back() == '>')
      address = address.substr(1, address.size() - 2);
    if (address.find('@') != std::string::npos) failed.push_back(platform::toUpperAscii(address));
  }
  return failed;
}

// Junks the held mail of a challenged sender whose challenge bounced. True
// when mail was junked; false when the last held message carried an empty
// codeword and was released (the notice then says "TG Failed - 6033").
bool junkHeldMailOf(ScreeningLayer& tg, const CMailItem& notice, const std::string& failed) {
  // The empty codeword matches only mail held under an empty codeword: the
  // rest of the sender's held mail is junked.
  if (tg.releaseSender(notice, failed, "")) return false;
  // releaseSender forgets the notice's own sender (the daemon); the sender
  // whose challenge bounced has no held mail left.
  tg.lists().forget(failed);
  return true;
}

bool isPending(ScreeningLayer& tg, const std::string& address) {
  return tg.lists().nameOf(address).has_value();
}

// Where a bounce carries what it returns of our challenge: quoted in its
// text, or attached (the whole message, or its header block), or among the
// parts of a delivery report, wherever the report sits in the bounce.
std::string returnedText(const CMailItem& item, const std::string& body) {
  return body + "\r\n" + readOr([&] { return item.reportPart("text/rfc822-headers"); }) + "\r\n" +
         readOr([&] { return item.reportPart("message/delivery-status"); });
}

}  // namespace

bool isMailDaemon(const std::string& address) {
  return address.find("MAILER-DAEMON") != std::string::npos || address.find("POSTMASTER") != std::string::npos;
}

bool comesAsNotice(ScreeningLayer& tg, const CMailItem& item, const std::string& address) {
  std::string returnPath = tg.getHeader(item, "Return-path");
  if (returnPath.size() < 4 && address.find("MAILER-DAEMON") != std::string::npos &&
      address.find("POSTMASTER") != std::string::npos)
    returnPath = tg.getHeader(item, "Reply-To");
  return returnPath.size() <= 3 && isMailDaemon(address);
}

namespace {
// Our challenge to `failed` bounced: the held mail it was about is junk.
std::string bounceReason(const std::string& failed, bool junked) {
  return "a bounce of our challenge to " + failed +
         (junked ? ": deleted with the held mail" : ": the held mail could not be deleted");
}
}  // namespace

bool ScreeningLayer::isAboutOurChallenge(const std::string& returned, const std::string& failedAddress) {
  if (!prop_BounceKeys) return true;
  return carriesBounceKey(returned, tokenSecret(), failedAddress) || hasHeaderLine(returned, kChallengeHeader);
}

bool ScreeningLayer::handleDeliveryFailure(const CMailItem& item, const std::string& /*address*/,
                                         const std::string& subjectUpper) {
  std::string failed = getHeader(item, "x-Failed-Recipients");
  const std::string body = readOr([&] { return item.body(); });
  if (failed.empty()) failed = extractAddress(body);
  if (failed.empty()) return false;

  // Only a notice that returns our challenge may junk held mail: anyone can
  // write "MAILER-DAEMON" and a pending sender's address.
  if (isPending(*this, failed) && isAboutOurChallenge(returnedText(item, body), failed)) {
    if (!junkHeldMailOf(*this, item, failed)) {
      setStatus(&item, "TG Failed - 6033", true, bounceReason(failed, false));
      return false;
    }
    deleteWithStatus(*this, item, "Return path missing", bounceReason(failed, true));
    return true;
  }

  if (namesDeliveryFailure(subjectUpper)) {
    setStatus(&item, "Failed - not quarantined", true,
              "left alone: a delivery failure notice about " + failed + ", who has no held mail");
    return true;
  }
  setStatus(&item, "Return path missing", true);
  deleteWithStatus(*this, item, "Failed - not quarantined",
                   "deleted: a notice from a mail daemon about " + failed + ", who has no held mail");
  return true;
}

ScreenResult ScreeningLayer::handleDeliveryReport(const CMailItem& item) {
  // Without bounce keys a report is trusted as a plain notice is: when it
  // comes from a mail daemon with an empty return path and names a sender
  // with held mail. A report about anything else is the user's business.
  if (!prop_BounceKeys &&
      !comesAsNotice(*this, item, platform::trimSpaces(platform::toUpperAscii(readOr([&] { return item.senderAddress(); })))))
    return kScreenLeft;
  const auto status = readOr([&] { return item.reportPart("message/delivery-status"); });
  const auto returned = returnedText(item, readOr([&] { return item.body(); }));
  for (const auto& failed : failedRecipients(status)) {
    if (!isAboutOurChallenge(returned, failed)) continue;
    if (!isPending(*this, failed)) {
      // Only a keyed report is known to be about our challenge, which
      // bounced after its sender's mail was dealt with.
      if (!prop_BounceKeys) continue;
      deleteWithStatus(*this, item, "Failed - not quarantined",
                       "deleted: a bounce of our challenge to " + failed + ", whose mail was dealt with already");
    } else if (junkHeldMailOf(*this, item, failed)) {
      deleteWithStatus(*this, item, "Return path missing", bounceReason(failed, true));
    } else {
      setStatus(&item, "TG Failed - 6033", true, bounceReason(failed, false));
    }
    return kScreenLeft;
  }
  return kScreenLeft;
}

}  // namespace tollgate
