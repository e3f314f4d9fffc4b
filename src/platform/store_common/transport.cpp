#include "platform/store_common/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/error.h"
#include "platform/store_common/posix_io.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

extern char** environ;

namespace tollgate::platform::store_common {

namespace {

constexpr std::size_t kOutputLimit = 64 * 1024;

// A secret's bytes are wiped before the memory is given back.
struct Secret {
  std::string value;
  explicit Secret(std::string v) : value(std::move(v)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { explicit_bzero(value.data(), value.size()); }
};

std::string firstLine(const std::string& text) {
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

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

struct ProgramResult {
  int status = -1;  // as waitpid gives it
  bool timedOut = false;
  std::string output;  // standard output, at most kOutputLimit bytes
  std::string errors;  // standard error, likewise
};

// Runs `argv` (no shell) in `environment` (this process's own when empty),
// writes `input` to its standard input and collects what it prints, for at
// most `timeoutSeconds`; a program still running then is killed. Throws
// Error naming the program when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& argv, std::string_view input, int timeoutSeconds,
                         const std::vector<std::string>& environment = {}) {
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
        auto room = kOutputLimit - std::min(kOutputLimit, reader.text.size());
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

std::string readPasswordFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(errors::kFileNotFound, failure("Cannot open the password file", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(errors::kMailStore, failure("Cannot read the password file", path, errno));
  if (!S_ISREG(st.st_mode)) throw Error(errors::kMailStore, "The password file " + path + " is not a regular file");
  if (st.st_uid != ::geteuid()) throw Error(errors::kMailStore, "The password file " + path + " belongs to another user");
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw Error(errors::kMailStore, "The password file " + path + " may be read by others (mode " + mode +
                                        "); allow only its owner (chmod 600)");
  }
  Secret content(std::string(4096, '\0'));
  auto n = ::read(fd.get(), content.value.data(), content.value.size());
  if (n < 0) throw Error(errors::kMailStore, failure("Cannot read the password file", path, errno));
  content.value.resize(static_cast<std::size_t>(n));
  return firstLine(content.value);
}

std::string readPasswordCommand(const std::vector<std::string>& argv, int timeoutSeconds) {
  auto result = runProgram(argv, {}, timeoutSeconds);
  Secret output(std::move(result.output));
  if (!succeeded(result))
    throw Error(errors::kMailStore, "The password command " + argv[0] + " failed (" +
                                        (result.timedOut ? std::string("timed out") : exitText(result)) + ")");
  return firstLine(output.value);
}

}  // namespace

// Refuses what could smuggle commands into an SMTP envelope or options into
// a sendmail command line. The envelope takes an address in its plain form:
// a space ends it in "RCPT TO:<a@b -X/tmp/log>" as the next hop reads it,
// and the other characters refused here occur only in a display form or a
// quoted local part, never in an address a program means to send to.
void checkEnvelopeAddress(const std::string& address) {
  bool clean = !address.empty() && address[0] != '-' && std::none_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
           std::string_view("<>(),;\\\"").find(c) != std::string_view::npos;
  });
  if (!clean) throw Error(errors::kMailStore, "\"" + address + "\" cannot be used as an envelope address");
}

namespace {

// This process's environment with the sendmail depth one deeper.
std::vector<std::string> nestedEnvironment() {
  const std::string marker = std::string(kSendmailDepthVariable) + "=";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable)
    if (!std::string_view(*variable).starts_with(marker)) variables.emplace_back(*variable);
  variables.push_back(marker + std::to_string(sendmailDepth() + 1));
  return variables;
}

class SendmailTransport final : public Transport {
 public:
  explicit SendmailTransport(const TransportOptions& options) : options_(options) {}

  // The envelope goes on the command line: with -t the program would send to
  // whoever the headers name instead of the recipients it was given.
  void send(const Outgoing& mail) override {
    if (mail.recipients.empty()) throw Error(errors::kMailStore, "The message has no recipients");
    std::vector<std::string> argv{options_.sendmailPath, "-oi"};
    if (!mail.from.empty()) {
      checkEnvelopeAddress(mail.from);
      argv.insert(argv.end(), {"-f", mail.from});
    }
    argv.push_back("--");
    for (const auto& recipient : mail.recipients) {
      checkEnvelopeAddress(recipient);
      argv.push_back(recipient);
    }
    auto result = runProgram(argv, mail.message, options_.timeoutSeconds, nestedEnvironment());
    if (succeeded(result)) return;
    std::string reason = result.timedOut ? "did not finish within " + std::to_string(options_.timeoutSeconds) + " seconds"
                                         : "refused the message (" + exitText(result) + ")";
    auto detail = trimSpaces(toValidUtf8(firstLine(result.errors)));
    throw Error(errors::kMailStore, options_.sendmailPath + " " + reason + (detail.empty() ? "" : ": " + detail));
  }

