// stats: per day, what the screening did (held, challenged, not challenged
// and why, released, expired, passed, deleted), from the screening log in
// the contacts database. Reads only; runs beside a host.
#include <cstdio>
#include <map>

#include "cli/commands.h"
#include "cli/json.h"
#include "host/session.h"
#include "platform/database.h"
#include "stats/screening_log.h"

namespace tollgate::cli {

using namespace host;

namespace {

// One day's counters, each 0 unless the log had a row for it; the not-challenged counts are keyed
// by their reason text.
struct Day {
  std::int64_t held = 0, challenged = 0, released = 0, expired = 0, passed = 0, deleted = 0;
  std::map<std::string, std::int64_t> notChallenged;  // by reason
};

// Folds the log's rows into days ordered by the day string, since std::map sorts its keys. A row
// whose counter matches no known name still creates its day, which then prints with all zeros. A
// repeated counter on the same day replaces the earlier count rather than adding to it.
std::map<std::string, Day> byDay(const std::vector<DayCount>& counts) {
  const std::string notChallenged = kCountNotChallengedPrefix;
  std::map<std::string, Day> days;
  for (const auto& row : counts) {
    Day& day = days[row.day];
    // Exact names come first. A counter that begins with kCountNotChallengedPrefix files its count
    // under what follows the prefix, so the prefix followed by "x" becomes notChallenged["x"].
    if (row.counter == kCountHeld) day.held = row.count;
    else if (row.counter == kCountChallenged) day.challenged = row.count;
    else if (row.counter == kCountReleased) day.released = row.count;
    else if (row.counter == kCountExpired) day.expired = row.count;
    else if (row.counter == kCountPassed) day.passed = row.count;
    else if (row.counter == kCountDeleted) day.deleted = row.count;
    else if (row.counter.rfind(notChallenged, 0) == 0) day.notChallenged[row.counter.substr(notChallenged.size())] = row.count;
  }
  return days;
}

void printJson(const std::map<std::string, Day>& days) {
  std::string out = "[";
  bool first = true;
  for (const auto& [date, day] : days) {
    // Every object after the first is preceded by a comma and each sits on its own line. With no
    // days the output is just "[]" and a newline.
    out += first ? "\n " : ",\n ";
    first = false;
    out += "{\"day\": " + jsonString(date) + ", \"held\": " + std::to_string(day.held) +
           ", \"challenged\": " + std::to_string(day.challenged) + ", \"not_challenged\": {";
    bool firstReason = true;
    for (const auto& [reason, n] : day.notChallenged) {
      // Reasons come out in the map's sorted order, separated by ", ", inside one JSON object per
      // day.
      out += (firstReason ? "" : ", ") + jsonString(reason) + ": " + std::to_string(n);
      firstReason = false;
    }
    out += "}, \"released\": " + std::to_string(day.released) + ", \"expired\": " + std::to_string(day.expired) +
           ", \"passed\": " + std::to_string(day.passed) + ", \"deleted\": " + std::to_string(day.deleted) + "}";
  }
  out += days.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

void printTable(const std::map<std::string, Day>& days) {
  if (days.empty()) {
    std::printf("nothing screened yet\n");
    return;
  }
  // The header widths match the row format below so the columns line up. A day with no
  // not-challenged reasons shows "-" in the last column.
  std::printf("%-10s %6s %10s %8s %7s %6s %7s  %s\n", "DAY", "HELD", "CHALLENGED", "RELEASED", "EXPIRED", "PASSED",
              "DELETED", "NOT CHALLENGED (REASON: COUNT)");
  for (const auto& [date, day] : days) {
    std::string reasons;
    for (const auto& [reason, n] : day.notChallenged)
      reasons += (reasons.empty() ? "" : ", ") + reason + ": " + std::to_string(n);
    // Counts are cast to long long so they suit %lld whatever type std::int64_t is.
    std::printf("%-10s %6lld %10lld %8lld %7lld %6lld %7lld  %s\n", date.c_str(), static_cast<long long>(day.held),
                static_cast<long long>(day.challenged), static_cast<long long>(day.released),
                static_cast<long long>(day.expired), static_cast<long long>(day.passed),
                static_cast<long long>(day.deleted), reasons.empty() ? "-" : reasons.c_str());
  }
}

}  // namespace

// Needs the settings key and a database; it then opens its own connection, reads all counts and
// closes it. Any platform error on the way ends the command through fail, before anything is
// printed.
int statsCommand(Arguments& args) {
  auto maildir = args.value("--maildir");
  bool json = args.flag("--json");
  args.positionals(0, 0);
  auto paths = resolvePaths(maildir.value_or(""));
  auto env = makeEnvironment(paths, {});
  requireSettingsKey(*env.registry, paths.hive);
  auto settings = loadSettings(env, paths.hive);
  requireDatabase(env, settings);

  std::vector<DayCount> counts;
  platform::withErrorExit(
      [&] {
        auto connection = env.database->createConnection();
        connection->Open(settings.prop_DatabasePath);
        // ScreeningLog is given a factory that hands back this one already open connection.
        counts = ScreeningLog([&] { return connection; }, *env.clock).counts();
        connection->Close();
      },
      [&](const platform::Error& e) { fail("cannot read the screening log: " + e.description()); });
  auto days = byDay(counts);
  if (json)
    printJson(days);
  else
    printTable(days);
  return 0;
}

}  // namespace tollgate::cli
