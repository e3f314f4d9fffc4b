// The update check against a real HTTP server on 127.0.0.1, through the
// libcurl client; the request's shape through a recording client; the
// notice form's buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addin/tollgate_main.h"
#include "core/product.h"
#include "platform/http.h"
#include "platform/http/curl_http_client.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_shell.h"
#include "platform/memory/scripted_ui.h"
#include "support/http_test_server.h"
#include "update/update_check.h"

namespace tollgate {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ReceivedRequest;

// The caption expected from the notice form, with the host taken from prop_WebHost, which the
// fixture sets to "tollgate.test".
constexpr const char* kNoticeText =
    "A newer version of Tollgate is available for download, at: https://tollgate.test/downloads";
constexpr const char* kCannotConnect =
    "Tollgate update check couldn't connect. If problem persists, turn off automatic update check in Tollgate "
    "Options.";

// Base64 with '=' padding, used to build the expected Basic Authorization value. A final group of
// one byte leaves i+1 equal to the size, so its last two digits become "=="; a group of two bytes
// gets one '='.
std::string base64(const std::string& text) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned chunk = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) chunk |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += kDigits[(chunk >> 18) & 63];
    out += kDigits[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kDigits[chunk & 63] : '=';
  }
  return out;
}

// Sets (or, with nothing, removes) an environment variable for one test.
class EnvironmentVariable {
 public:
  // The earlier value is saved before the change so that the destructor restores it, and a
  // variable that was unset is unset again.
  EnvironmentVariable(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~EnvironmentVariable() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // The libcurl client is the default, so these tests go through a real socket; the subclasses
  // pass a recording client or nullptr instead.
  explicit UpdateCheckTest(std::shared_ptr<platform::HttpClient> http = std::make_shared<platform::http::CurlHttpClient>())
      : tg(environment(std::move(http))) {
    // Any box or form the test did not script becomes a failure, rather than being answered
    // silently.
    ui->onUnexpected = [](const std::string& what) { ADD_FAILURE() << what; };
    tg.prop_WebHost = "tollgate.test";
  }
  void TearDown() override {
    EXPECT_TRUE(ui->exhausted()) << "scripted answers or forms left unused";
    EXPECT_FALSE(ui->busy()) << "the busy cursor was left on";
  }

  // Called from tg's initialiser. ui and shell are declared before tg, so both are already made
  // here.
  platform::Environment environment(std::shared_ptr<platform::HttpClient> http) {
    platform::Environment env;
    env.ui = ui;
    env.clock = std::make_shared<platform::memory::FakeClock>();
    env.http = std::move(http);
    env.shell = shell;
    return env;
  }

  // The update file's location on this server's port; the request-line test shows that it asks for
  // /vck/o2007.txt.
  static std::string locationOf(const HttpTestServer& server) {
    return product::updateFileLocation("127.0.0.1:" + std::to_string(server.port()));
  }

  // The notice, when it comes, is read and dismissed with Ignore.
  void expectNotice() {
    // Takes the caption and then clicks btnOK, the "&Ignore" button, so the shell opens nothing.
    ui->onModal("frmUpgradePatch", [this](platform::Form& form) {
      auto& notice = dynamic_cast<frmUpgradePatch&>(form);
      noticeText = notice.upText.caption;
      notice.btnOK.click();
    });
  }

  // No proxy of the machine's may stand between the check and the server.
  EnvironmentVariable noProxy{"http_proxy", std::nullopt};
  // Both spellings of all_proxy are cleared, because libcurl reads either one.
  EnvironmentVariable noAllProxy{"all_proxy", std::nullopt};
  EnvironmentVariable noAllProxyUpper{"ALL_PROXY", std::nullopt};
  std::shared_ptr<platform::memory::ScriptedUi> ui = std::make_shared<platform::memory::ScriptedUi>();
  std::shared_ptr<platform::memory::MemoryShell> shell = std::make_shared<platform::memory::MemoryShell>();
  // Declared after the three guards and the two shared pointers, so it is built with the proxies
  // already cleared and with ui and shell in place.
  TollgateMain tg;
  std::string noticeText;
};

struct ReplyCase {
  const char* label;
  int status;
  const char* body;
  bool shown;
};

// Going by the rows: a fraction rounds to the nearest whole number, with halves going to even, so
// 284.5 counts as 284 and 284.7 as 285. Blanks around the number and text after its digits are
// tolerated. Anything other than exactly two fields, or a status other than 200, shows nothing.
TEST_F(UpdateCheckTest, NoticeOnlyForANewerVersionInAWellFormedReply) {
  const ReplyCase cases[] = {
      {"newer version", 200, "285,Release 2.8.5", true},
      {"same version", 200, "284,Release 2.8.4", false},
      {"older version", 200, "283,Release 2.8.3", false},
      {"blanks around the number", 200, "  285 ,Release 2.8.5\r\n", true},
      {"digits then other text", 200, "\t286beta,x", true},
      {"a fraction rounds up", 200, "284.7,Release 2.8.5", true},
      {"a fraction rounds down", 200, "284.4,Release 2.8.4", false},
      {"a half rounds to the even number", 200, "284.5,Release 2.8.4", false},
      {"one field", 200, "285", false},
      {"three fields", 200, "285,Release,2.8.5", false},
      {"empty body", 200, "", false},
      {"no number", 200, "latest,2.8.5", false},
      {"error page", 404, "404 Not Found, sorry", false},
  };
  // Each case gets a fresh server so that it sees exactly one request. A notice is scripted only
  // when one is due, so an unwanted notice fails through onUnexpected. noticeText is cleared so
  // that an earlier case's caption cannot pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpTestServer server([&](const ReceivedRequest&) { return HttpTestServer::reply(c.status, c.body); });
    if (c.shown) expectNotice();
    noticeText.clear();
    EXPECT_EQ(tg.checkForUpdates(locationOf(server), product::kVersionNumber), c.shown);
    EXPECT_EQ(noticeText, c.shown ? kNoticeText : "");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // No error box may appear in any of the cases.
  EXPECT_TRUE(ui->boxes().empty());
}

TEST_F(UpdateCheckTest, SendsAnHttp10GetWithItsHeadersInOrderAndNoCredentialsUnasked) {
  HttpTestServer server([](const ReceivedRequest&) { return HttpTestServer::reply(200, "284,current"); });
  EXPECT_FALSE(tg.checkForUpdates(locationOf(server), product::kVersionNumber));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.requestLine, "GET /vck/o2007.txt HTTP/1.0");
  EXPECT_EQ(request.header("User-Agent"), "vb wininet");
  EXPECT_EQ(request.header("Accept-Language"), "en");
  EXPECT_EQ(request.header("Connection"), "Keep-Alive");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.header("Pragma"), "no-cache");
  // No credential is set, so no Authorization header may be sent before the server asks for one.
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  // Only the relative order of these three headers is checked; other headers may fall anywhere
  // around them.
  const auto names = request.headerNames();
  const std::vector<std::string> ours{"Accept-Language", "Connection", "Content-Type"};
  std::vector<std::string> seen;
  for (const auto& name : names)
    if (std::find(ours.begin(), ours.end(), name) != ours.end()) seen.push_back(name);
  EXPECT_EQ(seen, ours);
}

