// The program's diagnostics: one line per event on standard error, which a
// systemd service keeps in the journal.
//
//   log::warning("screenMessage", "Move failed: /home/u/Maildir/cur/1.x: No such file", 76);
//   log::info("screened " + id + " from " + sender + ": quarantined");
//
// A line reads "tollgate: LEVEL: TEXT" ("tollgate: warning: skipped a step
// in TollgateMain::screenMessage (screen_message.cpp:120): error 76: Move
// failed: ..."), so `grep warning:` and `journalctl -p warning` find them:
// under systemd (JOURNAL_STREAM names standard error) each line starts with
// the journal's priority prefix ("<4>") instead of the program's name.
//
// Levels: errors and warnings always show, info lines show unless the
// program is quiet, debug lines only with --verbose. Nothing logged may
// hold a password or a whole message: name the thing (path, id, address).
// The last warnings and errors are kept for `tollgate status`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

namespace tollgate::platform::log {

// Where a call was made. Compilers without std::source_location (clang 14
// with this standard library, used for the fuzz build) get the same three
// facts from the builtins that std::source_location is built on.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
  static constexpr SourceLocation current(const char* function = __builtin_FUNCTION(),
                                          const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {function, file, line};
  }
  constexpr const char* function_name() const { return function_; }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

  const char* function_;
  const char* file_;
  unsigned line_;
};
#endif

enum class Level { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// The most detailed level written (default Info).
void setThreshold(Level level);
Level threshold();
bool enabled(Level level);

// Writes one line when `level` is enabled, and keeps warnings and errors
// (with their time) for recent().
void write(Level level, const std::string& text);
inline void error(const std::string& text) { write(Level::Error, text); }
inline void warning(const std::string& text) { write(Level::Warning, text); }
inline void info(const std::string& text) { write(Level::Info, text); }
inline void debug(const std::string& text) { write(Level::Debug, text); }

// The warning of a step skipped after an error: where (function, file:line),
// the error number and the description (which names the object).
void skippedStep(std::int32_t number, const std::string& description, const SourceLocation& where);

// "TollgateMain::screenMessage" out of a compiler's full function signature.
std::string shortFunctionName(const std::string& signature);

struct Recent {
  std::string time;  // ISO 8601 UTC
  Level level;
  std::string text;
};
// The last warnings and errors, oldest first (at most kRecentKept).
inline constexpr std::size_t kRecentKept = 20;
std::vector<Recent> recent();

// Where lines go instead of standard error (tests); nullptr restores it.
void setSink(std::function<void(Level, const std::string& line)> sink);

}  // namespace tollgate::platform::log
