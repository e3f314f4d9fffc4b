// The screening log: what the screening did, kept in the contacts database
// beside the lists, so that every process sharing the mailbox sees it and
// `tollgate stats` can read it without a host running.
//
//   TTGCHALLENGELOG  one row per challenge sent (address, unix time): the
//                    per-sender interval and the hourly cap ask it
//   TTGHINTLOG       one row per hint sent to a sender whose reply lacked
//                    the codeword (address, unix time): at most one per
//                    interval
//   TTGANSWERED      per sender, when their held mail was last released or
//                    junked: the interval of the challenges and hints sent
//                    before then is over, so their next held mail is
//                    challenged again
//   TTGSTATS         per day and counter ("held", "challenged", "released",
//                    "expired", "passed", "deleted", "not challenged:
//                    <reason>") a count
//   TTGDIGEST        one row per message a pending digest listed (the
//                    digest's unix time, EntryID): "release all" and
//                    "delete all" act on exactly what the person was shown
//
// The tables are made on first use, so a database installed before they
// existed gains them. Without an open database nothing is recorded and the
// questions answer "none": the guards then let challenges go, as before.
// Counts gather in memory and go to the database in one transaction when
// flushed (at the end of every Inbox pass and at shut-down): a commit per
// screened message would cost a disk sync each. A challenge is written at
// once, since the next message may ask about it.
//
//   ScreeningLog log([&] { return tg.lists().connection(); }, clock);
//   log.recordChallenge("ann@example.org", clock.now());
//   log.count(clock.today(), "held");
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tollgate::platform {
class Connection;
}

namespace tollgate {

// Counter names of TTGSTATS.
inline constexpr const char* kCountHeld = "held";
inline constexpr const char* kCountChallenged = "challenged";
inline constexpr const char* kCountReleased = "released";
inline constexpr const char* kCountExpired = "expired";
inline constexpr const char* kCountHinted = "hinted";
// Arriving mail that passed (an approved sender or domain) or was deleted
// (banned, malformed, the spam gate), and mail the person deleted.
inline constexpr const char* kCountPassed = "passed";
inline constexpr const char* kCountDeleted = "deleted";
// Followed by the reason: "not challenged: auto-submitted".
inline constexpr const char* kCountNotChallengedPrefix = "not challenged: ";

// A pending digest that was delivered: when, and what it listed.
struct DigestRecord {
  std::int64_t writtenAt = 0;  // unix seconds
  std::vector<std::string> entryIds;
};

struct DayCount {
  std::string day;      // YYYY-MM-DD
  std::string counter;
  std::int64_t count = 0;
};

class ScreeningLog {
 public:
  using ConnectionSource = std::function<std::shared_ptr<platform::Connection>()>;
  // `source` gives the contacts database connection (open or not); `clock`
  // dates the pruning of old challenges.
  ScreeningLog(ConnectionSource source, const platform::Clock& clock);

  void recordChallenge(const std::string& address, platform::TimePoint when);
  // The latest challenge to `address` (letter case ignored) since the
  // sender last answered.
  std::optional<platform::TimePoint> lastChallenge(const std::string& address);
  void recordHint(const std::string& address, platform::TimePoint when);
  // The latest hint to `address` since the sender last answered.
  std::optional<platform::TimePoint> lastHint(const std::string& address);
  // The sender's held mail was released or junked at `when`: the challenges
  // and hints sent until then no longer count for the interval (the hourly
  // cap still counts them).
  void endInterval(const std::string& address, platform::TimePoint when);
  int challengesSince(platform::TimePoint since);
  // Adds one to the day's counter (in memory until flush).
  void count(platform::Date day, const std::string& counter);
  // Writes the gathered counts; without a database they are dropped.
  void flush();
  // Every counter, by day then counter name (flushes first).
  std::vector<DayCount> counts();

  // Records a digest in one transaction. False when it was not written (no
  // database, or the write failed): the digest must then not go out, since
  // its links would act on nothing.
  bool recordDigest(const DigestRecord& digest);
  // The newest digest recorded, if any.
  std::optional<DigestRecord> latestDigest();
  // What the digest written at `writtenAt` listed (nothing once pruned).
  std::vector<std::string> digestEntries(std::int64_t writtenAt);
  // Takes back the record of a digest that could not be delivered, so that
  // the next check delivers what it would have listed.
  void forgetDigest(std::int64_t writtenAt);

 private:
  // The open connection with the tables made, or null.
  std::shared_ptr<platform::Connection> ready();
  // Adds a row to `table` (TTGCHALLENGELOG or TTGHINTLOG).
  void recordSent(const char* table, const std::string& address, platform::TimePoint when);
  // The latest row of `table` for `address` after the sender last answered.
  std::optional<platform::TimePoint> latestSince(const char* table, const std::string& address);

  ConnectionSource source_;
  const platform::Clock& clock_;
  platform::Connection* prepared_ = nullptr;
  std::map<std::pair<std::string, std::string>, std::int64_t> pending_;  // (day, counter) -> count
};

}  // namespace tollgate
