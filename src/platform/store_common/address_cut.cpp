#include "platform/store_common/address_cut.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

// The headers the MIME parser reads as address lists.
constexpr std::array<std::string_view, 6> kAddressHeaders = {"From", "Sender", "Reply-To", "To", "Cc", "Bcc"};

constexpr auto npos = std::string_view::npos;

// One field of a header block: its first line and the folded lines after it.
struct Field {
  std::string_view name;   // "" when the first line is no "name:" line
  std::size_t valueBegin;  // just after the colon
  std::size_t valueEnd;    // before the line end that ends the field
  std::size_t end;         // after that line end
};

Field fieldAt(std::string_view block, std::size_t begin) {
  std::size_t end = begin;
  do {
    const auto newline = block.find('\n', end);
    end = newline == npos ? block.size() : newline + 1;
  } while (end < block.size() && (block[end] == ' ' || block[end] == '\t'));

  std::size_t valueEnd = end;
  if (valueEnd > begin && block[valueEnd - 1] == '\n') --valueEnd;
  if (valueEnd > begin && block[valueEnd - 1] == '\r') --valueEnd;
  const auto firstLineEnd = std::min(block.find('\n', begin), end);
  const auto colon = block.find(':', begin);
  if (colon == npos || colon >= firstLineEnd) return {{}, end, end, end};
  auto name = block.substr(begin, colon - begin);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return {name, colon + 1, valueEnd, end};
}

// How an address list divides into mailboxes, and where to cut it to keep
// the first `keep`. Separators inside quoted strings, comments, angle
// brackets and domain literals are part of the text, not of the list; the
// name before a group's colon is no mailbox.
struct ListScan {
  std::size_t mailboxes = 0;
  std::size_t cutAt = 0;     // the value's length to keep when it names more than `keep`
  bool closeGroup = false;   // the cut falls inside a group, whose ";" it drops
};

ListScan scanList(std::string_view value, std::size_t keep) {
  ListScan scan;
  int commentDepth = 0;
  bool quoted = false, angle = false, literal = false, inGroup = false, pending = false;
  const auto endMailbox = [&](std::size_t separator, bool groupEnds) {
    if (pending && ++scan.mailboxes == keep) {
      // A group's ";" is kept with its last member; a comma is not.
      scan.cutAt = groupEnds ? separator + 1 : separator;
      scan.closeGroup = inGroup && !groupEnds;
    }
    pending = false;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted || commentDepth > 0) {
      if (c == '\\') ++i;
      else if (quoted && c == '"') quoted = false;
      else if (!quoted && c == '(') ++commentDepth;
      else if (!quoted && c == ')') --commentDepth;
    } else if (literal) {
      if (c == '\\') ++i;
      else if (c == ']') literal = false;
    } else if (c == '(') {
      commentDepth = 1;  // a comment alone names nobody
    } else if (c == '"') {
      quoted = pending = true;
    } else if (c == '[') {
      literal = pending = true;
    } else if (angle) {
      if (c == '>') angle = false;
    } else if (c == '<') {
      angle = pending = true;
    } else if (c == ':' && !inGroup) {
      inGroup = true;
      pending = false;
    } else if (c == ',' || c == ';') {
      endMailbox(i, c == ';' && inGroup);
      if (c == ';') inGroup = false;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      pending = true;
    }
  }
  endMailbox(value.size(), false);
  return scan;
}

std::optional<std::size_t> addressHeaderIndex(std::string_view name) {
  for (std::size_t i = 0; i < kAddressHeaders.size(); ++i)
    if (equalsIgnoreCase(kAddressHeaders[i], name)) return i;
  return std::nullopt;
}

}  // namespace

std::optional<CutHeaderBlock> cutAddressLists(std::string_view headerBlock, std::size_t limit) {
  CutHeaderBlock out;
  std::array<std::size_t, kAddressHeaders.size()> named{};
  std::vector<std::size_t> cutOrder;
  std::size_t copied = 0;  // how much of the block `out.block` holds
  for (std::size_t begin = 0; begin < headerBlock.size();) {
    const auto field = fieldAt(headerBlock, begin);
    begin = field.end;
    const auto header = addressHeaderIndex(field.name);
    if (!header) continue;
    auto& count = named[*header];
    const auto keep = limit - std::min(count, limit);
    const auto scan = scanList(headerBlock.substr(field.valueBegin, field.valueEnd - field.valueBegin), keep);
    count += scan.mailboxes;
    if (scan.mailboxes <= keep) continue;

    out.block.append(headerBlock.substr(copied, field.valueBegin + scan.cutAt - copied));
    if (scan.closeGroup) out.block += ';';
    out.block.append(headerBlock.substr(field.valueEnd, field.end - field.valueEnd));
    copied = field.end;
    if (std::find(cutOrder.begin(), cutOrder.end(), *header) == cutOrder.end()) cutOrder.push_back(*header);
  }
  if (cutOrder.empty()) return std::nullopt;
  out.block.append(headerBlock.substr(copied));
  for (auto header : cutOrder) out.cuts.push_back({std::string(kAddressHeaders[header]), named[header]});
  return out;
}

}  // namespace tollgate::platform::store_common
