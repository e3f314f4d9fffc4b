/*
 * Tests for the diagnostic stack: pushing and popping items, popping down to a frame marker, the
 * error report that lists the trace from the top, the box that names the top item, the stopwatch
 * driven by a fake clock, and the overflow-checked counters of CProfilerInfo. Each test uses the
 * same fixture, whose ScriptedUi records every message box and answers only the boxes announced
 * beforehand.
 */
#include "diag/stack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/memory/fake_time.h"
#include "platform/memory/scripted_ui.h"
#include "support/error_of.h"

namespace tollgate {
namespace {

using namespace std::chrono_literals;
using platform::Error;
namespace errors = platform::errors;
namespace mb = platform::mb;
namespace answer = platform::answer;

class StackTest : public ::testing::Test {
 protected:
  // A box that no test announced with expectBox fails the test instead of going by unnoticed.
  StackTest() { ui.onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; }; }

  void push(const std::vector<std::string>& items) {
    for (auto& item : items) stack.Push(item);
  }
  // Pops until the stack is empty, inserting each item at the front, so the result reads bottom to
  // top in push order: pushing a, b pops b then a and gives {a, b}. Comparing it with the pushed
  // list checks both content and order.
  std::vector<std::string> drain() {
    std::vector<std::string> items;
    while (stack.Count() > 0) items.insert(items.begin(), stack.Pop());
    return items;
  }

  platform::memory::ScriptedUi ui;
  platform::memory::FakeClock clock;
  // Declared after ui and clock because members are built in declaration order and the stack is
  // given both of them.
  Stack stack{ui, clock};
};

// The trace counts down from the top item: a, >frame, b gives 3b, 2>frame, 1a. The function code
// follows the error number ("5X1"), and an empty stack leaves "Trace " with nothing after it.
TEST_F(StackTest, ErrorReportShowsNumberDescriptionAndTraceFromTheTop) {
  struct Case {
    std::vector<std::string> items;
    Error error;
    std::string fncCode;
    std::string want;
  } cases[] = {
      {{}, Error(91, "Object variable or With block variable not set"), "",
       "Error [91] Description [ Object variable or With block variable not set ]\r\nTrace "},
      {{"a", ">frame", "b"}, Error(5, "Invalid procedure call"), "X1",
       "Error [5X1] Description [ Invalid procedure call ]\r\nTrace \r\n3b\r\n2>frame\r\n1a"},
  };
  for (auto& c : cases) {
    stack.Clear();
    push(c.items);
    // The answer is announced before ShowError shows its box.
    ui.expectBox(answer::kOk);
    stack.ShowError(c.error, c.fncCode);
    ASSERT_FALSE(ui.boxes().empty());
    const auto& box = ui.boxes().back();
    EXPECT_EQ(box.text, c.want);
    EXPECT_EQ(box.style, mb::kCritical);
    EXPECT_EQ(box.title, "Tollgate");
    EXPECT_EQ(drain(), c.items) << "the report leaves the stack alone";
  }
}

// Only a leading '>' marks a frame here: "f1>" is passed over, the topmost ">f2" stops the popping
// and is removed with it, and a stack with no marker is emptied.
TEST_F(StackTest, PopFrameRemovesDownToTheFrameMarker) {
  struct Case {
    std::vector<std::string> pushed;
    std::vector<std::string> want;
  } cases[] = {
      {{"a", ">frame", "b", "c"}, {"a"}},
      {{"a", "b"}, {}},
      {{}, {}},
      {{"a", "f1>", "b", ">f2", "c"}, {"a", "f1>", "b"}},
  };
  for (auto& c : cases) {
    stack.Clear();
    push(c.pushed);
    stack.PopFrame("");
    EXPECT_EQ(drain(), c.want) << "pushed " << c.pushed.size();
  }
}

TEST_F(StackTest, PopAndPeekOnEmptyStackRaiseSubscriptOutOfRange) {
  // The unary plus turns both captureless lambdas into plain function pointers, so they share one
  // type in the braced list.
  for (auto call : {+[](Stack& s) { s.Pop(); }, +[](Stack& s) { s.Peek(); }}) {
    auto e = errorOf([&] { call(stack); });
    EXPECT_EQ(e.number(), errors::kSubscriptOutOfRange);
    EXPECT_EQ(e.description(), "Subscript out of range");
  }
  push({"x", "y"});
  EXPECT_EQ(stack.Peek(), platform::Variant("y"));
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Pop(), "y");
  EXPECT_EQ(stack.Pop(), "x");
}

TEST_F(StackTest, ShowStackNamesTheTopItem) {
  ui.expectBox(answer::kOk);
  stack.ShowStack();
  push({"x", "y"});
  ui.expectBox(answer::kOk);
  stack.ShowStack();
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes()[0].text, "The stack is empty");
  EXPECT_EQ(ui.boxes()[1].text, "Top item: y");
  EXPECT_EQ(ui.boxes()[1].style, mb::kOkOnly);
  EXPECT_EQ(stack.Count(), 2);
}

// The stopwatch is already running when the fixture builds the stack.
TEST_F(StackTest, StopwatchAddsElapsedTicksOnce) {
  // Started on creation.
  clock.advance(250ms);
  stack.StopTimer();
  EXPECT_EQ(stack.totalMilliseconds(), 250);
  clock.advance(100ms);
  stack.StopTimer();  // stopped: nothing more elapses
  EXPECT_EQ(stack.totalMilliseconds(), 250);

  // Across the 32-bit tick counter's wrap.
  clock.set(platform::TimePoint{std::chrono::milliseconds{(std::int64_t{1} << 32) * 400 - 100}});
  stack.StartTimer();
  // StartTimer begins from a total of zero.
  EXPECT_EQ(stack.totalMilliseconds(), 0);
  clock.advance(300ms);
  stack.StopTimer();
  EXPECT_EQ(stack.totalMilliseconds(), 300);
}

TEST_F(StackTest, StopwatchOverflowRaisesError6) {
  stack.StartTimer();
  // One millisecond more than a 32-bit signed total can hold.
  clock.advance(std::chrono::milliseconds{std::numeric_limits<std::int32_t>::max()} + 1ms);
  EXPECT_EQ(errorOf([&] { stack.StopTimer(); }).number(), errors::kOverflow);
}

// setTime and addTime return an empty value on success, and addTime also takes negative amounts:
// 10 then -3 leaves 7. A failing addTime leaves the total where it was, at the 32-bit maximum.
TEST(CProfilerInfo, CountsAndRaisesOverflow) {
  CProfilerInfo info;
  EXPECT_TRUE(info.setTime(10).isEmpty());
  EXPECT_TRUE(info.addTime(-3).isEmpty());
  EXPECT_EQ(info.getTotalTime(), 7);
  info.addCall();
  info.addCall();
  EXPECT_EQ(info.getCalls(), 2);

  info.setTime(std::numeric_limits<std::int32_t>::max());
  auto e = errorOf([&] { info.addTime(1); });
  EXPECT_EQ(e.number(), errors::kOverflow);
  EXPECT_EQ(e.description(), "Overflow");
  EXPECT_EQ(info.getTotalTime(), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace tollgate
