// The failure sweep: each scenario runs again and again on a fresh add-in,
// the n-th call to the mail store failing in run n (the countdown fault),
// until a run passes every call. After each run the mailbox must hold:
//   - every message in exactly one folder, none lost;
//   - the list caches equal to the database;
//   - every sender with held mail still waited for, so that a reply with the
//     codeword releases it.
// A failure is one the mail client gives for a call that did not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "addin/addin_host.h"
#include "lists/contact_lists.h"
#include "platform/text.h"

namespace tollgate {
namespace {

using platform::memory::MessageData;

constexpr int kSweepLimit = 5000;  // a run that never ends its calls is a failure, not a hang
constexpr const char* kCodeword = "OPEN SESAME";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// One run of a scenario: a fresh mailbox and add-in.
class SweepRun final : public AddinHost {
 public:
  SweepRun() {
    setSetting("AutoChallenge", 1);
    setSetting("NotifySenderWhenApproved", 1);
    setSetting("SenderAddress", "me@home.example");
    ui.answerOthersWith(platform::answer::kYes);
    ui.onUnexpected = [this](const std::string& what) { unexpected.push_back(what); };
  }
  void TestBody() override {}
  using AddinHost::addRow;
  using AddinHost::button;
  using AddinHost::connect;
  using AddinHost::disconnect;
  using AddinHost::loop;
  using AddinHost::put;
  using AddinHost::rows;
  using AddinHost::store;
  using AddinHost::tg;
  using AddinHost::ui;
  using AddinHost::view;

  MessageData held(const std::string& address, const std::string& name) {
    auto data = mailFrom(address, name, "held");
    data.unread = true;
    data.userProperties = {{"TG Action", "quarantined"}, {"Challenge", kCodeword}};
    return data;
  }

