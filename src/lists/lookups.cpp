// The list lookups the screening asks: approved, banned, mailing list. Each
// runs under its error guard: a failure ends the lookup with the result
// reached so far.
#include <string_view>

#include "lists/contact_lists.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

namespace {

bool holds(const std::unique_ptr<CHashTable>& table, const std::string& key) { return table && table->Exists(key); }

// "@" and everything after the first "@"; empty when there is none.
std::string domainPart(const std::string& address) {
  auto at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at);
}

}  // namespace

std::int16_t ContactLists::approvedStatus(const std::string& address) const {
  std::int16_t status = 0;
  platform::skipOnError([&] {
    if (holds(approved_, address)) {
      status = 1;
      return;
    }
    auto domain = domainPart(address);
    if (!domain.empty() && holds(approved_, domain)) status = 2;
  });
  return status;
}

std::int16_t ContactLists::bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                                        const std::string& body, std::string& matched) {
  std::int16_t status = 0;
  platform::skipOnError([&] {
    address = platform::toUpperAscii(address);
    if (holds(banned_, address)) {
      status = 1;
      return;
    }
    auto wordFound = [&](BannedWordMatcher& matcher, const std::vector<std::string>& words,
                         std::initializer_list<std::string_view> texts, std::int16_t code) {
      const auto& current = BannedWordIndex::current(matcher, words);
      auto position = current.firstMatch(texts);
      if (!position) return false;
      matched = current.words()[*position];
      status = code;
      return true;
    };
    auto& index = bannedWordIndex_;
    if (wordFound(index.inAddress, bannedWords(BannedIn::kAddress), {address}, 3) ||
        wordFound(index.inName, bannedWords(BannedIn::kName), {name}, 4) ||
        wordFound(index.inAddressOrName, bannedWords(BannedIn::kAddressOrName), {address, name}, 5) ||
        wordFound(index.anywhere, bannedWords(BannedIn::kAnywhere), {address, name, body, subject}, 6))
      return;
    auto domain = domainPart(address);
    if (!domain.empty() && holds(banned_, domain)) {
      matched = domain;
      status = 2;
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
      auto address = platform::toUpperAscii(recipient.entry.address);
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
  if (!approvalsDated_) return std::nullopt;
  std::optional<Approval> approval;
  platform::skipOnError([&] {
    auto rows = database().Execute("SELECT added, origin FROM TAPPROVED WHERE email = ?", {entry});
    if (!rows->Bof() && !rows->Eof()) {
      approval.emplace();
      if (auto added = rows->Field("added"); added.isText()) approval->added = added.toText();
      if (auto origin = rows->Field("origin"); origin.isText()) approval->origin = originOf(origin.toText());
    }
    rows->Close();
  });
  return approval;
}

}  // namespace tollgate
