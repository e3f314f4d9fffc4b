// What the guards save on a mixed day of mail, and two hosts of this program
// facing each other. The figures are printed for the record; the goals are
// asserted: no challenge to a forged or automated sender, exactly one to
// each real stranger, and at most one challenge each way between two hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "screening/screening_harness.h"

namespace tollgate::testing {
namespace {

using namespace std::chrono;

enum class Kind { Stranger, Autoresponder, List, Bounce, Forged };
const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::Stranger: return "real strangers";
    case Kind::Autoresponder: return "autoresponders";
    case Kind::List: return "lists";
    case Kind::Bounce: return "bounces";
    case Kind::Forged: return "forged (DMARC reject)";
  }
  return "";
}

struct Sample {
  Kind kind;
  TestMail mail;
};

// The day's size: 1,000 messages for the figures of record
// (TOLLGATE_SAMPLE_SIZE=1000); fewer by default, so the test stays quick.
std::size_t sampleSize() {
  const char* asked = std::getenv("TOLLGATE_SAMPLE_SIZE");
  return asked ? std::strtoul(asked, nullptr, 10) : 200;
}

// A fixed mix of messages: strangers writing one to four times,
// autoresponders, list mail, bounces (forged ones naming strangers with held
// mail among them) and senders forged on domains that publish p=reject.
std::vector<Sample> mixedSample(std::size_t size) {
  std::mt19937 random(15);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string trusted = "mx.home.example";
  std::vector<Sample> out;
  int stranger = 0;
  while (out.size() < size) {
    const int roll = pick(100);
    if (roll < 45) {
      const std::string address = "person" + std::to_string(++stranger) + "@town" + std::to_string(stranger % 17) + ".example";
      const int times = 1 + pick(4);
      for (int i = 0; i < times && out.size() < size; ++i)
        out.push_back({Kind::Stranger,
                       {.from = Party{"Person " + std::to_string(stranger), address}, .to = {kMe},
                        .subject = "question " + std::to_string(i), .body = "Hello Ann.\r\n",
                        .headers = {{"Authentication-Results", trusted + "; spf=pass smtp.mailfrom=" + address}}}});
    } else if (roll < 60) {
      const char* styles[][2] = {{"Auto-Submitted", "auto-replied"}, {"Auto-Submitted", "auto-generated"},
                                 {"Precedence", "junk"}, {"Precedence", "bulk"}};
      auto style = styles[pick(4)];
      out.push_back({Kind::Autoresponder,
                     {.from = Party{"Helpdesk", "help" + std::to_string(pick(40)) + "@vendor.example"}, .to = {kMe},
                      .subject = "Out of office", .body = "I am away.\r\n", .headers = {{style[0], style[1]}}}});
    } else if (roll < 75) {
      const bool withPrecedence = pick(2) == 0;
      std::vector<std::pair<std::string, std::string>> headers = {
          {"List-Id", "Garden talk <garden" + std::to_string(pick(5)) + ".lists.example>"},
          {"List-Unsubscribe", "<mailto:leave@lists.example>"}};
      if (withPrecedence) headers.push_back({"Precedence", "list"});
      out.push_back({Kind::List,
                     {.from = Party{"A member", "member" + std::to_string(pick(300)) + "@garden.example"}, .to = {kMe},
                      .subject = "[garden] roses", .body = "Roses.\r\n", .headers = headers}});
    } else if (roll < 85) {
      // A daemon's notice; most name a stranger of this sample, none returns
      // our challenge.
      const std::string failed = "person" + std::to_string(1 + pick(stranger + 1)) + "@town.example";
      out.push_back({Kind::Bounce,
                     {.from = Party{"Mail Delivery System", "MAILER-DAEMON@mx" + std::to_string(pick(9)) + ".example"},
                      .to = {kMe}, .subject = "Delivery Status Notification",
                      .body = "Delivery to " + failed + " failed.\r\n",
                      .headers = {{"Return-Path", "<>"}, {"X-Failed-Recipients", failed}}}});
    } else {
      out.push_back({Kind::Forged,
                     {.from = Party{"Your Bank", "security" + std::to_string(pick(50)) + "@bank.example"}, .to = {kMe},
                      .subject = "Verify your account", .body = "Click here.\r\n",
                      .headers = {{"Authentication-Results",
                                   trusted + "; spf=fail smtp.mailfrom=bank.example; dmarc=fail (p=reject) header.from=bank.example"}}}});
    }
  }
  return out;
}

struct Outcome {
  std::map<Kind, int> messages, challenges;
  std::map<std::string, int> perStranger;  // challenges per real stranger
};

int of(const std::map<Kind, int>& counts, Kind kind) {
  auto it = counts.find(kind);
  return it == counts.end() ? 0 : it->second;
}

