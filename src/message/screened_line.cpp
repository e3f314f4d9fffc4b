#include "message/screened_line.h"

#include "core/mail_item.h"
#include "platform/error.h"
#include "platform/log.h"

namespace tollgate {

namespace {
// Screening runs on the event loop's thread; releaseSender may screen again
// inside a screening, hence a chain.
thread_local ScreenedLine* innermost = nullptr;

std::string entryIdOf(const CMailItem& item) {
  try {
    return item.entryId();
  } catch (const platform::Error&) {
    return {};
  }
}

std::string stampOf(const CMailItem& item) {
  try {
    auto status = item.findUserProperty("TG Action");
    return status ? status->Value() : std::string();
  } catch (const platform::Error&) {
    return {};
  }
}
}  // namespace

ScreenedLine::ScreenedLine(const CMailItem& item) : item_(item), firstId_(entryIdOf(item)), outer_(innermost) {
  innermost = this;
  if (platform::log::enabled(platform::log::Level::Info)) stampBefore_ = stampOf(item);
}

std::string ScreenedLine::currentId() const {
  auto id = entryIdOf(item_);
  return id.empty() ? firstId_ : id;
}

ScreenedLine::~ScreenedLine() {
  innermost = outer_;
  // Unread mail is screened again at every start; ending as it was before
  // (an approved message left unread in the Inbox) is no news.
  if (stamp_.empty() || stamp_ == stampBefore_ || !platform::log::enabled(platform::log::Level::Info)) return;
  const auto id = currentId();
  platform::log::info("screened " + (id.empty() ? std::string("(no id)") : id) + " from=" +
                      (from_.empty() ? std::string("(none)") : from_) + " action=\"" + stamp_ + "\"");
}

void ScreenedLine::stamped(const CMailItem& item, const std::string& status) {
  if (!innermost) return;
  const auto screened = innermost->currentId();
  if (!screened.empty() && entryIdOf(item) == screened) innermost->stamp_ = status;
}

}  // namespace tollgate
