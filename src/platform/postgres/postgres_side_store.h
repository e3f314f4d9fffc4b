// The side store of a mail store (store_common/side_store.h) in the
// account's PostgreSQL schema, beside its settings and contacts: item
// data, delivery records and message ids in the tables ttg_items,
// ttg_user_properties, ttg_message_ids and ttg_deliveries, made on first
// use. Each change is one transaction, as on SQLite; the saves of a batch
// share one.
//
//   MaildirOptions options{.root = maildir, .sideStores = PostgresSideStore::maker(url, access)};
#pragma once

#include <memory>
#include <string>

#include "platform/postgres/postgres_session.h"
#include "platform/postgres/postgres_target.h"
#include "platform/store_common/side_store.h"

namespace tollgate::platform::postgres {

class PostgresSideStore final : public store_common::SideStore {
 public:
  // Nothing is reached yet: the first call connects.
  PostgresSideStore(const std::string& url, PostgresAccess access);
  ~PostgresSideStore() override;

  // A maker for the stores' options: every store of the account uses the
  // schema, whatever file it would have used.
  static store_common::SideStoreMaker maker(const std::string& url, const PostgresAccess& access);

  store_common::ItemMetadata load(const std::string& entryId) override;
  void save(const std::string& entryId, const store_common::ItemMetadata& data) override;
  store_common::DeliveryState delivery(const std::string& entryId) override;
  void saveDelivery(const std::string& entryId, const store_common::DeliveryState& state) override;
  std::vector<std::pair<std::string, store_common::DeliveryState>> deliveries() override;
  void saveMessageId(const std::string& entryId, const std::string& messageId) override;
  std::vector<Entry> entriesUnder(const std::string& prefix) override;
  void rename(const std::string& from, const std::string& to) override;
  void beginBatch() override;
  void endBatch() override;
  void commit() override;

  // A batch commits after this many saves, so that its transaction holds
  // the rows it wrote only briefly and a lost connection costs little.
  static constexpr int kBatchLimit = 64;

 private:
  // The session with the tables made, connected (again) when needed.
  PostgresSession& session();
  // Runs `body` in one transaction; an Error rolls it back and goes on up
  // as a mail store Error.
  template <class Body>
  void transaction(const char* crashPointName, Body&& body);
  void saveInBatch(PostgresSession& db, PostgresSession::Statement statement);
  // Drops the open batch's transaction and its saves.
  void rollback(PostgresSession& db);

  PostgresTarget target_;
  PostgresAccess access_;
  std::unique_ptr<PostgresSession> session_;
  int batches_ = 0;       // open batches (nested)
  int batchedSaves_ = 0;  // saves in the open transaction of a batch
};

}  // namespace tollgate::platform::postgres
