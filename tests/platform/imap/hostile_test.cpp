// The store against servers that misbehave on purpose (hostile_server.h):
// each case ends within its deadline with bounded memory, the other
// messages are read, and the one that could not be is named in a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "hostile_server.h"
#include "imap_fixture.h"
#include "platform/error.h"
#include "platform/event_loop.h"
#include "platform/imap/imap_store.h"

namespace tollgate::platform::imap::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Fault = HostileServer::Fault;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine and adds its shadow: the
// same reads peak near 300 MB there. Still far below what an unbounded read
// of the hostile answers takes (gigabytes).
constexpr long kMemoryCeilingMb = 600;
#else
constexpr long kMemoryCeilingMb = 200;
#endif

// The peak resident memory of this process is measured from here on.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

long peakMemoryMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

std::vector<std::string> fiveMessages() {
  std::vector<std::string> out;
  for (const char* subject : {"one", "two", "three", "four", "five"})
    out.push_back(message("ann@example.org", "bob@example.net", subject, "", std::string(20000, 'a') + "\r\n"));
  return out;
}

// A loop whose stop comes from another thread, as SIGTERM's does.
class StoppableLoop final : public EventLoop {
 public:
  void post(Task task) override { inner_.post(std::move(task)); }
  void postAfter(int ms, Task task) override { inner_.postAfter(ms, std::move(task)); }
  void processPending() override { inner_.processPending(); }
  void waitMilliseconds(int ms) override { inner_.waitMilliseconds(ms); }
  void sleepMilliseconds(int ms) override { inner_.sleepMilliseconds(ms); }
  WatchId watchReadable(int fd, Task onReadable) override { return inner_.watchReadable(fd, std::move(onReadable)); }
  void unwatch(WatchId id) override { inner_.unwatch(id); }
  void run() override { inner_.run(); }
  void stop() override { inner_.stop(); }
  bool stopRequested() const override { return stop_ || inner_.stopRequested(); }
  void requestStop() { stop_ = true; }

 private:
  PollEventLoop inner_;
  std::atomic<bool> stop_{false};
};

struct Outcome {
  std::vector<std::string> subjects;  // of the messages that could be read
  std::vector<std::string> logged;
  std::chrono::milliseconds elapsed{};
  long peakMb = 0;
};

// What the start-up scan does: the unread Inbox, each message's subject.
Outcome scan(HostileServer& server, EventLoop& loop, int timeoutSeconds = 1) {
  Outcome outcome;
  ImapOptions options;
  options.account = server.account();
  options.account.timeoutSeconds = timeoutSeconds;
  options.sideStore = server.dir() / "side.sqlite";
  options.log = [&](const std::string& line) { outcome.logged.push_back(line); };
  resetPeakMemory();
  auto start = Clock::now();
  {
    ImapStore store(loop, options);
    auto unread = store.defaultFolder(olFolderInbox)->Items()->Restrict("[UnRead] = true");
    for (int i = 1; i <= unread->Count(); ++i) {
      try {
        outcome.subjects.push_back(asMail(unread->At(i))->Subject());
      } catch (const Error&) {
        // left unscreened: the store says so
      }
    }
  }
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  outcome.peakMb = peakMemoryMb();
  return outcome;
}

bool namesUid3(const std::vector<std::string>& logged) {
  return std::any_of(logged.begin(), logged.end(),
                     [](const std::string& line) { return line.find("(UID 3)") != std::string::npos; });
}

struct Case {
  const char* name;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"CloseMidLiteral", Fault::CloseMidLiteral},
    {"StallMidLiteral", Fault::StallMidLiteral},
    {"EndlessLine", Fault::EndlessLine},
    {"HugeAnnouncedLiteral", Fault::HugeAnnouncedLiteral},
    {"OversizedLiteral", Fault::OversizedLiteral},
    {"MalformedFetch", Fault::MalformedFetch},
    {"ByeMidFetch", Fault::ByeMidFetch},
};

class HostileServerTest : public ::testing::TestWithParam<Case> {};

