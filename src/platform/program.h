// Runs a program the settings name (a sendmail program, a password
// command) without a shell: its arguments go to it as they are, nothing
// reads them as a command line.
//
//   auto result = runProgram({"pass", "show", "mail/ann"}, {}, 30);
//   if (!succeeded(result)) throw ...;  // exitText(result) says why
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tollgate::platform {

// What runProgram keeps of each output stream; the rest is read and dropped,
// so that a talkative program cannot fill this process's memory.
inline constexpr std::size_t kProgramOutputLimit = 64 * 1024;

struct ProgramResult {
  int status = -1;  // as waitpid gives it
  bool timedOut = false;
  std::string output;  // standard output, at most kProgramOutputLimit bytes
  std::string errors;  // standard error, likewise
};

// Runs `argv` (no shell) in `environment` (this process's own when empty),
// writes `input` to its standard input and collects what it prints, for at
// most `timeoutSeconds`; a program still running then is killed, and so is
// one still running when this process ends. Throws Error naming the program
// when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input, int timeoutSeconds,
                         const std::vector<std::string>& environment = {});

// "exit status 2", "killed by signal 9": how the program ended, for a message.
std::string exitText(const ProgramResult& result);
// Whether the program ran to its end and exited with status 0.
bool succeeded(const ProgramResult& result);

}  // namespace tollgate::platform
