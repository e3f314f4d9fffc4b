#include "platform/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/error.h"
#include "platform/posix_io.h"

extern char** environ;

namespace tollgate::platform {

namespace {

// Starts `args` (no shell) with `environment` and the three descriptors as its standard
// input, output and error; the child is killed when this process ends, so
// that a message whose send was cut short by our end is not delivered
// behind our back (the next start would not know it went out). Returns the
// child's pid, or minus the errno. posix_spawn cannot ask for the parent's
// death signal, so this forks; the child calls only async-signal-safe
// functions before exec.
pid_t spawnDyingWithParent(const std::vector<char*>& args, char* const* environment, int in, int out, int err) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -errno;
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return -errno;
  if (pid == 0) {
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) error = ESRCH;
    if (!error && (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)) error = errno;
    if (!error) {
      ::execvpe(args[0], args.data(), environment);
      error = errno;
    }
    [[maybe_unused]] auto written = ::write(reportWrite.get(), &error, sizeof error);
    ::_exit(127);
  }
  reportWrite.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got == sizeof error) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -error;
  }
  return pid;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input, int timeoutSeconds,
                         const std::vector<std::string>& environment) {
  // Standard input is a socket so that a program which stops reading early
  // gives EPIPE (send with MSG_NOSIGNAL), not a SIGPIPE for this process.
  int in[2], out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
    throw Error(errors::kMailStore, failure("Cannot start", argv[0], errno));
  UniqueFd inParent(in[0]), inChild(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) throw Error(errors::kMailStore, failure("Cannot start", argv[0], errno));
  UniqueFd outParent(out[0]), outChild(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) throw Error(errors::kMailStore, failure("Cannot start", argv[0], errno));
  UniqueFd errParent(err[0]), errChild(err[1]);

  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> variables;
  for (auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
  variables.push_back(nullptr);
  pid_t pid = spawnDyingWithParent(args, environment.empty() ? environ : variables.data(), inChild.get(),
                                   outChild.get(), errChild.get());
  if (pid < 0) throw Error(errors::kMailStore, failure("Cannot start", argv[0], -pid));
  inChild.reset();
  outChild.reset();
  errChild.reset();

  ProgramResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (int fd : {inParent.get(), outParent.get(), errParent.get()}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) inParent.reset();
  while (inParent || outParent || errParent) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd fds[3] = {{inParent ? inParent.get() : -1, POLLOUT, 0},
                     {outParent ? outParent.get() : -1, POLLIN, 0},
                     {errParent ? errParent.get() : -1, POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      auto n = ::send(inParent.get(), input.data(), input.size(), MSG_NOSIGNAL);
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) inParent.reset();
    }
    struct Reader {
      short revents;
      UniqueFd& fd;
      std::string& text;
    } readers[] = {{fds[1].revents, outParent, result.output}, {fds[2].revents, errParent, result.errors}};
    for (auto& reader : readers) {
      if (!reader.revents) continue;
      char buffer[4096];
      auto n = ::read(reader.fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        auto room = kProgramOutputLimit - std::min(kProgramOutputLimit, reader.text.size());
        reader.text.append(buffer, std::min(static_cast<std::size_t>(n), room));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        reader.fd.reset();
      }
    }
  }
  if (result.timedOut) ::kill(pid, SIGKILL);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

std::string exitText(const ProgramResult& result) {
  if (WIFEXITED(result.status)) return "exit status " + std::to_string(WEXITSTATUS(result.status));
  if (WIFSIGNALED(result.status)) return "killed by signal " + std::to_string(WTERMSIG(result.status));
  return "status " + std::to_string(result.status);
}

bool succeeded(const ProgramResult& result) {
  return !result.timedOut && WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

}  // namespace tollgate::platform
