// Stack: the trace stack behind every command handler's error report, with
// a stopwatch; CProfilerInfo and ProfileNode, the profiling records.
//
//   stack.ShowError(error, "");   // the report box: number, description, trace
//   stack.PopFrame("");           // drop the items of the current frame
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/ui.h"
#include "platform/variant.h"

namespace tollgate {

class DiagLayer;

class Stack {
 public:
  Stack(platform::Ui& ui, const platform::Clock& clock);

  void Clear();
  std::int32_t Count() const;
  // Renders nothing; kept for callers that expect it.
  platform::Variant renderProfiled(DiagLayer& tg);
  void Push(const std::string& value);
  // The top item, removed. An invalid Error on an empty stack.
  std::string Pop();
  // Removes items from the top down to and including the first that holds
  // ">"; all of them when none does. The argument is not read.
  void PopFrame(const std::string& strFnc);
  // The top item, kept. An invalid Error on an empty stack.
  platform::Variant Peek() const;
  void ShowStack();
  // The error report box; the stack is not changed.
  void ShowError(const platform::Error& err, const std::string& fncCode);
  // The report text ShowError shows.
  std::string errorReport(const platform::Error& err, const std::string& fncCode) const;
  void StartTimer();
  void StopTimer();
  std::int32_t totalMilliseconds() const { return total_; }

 private:
  std::uint32_t elapsed() const;

  platform::Ui& ui_;
  const platform::Clock& clock_;
  std::vector<std::string> items_;
  std::uint32_t start_ = 0;
  bool stopped_ = false;
  std::int32_t total_ = 0;
};

class CProfilerInfo {
 public:
  platform::Variant setTime(std::int32_t thisTime);
  // An overflow Error when the sum leaves 32 bits.
  platform::Variant addTime(std::int32_t plusTime);
  std::int32_t getTotalTime() const { return time_; }
  platform::Variant addCall();
  std::int32_t getCalls() const { return calls_; }

 private:
  std::int32_t time_ = 0;
  std::int32_t calls_ = 0;
};

struct ProfileNode {
  double time = 0;
  std::int32_t calls = 0;
};

}  // namespace tollgate
