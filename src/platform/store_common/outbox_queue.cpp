/*
 * Hands Outbox messages to the transport and keeps a delivery record per message key in the side
 * store. schedule posts one run on the event loop, and deliver walks the queued list. On a run's
 * first delivery, deliver first settles sends left in flight by an ended process. After that it
 * skips given-up and not-yet-due mail, passes the rest to deliverOne, and reschedules for the
 * earliest retry time it saw. deliverOne writes the in-flight mark before sending, records
 * failures with a backoff through recordFailure, and clears the record once the message is filed.
 */
#include "platform/store_common/outbox_queue.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/store_common/mime.h"

namespace tollgate::platform::store_common {

namespace {

// The wait before the attempt after `failures` failed ones.
std::chrono::minutes retryDelay(int failures) {
  // The wait doubles per failure and is capped at 60 minutes: 1 failure gives 1 minute, 3 give 4,
  // and 7 give 1<<6 = 64, capped to 60. The callers here pass 1 or more.
  return std::chrono::minutes(std::min(60, 1 << std::min(failures - 1, 6)));
}

}  // namespace

OutboxQueue::OutboxQueue(EventLoop& loop, SideStore& side, Transport* transport, OutboxStore& store,
                         std::function<void(const std::string&)> log, bool retryAfterError)
    : loop_(loop),
      side_(side),
      transport_(transport),
      store_(store),
      log_(std::move(log)),
      retryAfterError_(retryAfterError) {}

void OutboxQueue::schedule(std::chrono::milliseconds delay) {
  auto due = std::chrono::steady_clock::now() + delay;
  // Only a run due sooner than the posted one is posted. A later run that was already posted still
  // fires and simply delivers again.
  if (deliveryDue_ && *deliveryDue_ <= due) return;  // an earlier run is posted already
  deliveryDue_ = due;
  // The weak pointer expires when this queue is destroyed, so a task that fires afterwards returns
  // without touching it.
  auto run = [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    // This is reset before delivering, so the schedule call that deliver makes for the next retry
    // posts a run rather than matching this finished one.
    deliveryDue_.reset();
    try {
      deliver();
    } catch (const Error& e) {
      log_("The Outbox could not be delivered: " + e.description());
      if (retryAfterError_) schedule(retryDelay(1));
    }
  };
  // postAfter takes an int count of milliseconds, so waits are capped at a day. A capped run wakes
  // early, finds nothing due and schedules again.
  if (delay.count() <= 0) loop_.post(run);
  else loop_.postAfter(static_cast<int>(std::min<long long>(delay.count(), 24LL * 3600 * 1000)), run);
}

void OutboxQueue::deliver() {
  auto queued = store_.queuedMail();
  if (!queued) return;  // nothing was ever queued
  const bool startUp = !startedUp_;
  // Settling happens only once per run. The same flag also lets the first run ignore nextAttempt
  // below.
  if (startUp) settleInterruptedDeliveries(*queued);
  startedUp_ = true;
  std::optional<TimePoint> nextDue;
  for (auto& mail : *queued) {
    if (loop_.stopRequested()) return;  // the rest waits for the next start
    auto state = side_.delivery(mail.key);
    if (state.givenUp) continue;
    if (!startUp && state.nextAttempt && *state.nextAttempt > std::chrono::system_clock::now()) {
      if (!nextDue || *state.nextAttempt < *nextDue) nextDue = state.nextAttempt;
      continue;
    }
    if (deliverOne(mail)) continue;
    // deliverOne saved a new record with its next attempt time, so the record is read again.
    state = side_.delivery(mail.key);
    if (!state.givenUp && state.nextAttempt && (!nextDue || *state.nextAttempt < *nextDue)) nextDue = state.nextAttempt;
  }
  if (nextDue)
    schedule(std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(*nextDue - std::chrono::system_clock::now())));
}

