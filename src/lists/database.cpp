// The contacts database connection: opened once at start-up, shared by the
// list changes, the template loading and the options dialog, closed at
// shut-down.
#include <optional>

#include "lists/contact_lists.h"
#include "platform/error.h"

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
  if (failure) {
    // A file that is there but cannot be used is not "not found": saying
    // why keeps the user from reinstalling over their own lists.
    const bool missing = failure->number() != errors::kDatabase;
    deps_.ui->msgBox(missing ? "Tollgate contacts database [ " + path + " ] not found. Please reinstall Tollgate."
                             : "Tollgate contacts database cannot be opened. " + failure->description(),
                     platform::mb::kOkOnly, platform::kDefaultTitle);
  }
}

void ContactLists::close() {
  if (connection_) platform::skipOnError([&] { connection_->Close(); });
  connection_.reset();
}

}  // namespace tollgate
