// The failure sweeps: each scenario runs again and again on a fresh add-in,
// the n-th call failing in run n (the countdown fault), until a run passes
// every call. One sweep fails calls to the mail store, the other statements
// of the contacts database. After each run the mailbox must hold:
//   - every message in exactly one folder, none lost;
//   - the list caches equal to the database;
//   - every sender with held mail still waited for, so that a reply with the
//     codeword releases it.
// A failure is one the mail client (or the database) gives for a call that
// did not happen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "addin/addin_host.h"
#include "lists/contact_lists.h"
#include "platform/database.h"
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

// The countdown of the database: the first `left` statements run, the next
// one fails as a locked or broken database does, and the rest run again.
struct Countdown {
  int left = -1;  // below 0: off
  bool fired = false;
  void check() {
    if (left < 0) return;
    if (left-- > 0) return;
    fired = true;
    throw platform::Error(platform::errors::kDatabase, "database is locked");
  }
};

class CountdownConnection final : public platform::Connection {
 public:
  CountdownConnection(std::shared_ptr<platform::Connection> real, Countdown& countdown)
      : real_(std::move(real)), countdown_(countdown) {}
  void Open(const std::string& path) override { real_->Open(path); }
  bool IsOpen() override { return real_->IsOpen(); }
  void Close() override { real_->Close(); }
  std::shared_ptr<platform::Recordset> Execute(const std::string& sql,
                                               const std::vector<platform::Variant>& params) override {
    countdown_.check();
    return real_->Execute(sql, params);
  }
  std::int64_t ExecuteNonQuery(const std::string& sql, const std::vector<platform::Variant>& params) override {
    countdown_.check();
    return real_->ExecuteNonQuery(sql, params);
  }
  std::shared_ptr<platform::Recordset> OpenUpdatable(const std::string& sql,
                                                     const std::vector<platform::Variant>& params) override {
    countdown_.check();
    return real_->OpenUpdatable(sql, params);
  }

 private:
  std::shared_ptr<platform::Connection> real_;
  Countdown& countdown_;
};

class CountdownDatabase final : public platform::DatabaseProvider {
 public:
  explicit CountdownDatabase(std::shared_ptr<platform::DatabaseProvider> real) : real_(std::move(real)) {}
  std::shared_ptr<platform::Connection> createConnection() override {
    return std::make_shared<CountdownConnection>(real_->createConnection(), countdown);
  }
  Countdown countdown;

 private:
  std::shared_ptr<platform::DatabaseProvider> real_;
};

// One run of a scenario: a fresh mailbox and add-in.
class SweepRun final : public AddinHost {
 public:
  SweepRun() {
    setSetting("AutoChallenge", 1);
    setSetting("NotifySenderWhenApproved", 1);
    setSetting("SenderAddress", "me@home.example");
    ui.answerOthersWith(platform::answer::kYes);
    ui.onUnexpected = [this](const std::string& what) { unexpected.push_back(what); };
    env.database = countdownDatabase;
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
  std::shared_ptr<CountdownDatabase> countdownDatabase = std::make_shared<CountdownDatabase>(database);
};

// Which calls fail: arm(h, n) makes the n-th fail, fired(h) tells whether
// it did, disarm(h) lets every call run.
struct FaultKind {
  std::function<void(SweepRun&, int)> arm;
  std::function<bool(SweepRun&)> fired;
  std::function<void(SweepRun&)> disarm;
};

const FaultKind kStoreFaults{
    [](SweepRun& h, int n) { h.store.failAfter(n, platform::Error(-2147467259, "the store is not available")); },
    [](SweepRun& h) { return h.store.countdownFired(); }, [](SweepRun& h) { h.store.clearFaults(); }};

const FaultKind kDatabaseFaults{[](SweepRun& h, int n) { h.countdownDatabase->countdown = {n, false}; },
                                [](SweepRun& h) { return h.countdownDatabase->countdown.fired; },
                                [](SweepRun& h) { h.countdownDatabase->countdown = {}; }};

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

// Runs `scenario` with the n-th call failing, n = 0, 1, ... until a run
// makes every call; returns the failure points swept.
int sweep(const Scenario& scenario, const FaultKind& faults) {
  for (int n = 0; n < kSweepLimit; ++n) {
    SweepRun h;
    scenario.before(h);
    h.connect();
    h.loop->processPending();
    if (scenario.prepare) scenario.prepare(h);
    auto initial = h.store.placement();
    faults.arm(h, n);
    scenario.run(h);
    h.loop->processPending();
    const bool failed = faults.fired(h);
    faults.disarm(h);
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

const Scenario kScenarios[] = {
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
    {"Ban Domain", listRows, heldMail, click("Ban Do&main")},
    {"Challenge", listRows, heldMail, click("&Challenge")},
};

// Every scenario swept with `faults`; the failure points swept in all.
int sweepAll(const char* kind, const FaultKind& faults) {
  int swept = 0;
  for (const auto& scenario : kScenarios) {
    int points = sweep(scenario, faults);
    std::printf("fault sweep (%s): %s, %d failure points\n", kind, scenario.name, points);
    swept += points;
  }
  std::printf("fault sweep (%s): %d failure points in all\n", kind, swept);
  return swept;
}

TEST(FaultSweep, EveryFailingStoreCallLeavesTheMailboxWhole) {
  EXPECT_GT(sweepAll("store", kStoreFaults), 100) << "the sweep reached too few calls to mean anything";
}

TEST(FaultSweep, EveryFailingDatabaseStatementLeavesTheMailboxWhole) {
  EXPECT_GT(sweepAll("database", kDatabaseFaults), 20) << "the sweep reached too few statements to mean anything";
}

}  // namespace
}  // namespace tollgate
