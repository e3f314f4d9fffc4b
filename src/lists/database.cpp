// The contacts database connection of the main object: opened once at
// start-up, shared by the list changes, the template loading and the
// options dialog, closed at shut-down.
#include <optional>

#include "addin/tollgate_main.h"
#include "platform/database.h"
#include "platform/error.h"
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

void TollgateMain::closeDatabase() {
  if (dbConnection_) platform::skipOnError([&] { dbConnection_->Close(); });
  dbConnection_.reset();
}

}  // namespace tollgate
