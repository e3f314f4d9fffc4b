/*
 * Keeps one IMAP connection idling on INBOX and calls onChange when it may have changed,
 * reconnecting after failures. Every queued or watched callback captures the current value of the
 * shared generation_ counter and does nothing unless it still matches, so connect, lost and the
 * destructor each bump it to disown older steps. A successful connect arms the readable watch and
 * the first renewal, and renew re-arms itself each time.
 */
#include "platform/imap/inbox_watch.h"

#include "platform/error.h"
#include "platform/log.h"

namespace tollgate::platform::imap {

namespace {
constexpr auto kFirstBackoff = std::chrono::milliseconds(1000);
constexpr auto kLongestBackoff = std::chrono::milliseconds(60000);
}  // namespace

InboxWatch::InboxWatch(EventLoop& loop, ImapAccount account, std::chrono::milliseconds renewal,
                       std::function<void()> onChange, Log log)
    : loop_(loop), account_(std::move(account)), renewal_(renewal), onChange_(std::move(onChange)), log_(std::move(log)) {
  connect();
}

InboxWatch::~InboxWatch() {
  // Bumped before the unwatch so a step already queued sees a stale generation; once the object is
  // gone the weak pointer no longer locks.
  ++*generation_;
  if (watch_) loop_.unwatch(watch_);
}

void InboxWatch::after(std::chrono::milliseconds delay, void (InboxWatch::*step)()) {
  std::weak_ptr<std::uint64_t> weak = generation_;
  auto generation = *generation_;
  loop_.postAfter(static_cast<int>(delay.count()), [this, weak, generation, step] {
    auto current = weak.lock();
    if (current && *current == generation) (this->*step)();
  });
}

void InboxWatch::connect() {
  ++*generation_;
  try {
    connection_ = std::make_unique<ImapConnection>(account_, [this] { return loop_.stopRequested(); });
    connection_->select("INBOX");
    connection_->startIdle();
  } catch (const Error& e) {
    connection_.reset();
    // Doubles from the last delay, capped: 0 gives 1000 ms, then 2000, 4000 and so on up to 60000;
    // after lost the 1000 it set becomes 2000.
    backoff_ = std::min(kLongestBackoff, backoff_.count() ? backoff_ * 2 : kFirstBackoff);
    // Only the first failure in a row is logged, through log_; success clears reportedDown_.
    if (!reportedDown_) log_("New mail cannot be watched for; trying again: " + e.description());
    reportedDown_ = true;
    after(backoff_, &InboxWatch::connect);
    return;
  }
  // Servers cut idle sessions off as a matter of course: coming back is
  // news, not a problem.
  if (reportedDown_ || cutOff_) platform::log::info("New mail is watched for again on " + account_.name());
  reportedDown_ = cutOff_ = false;
  backoff_ = std::chrono::milliseconds(0);
  std::weak_ptr<std::uint64_t> weak = generation_;
  auto generation = *generation_;
  watch_ = loop_.watchReadable(connection_->idleDescriptor(), [this, weak, generation] {
    auto current = weak.lock();
    if (current && *current == generation) onReadable();
  });
  after(renewal_, &InboxWatch::renew);
  // Whatever came while nobody listened.
  onChange_();
}

void InboxWatch::onReadable() {
  bool changed = false;
  try {
    changed = connection_->readIdle();
  } catch (const Error& e) {
    lost(e.description());
    return;
  }
  if (connection_->broken()) {
    lost("the server ended the session or the connection dropped");
    return;
  }
  if (changed) onChange_();
}

void InboxWatch::renew() {
  try {
    connection_->stopIdle();
    connection_->startIdle();
  } catch (const Error& e) {
    lost(e.description());
    return;
  }
  after(renewal_, &InboxWatch::renew);
  onChange_();
}

void InboxWatch::lost(const std::string& why) {
  ++*generation_;
  if (watch_) loop_.unwatch(watch_);
  watch_ = 0;
  connection_.reset();
  platform::log::info("The watch for new mail on " + account_.name() + " was cut off (" + why + "); connecting again");
  // A connection that cannot be made again is still a warning.
  cutOff_ = true;
  // A cut-off waits only 1 s, whatever delay the previous failures had reached.
  backoff_ = kFirstBackoff;
  after(backoff_, &InboxWatch::connect);
}

}  // namespace tollgate::platform::imap
