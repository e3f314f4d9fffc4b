// The list lookups the screening asks: approved, banned, mailing list. Each
// runs under its error guard: a failure ends the lookup with the result
// reached so far.
#include <string_view>

#include "lists/contact_lists.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

namespace {

// A list not yet filled (a null table) counts as holding nothing.
bool holds(const std::unique_ptr<CHashTable>& table, const std::string& key) { return table && table->Exists(key); }

// "@" and everything after the first "@"; empty when there is none.
std::string domainPart(const std::string& address) {
  auto at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at);
}

}  // namespace

ApprovedStatus ContactLists::approvedStatus(const std::string& address) const {
  ApprovedStatus status = kNotApproved;
  // A thrown error leaves the status reached so far, at worst kNotApproved.
  platform::skipOnError([&] {
    if (holds(approved_, address)) {
      status = kApprovedAddress;
      return;
    }
    auto domain = domainPart(address);
    // An exact address entry wins over a domain entry because it is checked first.
    if (!domain.empty() && holds(approved_, domain)) status = kApprovedDomain;
  });
  return status;
}

BannedStatus ContactLists::bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                                        const std::string& body, std::string& matched) {
  BannedStatus status = kNotBanned;
  platform::skipOnError([&] {
    // The caller's address is upper-cased in place, so the caller sees that form afterwards, and
    // so do the word matchers below.
    address = platform::toUpperAscii(address);
    if (holds(banned_, address)) {
      status = kBannedAddress;
      return;
    }
    auto wordFound = [&](BannedWordMatcher& matcher, const std::vector<std::string>& words,
                         std::initializer_list<std::string_view> texts, BannedStatus code) {
      const auto& current = BannedWordIndex::current(matcher, words);
      auto position = current.firstMatch(texts);
      if (!position) return false;
      matched = current.words()[*position];
      status = code;
      return true;
    };
    auto& index = bannedWordIndex_;
    // The word lists are tried in a fixed order, and the first hit stops the search. So "!" words
    // are tried only when no "#", "$" or "^" word matched, and a word hit takes priority over a
    // banned domain.
    if (wordFound(index.inAddress, bannedWords(BannedIn::kAddress), {address}, kBannedWordInAddress) ||
        wordFound(index.inName, bannedWords(BannedIn::kName), {name}, kBannedWordInName) ||
        wordFound(index.inAddressOrName, bannedWords(BannedIn::kAddressOrName), {address, name},
                  kBannedWordInAddressOrName) ||
        wordFound(index.anywhere, bannedWords(BannedIn::kAnywhere), {address, name, body, subject},
                  kBannedWordAnywhere))
      return;
    auto domain = domainPart(address);
    if (!domain.empty() && holds(banned_, domain)) {
      matched = domain;
      status = kBannedDomain;
    }
  });
  return status;
}

bool ContactLists::isMailingList(const std::string& address) const {
  bool found = false;
  platform::skipOnError([&] { found = holds(bulk_, address); });
  return found;
}

bool ContactLists::isMailingListMessage(const CMailItem& item) const {
  bool found = false;
  platform::skipOnError([&] {
    for (const auto& recipient : item.mail().Recipients()) {
      // Recipient addresses are upper-cased before lookup, the same way bannedStatus does with the
      // sender.
      auto address = platform::toUpperAscii(recipient.entry.address);
      // One listed recipient is enough, and the loop stops there.
      if (!address.empty() && holds(bulk_, address)) {
        found = true;
        return;
      }
    }
  });
  return found;
}

bool ContactLists::hasMailingLists() const { return bulk_ && bulk_->Count() > 0; }

bool ContactLists::hasApprovedEntries() const { return approved_ && approved_->Count() > 0; }

std::optional<ContactLists::Approval> ContactLists::approvalOf(const std::string& entry) {
  // Without the added and origin columns there is no approval record to read, so no query is run.
  if (!approvalsDated_) return std::nullopt;
  std::optional<Approval> approval;
  platform::skipOnError([&] {
    auto rows = database().Execute("SELECT added, origin FROM TAPPROVED WHERE email = ?", {entry});
    if (!rows->Bof() && !rows->Eof()) {
      approval.emplace();
      // A NULL date or origin leaves that field unset. An origin word that originOf does not know
      // also leaves the origin unset.
      if (auto added = rows->Field("added"); added.isText()) approval->added = added.toText();
      if (auto origin = rows->Field("origin"); origin.isText()) approval->origin = originOf(origin.toText());
    }
    rows->Close();
  });
  return approval;
}

}  // namespace tollgate
