// Reading header fields the way RFC 5322 writes them: names ignoring case,
// folded lines joined, every occurrence in order from the top. getHeader
// (address utilities) keeps the system's own reading for the tests it was
// made for; the challenge guards and delivery reports use this one.
//
//   HeaderFields fields(item.transportHeaders());
//   auto results = fields.values("Authentication-Results");
//   results.front();   // the topmost, added by the last server
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollgate {

// A header block read once: every field (lines ending in LF or CR LF; the
// block may go on into a body, which is not read), unfolded and trimmed, in
// order from the top. The screening asks all its questions of one message
// (guards, authentication, spam mark) of one of these instead of scanning
// the block again for each field.
class HeaderFields {
 public:
  HeaderFields() = default;
  explicit HeaderFields(std::string_view headers);

  // Every value of the field `name` (ignoring case), topmost first.
  std::vector<std::string> values(std::string_view name) const;
  // The topmost value of the field; nothing when absent.
  std::optional<std::string> value(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;  // name as written, value
};

// Every value of the field `name` in a header block, as HeaderFields reads it.
std::vector<std::string> headerValues(std::string_view headers, std::string_view name);
// The topmost value of the field; nothing when absent.
std::optional<std::string> headerValue(std::string_view headers, std::string_view name);

// The message identifiers ("<...>") of a Message-ID, In-Reply-To or
// References value, angle brackets kept.
std::vector<std::string> messageIds(std::string_view value);

// The messages a message's header says it answers, each once: the ids of
// In-Reply-To, then those of References from the newest (its end) back;
// at most kMostAnsweredIds, so that a forged header naming thousands costs
// no more than a long thread.
inline constexpr std::size_t kMostAnsweredIds = 20;
std::vector<std::string> answeredIds(const HeaderFields& headers);

}  // namespace tollgate