  std::vector<std::string> unexpected;
  std::vector<std::shared_ptr<platform::MailItem>> placed;  // by the scenario's prepare
};

struct Scenario {
  const char* name;
  // Fills the mailbox before the add-in starts.
  std::function<void(SweepRun&)> before;
  // Adds mail after the start, which start-up would otherwise screen.
  std::function<void(SweepRun&)> prepare;
  // The run under test, on the started add-in.
  std::function<void(SweepRun&)> run;
};

std::vector<std::string> mismatches(SweepRun& h, const std::map<std::string, std::vector<std::string>>& initial) {
  std::vector<std::string> found;
  auto now = h.store.placement();
  for (const auto& [id, folders] : initial)
    if (!now.count(id)) found.push_back("message " + id + " (was in " + folders.front() + ") is lost");
  for (const auto& [id, folders] : now)
    if (folders.size() != 1) found.push_back("message " + id + " is in " + std::to_string(folders.size()) + " folders");

  auto& lists = h.tg().lists();
  struct CacheOf {
    ContactList list;
    const char* table;
  } caches[] = {{ContactList::kApproved, "TAPPROVED"}, {ContactList::kBanned, "TBANNED"}, {ContactList::kBulk, "TGROUP"}};
  for (const auto& c : caches) {
    std::set<std::string> cached, stored;
    if (auto* table = lists.cache(c.list))
      for (const auto& key : table->Keys()) cached.insert(upper(key.toText()));
    for (const auto& email : h.rows(c.table))
      if (std::string("#$^!").find(email.front()) == std::string::npos) stored.insert(upper(email));
    if (cached != stored) found.push_back(std::string("the cache of ") + c.table + " differs from the table");
  }
  for (const auto& [id, folders] : now) {
    if (folders.front() != "Inbox/Quarantined") continue;
    const auto& data = h.store.stored(id);
    if (!data.sender) continue;
    if (!lists.heldSenders() || !lists.heldSenders()->Exists(data.sender->address))
      found.push_back("the sender " + data.sender->address + " of held message " + id + " is no longer waited for");
  }
  return found;
}

// Runs `scenario` with the n-th store call failing, n = 0, 1, ... until a run
// makes every call; returns the failure points swept.
int sweep(const Scenario& scenario) {
  for (int n = 0; n < kSweepLimit; ++n) {
    SweepRun h;
    scenario.before(h);
    h.connect();
    h.loop->processPending();
    if (scenario.prepare) scenario.prepare(h);
    auto initial = h.store.placement();
    h.store.failAfter(n, platform::Error(-2147467259, "the store is not available"));
    scenario.run(h);
    h.loop->processPending();
    const bool failed = h.store.countdownFired();
    h.store.clearFaults();
    auto problems = mismatches(h, initial);
    problems.insert(problems.end(), h.unexpected.begin(), h.unexpected.end());
    for (const auto& problem : problems)
      ADD_FAILURE() << scenario.name << ", call " << n + 1 << " failing: " << problem;
    h.ui.clear();
    h.disconnect();
    // The first broken run of a scenario says enough; its later runs would
    // mostly repeat it.
    if (!problems.empty() || !failed) return n;
  }
  ADD_FAILURE() << scenario.name << " never ran through";
  return kSweepLimit;
}

// The toolbar button `caption` clicked with the first message held in
// Quarantined selected.
std::function<void(SweepRun&)> click(const std::string& caption) {
  return [caption](SweepRun& h) {
    h.button(caption).Execute();
  };
}

void listRows(SweepRun& h) {
  h.addRow("TAPPROVED", "FRIEND@EXAMPLE.ORG");
  h.addRow("TBANNED", "SPAMMER@EXAMPLE.BIZ");
}

// Held mail from two senders, the first of it selected.
void heldMail(SweepRun& h) {
  h.placed.push_back(h.put("Inbox/Quarantined", h.held("stranger@example.net", "Stranger")));
  h.put("Inbox/Quarantined", h.held("Stranger@Example.net", "Stranger again"));
  h.put("Inbox/Quarantined", h.held("other@example.net", "Other"));
  h.put("Inbox/Prescreened", mailFrom("stranger@example.net", "Stranger", "prescreened"));
  h.tg().cacheTables();
  h.view("Inbox/Quarantined", {h.placed.front()});
}

TEST(FaultSweep, EveryFailingStoreCallLeavesTheMailboxWhole) {
  const Scenario scenarios[] = {
      {"screenMessage",
       listRows,
       [](SweepRun& h) { h.placed.push_back(h.put("Inbox", mailFrom("stranger@example.net", "Stranger"))); },
       [](SweepRun& h) { h.tg().screenMessage(CMailItem(h.placed.front()), false); }},
      {"releaseSender",
       listRows,
       [](SweepRun& h) {
         h.put("Inbox/Quarantined", h.held("stranger@example.net", "Stranger"));
         h.put("Inbox/Quarantined", h.held("STRANGER@example.net", "Bob Stranger"));
         h.put("Inbox/Quarantined", h.held("other@example.net", "Other"));
         h.tg().cacheTables();
         auto reply = mailFrom("stranger@example.net", "Stranger", std::string("Re: held ") + kCodeword);
         reply.body = std::string("Here it is: ") + kCodeword;
         h.placed.push_back(h.put("Inbox", reply));
       },
       [](SweepRun& h) { h.tg().releaseSender(CMailItem(h.placed.front()), "stranger@example.net", kCodeword); }},
      {"a scan pass",
       listRows,
       [](SweepRun& h) {
         h.put("Inbox/Quarantined", h.held("waiting@example.net", "Waiting"));
         h.tg().cacheTables();
         h.put("Inbox", mailFrom("friend@example.org", "Friend"));
         h.put("Inbox", mailFrom("spammer@example.biz", "Spammer"));
         h.put("Inbox", mailFrom("stranger@example.net", "Stranger"));
         auto reply = mailFrom("waiting@example.net", "Waiting", "Re: held");
         reply.body = std::string("The codeword: ") + kCodeword;
         h.put("Inbox", reply);
       },
       [](SweepRun& h) { h.tg().processInbox(); }},
      {"Approve", listRows, heldMail, click("&Approve")},
      {"Approve Domain", listRows, heldMail, click("Approve &Domain")},
      {"Ban", listRows, heldMail, click("&Ban")},
      {"Ban Domain", listRows, heldMail, click("&Ban Domain")},
      {"Challenge", listRows, heldMail, click("&Challenge")},
  };
  int swept = 0;
  for (const auto& scenario : scenarios) {
    int points = sweep(scenario);
    std::printf("fault sweep: %s, %d failure points\n", scenario.name, points);
    swept += points;
  }
  std::printf("fault sweep: %d failure points in all\n", swept);
  EXPECT_GT(swept, 100) << "the sweep reached too few calls to mean anything";
}

}  // namespace
}  // namespace tollgate
