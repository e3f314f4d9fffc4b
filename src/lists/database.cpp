// The contacts database connection of the main object: opened once at
// start-up, shared by the list changes, the template loading and the
// options dialog, closed at shut-down.
#include <optional>

#include "addin/tollgate_main.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/ui.h"

namespace tollgate {

using platform::Error;
namespace errors = platform::errors;

std::shared_ptr<platform::Connection> TollgateMain::getDatabaseConnection() {
  if (!dbConnection_) {
    if (!env_.database) throw Error(errors::kObjectNotSet, "No contacts database provider");
    dbConnection_ = env_.database->createConnection();
  }
  return dbConnection_;
}

void TollgateMain::openDatabase() {
  std::optional<Error> failure;
  platform::withErrorExit([&] { getDatabaseConnection()->Open(prop_DatabasePath); },
                          [&](const Error& e) { failure = e; });
  if (failure) {
    // A file that is there but cannot be used is not "not found": saying
    // why keeps the user from reinstalling over their own lists.
    const bool missing = failure->number() != errors::kDatabase;
    env_.ui->msgBox(missing ? "Tollgate contacts database [ " + prop_DatabasePath +
                                  " ] not found. Please reinstall Tollgate."
                            : "Tollgate contacts database cannot be opened. " + failure->description(),
                    platform::mb::kOkOnly, platform::kDefaultTitle);
  }
}

std::optional<std::int64_t> TollgateMain::databaseVersion() {
  std::optional<std::int64_t> version;
  platform::skipOnError([&] {
    auto db = getDatabaseConnection();
    if (!db->IsOpen()) return;
    auto rows = db->Execute("PRAGMA data_version");
    if (!rows->Bof() && !rows->Eof()) version = rows->Field("data_version").integer();
    rows->Close();
  });
  return version;
}

bool TollgateMain::refreshListsIfChanged() {
  auto version = databaseVersion();
  if (!version || version == listsDataVersion_) return false;
  platform::log::debug("the contacts database changed beside this process; reading the lists again");
  // cacheTables notes the version it reads; a write that lands during the
  // fill shows as a newer version and is read at the next check.
  cacheTables();
  return true;
}

void TollgateMain::closeDatabase() {
  if (dbConnection_) platform::skipOnError([&] { dbConnection_->Close(); });
  dbConnection_.reset();
}

}  // namespace tollgate