Outcome run(const std::vector<Sample>& sample, const std::function<void(TollgateMain&)>& settings) {
  ScreeningHarness h(StoreKind::Memory);
  settings(h.tg);
  Outcome outcome;
  for (const auto& s : sample) {
    const auto before = h.memoryStore()->sentMail().size();
    auto id = h.put(Folder::Inbox, s.mail);
    h.tg.screenMessage(h.item(Folder::Inbox, id), false);
    const int sent = static_cast<int>(h.memoryStore()->sentMail().size() - before);
    ++outcome.messages[s.kind];
    outcome.challenges[s.kind] += sent;
    if (s.kind == Kind::Stranger) outcome.perStranger[s.mail.from->address] += sent;
    h.clock.advance(seconds(40));  // 1,000 messages come over about eleven hours
  }
  return outcome;
}

void guardsOff(TollgateMain& tg) {
  tg.prop_GuardAutomated = 0;
  tg.prop_ChallengeIntervalHours = 0;
  tg.prop_BounceKeys = 0;
}

TEST(GuardSample, MixedDayOfMail) {
  const auto sample = mixedSample(sampleSize());
  const auto before = run(sample, guardsOff);
  const auto defaults = run(sample, [](TollgateMain&) {});
  const auto trusted = run(sample, [](TollgateMain& tg) { tg.prop_TrustedAuthServId = "mx.home.example"; });

  std::printf("%-24s %8s %14s %14s %22s\n", "kind", "messages", "guards off", "defaults", "+TrustedAuthServId");
  int totals[3] = {};
  for (auto kind : {Kind::Stranger, Kind::Autoresponder, Kind::List, Kind::Bounce, Kind::Forged}) {
    std::printf("%-24s %8d %14d %14d %22d\n", nameOf(kind), of(before.messages, kind), of(before.challenges, kind),
                of(defaults.challenges, kind), of(trusted.challenges, kind));
    totals[0] += of(before.challenges, kind);
    totals[1] += of(defaults.challenges, kind);
    totals[2] += of(trusted.challenges, kind);
  }
  std::printf("%-24s %8zu %14d %14d %22d\n", "all", sample.size(), totals[0], totals[1], totals[2]);
  std::printf("challenges saved: %d by the default guards, %d with TrustedAuthServId; real strangers: %zu\n",
              totals[0] - totals[1], totals[0] - totals[2], defaults.perStranger.size());

  for (const auto* outcome : {&defaults, &trusted}) {
    EXPECT_EQ(of(outcome->challenges, Kind::Autoresponder), 0);
    EXPECT_EQ(of(outcome->challenges, Kind::List), 0);
    EXPECT_EQ(of(outcome->challenges, Kind::Bounce), 0);
    for (const auto& [address, n] : outcome->perStranger) EXPECT_EQ(n, 1) << address;
  }
  EXPECT_EQ(of(trusted.challenges, Kind::Forged), 0);
}

// Two hosts: each user writes to the other once; every challenge a host
// sends is delivered to the other host, as the mail would travel.
TEST(GuardSample, TwoHostsFaceEachOther) {
  auto face = [](const std::function<void(TollgateMain&)>& settings) {
    ScreeningHarness ann(StoreKind::Memory), bob(StoreKind::Memory);
    settings(ann.tg);
    settings(bob.tg);
    const Party annParty = kMe, bobParty{"Bob Stone", "bob@far.example"};
    std::map<ScreeningHarness*, std::size_t> delivered{{&ann, 0}, {&bob, 0}};
    std::map<ScreeningHarness*, int> challenges{{&ann, 0}, {&bob, 0}};
    auto arrive = [](ScreeningHarness& at, const TestMail& mail) {
      auto id = at.put(Folder::Inbox, mail);
      at.tg.screenMessage(at.item(Folder::Inbox, id), false);
    };
    arrive(ann, {.from = bobParty, .to = {annParty}, .subject = "lunch?", .body = "Lunch?\r\n"});
    arrive(bob, {.from = annParty, .to = {bobParty}, .subject = "re: lunch", .body = "Yes.\r\n"});
    // Up to twenty hops: what each host sent reaches the other.
    for (int hop = 0; hop < 20; ++hop) {
      bool moved = false;
      for (auto [from, to, sender] : {std::tuple{&ann, &bob, annParty}, std::tuple{&bob, &ann, bobParty}}) {
        const auto& sent = from->memoryStore()->sentMail();
        while (delivered[from] < sent.size()) {
          const auto& out = sent[delivered[from]++];
          ++challenges[from];
          TestMail mail{.from = sender, .to = {{"", out.to}}, .subject = out.subject, .body = out.body};
          for (const auto& [name, value] : out.internetHeaders) mail.headers.emplace_back(name, value);
          arrive(*to, mail);
          moved = true;
        }
      }
      if (!moved) break;
    }
    return std::pair{challenges[&ann], challenges[&bob]};
  };
  const auto off = face(guardsOff);
  const auto on = face([](TollgateMain&) {});
  std::printf("two hosts: guards off %d + %d challenges (stopped after 20 hops), guards on %d + %d\n", off.first,
              off.second, on.first, on.second);
  EXPECT_LE(on.first, 1);
  EXPECT_LE(on.second, 1);
}

}  // namespace
}  // namespace tollgate::testing
