// What a setting may hold, checked before a value is stored, so that a
// mistyped value is refused with its reason instead of being changed or
// dropped silently at the next load.
#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/mailbox_url.h"
#include "settings/settings.h"

namespace tollgate {

namespace {

// The largest number the row's property holds; texts holding numbers are 0..255.
std::int64_t largestOf(const SettingRow& row) {
  // Number-text settings load as decimal 0..255, so their limit is 255 whatever the property's
  // width; otherwise the property's type gives it (255 for a uint8_t, 32767 for an int16_t), and a
  // string member yields 0.
  if (row.kind == kNumberTextSetting) return 255;
  return std::visit(
      [](auto member) -> std::int64_t {
        using Property = std::remove_reference_t<decltype(SettingsState{}.*member)>;
        if constexpr (std::is_integral_v<Property>) return std::numeric_limits<Property>::max();
        return 0;
      },
      row.member);
}

std::optional<std::string> numberProblem(const SettingRow& row, const std::string& value) {
  std::int64_t smallest = 0, largest = largestOf(row);
  // The rules narrow the range; an address limit raises the lower bound, so MaxAddrLen, a
  // number-text row, accepts 21..255.
  if (row.rules & (kSwitch | kAtMostOne)) largest = 1;
  if (row.rules & kAtLeastOne) smallest = 1;
  if (row.rules & kAddressLimit) smallest = kMinAddressLimit;
  // Only the plain 0..1 range is phrased as "0 or 1"; QuarantineExpIN, with kAtLeastOne, reads "a
  // whole number, 1 or more (at most 255)".
  const std::string range = largest == 1 && smallest == 0
                                ? "0 or 1"
                                : "a whole number, " + std::to_string(smallest) + " or more (at most " +
                                      std::to_string(largest) + ")";
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars accepts a leading minus sign, so this digits check is what refuses "-1", a plus
  // sign or blanks; an empty value fails here too, and a number past int64 fails through the parse
  // error.
  bool digitsOnly = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || error != std::errc() || end != value.data() + value.size() || number < smallest ||
      number > largest)
    return "the setting " + std::string(row.name) + " is " + range + ": \"" + value + "\" is not";
  return std::nullopt;
}

// Why an smtp:// or smtps:// URL is not "scheme://host[:port][/]".
std::optional<std::string> smtpUrlProblem(const std::string& value) {
  std::string rest = value.substr(value.find("://") + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('@') != std::string::npos)
    return "the Transport URL holds a user; put it in TransportUser (and the password in TransportPasswordFile)";
  if (rest.empty() || rest.front() == ':' || rest.find_first_of("/ ") != std::string::npos)
    return "the Transport URL " + value + " names no host (smtp://host:port)";
  return std::nullopt;
}

std::optional<std::string> transportProblem(const std::string& value) {
  if (value.empty()) return std::nullopt;
  if (value.starts_with("smtp://") || value.starts_with("smtps://")) return smtpUrlProblem(value);
  // Any absolute path is taken as a sendmail program; whether it exists is not checked here.
  if (value.starts_with("/")) return std::nullopt;
  return "the Transport setting \"" + value +
         "\" is neither an smtp:// or smtps:// URL nor the absolute path of a sendmail program";
}

}  // namespace

std::optional<std::string> settingValueProblem(const SettingRow& row, const std::string& value) {
  // Both number kinds go through numberProblem; among the texts only Transport and Store have a
  // format, and every other text is accepted as typed.
  if (row.kind != kTextSetting) return numberProblem(row, value);
  const std::string name = row.name;
  if (name == "Transport") return transportProblem(value);
  if (name == "Store") {
    std::string problem;
    // The reason returned is whatever parseMailboxUrl left in `problem` when it refused the value.
    if (!platform::parseMailboxUrl(value, problem)) return problem;
  }
  return std::nullopt;
}

}  // namespace tollgate