void OutboxQueue::settleInterruptedDeliveries(const std::vector<QueuedMail>& queued) {
  for (auto& [key, state] : side_.deliveries()) {
    if (!state.inFlight) continue;
    // The key is copied into a named capture because a structured binding cannot be captured
    // directly.
    auto mail = std::find_if(queued.begin(), queued.end(), [&key = key](const QueuedMail& m) { return m.key == key; });
    if (mail == queued.end()) {
      // The message is in flight but no longer waits in the Outbox, so its record is cleared.
      side_.saveDelivery(key, {});  // it reached Sent Items
      continue;
    }
    state.inFlight = false;
    state.lastError = "the program ended while the message was being sent";
    // The interrupted send was already counted when it was marked in flight.
    if (state.attempts >= kDeliveryAttempts) {
      state.givenUp = true;
      side_.saveDelivery(key, state);
      log_("The message " + mail->name + " is given up and stays in the Outbox: " + state.lastError + " " +
           std::to_string(state.attempts) + " times");
      continue;
    }
    side_.saveDelivery(key, state);
    log_("The message " + mail->name + " is sent again: " + state.lastError +
         "; it may have gone out, so its reader may see it twice");
  }
}

void OutboxQueue::recordFailure(const std::string& key, DeliveryState state, const std::string& reason) {
  state.inFlight = false;
  state.lastError = reason;
  state.givenUp = state.attempts >= kDeliveryAttempts;
  // After attempt 3 the next try comes 4 minutes later. A given-up record still carries a time,
  // but deliver skips it.
  state.nextAttempt = std::chrono::system_clock::now() + retryDelay(std::max(state.attempts, 1));
  side_.saveDelivery(key, state);
}

bool OutboxQueue::deliverOne(const QueuedMail& mail) {
  if (!transport_) {
    log_("The message " + mail.name + " waits in the Outbox: no mail transport is set");
    return false;
  }
  auto state = side_.delivery(mail.key);
  std::optional<std::string> text;
  try {
    text = store_.queuedBytes(mail);
  } catch (const Error& e) {
    log_("The message " + mail.name + " cannot be read, it stays in the Outbox: " + e.description());
    // A message that cannot be read at all is given up at once by setting its count to the limit.
    state.attempts = kDeliveryAttempts;
    recordFailure(mail.key, state, e.description());
    return false;
  }
  auto failed = [&](const std::string& reason) {
    recordFailure(mail.key, state, reason);
    if (state.attempts >= kDeliveryAttempts)
      log_("Sending " + mail.name + " failed " + std::to_string(state.attempts) +
           " times; it is given up and stays in the Outbox: " + reason);
    else
      log_("Sending " + mail.name + " failed, it stays in the Outbox and is tried again: " + reason);
    return false;
  };
  if (!text) {
    ++state.attempts;
    // A message that cannot be read now counts as an attempt and is retried like a failed send.
    return failed("it could not be read from the store now");
  }
  // Recorded before the transport sees the message: if this process ends
  // during the send, the next start knows the message may have gone out.
  ++state.attempts;
  state.inFlight = true;
  side_.saveDelivery(mail.key, state);
  try {
    auto envelope = envelopeOf(*text);
    transport_->send({envelope.from, envelope.recipients, *text});
  } catch (const Error& e) {
    return failed(e.description());
  }
  try {
    // The record is cleared only after the message is filed in Sent Items.
    store_.fileSent(mail);
    side_.saveDelivery(mail.key, {});
  } catch (const Error& e) {
    // Sent, but still in the Outbox: given up, so that no later delivery
    // sends it again.
    log_("The message " + mail.name + " was sent but could not be moved to Sent Items: " + e.description());
    state.inFlight = false;
    state.givenUp = true;
    state.lastError = "sent, but it could not be moved to Sent Items: " + e.description();
    try {
      side_.saveDelivery(mail.key, state);
    } catch (const Error&) {
      // Still marked in flight: the next start sends it again, which at
      // worst shows its reader a second copy.
    }
  }
  // The send succeeded, so this returns true even when filing failed, and deliver plans no retry
  // for it.
  return true;
}

std::vector<UndeliveredMail> OutboxQueue::givenUpMail() {
  std::vector<UndeliveredMail> mail;
  auto queued = store_.queuedMail();
  if (!queued) return mail;
  for (const auto& waiting : *queued) {
    auto state = side_.delivery(waiting.key);
    if (state.givenUp) mail.push_back({waiting.key, waiting.name, state.attempts, state.lastError});
  }
  return mail;
}

}  // namespace tollgate::platform::store_common