TEST_F(UpdateCheckTest, Answers401WithTheCredentialSettingOnce) {
  tg.prop_UpdateCredential = "IUSR_TESTER1";
  // Basic authorisation encodes "user:password", and the credential setting serves as both, giving
  // "IUSR_TESTER1:IUSR_TESTER1".
  const std::string expected = "Basic " + base64("IUSR_TESTER1:IUSR_TESTER1");
  HttpTestServer server([&](const ReceivedRequest& request) {
    // The server accepts only the exact header; the first request, sent without it, gets a 401
    // challenge, and that challenge causes the single retry.
    if (request.header("Authorization") == expected) return HttpTestServer::reply(200, "285,Release 2.8.5");
    return HttpTestServer::reply(401, "denied", {"WWW-Authenticate: Basic realm=\"updates\""});
  });
  expectNotice();
  EXPECT_TRUE(tg.checkForUpdates(locationOf(server), product::kVersionNumber));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), expected);
}

// Each reply is a 401 whose body would read as a newer version. No notice is scripted, so parsing
// that body would fail the test, and the check stops after the retry.
TEST_F(UpdateCheckTest, ARefusedCredentialEndsTheCheckAfterOneRetry) {
  HttpTestServer server([](const ReceivedRequest&) {
    return HttpTestServer::reply(401, "285,denied", {"WWW-Authenticate: Basic realm=\"updates\""});
  });
  EXPECT_FALSE(tg.checkForUpdates(locationOf(server), product::kVersionNumber));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(ui->boxes().empty());
}

