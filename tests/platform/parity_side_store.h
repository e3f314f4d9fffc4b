// Where the stores under the parity script keep their item data: "sqlite"
// leaves them their own side file; "postgresql" starts a throw-away
// cluster and gives them a maker for the side store in an account schema.
//
//   ParitySideStore side(GetParam());
//   options_.sideStores = side.maker();
#pragma once

#include <memory>
#include <string>

#include "platform/postgres/postgres_database.h"
#include "platform/postgres/postgres_side_store.h"
#include "platform/store_common/side_store.h"
#include "support/postgres_server.h"

namespace tollgate::platform::testing {

class ParitySideStore {
 public:
  explicit ParitySideStore(const std::string& engine) {
    if (engine != "postgresql") return;
    server_ = std::make_unique<tollgate::testing::PostgresServer>();
    const postgres::PostgresAccess access{.passwordFile = server_->passwordFile().string()};
    postgres::PostgresDatabaseProvider(access).createDatabase(server_->url("account"), [](Connection&) {});
    maker_ = postgres::PostgresSideStore::maker(server_->url("account"), access);
  }
  const store_common::SideStoreMaker& maker() const { return maker_; }

 private:
  std::unique_ptr<tollgate::testing::PostgresServer> server_;
  store_common::SideStoreMaker maker_;
};

}  // namespace tollgate::platform::testing
