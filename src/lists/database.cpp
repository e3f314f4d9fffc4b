// The contacts database connection: opened once at start-up, shared by the
// list changes, the template loading and the options dialog, closed at
// shut-down.
#include <optional>

#include "lists/contact_lists.h"
#include "lists/database_setup.h"
#include "platform/error.h"
#include "platform/log.h"

namespace tollgate {

using platform::Error;
namespace errors = platform::errors;

ContactLists::ContactLists(Dependencies dependencies) : deps_(std::move(dependencies)) {}

ContactLists::~ContactLists() = default;

std::shared_ptr<platform::Connection> ContactLists::connection() {
  if (!connection_) {
    if (!deps_.database) throw Error(errors::kObjectNotSet, "No contacts database provider");
    connection_ = deps_.database->createConnection();
  }
  return connection_;
}

platform::Connection& ContactLists::database() {
  auto opened = connection();
  if (!opened) throw Error(errors::kObjectNotSet, "The contacts database is not connected");
  return *opened;
}

void ContactLists::open(const std::string& path) {
  std::optional<Error> failure;
  platform::withErrorExit([&] { connection()->Open(path); }, [&](const Error& e) { failure = e; });
  if (!failure) platform::skipOnError([&] { approvalsDated_ = upgradeContactsDatabase(*connection()); });
  if (failure) {
    // A file that is there but cannot be used is not "not found": saying
    // why keeps the user from reinstalling over their own lists.
    const bool missing = failure->category() != platform::ErrorCategory::kDatabase;
    deps_.ui->msgBox(missing ? "Tollgate contacts database [ " + path + " ] not found. Please reinstall Tollgate."
                             : "Tollgate contacts database cannot be opened. " + failure->description(),
                     platform::mb::kOkOnly, platform::kDefaultTitle);
  }
}

std::optional<std::int64_t> ContactLists::databaseVersion() {
  std::optional<std::int64_t> version;
  platform::skipOnError([&] {
    auto db = connection();
    if (!db->IsOpen()) return;
    auto rows = db->Execute("PRAGMA data_version");
    if (!rows->Bof() && !rows->Eof()) version = rows->Field("data_version").integer();
    rows->Close();
  });
  return version;
}

bool ContactLists::refillIfChanged(const std::shared_ptr<platform::MailFolder>& quarantined) {
  auto version = databaseVersion();
  if (!version || version == dataVersion_) return false;
  platform::log::debug("the contacts database changed beside this process; reading the lists again");
  // fill notes the version it reads; a write that lands during the fill
  // shows as a newer version and is read at the next check.
  fill(quarantined);
  return true;
}

void ContactLists::close() {
  if (connection_) platform::skipOnError([&] { connection_->Close(); });
  connection_.reset();
}

}  // namespace tollgate
