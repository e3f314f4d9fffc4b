// The desktop shell against a real program: a small script stands in for
// xdg-open and writes down the arguments it received.
#include "platform/shell/desktop_shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/error.h"

namespace fs = std::filesystem;
using tollgate::platform::Error;
using tollgate::platform::shell::DesktopShell;

namespace {

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tollgate-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    opener_ = dir_ / "opener";
    std::ofstream(opener_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                           << (dir_ / "args.tmp").string() << "\"\nmv \"" << (dir_ / "args.tmp").string() << "\" \""
                           << (dir_ / "args").string() << "\"\n";
    fs::permissions(opener_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the opener received, one argument a line; empty when it never ran.
  std::string receivedArguments() {
    for (int i = 0; i < 500 && !fs::exists(dir_ / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_ / "args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_, opener_;
};

TEST_F(DesktopShellTest, PassesTheLinkAsOneUninterpretedArgumentAndReapsTheOpener) {
  const std::string url =
      "https://tollgate.example/support?a=1;touch " + (dir_ / "pwned").string() + " $(id) `id` &b=2";
  DesktopShell(opener_.string()).openUrl(url);

  EXPECT_EQ(receivedArguments(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  // The reaper thread collects the opener; then this process has no child
  // left. WNOWAIT only looks, so this loop never does the reaping itself.
  bool reaped = false;
  for (int i = 0; i < 500 && !reaped; ++i) {
    siginfo_t info{};
    reaped = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped) << "the opener was left as a zombie";
}

TEST_F(DesktopShellTest, RefusesALinkThatLooksLikeAnOption) {
  try {
    DesktopShell(opener_.string()).openUrl("--manual");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.description().find("--manual"), std::string::npos) << e.description();
  }
}

TEST_F(DesktopShellTest, AMissingOpenerIsAnErrorNamingIt) {
  try {
    DesktopShell("tollgate-no-such-opener").openUrl("https://tollgate.example/");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), 53);
    EXPECT_NE(e.description().find("tollgate-no-such-opener"), std::string::npos) << e.description();
  }
}

}  // namespace
