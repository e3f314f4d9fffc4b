/*
 * Keeps the Message-IDs of the person's sent mail with the domains they went to in TTGSENTMAIL,
 * and answers whether a reply naming one of those ids comes from one of those domains. Both
 * remember and repliedBy go through ready(), which takes a connection from the source and, the
 * first time it sees that connection object, makes the table and purges rows older than kKeep.
 * Domains are stored as one blank-padded, space-separated string that remember merges into and
 * repliedBy searches with instr(). ChallengeLayer creates its SentMail lazily over the lists
 * connection.
 */
#include "challenge/sent_mail.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "challenge/challenge_layer.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tollgate {

namespace {

// Stored with a blank before and after each domain, so that one is found
// whole with instr() and never as the tail of another ("ample.org").
std::string joinedDomains(const std::set<std::string>& domains) {
  std::string joined = " ";
  for (const auto& domain : domains) joined += domain + " ";
  return joined;
}

// Splitting at white space drops the padding blanks, so " a.org b.org " gives {"a.org", "b.org"}
// with no empty entry.
std::set<std::string> splitDomains(const std::string& joined) {
  std::set<std::string> domains;
  std::istringstream words(joined);
  for (std::string domain; words >> domain;) domains.insert(domain);
  return domains;
}

}  // namespace

std::string domainOfAddress(const std::string& address) {
  const auto at = address.rfind('@');
  if (at == std::string::npos) return {};
  auto domain = address.substr(at + 1);
  const auto end = domain.find_first_of("> \t\r\n;,");
  if (end != std::string::npos) domain.erase(end);
  return platform::toLowerAscii(domain);
}

SentMail::SentMail(ConnectionSource source, const platform::Clock& clock) : source_(std::move(source)), clock_(clock) {}

std::shared_ptr<platform::Connection> SentMail::ready() {
  std::shared_ptr<platform::Connection> db;
  platform::skipOnError([&] { db = source_(); });
  if (!db || !db->IsOpen()) return nullptr;
  // Setup runs once per connection object. A throw from either statement below leaves prepared_
  // unset, so the next call tries again; callers wrap ready() in skipOnError.
  if (prepared_ == db.get()) return db;
  db->ExecuteNonQuery(
      "CREATE TABLE IF NOT EXISTS TTGSENTMAIL (messageId TEXT PRIMARY KEY, domains TEXT NOT NULL, "
      "sent INTEGER NOT NULL)");
  db->ExecuteNonQuery("DELETE FROM TTGSENTMAIL WHERE sent < ?",
                      {platform::unixSeconds(clock_.now() - std::chrono::duration_cast<std::chrono::seconds>(kKeep))});
  prepared_ = db.get();
  return db;
}

void SentMail::remember(const std::string& messageId, const std::vector<std::string>& recipients,
                        platform::TimePoint when) {
  std::set<std::string> domains;
  for (const auto& address : recipients)
    if (auto domain = domainOfAddress(address); !domain.empty()) domains.insert(domain);
  // A message already past kKeep would only be purged, so it is never written.
  if (messageId.empty() || domains.empty() || when < clock_.now() - kKeep) return;
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    std::int64_t sent = platform::unixSeconds(when);
    // A message remembered before keeps its domains and its later time. For example, " a.org " at
    // 100, remembered again for b.org at 90, gives " a.org b.org " at 100.
    auto rows = db->Execute("SELECT domains, sent FROM TTGSENTMAIL WHERE messageId = ?", {messageId});
    if (!rows->Eof()) {
      domains.merge(splitDomains(rows->Field("domains").text()));
      sent = std::max(sent, rows->Field("sent").integer());
    }
    rows->Close();
    // REPLACE swaps the whole row under the key, so the merged values above must already hold the
    // old ones.
    db->ExecuteNonQuery("INSERT OR REPLACE INTO TTGSENTMAIL (messageId, domains, sent) VALUES (?, ?, ?)",
                        {messageId, joinedDomains(domains), sent});
  });
}

bool SentMail::repliedBy(const std::vector<std::string>& ids, const std::string& domain) {
  if (ids.empty() || domain.empty()) return false;
  bool found = false;
  platform::skipOnError([&] {
    auto db = ready();
    if (!db) return;
    // The sent filter also skips old rows that this connection's purge has not yet removed.
    std::string sql = "SELECT 1 AS hit FROM TTGSENTMAIL WHERE sent >= ? AND instr(domains, ?) > 0 AND messageId IN (";
    std::vector<platform::Variant> params{
        platform::unixSeconds(clock_.now() - std::chrono::duration_cast<std::chrono::seconds>(kKeep)),
        " " + platform::toLowerAscii(domain) + " "};
    // One "?" per id, bound after the two leading parameters in the same order.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ", ?" : "?";
      params.emplace_back(ids[i]);
    }
    sql += ") LIMIT 1";
    found = !db->Execute(sql, params)->Eof();
  });
  return found;
}

ChallengeLayer::ChallengeLayer(platform::Environment env) : MessageLayer(std::move(env)) {}

ChallengeLayer::~ChallengeLayer() = default;

SentMail& ChallengeLayer::sentMail() {
  // The lambda captures this, so the SentMail is tied to this layer's lifetime.
  if (!sentMail_) sentMail_ = std::make_unique<SentMail>([this] { return lists().connection(); }, *env().clock);
  return *sentMail_;
}

}  // namespace tollgate
