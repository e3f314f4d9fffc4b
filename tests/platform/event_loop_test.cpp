/*
 * Checks that both event loops deliver timers and posted work during waitMilliseconds. The real
 * loop must block for the whole wait and run every handler on the waiting thread. The fake loop
 * advances its clock only through the events due within the wait.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/fake_time.h"

namespace tollgate::platform {
namespace {

using namespace std::chrono_literals;

TEST(PollEventLoop, WaitLastsItsTimeAndDeliversEventsMeanwhile) {
  PollEventLoop loop;
  const auto waiter = std::this_thread::get_id();
  std::vector<std::string> delivered;
  // Cleared if any handler runs on a thread other than the one that called waitMilliseconds, so it
  // stays true only if every delivery happened there.
  bool onWaitingThread = true;
  auto record = [&](const char* what) {
    delivered.push_back(what);
    onWaitingThread = onWaitingThread && std::this_thread::get_id() == waiter;
  };

  loop.postAfter(50, [&] { record("timer"); });
  // Posts from another thread after 100 ms. Its handler arms a timer due about 100 ms later, still
  // inside the 500 ms wait, so all three events must arrive before the wait ends.
  std::jthread poster([&] {
    std::this_thread::sleep_for(100ms);
    loop.post([&] {
      record("posted");
      loop.postAfter(100, [&] { record("timer set during the wait"); });
    });
  });
  auto start = std::chrono::steady_clock::now();
  loop.waitMilliseconds(500);
  auto waited = std::chrono::steady_clock::now() - start;

  // The wait must not end early, even though every event has been delivered by about +200 ms.
  EXPECT_GE(waited, 500ms);
  // Sorted so that only the set of deliveries is compared, not their order.
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, (std::vector<std::string>{"posted", "timer", "timer set during the wait"}));
  EXPECT_TRUE(onWaitingThread);
}

TEST(FakeEventLoop, WaitAdvancesTheClockThroughTheEventsDueInIt) {
  memory::FakeClock clock;
  memory::FakeEventLoop loop(clock);
  const auto start = clock.now();
  std::vector<std::chrono::milliseconds> seenAt;
  auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start); };

  loop.postAfter(200, [&] {
    seenAt.push_back(elapsed());
    loop.post([&] { seenAt.push_back(elapsed()); });  // raised by a handler: delivered in the same wait
  });
  loop.postAfter(700, [&] { seenAt.push_back(elapsed()); });
  // Runs the +200 event and the post it raises, then stops at +500 without running the +700 event.
  loop.waitMilliseconds(500);

  // Both entries read 200 ms, because the clock still stands at the handler's due time while the
  // raised post runs.
  EXPECT_EQ(seenAt, (std::vector<std::chrono::milliseconds>{200ms, 200ms}));
  EXPECT_EQ(elapsed(), 500ms);
  EXPECT_EQ(loop.waits(), 1);
  EXPECT_EQ(loop.queued(), 1u);  // the one due at +700
}

}  // namespace
}  // namespace tollgate::platform
