/*
 * Exercises the local control channel over a Unix socket. The protocol tests check line encoding
 * and selection parsing as plain functions. The server tests run a Server on a PollEventLoop in a
 * thread of their own, inside a temporary runtime folder, and reach it through Client or through
 * raw LineChannel connections. The fixture registers its handlers before it starts the loop
 * thread, and stop posts the loop's stop to that thread and joins it before the server is
 * destroyed. The tests cover relayed boxes and picks, malformed requests, socket and folder
 * permissions, version mismatch, connection limits, answer timeouts, descriptor exhaustion and
 * RelayUi routing.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "control/client.h"
#include "control/line_channel.h"
#include "control/protocol.h"
#include "control/relay_ui.h"
#include "control/server.h"
#include "platform/event_loop.h"
#include "platform/log.h"
#include "platform/ui.h"

namespace tollgate::control {
namespace {

namespace fs = std::filesystem;
namespace answer = platform::answer;
namespace mb = platform::mb;

// Each field list must encode to one line with no newline and decode back exactly, including
// CR/LF, tabs, backslashes, empty fields and non-ASCII bytes.
TEST(ControlLine, FieldsSurviveEncoding) {
  const std::vector<std::vector<std::string>> cases = {
      {"CALL", "approve"},
      {"OUT", ""},
      {"BOX", "36", "Tollgate", "Line one\r\nLine two\twith tab \\ and backslash"},
      {"", "", ""},
      {"ünïcode", "\\t is not a tab"},
  };
  for (const auto& fields : cases) {
    std::string line = encodeLine(fields);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    auto back = decodeLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(*back, fields) << line;
  }
  // A lone trailing backslash and an unknown escape must both fail to decode.
  for (const char* bad : {"ends in \\", "unknown \\q escape"}) EXPECT_FALSE(decodeLine(bad)) << bad;
}

// With four items, the parser accepts 1-based numbers separated by commas or spaces, ascending
// ranges, "all" on its own, and empty text meaning none. It returns nullopt for zero, numbers past
// the count, reversed ranges, other separators, trailing junk, overflow, and "all" mixed with
// numbers.
TEST(ControlSelection, TypedSelectionsAndTheirFlags) {
  struct Case {
    const char* text;
    std::optional<std::vector<bool>> want;
  } cases[] = {
      {"1,3", std::vector<bool>{true, false, true, false}},
      {" 2 4 ", std::vector<bool>{false, true, false, true}},
      {"2-4", std::vector<bool>{false, true, true, true}},
      {"all", std::vector<bool>{true, true, true, true}},
      {"", std::vector<bool>{false, false, false, false}},
      {"0", std::nullopt},
      {"5", std::nullopt},
      {"3-2", std::nullopt},
      {"1;2", std::nullopt},
      {"1x", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"all,1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSelection(c.text, 4), c.want) << "\"" << c.text << "\"";
  // formatSelection lists the 1-based positions of the true flags, joined by commas, and gives an
  // empty string when none is set.
  EXPECT_EQ(formatSelection({true, false, true}), "1,3");
  EXPECT_EQ(formatSelection({false}), "");
}

// A host's server on a poll loop of its own thread, in a private runtime folder.
class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep the folders of concurrent runs and tests apart. Any leftover
    // folder is removed first, and the folder is made owner-only. The "tollgate" subfolder is
    // created by the Server or by the test itself.
    runtime_ = fs::temp_directory_path() / ("tollgate-control-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    path_ = runtime_ / "tollgate" / "test.sock";
  }
  void TearDown() override {
    // Stopping first joins the loop thread before the folder that holds the socket is deleted.
    stop();
    fs::remove_all(runtime_);
  }

  void start(Server::Options options = {}) {
    // Every handler is registered before the thread begins running the loop.
    server_ = std::make_unique<Server>(loop_, path_, options);
    server_->on("echo", [](Call& call) {
      for (const auto& arg : call.args()) call.output(arg);
      // echo returns each argument as its own output line, then kDone with the message "echoed".
      return Result{kDone, "echoed"};
    });
    server_->on("ask", [this](Call& call) {
      // asked_ is atomic because the loop thread writes it and the test thread reads it. Only a
      // Yes answer yields kDone.
      asked_ = call.ask("Ban the domain?\nReally?", mb::kYesNo | mb::kQuestion, "Tollgate");
      return Result{asked_ == answer::kYes ? kDone : kFailed, ""};
    });
    server_->on("pick", [this](Call& call) {
      // Offers three items with the first one proposed. It records "cancelled" when the pick is
      // empty, otherwise the chosen 1-based positions.
      auto chosen = call.pick({"Approve Sender(s)", "Which addresses?", {"a@x", "b\ty@y", "c@z"}, {true, false, false}});
      picked_ = chosen ? formatSelection(*chosen) : "cancelled";
      return Result{};
    });
    // Shows how an exception thrown inside a handler reaches the caller.
    server_->on("throw", [](Call&) -> Result { throw std::runtime_error("handler broke"); });
    thread_ = std::thread([this] { loop_.run(); });
  }
  void stop() {
    // Returns early if the thread was never started, so TearDown can call it after a test has
    // already stopped.
    if (!thread_.joinable()) return;
    // The stop runs on the loop's own thread, and the join waits for run() to return before the
    // server is destroyed.
    loop_.post([this] { loop_.stop(); });
    thread_.join();
    server_.reset();
  }

  // A raw connection that speaks lines by hand.
  LineChannel rawConnection() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    LineChannel channel(fd);
    // Consumes the greeting within two seconds, so the next read returns the first reply.
    auto greeting = channel.readLine(2000);
    EXPECT_TRUE(greeting && (*greeting)[0] == kGreeting);
    return channel;
  }

  // A socket listening at the host's path, for a host played by hand; -1
  // when it cannot be made.
  int fakeHostSocket() {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // Binding fails if anything already exists at the path, so this is used only where no server
    // was started.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
      ::close(listener);
      return -1;
    }
    return listener;
  }

  fs::path runtime_, path_;
  platform::PollEventLoop loop_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::atomic<int> asked_{0};
  std::string picked_;
};

TEST_F(ControlServerTest, ACallGetsItsOutputAndItsResult) {
  start();
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  // The server runs inside this process, so the pid in the greeting is the test's own.
  EXPECT_EQ(client->hostPid(), ::getpid());
  std::vector<std::string> out;
  // Output lines reach the callback in order, including the one with a tab and the empty one.
  auto result = client->call("echo", {"one", "two\twith tab", ""}, {.output = [&](auto& t) { out.push_back(t); }});
  EXPECT_EQ(result.code, kDone);
  EXPECT_EQ(result.message, "echoed");
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two\twith tab", ""}));
  // A second call on the same connection.
  EXPECT_EQ(client->call("echo", {}, {}).code, kDone);
}

TEST_F(ControlServerTest, BoxesTravelToTheCallerAndBack) {
  start();
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  std::string shown;
  int shownStyle = 0;
  // The box's text, style bits and title reach the client's ask callback, and the Yes it returns
  // reaches the handler.
  auto result = client->call("ask", {}, {.ask = [&](const std::string& text, int style, const std::string&) {
                                           shown = text;
                                           shownStyle = style;
                                           return answer::kYes;
                                         }});
  EXPECT_EQ(result.code, kDone);
  EXPECT_EQ(shown, "Ban the domain?\nReally?");
  EXPECT_EQ(shownStyle, mb::kYesNo | mb::kQuestion);
  EXPECT_EQ(asked_, answer::kYes);
}

// The caller picks from the list the host offers; a pick of nothing, an
// answer out of turn or a hang-up cancel it.
TEST_F(ControlServerTest, ListsTravelToTheCallerAndBack) {
  start();
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  Pick shown;
  struct Case {
    const char* label;
    std::function<std::optional<std::vector<bool>>(const Pick&)> pick;
    const char* want;
  } cases[] = {
      {"picked",
       [&](const Pick& list) {
         // shown is set only by this first case, so the checks after the loop see what the host
         // sent.
         shown = list;
         return std::optional(std::vector<bool>{true, false, true});
       },
       "1,3"},
      {"cancelled", [](const Pick&) { return std::optional<std::vector<bool>>(); }, "cancelled"},
      {"none picked", [](const Pick&) { return std::optional(std::vector<bool>(3)); }, "cancelled"},
      {"no handler: the proposal", nullptr, "1"},
  };
  for (const auto& c : cases) {
    picked_.clear();
    EXPECT_EQ(client->call("pick", {}, {.pick = c.pick}).code, kDone) << c.label;
    EXPECT_EQ(picked_, c.want) << c.label;
  }
  EXPECT_EQ(shown.title, "Approve Sender(s)");
  EXPECT_EQ(shown.items, (std::vector<std::string>{"a@x", "b\ty@y", "c@z"}));
  EXPECT_EQ(shown.selected, (std::vector<bool>{true, false, false}));

  auto raw = rawConnection();
  ASSERT_TRUE(raw.writeLine({"CALL", "pick"}));
  auto list = raw.readLine(2000);
  ASSERT_TRUE(list && (*list)[0] == "PICK");
  // There are only three items, so 7 is out of range. The call still ends with DONE.
  ASSERT_TRUE(raw.writeLine({"CHOSEN", "7"}));
  auto done = raw.readLine(2000);
  ASSERT_TRUE(done && (*done)[0] == "DONE");
  EXPECT_EQ(picked_, "cancelled") << "a number out of range";
}

// Each bad request gets DONE with code 2 and a message naming the problem, and the same connection
// stays usable for the next request.
TEST_F(ControlServerTest, BadRequestsGetAnErrorAndTheHostServesOn) {
  start();
  {
    auto raw = rawConnection();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"CALL", "no-such-verb"}, "unknown request"},
        {{"HELLO"}, "expected CALL"},
        {{"ANSWER", "6"}, "expected CALL"},
    };
    for (const auto& [fields, want] : cases) {
      ASSERT_TRUE(raw.writeLine(fields));
      auto reply = raw.readLine(2000);
      ASSERT_TRUE(reply && reply->size() == 3) << want;
      EXPECT_EQ((*reply)[0], "DONE");
      EXPECT_EQ((*reply)[1], "2");
      EXPECT_NE((*reply)[2].find(want), std::string::npos) << (*reply)[2];
    }
    // A bad escape, then a handler that throws: clear errors, no crash.
    ASSERT_EQ(::write(raw.fd(), "CALL\\q\n", 7), 7);
    auto reply = raw.readLine(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], "2");
    ASSERT_TRUE(raw.writeLine({"CALL", "throw"}));
    reply = raw.readLine(2000);
    ASSERT_TRUE(reply && reply->size() == 3);
    // A throwing handler yields code 1 carrying the exception's message, unlike the code 2 for bad
    // requests.
    EXPECT_EQ((*reply)[1], "1");
    EXPECT_EQ((*reply)[2], "handler broke");
  }
  {
    // A line without end beyond the limit ends that connection only.
    auto raw = rawConnection();
    // The flood is 8192 bytes past kMaxLineBytes with no newline, and the host closes this
    // connection, so the read returns nothing.
    std::string flood(kMaxLineBytes + 8192, 'x');
    ::send(raw.fd(), flood.data(), flood.size(), MSG_NOSIGNAL);
    EXPECT_FALSE(raw.readLine(5000));
  }
  // A new client is still served after the earlier connections misbehaved.
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call("echo", {"still here"}, {}).code, kDone);
}

TEST_F(ControlServerTest, ACallerThatHangsUpDuringABoxChangesNothing) {
  start();
  {
    auto raw = rawConnection();
    ASSERT_TRUE(raw.writeLine({"CALL", "ask"}));
    auto box = raw.readLine(2000);
    ASSERT_TRUE(box && (*box)[0] == "BOX");
  }  // hangs up without answering
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call("echo", {}, {}).code, kDone);
  // The abandoned box gives the handler kNo, the answer that changes nothing.
  EXPECT_EQ(asked_, answer::kNo);
}

TEST_F(ControlServerTest, AnAnswerOutOfRangeChangesNothing) {
  start();
  auto raw = rawConnection();
  ASSERT_TRUE(raw.writeLine({"CALL", "ask"}));
  ASSERT_TRUE(raw.readLine(2000));
  // 99 is not a valid answer, so the handler gets kNo and the call still completes.
  ASSERT_TRUE(raw.writeLine({"ANSWER", "99"}));
  auto done = raw.readLine(2000);
  ASSERT_TRUE(done && (*done)[0] == "DONE");
  EXPECT_EQ(asked_, answer::kNo);
}

TEST_F(ControlServerTest, TheSocketIsPrivateAndGoesWithTheHost) {
  start();
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The socket is mode 0600 and its folder 0700. After stop, the socket file is removed and
  // connect returns empty.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  stop();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(Client::connect(path_));
}

TEST_F(ControlServerTest, ASocketLeftByAHostThatEndedIsNoHost) {
  fs::create_directories(path_.parent_path());
  fs::permissions(path_.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  // Binding and then closing leaves a socket file with no listener behind it. Connect returns
  // empty rather than throwing, and start then replaces the file.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_FALSE(Client::connect(path_));
  start();  // replaces it
  EXPECT_TRUE(Client::connect(path_));
}

TEST_F(ControlServerTest, AFolderOthersMayEnterIsRefused) {
  fs::create_directories(path_.parent_path());
  fs::permissions(path_.parent_path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  // If others may traverse the folder, the Server constructor throws ControlError.
  EXPECT_THROW(Server(loop_, path_), ControlError);
}

TEST_F(ControlServerTest, AHostOfAnotherVersionIsNamed) {
  fs::create_directories(path_.parent_path());
  fs::permissions(path_.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  int listener = fakeHostSocket();
  ASSERT_GE(listener, 0);
  const std::string other = std::to_string(kProtocolVersion + 1);
  // Accepting runs on a thread of its own because Client::connect blocks until it reads the
  // greeting.
  std::thread fake([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    LineChannel channel(fd);
    channel.writeLine({kGreeting, other, "1", "2026-01-01T00:00:00Z"});
  });
  try {
    Client::connect(path_);
    ADD_FAILURE() << "no error for version " << other;
  } catch (const ControlError& e) {
    EXPECT_NE(std::string(e.what()).find("version " + other), std::string::npos) << e.what();
  }
  fake.join();
  ::close(listener);
}

// A caller that sends requests and never reads held the host in send():
// now its output waits, bounded, and past the bound the caller is dropped
// while the host serves on.
TEST_F(ControlServerTest, ACallerThatDoesNotReadIsDroppedAndHoldsNobody) {
  // Output queued for a single connection is capped at 64 KiB.
  start({.maxPendingBytes = 64 * 1024});
  auto raw = rawConnection();
  // Sends until the host stops taking requests: it drops this caller, or
  // (as it did) stops reading, blocked on the answers nobody reads.
  const timeval patience{2, 0};
  ::setsockopt(raw.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  const std::string line = encodeLine({"CALL", "echo", std::string(8000, 'x')}) + "\n";
  for (int i = 0; i < 2000 && ::send(raw.fd(), line.data(), line.size(), MSG_NOSIGNAL) > 0; ++i) {
  }
  auto started = std::chrono::steady_clock::now();
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call("echo", {"still served"}, {}).code, kDone);
  // The second caller must be served within ten seconds while the silent one is still connected.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The silent caller's connection is closed: what it reads ends.
  while (raw.readLine(5000)) {
  }
  EXPECT_FALSE(raw.open());
}

// Each connection costs a descriptor: past the cap a caller is closed at
// once, and a caller that says nothing is dropped after the idle time.
TEST_F(ControlServerTest, CallersAreCappedAndIdleOnesDropped) {
  start({.maxConnections = 3, .idleTimeoutMs = 300});
  std::vector<LineChannel> idle;
  // Three raw connections fill the cap. A fourth caller is closed before any greeting, so connect
  // throws.
  for (int i = 0; i < 3; ++i) idle.push_back(rawConnection());
  EXPECT_THROW(Client::connect(path_), ControlError) << "a fourth caller is closed without a greeting";
  for (auto& channel : idle) {
    // Each idle connection is closed after 300 ms of silence, which frees room for a new client.
    EXPECT_FALSE(channel.readLine(5000));
    EXPECT_FALSE(channel.open()) << "dropped once idle";
  }
  auto client = Client::connect(path_);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->call("echo", {}, {}).code, kDone);
}

// A question a caller leaves unanswered held screening for 15 minutes:
// a request's questions now wait a minute in all (here 400 ms).
TEST_F(ControlServerTest, UnansweredQuestionsWaitTheirTimeInAll) {
  // All the questions in one request share a single 400 ms budget.
  start({.answerTimeoutMs = 400});
  int asked = 0;
  server_->on("ask-thrice", [&](Call& call) {
    // Counts 1 each time ask returns kNo. The raw caller never answers, so all three should be
    // kNo.
    for (int i = 0; i < 3; ++i) asked += call.ask("Sure?", mb::kYesNo, "Tollgate") == answer::kNo;
    return Result{};
  });
  auto raw = rawConnection();
  ASSERT_TRUE(raw.writeLine({"CALL", "ask-thrice"}));
  auto started = std::chrono::steady_clock::now();
  std::optional<std::vector<std::string>> line;
  int boxes = 0;
  while ((line = raw.readLine(5000)) && (*line)[0] == "BOX") ++boxes;
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)[0], "DONE");
  EXPECT_EQ(asked, 3) << "each got the answer that changes nothing";
  EXPECT_GE(boxes, 1);
  EXPECT_LT(took, std::chrono::seconds(3)) << "not 400 ms per question, and far from 15 minutes";
}

// With no descriptor left, accept4 failed at once and the socket stayed
// readable: the host spun. Now accepting pauses, and the caller is served
// once descriptors are free again.
TEST_F(ControlServerTest, NoDescriptorLeftPausesAcceptsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory);
  // with none left they report faults that are not there.
  GTEST_SKIP() << "needs a process whose runtime opens no descriptors";
#endif
  std::vector<std::string> logged;
  // Captures log lines so the pause message can be checked; the sink is cleared at the end.
  platform::log::setSink([&](platform::log::Level, const std::string& line) { logged.push_back(line); });
  start({.acceptPauseMs = 200});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The caller's socket is the last descriptor the process may open.
  int caller = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(caller, 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(caller + 1);
  // Every lower descriptor taken too.
  std::vector<int> fillers;
  // Opens /dev/null until that fails or returns a number above the caller's, so every lower free
  // number is taken. That leaves the server's accept no descriptor to use.
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
    if (fd > caller) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  // Connecting reuses the existing caller descriptor and needs no new one.
  ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  // Measures this process's CPU over one second. With a 200 ms pause between accept attempts, use
  // under 300 ms shows the loop waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ::getrusage(RUSAGE_SELF, &after);
  auto cpuMs = [](const rusage& r) {
    // Sums user and system time in milliseconds.
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
  };
  // The limit is restored and the fillers closed before the assertion, so a failure still leaves
  // descriptors free for the remaining steps.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int fd : fillers) ::close(fd);
  EXPECT_LT(cpuMs(after) - cpuMs(before), 300) << "the loop waited instead of spinning";
  LineChannel channel(caller);
  auto greeting = channel.readLine(5000);
  ASSERT_TRUE(greeting) << "served once descriptors are free";
  EXPECT_EQ((*greeting)[0], kGreeting);
  // Stopping first means the loop thread no longer writes to logged while it is read.
  stop();
  platform::log::setSink(nullptr);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("no descriptor left"), std::string::npos) << logged[0];
}

// The client talks only to a host of its own user, through a folder only
// that user may enter, and gives up on a host that stays silent.
TEST_F(ControlServerTest, TheClientTrustsOnlyAPrivateFolderAndAHostThatAnswers) {
  fs::create_directories(path_.parent_path());
  // A folder with others_exec makes connect throw.
  fs::permissions(path_.parent_path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  EXPECT_THROW(Client::connect(path_), ControlError) << "a folder others may enter";
  fs::permissions(path_.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  // When running as root, the folder is handed to uid 65534 to check that another user's folder is
  // refused, then given back to uid 0.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path_.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_THROW(Client::connect(path_), ControlError) << "a folder of another user";
    ASSERT_EQ(::chown(path_.parent_path().c_str(), 0, 0), 0);
  }
  // A missing folder gives an empty result, not an exception.
  EXPECT_FALSE(Client::connect(runtime_ / "nothing-here" / "x.sock")) << "no folder: no host";

  // A host that greets, then never answers.
  int listener = fakeHostSocket();
  ASSERT_GE(listener, 0);
  // The fake host greets with the right version, then reads up to two lines without ever replying.
  std::thread silent([&] {
    LineChannel channel(::accept(listener, nullptr, nullptr));
    channel.writeLine({kGreeting, std::to_string(kProtocolVersion), "1", "2026-01-01T00:00:00Z"});
    channel.readLine(5000);
    channel.readLine(5000);
  });
  // Connects with a 300 ms timeout. The call to a host that never replies must throw ControlError
  // in under four seconds.
  auto client = Client::connect(path_, 300);
  ASSERT_TRUE(client);
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client->call("stop", {}, {}), ControlError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  client.reset();
  silent.join();
  ::close(listener);
}

TEST(ControlSocketPath, OnePerMailboxUnderTheRuntimeFolder) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  auto a = socketPathFor("/home/u/Maildir");
  auto b = socketPathFor("/home/u/Maildir/");
  auto c = socketPathFor("/home/u/Other");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(a.parent_path(), "/run/user/1234/tollgate");
  // A trailing slash names the same mailbox, and a different mailbox gets a different path.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

// Boxes go to the caller only while a call runs.
class CountingUi final : public platform::Ui {
 public:
  // Counts each box and answers kOk; every other Ui method does nothing.
  int msgBox(const std::string&, int, const std::string&) override { return ++boxes, answer::kOk; }
  void showModal(platform::Form&) override {}
  void showModeless(platform::Form&) override {}
  void hide(platform::Form&) override {}
  std::optional<std::string> openFileDialog(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void setBusyCursor(bool) override {}
  int boxes = 0;
};

TEST_F(ControlServerTest, TheRelayUiSendsBoxesOfACallToItsCaller) {
  auto own = std::make_shared<CountingUi>();
  RelayUi relay(own);
  start();
  server_->on("relay", [&](Call& call) {
    RelayUi::Scope scope(relay, call);
    // Inside the Scope, the box goes to the caller, who sees the title "Tollgate" although the
    // handler passed an empty one.
    return Result{relay.msgBox("Approve?", mb::kYesNo, "") == answer::kYes ? kDone : kFailed, ""};
  });
  auto client = Client::connect(path_);
  std::string title;
  auto result = client->call("relay", {}, {.ask = [&](auto&, int, const std::string& t) {
                                             title = t;
                                             return answer::kYes;
                                           }});
  EXPECT_EQ(result.code, kDone);
  EXPECT_EQ(title, "Tollgate");
  EXPECT_EQ(own->boxes, 0);
  // After the call, boxes go to the wrapped UI again.
  relay.msgBox("after the call", mb::kOkOnly, "");
  EXPECT_EQ(own->boxes, 1);
}

}  // namespace
}  // namespace tollgate::control
