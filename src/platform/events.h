// Event sources of the mail client's objects.
//
// A source hands out a `Subscription` per handler. The subscription lives as
// long as the member that holds it: resetting or destroying it ends the
// delivery, which is how the system's "event members" stop listening.
//
//   Subscription sub = items->ItemAdd().subscribe([this](auto item) { ... });
//   sub.reset();                       // no more events
//
// Raising an event calls the handlers subscribed at that moment, in
// subscription order; a handler may subscribe or unsubscribe during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tollgate::platform {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Subscription subscribe(Handler handler) {
    auto id = state_->next++;
    state_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) state->handlers.erase(id);
    });
  }

  void raise(Args... args) const {
    // Copy first: handlers may change the subscriptions while they run.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> current(state_->handlers.begin(),
                                                                            state_->handlers.end());
    for (auto& [id, handler] : current) {
      if (state_->handlers.count(id)) (*handler)(args...);
    }
  }

  std::size_t subscriberCount() const { return state_->handlers.size(); }

 private:
  struct State {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tollgate::platform
