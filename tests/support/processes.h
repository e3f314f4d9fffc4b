// The programs the end-to-end tests and benchmarks start (the built
// `tollgate`, on a home of their own), and what they read back from the
// files those programs write.
//
//   Process host;
//   host.out = home / "out";
//   host.err = home / "err";
//   startProgram({TOLLGATE_PROGRAM, "run"}, environment, host);
//   ...
//   Result result = host.wait();  // result.exit, result.out, result.err
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tollgate::testing {

// The whole of `file`; "" when it cannot be read.
std::string slurp(const std::filesystem::path& file);

// The messages in a Maildir folder (new and cur).
int messagesIn(const std::filesystem::path& folder);

struct Result {
  int exit = -1;
  std::string out, err;
};

// A started program; its output goes to the files `out` and `err`. A
// program still running when this goes is killed, so that no test leaves
// one behind.
struct Process {
  pid_t pid = -1;
  std::filesystem::path out, err;

  // Waits for the end: the exit status (128 + the signal when killed) and
  // what the program wrote.
  Result wait();
  ~Process();
};

// The environment of a program run on `home` alone: its settings, data,
// temporary and runtime folders under it, a plain PATH and a UTF-8 locale.
std::vector<std::string> homeEnvironment(const std::filesystem::path& home);

// Starts `argv` (its first word the program's path) with exactly
// `environment` and its standard streams as `actions` sets them up;
// posix_spawn's result.
int spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const posix_spawn_file_actions_t& actions, pid_t& pid);

// Starts `argv` with `environment` into `process`: standard input empty,
// output into `process.out` and errors added to the end of `process.err`
// (a restarted program's follow its earlier ones). Throws
// std::runtime_error when the program cannot be started.
void startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, Process& process);

}  // namespace tollgate::testing
