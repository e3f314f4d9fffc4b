// Queued, at-least-once delivery of the Outbox, the same for every store.
// Send puts a message in the Outbox and asks for a delivery; the delivery
// runs from the event loop, after the handler that sent it, and hands each
// due message to the transport, oldest first. The store says what waits,
// reads a message and files a sent one in Sent Items (OutboxStore); this
// keeps each message's delivery record in the side store, under the key the
// store gives it:
//
//   - the record says "in flight" before the transport sees the message, so
//     one whose send the end of the process cut short is sent again by the
//     next run's first delivery: the same bytes, with the same Message-ID,
//     which receivers that keep one copy per Message-ID show once. A lost
//     challenge costs the person the mail it asked about; a second copy
//     costs its reader a glance. Each interrupted send counts as an attempt,
//     so a message that ends the process whenever it is sent is given up
//     after kDeliveryAttempts starts;
//   - a failed send is tried again when due, each wait twice the last (1 to
//     60 minutes), and given up after kDeliveryAttempts failures;
//   - one sent but not filed in Sent Items is given up at once;
//   - the first delivery of a run tries everything that waits, due or not:
//     a restart is when a broken transport has most likely been mended.
//
// Given-up mail stays in the Outbox for the user to see.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/store_common/side_store.h"
#include "platform/store_common/transport.h"

namespace tollgate::platform::store_common {

// Failed sends are tried this many times in all.
inline constexpr int kDeliveryAttempts = 8;

// One message waiting in the Outbox.
struct QueuedMail {
  std::string key;   // its delivery record's key: stable while it waits in the Outbox
  std::string name;  // for log lines: its file, or its folder and UID
};

// An Outbox message whose delivery was given up: it stays in the Outbox for
// the user to see, and is not tried again.
struct UndeliveredMail {
  std::string entryId;  // its delivery record's key
  std::string name;     // its file, or its folder and UID
  int attempts = 0;
  std::string reason;
};

// What a store does for its Outbox queue.
class OutboxStore {
 public:
  virtual ~OutboxStore() = default;
  // The messages in the Outbox, oldest first; nothing when there is no
  // Outbox yet (nothing was ever queued).
  virtual std::optional<std::vector<QueuedMail>> queuedMail() = 0;
  // The whole message. Nothing when it cannot be read now (tried again like
  // a failed send); throws Error when it cannot be read at all (given up).
  virtual std::optional<std::string> queuedBytes(const QueuedMail& mail) = 0;
  // Moves the sent message to Sent Items; throws Error when it could not.
  virtual void fileSent(const QueuedMail& mail) = 0;
};

class OutboxQueue {
 public:
  // `transport` may be null (mail waits); `log` takes the lines about mail
  // that could not go where it should. With `retryAfterError`, a delivery
  // that failed as a whole (the Outbox could not be listed: a server out of
  // reach) is tried again after a minute.
  OutboxQueue(EventLoop& loop, SideStore& side, Transport* transport, OutboxStore& store,
              std::function<void(const std::string&)> log, bool retryAfterError = false);

  // A delivery runs from the loop after `delay`, unless one runs sooner.
  void schedule(std::chrono::milliseconds delay);
  // Hands every due message to the transport now, until a stop is requested.
  void deliver();
  // The Outbox messages given up after failed or interrupted sends.
  std::vector<UndeliveredMail> givenUpMail();

 private:
  // Hands one message to the transport; false when it stays queued.
  bool deliverOne(const QueuedMail& mail);
  void recordFailure(const std::string& key, DeliveryState state, const std::string& reason);
  // Run once, before the run's first delivery.
  void settleInterruptedDeliveries(const std::vector<QueuedMail>& queued);

  EventLoop& loop_;
  SideStore& side_;
  Transport* transport_;
  OutboxStore& store_;
  std::function<void(const std::string&)> log_;
  bool retryAfterError_;
  bool startedUp_ = false;  // the run's first delivery is done
  std::optional<std::chrono::steady_clock::time_point> deliveryDue_;  // the earliest delivery posted
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted tasks check it: the loop may outlive us
};

}  // namespace tollgate::platform::store_common