// The proxy comes from the environment; its 407 is not answered with the
// update credential and the request is not sent again.
TEST_F(UpdateCheckTest, AProxyAsking407EndsTheCheckQuietly) {
  // The 407 body also looks like a newer version, and it must not be taken as the answer.
  HttpTestServer proxy([](const ReceivedRequest&) {
    return HttpTestServer::reply(407, "285,proxy", {"Proxy-Authenticate: Basic realm=\"proxy\""});
  });
  // An empty no_proxy in both spellings means no host bypasses the proxy, so the example host
  // never has to resolve.
  EnvironmentVariable viaProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  EnvironmentVariable bypassNothing("no_proxy", "");
  EnvironmentVariable bypassNothingUpper("NO_PROXY", "");

  EXPECT_FALSE(tg.checkForUpdates(product::updateFileLocation("www.tollgate.example"), product::kVersionNumber));
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // An absolute URL in the request line shows that the request went through the proxy.
  EXPECT_EQ(requests[0].requestLine, "GET http://www.tollgate.example/vck/o2007.txt HTTP/1.0");
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), std::nullopt);
  EXPECT_TRUE(ui->boxes().empty());
}

TEST_F(UpdateCheckTest, NetworkFailuresEndTheCheckWithoutAMessage) {
  const auto closed = HttpTestServer::closedPort();
  // closedPort gives a port with nothing listening, so the connection is refused at once.
  EXPECT_FALSE(tg.checkForUpdates("127.0.0.1:" + std::to_string(closed) + "/vck/o2007.txt", 284));

  // Returning nullopt leaves the request unanswered. The overload taking a 300 ms timeout ends the
  // wait, and the 5 s bound shows that this timeout, not the 30 s one, was used.
  HttpTestServer silent([](const ReceivedRequest&) { return std::nullopt; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(update::checkForUpdates(tg, locationOf(silent), 284, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // A timeout is not retried.
  EXPECT_EQ(silent.requests().size(), 1u);

  EXPECT_TRUE(ui->boxes().empty());
}

TEST_F(UpdateCheckTest, RunTimeErrorsAreReportedAtLocation1050) {
  struct ErrorCase {
    const char* label;
    std::string location;
    std::string box;
  };
  // 99999 is beyond 65535, the largest 16-bit value, so the comparison reports error 6, Overflow.
  HttpTestServer server([](const ReceivedRequest&) { return HttpTestServer::reply(200, "99999,too big"); });
  const ErrorCase cases[] = {
      {"version beyond 16 bits", locationOf(server), "Error location [1050] Error [6] Description [ Overflow ]"},
      {"bad port", "tollgate.test:http/vck/o2007.txt",
       "Error location [1050] Error [5] Description [ The update location \"tollgate.test:http/vck/o2007.txt\" "
       "names no valid port ]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case, so the box from the earlier case is not counted again.
    ui->clear();
    ui->expectBox(platform::answer::kOk, c.box);
    EXPECT_FALSE(tg.checkForUpdates(c.location, 284));
    ASSERT_EQ(ui->boxes().size(), 1u);
    EXPECT_EQ(ui->boxes()[0].text, c.box);
    EXPECT_EQ(ui->boxes()[0].style, platform::mb::kOkOnly);
  }
}

// A client that records what it was asked and answers from a script.
class RecordingClient final : public platform::HttpClient {
 public:
  platform::HttpResponse send(const platform::HttpRequest& request) override {
    // Recorded before any throw, so failed requests are counted too; busyWhileSending samples the
    // cursor while the request is in flight.
    requests.push_back(request);
    busyWhileSending = ui && ui->busy();
    if (failWith) throw *failWith;
    // The same version as the one passed in, so by default no notice appears.
    return {.status = 200, .body = "284,current"};
  }
  std::vector<platform::HttpRequest> requests;
  bool busyWhileSending = false;
  std::optional<platform::Error> failWith;
  platform::memory::ScriptedUi* ui = nullptr;
};

class UpdateRequestTest : public UpdateCheckTest {
 protected:
  // The client is made before the base exists, so it gets the base's ui only here, in the body.
  UpdateRequestTest() : UpdateCheckTest(std::make_shared<RecordingClient>()) { client.ui = ui.get(); }
  // Bound after the base is built, by casting the environment's client; any other client type
  // would throw bad_cast.
  RecordingClient& client = dynamic_cast<RecordingClient&>(*tg.env().http);
};

TEST_F(UpdateRequestTest, SplitsTheLocationAtItsFirstSlash) {
  struct SplitCase {
    std::string location;
    std::string host;
    std::uint16_t port;
    std::string path;
  };
  // A location is split at its first slash. A ":port" suffix sets the port, and 80 is used
  // otherwise. The path keeps its slash and is empty when the location has none. An empty location
  // falls back to prop_WebHost, and a bracketed IPv6 host keeps its brackets.
  const SplitCase cases[] = {
      {"www.tollgate.example/vck/o2007.txt", "www.tollgate.example", 80, "/vck/o2007.txt"},
      {"updates.example/a/b/c.txt", "updates.example", 80, "/a/b/c.txt"},
      {"host-only.example", "host-only.example", 80, ""},
      {"", "tollgate.test", 80, ""},
      {"localhost:8080/vck/o2007.txt", "localhost", 8080, "/vck/o2007.txt"},
      {"[::1]:8081/v.txt", "[::1]", 8081, "/v.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    client.requests.clear();
    EXPECT_FALSE(tg.checkForUpdates(c.location, 284));
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].host, c.host);
    EXPECT_EQ(client.requests[0].port, c.port);
    EXPECT_EQ(client.requests[0].path, c.path);
  }
}

// Connect, send and receive each get 30000 ms, and the credential setting is sent as both the user
// and the password.
TEST_F(UpdateRequestTest, WaitsThirtySecondsPerStepUnderTheBusyCursor) {
  tg.prop_UpdateCredential = "IUSR_ABCDEF1";
  tg.checkForUpdates(product::updateFileLocation(tg.prop_WebHost), 284);
  ASSERT_EQ(client.requests.size(), 1u);
  const auto& request = client.requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.connectTimeout, 30000ms);
  EXPECT_EQ(request.sendTimeout, 30000ms);
  EXPECT_EQ(request.receiveTimeout, 30000ms);
  ASSERT_TRUE(request.credentials);
  EXPECT_EQ(request.credentials->user, "IUSR_ABCDEF1");
  EXPECT_EQ(request.credentials->password, "IUSR_ABCDEF1");
  EXPECT_TRUE(client.busyWhileSending);
}

// Only kHttpUnavailable brings the informational box; an unresolved name stays silent, like the
// other network failures.
TEST_F(UpdateRequestTest, OnlyAClientThatCannotWorkIsWorthAMessage) {
  client.failWith = platform::Error(platform::errors::kHttpUnavailable, "no handle");
  ui->expectBox(platform::answer::kOk, kCannotConnect);
  EXPECT_FALSE(tg.checkForUpdates("tollgate.test/vck/o2007.txt", 284));
  ASSERT_EQ(ui->boxes().size(), 1u);
  EXPECT_EQ(ui->boxes()[0].text, kCannotConnect);
  EXPECT_EQ(ui->boxes()[0].title, "Tollgate Notice");
  EXPECT_EQ(ui->boxes()[0].style, platform::mb::kInformation);

  client.failWith = platform::Error(platform::errors::kHttpNameNotResolved, "no such host");
  ui->clear();
  EXPECT_FALSE(tg.checkForUpdates("tollgate.test/vck/o2007.txt", 284));
  EXPECT_TRUE(ui->boxes().empty());
}

class NoHttpClientTest : public UpdateCheckTest {
 protected:
  // A null client leaves env.http empty, which the check treats like an unusable client.
  NoHttpClientTest() : UpdateCheckTest(nullptr) {}
};

TEST_F(NoHttpClientTest, AHostWithoutAClientGetsTheCannotConnectNotice) {
  ui->expectBox(platform::answer::kOk, kCannotConnect);
  EXPECT_FALSE(tg.checkForUpdates(product::updateFileLocation(tg.prop_WebHost), 284));
  ASSERT_EQ(ui->boxes().size(), 1u);
  EXPECT_EQ(ui->boxes()[0].title, "Tollgate Notice");
}

using UpgradePatchTest = NoHttpClientTest;

// This test needs no client at all; it drives the form directly and checks only what the shell was
// asked to open.
TEST_F(UpgradePatchTest, TakeMeThereOpensTheDownloadPageAndIgnoreDoesNot) {
  frmUpgradePatch notice(tg);
  notice.linkPath = "/stale";
  notice.Load();
  // Load clears a linkPath left over from before, so the test sets it again after each Load.
  EXPECT_EQ(notice.linkPath, "");
  EXPECT_EQ(notice.caption, " Tollgate Update Manager");
  EXPECT_EQ(notice.btnDetails.caption, "&Take me there...");
  EXPECT_EQ(notice.btnOK.caption, "&Ignore");

  notice.linkPath = "/downloads";
  notice.btnOK.click();
  EXPECT_FALSE(notice.isLoaded());
  EXPECT_TRUE(shell->opened().empty());

  notice.Load();
  notice.linkPath = "/downloads";
  notice.btnDetails.click();
  EXPECT_FALSE(notice.isLoaded());
  EXPECT_EQ(shell->opened(), std::vector<std::string>{"https://tollgate.test/downloads"});
}

}  // namespace
}  // namespace tollgate