// Deadlines of 1 s: a case may cost the batch's fetch and the message's own
// fetch, each up to a deadline, and a new connection in between.
TEST_P(HostileServerTest, EndsInTimeWithTheOtherMailReadAndTheMessageNamed) {
  HostileServer server(GetParam().fault, fiveMessages(), 3);
  PollEventLoop loop;
  auto outcome = scan(server, loop);
  std::printf("[ hostile ] %s: %lld ms, peak %ld MB\n", GetParam().name, static_cast<long long>(outcome.elapsed.count()),
              outcome.peakMb);
  EXPECT_LT(outcome.elapsed, std::chrono::seconds(8));
  EXPECT_LT(outcome.peakMb, kMemoryCeilingMb);
  EXPECT_THAT(outcome.subjects, ::testing::ElementsAre("one", "two", "four", "five"));
  EXPECT_TRUE(namesUid3(outcome.logged)) << ::testing::PrintToString(outcome.logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileServer, AGreetingThatNeverEndsFailsTheConnectionInTime) {
  HostileServer server(Fault::EndlessGreeting, fiveMessages(), 3);
  PollEventLoop loop;
  resetPeakMemory();
  auto start = Clock::now();
  EXPECT_THROW(ImapStore(loop, {.account = server.account(), .sideStore = server.dir() / "side.sqlite"}), Error);
  auto elapsed = Clock::now() - start;
  auto peak = peakMemoryMb();
  std::printf("[ hostile ] EndlessGreeting: %lld ms, peak %ld MB\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()), peak);
  EXPECT_LT(elapsed, std::chrono::seconds(8));
  EXPECT_LT(peak, kMemoryCeilingMb);
}

// Heavy mail (30 messages of 8 MB, more than the memory ceiling together)
// is fetched a few messages at a time, so that memory stays bounded.
TEST(HostileServer, HeavyMailIsReadInBoundedMemory) {
  std::vector<std::string> messages;
  for (int n = 1; n <= 30; ++n)
    messages.push_back(message("ann@example.org", "bob@example.net", "heavy " + std::to_string(n)));
  HostileServer server(Fault::None, messages, 0, 8 << 20);
  PollEventLoop loop;
  auto outcome = scan(server, loop, 10);
  std::printf("[ hostile ] HeavyMail: %lld ms, peak %ld MB\n", static_cast<long long>(outcome.elapsed.count()),
              outcome.peakMb);
  EXPECT_EQ(outcome.subjects.size(), 30u);
  EXPECT_LT(outcome.peakMb, kMemoryCeilingMb);
  EXPECT_TRUE(outcome.logged.empty()) << ::testing::PrintToString(outcome.logged);
}

// A server that lists no capabilities, neither greeting nor answering
// CAPABILITY, is served as one without extensions (libetpan alone crashed).
TEST(HostileServer, AServerThatListsNoCapabilitiesIsOneWithoutExtensions) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const std::string said = "* OK ready\r\n1 OK done\r\n2 OK logged in\r\n3 OK done\r\n";
  ASSERT_EQ(::send(ends[1], said.data(), said.size(), MSG_NOSIGNAL), static_cast<ssize_t>(said.size()));
  HostileServer files(Fault::None, {}, 0);  // for its password file
  auto connection = ImapConnection::TEST_overSocket(ends[0], files.account());
  EXPECT_FALSE(connection->has("IDLE"));
  EXPECT_FALSE(connection->broken());
  ::close(ends[1]);
}

// A stop (SIGTERM) ends a wait on a stalled server within a second, even
// with the usual minute of deadline; the rest is read as before.
TEST(HostileServer, AStopEndsAStalledWaitWithinASecond) {
  HostileServer server(Fault::StallMidLiteral, fiveMessages(), 3);
  StoppableLoop loop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    loop.requestStop();
  });
  auto outcome = scan(server, loop, 60);
  stopper.join();
  EXPECT_LT(outcome.elapsed, std::chrono::milliseconds(2500));
  EXPECT_THAT(outcome.subjects, ::testing::ElementsAre("one", "two", "four", "five"));
  EXPECT_TRUE(namesUid3(outcome.logged)) << ::testing::PrintToString(outcome.logged);
}

}  // namespace
}  // namespace tollgate::platform::imap::testing
