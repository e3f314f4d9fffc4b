/*
 * Writes diagnostics as single lines, to a sink set by setSink or else to standard error, and
 * keeps the latest warnings and errors. One function-local State under its mutex holds the
 * threshold, sink and kept entries; write reads them under the lock and emits after.
 * shortFunctionName trims a compiler signature for skippedStep.
 */
#include "platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace tollgate::platform::log {

namespace {

struct State {
  std::mutex mutex;
  Level threshold = Level::Info;
  std::deque<Recent> recent;
  std::function<void(Level, const std::string&)> sink;
};

State& state() {
  static State s;
  return s;
}

const char* nameOf(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warning: return "warning";
    case Level::Info: return "info";
    default: return "debug";
  }
}

// systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected
// to standard error; only then does a "<N>" prefix become the priority.
bool stderrIsJournal() {
  // Decided once per process, on the first write that reaches standard error; a later change of
  // JOURNAL_STREAM or of standard error is not seen.
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info {};
    if (!stream || ::fstat(STDERR_FILENO, &info) != 0) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    return device == info.st_dev && inode == info.st_ino;
  }();
  return journal;
}


// One line stays one line: a description may carry line breaks.
std::string flattened(const std::string& text) {
  std::string out;
  // Each CR and LF becomes one space, so "a\r\nb" becomes "a  b" with two spaces.
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

void setThreshold(Level level) {
  std::lock_guard lock(state().mutex);
  state().threshold = level;
}

Level threshold() {
  std::lock_guard lock(state().mutex);
  return state().threshold;
}

// Smaller numbers are more severe, so with the threshold at Info (6) a Warning (4) is enabled and
// Debug (7) is not.
bool enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(threshold()); }

void write(Level level, const std::string& text) {
  State& s = state();
  std::string body = std::string(nameOf(level)) + ": " + flattened(text);
  std::function<void(Level, const std::string&)> sink;
  {
    std::lock_guard lock(s.mutex);
    // Warnings and errors are kept even when the threshold hides them; the oldest drops once more
    // than kRecentKept are held.
    if (level <= Level::Warning) {
      s.recent.push_back({formatUtc(std::chrono::system_clock::now()), level, flattened(text)});
      if (s.recent.size() > kRecentKept) s.recent.pop_front();
    }
    if (static_cast<int>(level) > static_cast<int>(s.threshold)) return;
    // The sink is copied under the lock and called after it is released, so a sink that itself
    // logs does not block on the non-recursive mutex.
    sink = s.sink;
  }
  if (sink) return sink(level, body);
  std::string line = stderrIsJournal() ? "<" + std::to_string(static_cast<int>(level)) + ">" + body
                                       : "tollgate: " + body;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string shortFunctionName(const std::string& signature) {
  // "void tollgate::TollgateMain::screenMessage(std::shared_ptr<...>)::<lambda()>"
  // -> "TollgateMain::screenMessage"
  std::string name = signature.substr(0, signature.find('('));
  // Only a space outside template brackets ends the return type, so spaces inside "<int,
  // std::allocator<int> >" are passed over.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (name[i] == ' ' && depth == 0) start = i + 1;
  }
  name = name.substr(start);
  for (const char* prefix : {"tollgate::platform::", "tollgate::"})
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
  return name;
}

void skippedStep(std::int32_t number, const std::string& description, const SourceLocation& where) {
  std::string file = where.file_name();
  if (auto slash = file.rfind("/src/"); slash != std::string::npos) file = file.substr(slash + 5);
  write(Level::Warning, "skipped a step in " + shortFunctionName(where.function_name()) + " (" + file + ":" +
                            std::to_string(where.line()) + "): error " + std::to_string(number) + ": " + description);
}

std::vector<Recent> recent() {
  std::lock_guard lock(state().mutex);
  return {state().recent.begin(), state().recent.end()};
}

void setSink(std::function<void(Level, const std::string& line)> sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

}  // namespace tollgate::platform::log
