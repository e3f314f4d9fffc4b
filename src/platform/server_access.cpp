/*
 * Fetches a login secret and tells whether a host names this machine. readSecret prefers the file
 * over the command. Both readers keep the raw bytes in a Secret, so they are wiped even when a
 * later check throws, and return only the first line. isLoopbackHost only parses text.
 */
#include "platform/server_access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/posix_io.h"
#include "platform/program.h"
#include "platform/text.h"

namespace tollgate::platform {

Secret::~Secret() { explicit_bzero(value.data(), value.size()); }

namespace {

std::string readPasswordFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Error(errors::kFileNotFound, failure("Cannot open the password file", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(errors::kMailStore, failure("Cannot read the password file", path, errno));
  if (!S_ISREG(st.st_mode)) throw Error(errors::kMailStore, "The password file " + path + " is not a regular file");
  if (st.st_uid != ::geteuid()) throw Error(errors::kMailStore, "The password file " + path + " belongs to another user");
  // Any group or other permission bit refuses the file: mode 0640 gives 0640 & 077 = 040, and the
  // message shows 0640.
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw Error(errors::kMailStore, "The password file " + path + " may be read by others (mode " + mode +
                                        "); allow only its owner (chmod 600)");
  }
  // A single read of at most 4096 bytes, so firstLine sees only what that one call returned.
  Secret content(std::string(4096, '\0'));
  auto n = ::read(fd.get(), content.value.data(), content.value.size());
  if (n < 0) throw Error(errors::kMailStore, failure("Cannot read the password file", path, errno));
  content.value.resize(static_cast<std::size_t>(n));
  return firstLine(content.value);
}

std::string readPasswordCommand(const std::vector<std::string>& argv, int timeoutSeconds) {
  auto result = runProgram(argv, {}, timeoutSeconds);
  // Wrapped before the status check, so the output is wiped on the throwing path too.
  Secret output(std::move(result.output));
  if (!succeeded(result))
    throw Error(errors::kMailStore, "The password command " + argv[0] + " failed (" +
                                        (result.timedOut ? std::string("timed out") : exitText(result)) + ")");
  return firstLine(output.value);
}

}  // namespace

std::string readSecret(const std::string& file, const std::vector<std::string>& command, int timeoutSeconds) {
  if (!file.empty()) return readPasswordFile(file);
  if (!command.empty()) return readPasswordCommand(command, timeoutSeconds);
  return {};
}

bool isLoopbackHost(const std::string& host) {
  if (equalsIgnoreCase(host, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

}  // namespace tollgate::platform