  void check() override {
    struct stat info {};
    if (::stat(options_.sendmailPath.c_str(), &info) != 0)
      throw Error(errors::kMailStore, "There is no sendmail program at " + options_.sendmailPath);
    if (!S_ISREG(info.st_mode) || ::access(options_.sendmailPath.c_str(), X_OK) != 0)
      throw Error(errors::kMailStore, options_.sendmailPath + " is not a program this user may run");
  }

 private:
  TransportOptions options_;
};

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class SmtpTransport final : public Transport {
 public:
  explicit SmtpTransport(const TransportOptions& options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  void send(const Outgoing& mail) override {
    if (mail.recipients.empty()) throw Error(errors::kMailStore, "The message has no recipients");
    checkEnvelopeAddress(mail.from);
    std::unique_ptr<curl_slist, SlistFree> recipients;
    for (auto& recipient : mail.recipients) {
      checkEnvelopeAddress(recipient);
      recipients.reset(curl_slist_append(recipients.release(), ("<" + recipient + ">").c_str()));
    }
    Payload payload{withCrlf(mail.message), 0};
    std::string from = "<" + mail.from + ">";
    perform("SMTP delivery", [&](CURL* c) {
      curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
      curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Payload::read);
      curl_easy_setopt(c, CURLOPT_READDATA, &payload);
      curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.text.size()));
    });
  }

  // The session of a send up to its login, then NOOP in place of the mail.
  void check() override {
    perform("The SMTP check", [](CURL* c) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
      // The server's answer is no business of standard output.
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    });
  }

 private:
  struct Payload {
    std::string text;
    std::size_t sent;
    static size_t read(char* buffer, size_t size, size_t count, void* data) {
      auto* self = static_cast<Payload*>(data);
      auto n = std::min(size * count, self->text.size() - self->sent);
      std::memcpy(buffer, self->text.data() + self->sent, n);
      self->sent += n;
      return n;
    }
  };

  // One SMTP session: connection, TLS, login and time-outs as the options
  // say, and what `request` sets up; `what` starts the failure's text.
  void perform(const std::string& what, const std::function<void(CURL*)>& request) {
    Secret password(options_.username.empty() ? std::string() : readPassword(options_));
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) throw Error(errors::kOutOfMemory, "Cannot start an SMTP session");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, options_.requireTls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    if (!options_.username.empty()) {
      curl_easy_setopt(c, CURLOPT_USERNAME, options_.username.c_str());
      curl_easy_setopt(c, CURLOPT_PASSWORD, password.value.c_str());
    }
    if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(options_.timeoutSeconds, 30)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(options_.timeoutSeconds));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    request(c);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return;
    std::string reason = errorText[0] ? errorText : curl_easy_strerror(rc);
    throw Error(errors::kMailStore, what + " through " + options_.url + " failed: " + reason);
  }

  TransportOptions options_;
};

void checkSmtpOptions(const TransportOptions& options) {
  auto scheme = options.url.find("://");
  auto name = toUpperAscii(options.url.substr(0, scheme == std::string::npos ? 0 : scheme));
  if (name != "SMTP" && name != "SMTPS")
    throw Error(errors::kInvalidProcedureCall, "The SMTP server \"" + options.url + "\" is not an smtp:// or smtps:// URL");
  auto authority = options.url.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string::npos)
    throw Error(errors::kInvalidProcedureCall,
                "The SMTP server URL must not hold a user name or password; use the user name and password file settings");
  bool hasPasswordSource = !options.passwordFile.empty() || !options.passwordCommand.empty();
  if (hasPasswordSource && options.username.empty())
    throw Error(errors::kInvalidProcedureCall, "An SMTP password is set but no user name");
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  if (equalsIgnoreCase(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

int sendmailDepth() {
  const char* value = std::getenv(kSendmailDepthVariable);
  if (!value) return 0;
  // A marker that is set but garbled still says a transport started us.
  char* end = nullptr;
  long depth = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && depth >= 0 && depth < 1000 ? static_cast<int>(depth) : 1;
}

std::string readSecret(const std::string& file, const std::vector<std::string>& command, int timeoutSeconds) {
  if (!file.empty()) return readPasswordFile(file);
  if (!command.empty()) return readPasswordCommand(command, timeoutSeconds);
  return {};
}

std::string readPassword(const TransportOptions& options) {
  return readSecret(options.passwordFile, options.passwordCommand, options.timeoutSeconds);
}

std::unique_ptr<Transport> makeTransport(const TransportOptions& options) {
  switch (options.kind) {
    case TransportOptions::Kind::None:
      return nullptr;
    case TransportOptions::Kind::Sendmail:
      if (options.sendmailPath.empty()) throw Error(errors::kInvalidProcedureCall, "No sendmail program is set");
      return std::make_unique<SendmailTransport>(options);
    case TransportOptions::Kind::Smtp:
      checkSmtpOptions(options);
      return std::make_unique<SmtpTransport>(options);
  }
  return nullptr;
}

}  // namespace tollgate::platform::store_common
