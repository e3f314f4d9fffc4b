/*
 * Starts test programs through posix_spawn and reads back what they leave. startProgram sets up
 * the three standard streams and passes owned copies of the words to spawnProgram, which fills
 * Process::pid. Process::wait reaps that pid and slurps the out and err files. The destructor
 * kills and reaps only a pid still above zero, and wait sets it to -1, so a process that was
 * waited for is left alone.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tollgate::testing {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int messagesIn(const fs::path& folder) {
  int count = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ignored;
    // A missing new or cur folder sets the error code, which ends that loop with nothing counted
    // instead of throwing.
    for (auto it = fs::directory_iterator(folder / sub, ignored); !ignored && it != fs::directory_iterator(); ++it) ++count;
  }
  return count;
}

Result Process::wait() {
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  // An exit with status 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

Process::~Process() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

std::vector<std::string> homeEnvironment(const fs::path& home) {
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(), "TMPDIR=" + home.string(), "PATH=/usr/bin:/bin",
          "LANG=C.UTF-8", "XDG_RUNTIME_DIR=" + (home / "run").string()};
}

int spawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const posix_spawn_file_actions_t& actions, pid_t& pid) {
  // posix_spawn takes non-const char*, so the words are copied into strings whose data() stays
  // valid until the call returns.
  std::vector<std::string> words = argv, variables = environment;
  std::vector<char*> argp, envp;
  for (auto& word : words) argp.push_back(word.data());
  argp.push_back(nullptr);
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // argp[0] is used as the path itself, because posix_spawn, unlike posix_spawnp, does not search
  // PATH.
  return ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
}

void startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment, Process& process) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, process.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, process.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int spawned = spawnProgram(argv, environment, actions, process.pid);
  posix_spawn_file_actions_destroy(&actions);
  // The actions are destroyed before the throw, so a failed start leaks nothing.
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
}

}  // namespace tollgate::testing
