/*
 * Reads a header block into (name, value) pairs in order from the top, stopping at the first empty
 * line. A continuation line starting with a blank joins the open field with one space, and a line
 * without a colon is skipped. Lookups match names ignoring case. messageIds and answeredIds pull
 * bracketed ids out of reference fields.
 */
#include "core/header_fields.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace tollgate {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and carriage returns at both ends: " \tfoo\r" becomes "foo".
std::string trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

HeaderFields::HeaderFields(std::string_view headers) {
  // The field being read: its name, and its value so far (folded lines join it).
  bool open = false;
  std::string name, value;
  // Stores the open field, with its whole value trimmed; it runs before each new field and once
  // after the last line.
  auto finish = [&] {
    if (open) fields_.emplace_back(std::move(name), trimmed(value));
    open = false;
  };
  std::size_t pos = 0;
  while (pos < headers.size()) {
    auto end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    auto line = headers.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.empty()) break;  // the body starts
    // A blank-led line extends the open field; with no field open it is ignored.
    if (isBlank(line.front())) {
      if (open) value += " " + trimmed(line);
      continue;
    }
    finish();
    auto colon = line.find(':');
    // A line without a colon closes the previous field and opens none, so folded lines after it
    // are dropped.
    if (colon == std::string_view::npos) continue;
    open = true;
    name = trimmed(line.substr(0, colon));
    // Leading blanks stay until finish trims them: "Subject:  Hi" gives the value "Hi".
    value = line.substr(colon + 1);
  }
  finish();
}

std::vector<std::string> HeaderFields::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [fieldName, value] : fields_)
    if (platform::equalsIgnoreCase(fieldName, name)) found.push_back(value);
  return found;
}

std::optional<std::string> HeaderFields::value(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_)
    if (platform::equalsIgnoreCase(fieldName, name)) return value;
  return std::nullopt;
}

std::vector<std::string> headerValues(std::string_view headers, std::string_view name) {
  return HeaderFields(headers).values(name);
}

std::optional<std::string> headerValue(std::string_view headers, std::string_view name) {
  return HeaderFields(headers).value(name);
}

std::vector<std::string> messageIds(std::string_view value) {
  std::vector<std::string> ids;
  for (auto open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    auto close = value.find('>', open);
    if (close == std::string_view::npos) break;
    auto id = value.substr(open, close - open + 1);
    // Keeps an id only if it holds an @ and has no blank or further < after its first character.
    // "<a@b>" is kept, while "<a b@c>" and "<x>" are not.
    if (id.find('@') != std::string_view::npos && id.find_first_of(" \t<", 1) == std::string_view::npos)
      ids.emplace_back(id);
    // Searching resumes after the closing bracket, so in "<a<b@c>" the inner "<b@c>" is never read
    // on its own.
    open = close;
  }
  return ids;
}

std::vector<std::string> answeredIds(const HeaderFields& headers) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    // Skips duplicates and ignores everything once kMostAnsweredIds ids are held.
    if (ids.size() < kMostAnsweredIds && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // A client may repeat an id of In-Reply-To in References; each counts
  // once, the message answered first.
  if (auto inReplyTo = headers.value("In-Reply-To"))
    for (const auto& id : messageIds(*inReplyTo)) add(id);
  if (auto references = headers.value("References")) {
    auto thread = messageIds(*references);
    // In-Reply-To "<2@x>" with References "<1@x> <2@x>" gives {<2@x>, <1@x>}.
    for (auto id = thread.rbegin(); id != thread.rend(); ++id) add(*id);
  }
  return ids;
}

}  // namespace tollgate
