/*
 * Checks for a newer release over plain HTTP and shows the notice form when one is announced.
 * checkForUpdates splits the configured location into host, port and path, builds the request with
 * the update credential and time-outs, and fetches the reply under a busy cursor. It then parses
 * the first of exactly two comma-separated fields as a 16-bit version number. An unavailable
 * client gets the couldn't-connect message, and any thrown Error gets the error-location box. The
 * notice form is loaded before its text and link are set, since loading clears the link.
 */
#include "update/update_check.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "platform/http.h"
#include "platform/ui.h"
#include "update/update_layer.h"

namespace tollgate {
namespace update {
namespace {

constexpr const char* kAgentName = "vb wininet";
constexpr const char* kDownloadPath = "/downloads";
constexpr std::uint16_t kHttpPort = 80;
constexpr int kErrorLocation = 1050;
constexpr const char* kCannotConnect =
    "Tollgate update check couldn't connect. If problem persists, turn off automatic update check in Tollgate "
    "Options.";
constexpr const char* kNoticeTitle = "Tollgate Notice";
constexpr std::int32_t kLargestVersion = 32767;

struct UpdateLocation {
  std::string host;
  std::uint16_t port = kHttpPort;
  std::string path;
};

// A configured host may carry its port ("localhost:8080", "[::1]:8080").
void takePort(UpdateLocation& where, const std::string& location) {
  // The last colon after any closing bracket starts the port. Example: "[::1]:8080" has its colon
  // at 5 and bracket at 4, giving port 8080 and host "[::1]". Plain "[::1]" has its last colon
  // before the bracket and keeps port 80.
  const auto colon = where.host.rfind(':');
  const auto bracket = where.host.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return;
  const std::string digits = where.host.substr(colon + 1);
  long port = 0;
  // At most five digits keeps stol from overflowing before the range check.
  const bool numeric = !digits.empty() && digits.size() <= 5 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) port = std::stol(digits);
  // An empty port ("host:") gives 0, and "host:99999" exceeds 65535. Both throw.
  if (port < 1 || port > 65535)
    throw platform::Error(platform::errors::kInvalidProcedureCall,
                          "The update location \"" + location + "\" names no valid port");
  where.port = static_cast<std::uint16_t>(port);
  where.host.resize(colon);
}

UpdateLocation splitLocation(const std::string& location, const std::string& webHost) {
  UpdateLocation where;
  const auto slash = location.find('/');
  where.host = location.empty() ? webHost : location.substr(0, slash);
  if (slash != std::string::npos) where.path = location.substr(slash);
  // A port may also come from webHost, since the split runs on the chosen host.
  takePort(where, location);
  return where;
}

platform::HttpRequest updateRequest(const UpdateLocation& where, const std::string& credential,
                                    std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.host = where.host;
  request.port = where.port;
  request.path = where.path;
  request.userAgent = kAgentName;
  request.headers = {"Accept-Language: en", "Connection: Keep-Alive",
                     "Content-Type: application/x-www-form-urlencoded"};
  request.connectTimeout = request.sendTimeout = request.receiveTimeout = timeout;
  // The one credential is sent as both user name and password.
  if (!credential.empty()) request.credentials = platform::HttpCredentials{credential, credential};
  return request;
}

class BusyCursor {
 public:
  // Construction sets the busy cursor and destruction clears it, so the cursor is restored even
  // when send throws.
  explicit BusyCursor(platform::Ui& ui) : ui_(ui) { ui_.setBusyCursor(true); }
  ~BusyCursor() { ui_.setBusyCursor(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  platform::Ui& ui_;
};

struct Fetched {
  std::string reply;
  bool clientUnavailable = false;
};

// Only a 2xx answer carries the update file: an error page (a 404, a
// proxy's 407) is no version number, even when it happens to start with
// digits and hold one comma.
Fetched fetchReply(platform::HttpClient* http, platform::Ui& ui, const platform::HttpRequest& request) {
  // No client is treated like an unavailable one, which shows the couldn't-connect message.
  if (!http) return {.reply = "", .clientUnavailable = true};
  Fetched fetched;
  BusyCursor busy(ui);
  try {
    auto response = http->send(request);
    if (response.status >= 200 && response.status < 300) fetched.reply = std::move(response.body);
  } catch (const platform::Error& e) {
    // Other failures leave the reply empty and clientUnavailable false, so the check ends without
    // any message.
    fetched.clientUnavailable = e.category() == platform::ErrorCategory::kUnavailable;
  }
  return fetched;
}

// The decimal number a field starts with (digits, then a fraction after a
// point), blanks before it skipped, rounded to the nearest integer with
// halves going to the even one; 0 when there are no digits. An overflow
// Error (6 in the dialog) when the rounded number does not fit 16 bits.
std::int16_t leadingNumber(std::string_view field) {
  auto i = field.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return 0;
  auto isDigit = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '9'; };
  double value = 0;
  // No sign is read, so value is never negative and only the upper bound needs a check.
  for (; isDigit(i); ++i) value = value * 10 + (field[i] - '0');
  if (i < field.size() && field[i] == '.')
    for (double scale = 0.1; isDigit(++i); scale /= 10) value += (field[i] - '0') * scale;
  // The default rounding mode rounds halves to even.
  const double rounded = std::nearbyint(value);
  // 32767.6 rounds to 32768 and throws; the dialog then shows it.
  if (rounded > kLargestVersion) throw platform::Error(platform::errors::kOverflow, "Overflow");
  return static_cast<std::int16_t>(rounded);
}

// The newest version the reply announces; nothing unless the reply is
// exactly two fields separated by one ",".
std::optional<std::int16_t> announcedVersion(const std::string& reply) {
  // An empty or error reply has no comma and yields nothing. "7,x" yields 7, and "7,8,9" yields
  // nothing.
  if (std::count(reply.begin(), reply.end(), ',') != 1) return std::nullopt;
  return leadingNumber(std::string_view(reply).substr(0, reply.find(',')));
}

void showNotice(UpdateLayer& main) {
  frmUpgradePatch notice(main);
  // Load runs Form_Load, which clears linkPath, so the text and link must be set after it.
  notice.Load();
  notice.upText.caption =
      "A newer version of Tollgate is available for download, at: " + notice.siteAddress() + kDownloadPath;
  notice.linkPath = kDownloadPath;
  // true shows the form modally.
  notice.Show(true);
}

}  // namespace

bool checkForUpdates(UpdateLayer& main, const std::string& location, std::int16_t version,
                     std::chrono::milliseconds timeout) {
  auto& ui = *main.env().ui;
  bool shown = false;
  platform::withErrorExit(
      [&] {
        const auto request = updateRequest(splitLocation(location, main.prop_WebHost), main.prop_UpdateCredential,
                                           timeout);
        const auto fetched = fetchReply(main.env().http.get(), ui, request);
        // After the message the check goes on with the empty reply, which announces nothing, so it
        // returns without a notice.
        if (fetched.clientUnavailable) ui.msgBox(kCannotConnect, platform::mb::kInformation, kNoticeTitle);
        const auto newest = announcedVersion(fetched.reply);
        // An equal version shows no notice.
        if (!newest || *newest <= version) return;
        showNotice(main);
        shown = true;
      },
      [&](const platform::Error& e) {
        // shown stays false when an Error ends the check.
        ui.msgBox("Error location [" + std::to_string(kErrorLocation) + "] Error [" + std::to_string(e.number()) +
                      "] Description [ " + e.description() + " ]",
                  platform::mb::kOkOnly);
      });
  return shown;
}

}  // namespace update

bool UpdateLayer::checkForUpdates(const std::string& location, std::int16_t version) {
  // Each of the three time-outs is 30000 ms.
  return update::checkForUpdates(*this, location, version, update::kNetworkTimeout);
}

}  // namespace tollgate
