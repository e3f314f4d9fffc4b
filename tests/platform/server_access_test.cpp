/*
 * Tests readSecret and isLoopbackHost. readSecret returns the first line of a secret, either from
 * a file or, when no file is given, from what a command prints within a time limit. PasswordFile
 * gives each case a temporary file that is removed when it goes out of scope. The cases change
 * that file's mode and owner to check each way a file is refused.
 */
#include "platform/server_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error.h"

namespace tollgate::platform {
namespace {

namespace fs = std::filesystem;

// A file of the test's own, removed when the test ends.
class PasswordFile {
 public:
  // mkstemp replaces the XXXXXX in place, so the pattern string ends up holding the unique path.
  // The descriptor is closed and the file reopened by name to write the content.
  explicit PasswordFile(const std::string& content) {
    std::string pattern = (fs::temp_directory_path() / "tollgate-secret-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    path_ = pattern;
    // Binary mode keeps the "\r\n" as written, so the case at 48 sees a carriage return that must
    // be stripped.
    std::ofstream(path_, std::ios::binary) << content;
  }
  // The error_code overload never throws, so a file already gone cannot turn the destructor into a
  // terminate during unwinding.
  ~PasswordFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // Copies would both remove the same path.
  PasswordFile(const PasswordFile&) = delete;
  PasswordFile& operator=(const PasswordFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ReadSecret, ComesOnlyFromAPrivateFileOfTheUser) {
  PasswordFile file("first line\r\nsecond\n");
  fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write);
  // "first line\r\nsecond\n" yields "first line": the CR and LF are dropped and the rest is
  // ignored. The command is never run because the file takes precedence.
  EXPECT_EQ(readSecret(file.path(), {"printf", "not asked"}, 30), "first line") << "the file goes first";

  // owner_read (0400) plus group_read (0040) gives 0440, the mode the error must name.
  fs::permissions(file.path(), fs::perms::owner_read | fs::perms::group_read);
  try {
    readSecret(file.path(), {}, 30);
    ADD_FAILURE() << "read a secret others may read";
  } catch (const Error& e) {
    EXPECT_TRUE(contains(e.description(), file.path())) << e.description();
    EXPECT_TRUE(contains(e.description(), "0440")) << e.description();
    EXPECT_FALSE(contains(e.description(), "first line"));
  }
  fs::permissions(file.path(), fs::perms::owner_read);
  // Changing the owner needs privilege, so ASSERT stops the case when chown fails.
  ASSERT_EQ(::chown(file.path().c_str(), 65534, 65534), 0);
  EXPECT_THROW(readSecret(file.path(), {}, 30), Error) << "another user's file";

  EXPECT_THROW(readSecret(fs::temp_directory_path().string(), {}, 30), Error) << "a directory";
  // With neither a file nor a command, the result is empty rather than an error.
  EXPECT_EQ(readSecret("", {}, 30), "") << "no source set";
}

TEST(ReadSecret, OrFromTheFirstLineACommandPrints) {
  // printf turns the literal backslash-n into a newline, and only the text before it is returned.
  EXPECT_EQ(readSecret("", {"printf", "from a command\\nrest"}, 30), "from a command");
  EXPECT_THROW(readSecret("", {"false"}, 30), Error);
  EXPECT_THROW(readSecret("", {"/nonexistent/tollgate-no-such-program"}, 30), Error);

  auto start = std::chrono::steady_clock::now();
  try {
    readSecret("", {"sleep", "20"}, 1);
    ADD_FAILURE() << "waited for a command past its time";
  } catch (const Error& e) {
    EXPECT_TRUE(contains(e.description(), "timed out")) << e.description();
  }
  // The command sleeps for 20 s against a 1 s limit; finishing under 15 s shows it was stopped
  // instead of awaited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the command was killed";
}

TEST(IsLoopbackHost, IsAnAddressOfTheLoopbackNetwork) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},        {"LocalHost", true},        {"127.0.0.1", true},
      {"127.45.6.7", true},       {"::1", true},              {"::ffff:127.0.0.1", true},
      {"127.mail.example.com", false}, {"127.0.0.1.example.com", false}, {"128.0.0.1", false},
      {"10.0.0.1", false},        {"::2", false},             {"", false},
      {"localhost.example.com", false},
  };
  for (auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace tollgate::platform
