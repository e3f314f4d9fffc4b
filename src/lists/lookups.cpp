// The list lookups the screening asks: approved, banned, mailing list. Each
// runs under its error guard: a failure ends the lookup with the result
// reached so far.
#include <string_view>

#include "addin/tollgate_main.h"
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

std::int16_t TollgateMain::approvedStatus(const std::string& address) {
  std::int16_t status = 0;
  platform::skipOnError([&] {
    if (holds(oApproved, address)) {
      status = 1;
      return;
    }
    auto domain = domainPart(address);
    if (!domain.empty() && holds(oApproved, domain)) status = 2;
  });
  return status;
}

std::int16_t TollgateMain::bannedStatus(std::string& address, const std::string& name, const std::string& subject,
                                        const std::string& body, std::string& matched) {
  std::int16_t status = 0;
  platform::skipOnError([&] {
    address = platform::toUpperAscii(address);
    if (holds(oBanned, address)) {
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
    auto& index = bannedWordIndex;
    if (wordFound(index.inAddress, colBannedInAddress, {address}, 3) ||
        wordFound(index.inName, colBannedInName, {name}, 4) ||
        wordFound(index.inAddressOrName, colBannedInAddressOrName, {address, name}, 5) ||
        wordFound(index.anywhere, colBannedAnywhere, {address, name, body, subject}, 6))
      return;
    auto domain = domainPart(address);
    if (!domain.empty() && holds(oBanned, domain)) {
      matched = domain;
      status = 2;
    }
  });
  return status;
}

bool TollgateMain::isMailingList(const std::string& address) {
  bool found = false;
  platform::skipOnError([&] { found = holds(oMailingLists, address); });
  return found;
}

bool TollgateMain::isMailingListMessage(const CMailItem& item) {
  bool found = false;
  platform::skipOnError([&] {
    for (const auto& recipient : item.mail().Recipients()) {
      auto address = platform::toUpperAscii(recipient.entry.address);
      if (!address.empty() && holds(oMailingLists, address)) {
        found = true;
        return;
      }
    }
  });
  return found;
}

}  // namespace tollgate
