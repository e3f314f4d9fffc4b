/*
 * Pulls the values of named header fields out of a raw header block, and the message ids a reply
 * names. headerValues unfolds continuation lines and stops at the blank line before the body;
 * headerValue takes its first result; messageIds picks bracketed ids out of one value; answeredIds
 * uses both on In-Reply-To and References to build a short list without duplicates.
 */
#include "screening/header_fields.h"

#include <algorithm>

#include "platform/text.h"

namespace tollgate {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs and carriage returns from both ends, so " x\r" gives "x".
std::string trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Returns every value of the field `name`, matched without regard to case, in header order; a
// field that appears twice gives two values.
std::vector<std::string> headerValues(std::string_view headers, std::string_view name) {
  std::vector<std::string> values;
  std::optional<std::string> current;
  std::size_t pos = 0;
  while (pos < headers.size()) {
    auto end = headers.find('\n', pos);
    if (end == std::string_view::npos) end = headers.size();
    auto line = headers.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    if (line.empty()) break;  // the body starts
    // A line starting with a space or tab continues the field before it: "Subject: a" then " b"
    // gives "a b". Continuations of other fields are dropped, as `current` is empty then.
    if (isBlank(line.front())) {
      if (current) *current += " " + trimmed(line);
      continue;
    }
    // Any line that starts a new field closes the value being gathered.
    if (current) values.push_back(trimmed(*current));
    current.reset();
    auto colon = line.find(':');
    if (colon != std::string_view::npos && platform::equalsIgnoreCase(trimmed(line.substr(0, colon)), name))
      current = std::string(line.substr(colon + 1));
  }
  // The last field may end with the text, with no blank line after it.
  if (current) values.push_back(trimmed(*current));
  return values;
}

std::optional<std::string> headerValue(std::string_view headers, std::string_view name) {
  auto values = headerValues(headers, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::vector<std::string> messageIds(std::string_view value) {
  std::vector<std::string> ids;
  for (auto open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    auto close = value.find('>', open);
    if (close == std::string_view::npos) break;
    auto id = value.substr(open, close - open + 1);
    // Kept only with an '@' and no space, tab or second '<' inside: "<a@b> <c d@e>" yields just
    // "<a@b>".
    if (id.find('@') != std::string_view::npos && id.find_first_of(" \t<", 1) == std::string_view::npos)
      ids.emplace_back(id);
    open = close;
  }
  return ids;
}

std::vector<std::string> answeredIds(std::string_view headers) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (ids.size() < kMostAnsweredIds && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // A client may repeat an id of In-Reply-To in References; each counts
  // once, the message answered first.
  if (auto inReplyTo = headerValue(headers, "In-Reply-To"))
    for (const auto& id : messageIds(*inReplyTo)) add(id);
  if (auto references = headerValue(headers, "References")) {
    auto thread = messageIds(*references);
    // References lists the thread oldest first. Walked backwards, the nearest messages fill the
    // list before the cap is reached.
    for (auto id = thread.rbegin(); id != thread.rend(); ++id) add(*id);
  }
  return ids;
}

}  // namespace tollgate
