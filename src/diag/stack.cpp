/*
 * Keeps the trace stack that command handlers push strings onto and turns it into an error report
 * box, plus a stopwatch on the clock's tick count and 32-bit profiling counters. A frame starts at
 * an item holding '>', and PopFrame unwinds to it. DiagLayer builds the Stack on first use from
 * its environment's Ui and Clock. On an error it shows the report before popping. Each counter
 * goes through checkedSum, which throws rather than wraps.
 */
#include "diag/stack.h"

#include <limits>

#include "diag/diag_layer.h"

namespace tollgate {

using platform::Error;
using platform::Variant;
namespace errors = platform::errors;

namespace {

// Thrown by Pop and Peek when no item is left.
Error emptyStack() { return Error(errors::kSubscriptOutOfRange, "Subscript out of range"); }

// The sum as a 32-bit count; an overflow Error when it leaves the range.
std::int32_t checkedSum(std::int64_t a, std::int64_t b) {
  // Both operands are 64-bit, so the sum cannot wrap before the range check: 2147483647 + 1 gives
  // 2147483648, which throws.
  auto sum = a + b;
  if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max())
    throw Error(errors::kOverflow, "Overflow");
  return static_cast<std::int32_t>(sum);
}

}  // namespace

// The watch runs from construction; elapsed reads a start_ of 0 as not running.
Stack::Stack(platform::Ui& ui, const platform::Clock& clock) : ui_(ui), clock_(clock) { StartTimer(); }

void Stack::Clear() { items_.clear(); }

std::int32_t Stack::Count() const { return static_cast<std::int32_t>(items_.size()); }

Variant Stack::renderProfiled(DiagLayer&) { return {}; }

void Stack::Push(const std::string& value) { items_.push_back(value); }

std::string Stack::Pop() {
  if (items_.empty()) throw emptyStack();
  auto top = std::move(items_.back());
  items_.pop_back();
  return top;
}

void Stack::PopFrame(const std::string&) {
  while (!items_.empty()) {
    // A '>' anywhere in the item marks a frame start; that item is removed too, then the loop
    // stops.
    bool frameStart = items_.back().find('>') != std::string::npos;
    items_.pop_back();
    if (frameStart) return;
  }
}

Variant Stack::Peek() const {
  if (items_.empty()) throw emptyStack();
  return items_.back();
}

void Stack::ShowStack() {
  ui_.msgBox(items_.empty() ? "The stack is empty" : "Top item: " + items_.back(), platform::mb::kOkOnly);
}

void Stack::ShowError(const Error& err, const std::string& fncCode) {
  ui_.msgBox(errorReport(err, fncCode), platform::mb::kCritical);
}

std::string Stack::errorReport(const Error& err, const std::string& fncCode) const {
  std::string trace;
  // Numbered from Count down to 1, each number followed directly by its item: items {"a>", "b"}
  // give "\r\n2b\r\n1a>".
  for (auto i = Count(); i >= 1; --i) trace += "\r\n" + std::to_string(i) + items_[i - 1];
  return "Error [" + std::to_string(err.number()) + fncCode + "] Description [ " + err.description() + " ]\r\nTrace " +
         trace;
}

void Stack::StartTimer() {
  start_ = clock_.tickCount();
  stopped_ = false;
  total_ = 0;
}

void Stack::StopTimer() {
  // A throw here leaves start_ and stopped_ as they were, so the watch keeps running.
  total_ = checkedSum(total_, elapsed());
  start_ = 0;
  stopped_ = true;
}

std::uint32_t Stack::elapsed() const {
  // Unsigned subtraction keeps the result right across the tick counter's wrap.
  return start_ != 0 && !stopped_ ? clock_.tickCount() - start_ : 0;
}

Variant CProfilerInfo::setTime(std::int32_t thisTime) {
  time_ = thisTime;
  return {};
}

Variant CProfilerInfo::addTime(std::int32_t plusTime) {
  time_ = checkedSum(time_, plusTime);
  return {};
}

Variant CProfilerInfo::addCall() {
  calls_ = checkedSum(calls_, 1);
  return {};
}

DiagLayer::DiagLayer(platform::Environment env) : CoreLayer(std::move(env)) {}

DiagLayer::~DiagLayer() = default;

Stack& DiagLayer::oStack() {
  if (!oStack_) oStack_ = std::make_unique<Stack>(*env().ui, *env().clock);
  return *oStack_;
}

void DiagLayer::reportError(const platform::Error& error) {
  // Shown before PopFrame, so the trace still holds the failing frame's items.
  oStack().ShowError(error, "");
  oStack().PopFrame("");
}

}  // namespace tollgate
