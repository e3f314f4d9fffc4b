/*
 * Logs one message's screening once it ends. Each ScreenedLine joins a thread-local chain while
 * alive; stamped copies a status onto the innermost line when the item's entry ID matches, and the
 * destructor logs the last one, at Info level, if any was recorded.
 */
#include "screening/screened_line.h"

#include "platform/error.h"
#include "platform/log.h"
#include "screening/mail_item.h"

namespace tollgate {

namespace {
// Screening runs on the event loop's thread; releaseSender may screen again
// inside a screening, hence a chain.
thread_local ScreenedLine* innermost = nullptr;

std::string entryIdOf(const CMailItem& item) {
  try {
    return item.entryId();
  } catch (const platform::Error&) {
    // An empty ID never matches in stamped, so such a line logs nothing.
    return {};
  }
}
}  // namespace

ScreenedLine::ScreenedLine(const CMailItem& item) : id_(entryIdOf(item)), outer_(innermost) { innermost = this; }

ScreenedLine::~ScreenedLine() {
  innermost = outer_;
  if (stamp_.empty() || !platform::log::enabled(platform::log::Level::Info)) return;
  platform::log::info("screened " + (id_.empty() ? std::string("(no id)") : id_) + " from=" +
                      (from_.empty() ? std::string("(none)") : from_) + " action=\"" + stamp_ + "\"");
}

void ScreenedLine::stamped(const CMailItem& item, const std::string& status) {
  if (!innermost || innermost->id_.empty()) return;
  if (entryIdOf(item) == innermost->id_) innermost->stamp_ = status;
}

}  // namespace tollgate
