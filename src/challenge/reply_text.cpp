#include "challenge/reply_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/text.h"

namespace tollgate {

using platform::equalsIgnoreCase;

namespace {

// A reply holding the codeword on this many lines, or a line this long, is
// no answer a person typed; the limits keep the comparisons cheap on any
// input.
constexpr int kMostCodewordLinesExamined = 32;
constexpr std::size_t kLongestComparedLine = 1024;
constexpr std::size_t kLongestComparedPattern = 2048;
// A line copied from around the codeword has at least this many words;
// shorter ones ("Hello,", "Thanks") are what people write anyway.
constexpr int kWordsOfACopiedLine = 3;

// The placeholders a challenge or a hint fills in per message.
constexpr std::array<std::string_view, 7> kPlaceholders{"#email_subject#", "#email_recipient#", "#tg_days_waiting#",
                                                         "#tg_signature#",  "#email_uname#",     "#email_sname#",
                                                         "#email_saddress#"};
constexpr std::string_view kCodewordPlaceholder = "#tg_codeword#";

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Lower-case ASCII, every run of white space (and of control characters,
// and no-break spaces) one space, none at the ends. The marks of SentTexts
// are control characters, so no normalised reply text holds one.
std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool white = isBlank(c) || c < 0x20 || c == 0x7F;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      white = true;
      ++i;
    }
    if (white) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  return out;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool isWordCharacter(unsigned char c) { return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Without the punctuation and spaces around it: "blue42." and "*blue42*"
// are the codeword alone.
std::string_view trimPunctuation(std::string_view text) {
  while (!text.empty() && !isWordCharacter(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && !isWordCharacter(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

int words(std::string_view line) {
  int count = line.empty() ? 0 : 1;
  for (char c : line) count += c == ' ';
  return count;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// Whether `text` reads like a piece of some filling of `pattern`
// (SentTexts::kAnyText standing for any text): a piece that starts where the
// pattern starts (or anywhere, with `anyStart`) and ends where it ends (or
// anywhere, without `toEnd`). At least half of `text` must be matched by
// the pattern's own characters: a line that only a placeholder matches is
// nobody's copy.
bool readsLike(std::string_view text, std::string_view pattern, bool anyStart, bool toEnd) {
  if (text.size() > kLongestComparedLine || pattern.size() > kLongestComparedPattern) return false;
  const std::size_t m = pattern.size();
  // best[j]: the most pattern characters matched by a way of reading the
  // text so far that stands at pattern position j; -1 for none.
  std::vector<int> best(m + 1, anyStart ? 0 : -1), next(m + 1);
  best[0] = 0;
  auto skipPlaceholders = [&](std::vector<int>& at) {
    for (std::size_t j = 0; j < m; ++j)
      if (pattern[j] == SentTexts::kAnyText && at[j] >= 0) at[j + 1] = std::max(at[j + 1], at[j]);
  };
  skipPlaceholders(best);
  for (char c : text) {
    std::fill(next.begin(), next.end(), -1);
    bool alive = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (best[j] < 0) continue;
      if (pattern[j] == SentTexts::kAnyText) next[j] = std::max(next[j], best[j]);
      else if (pattern[j] == c) next[j + 1] = std::max(next[j + 1], best[j] + 1);
      alive = true;
    }
    if (!alive) return false;
    skipPlaceholders(next);
    best.swap(next);
  }
  const int matched = toEnd ? best[m] : *std::max_element(best.begin(), best.end());
  return matched >= 0 && static_cast<std::size_t>(matched) * 2 >= text.size();
}

bool beginsLike(std::string_view text, std::string_view pattern) {
  return readsLike(text, pattern.substr(0, kLongestComparedPattern), false, false);
}

bool endsLike(std::string_view text, std::string_view pattern) {
  if (pattern.size() > kLongestComparedPattern) pattern = pattern.substr(pattern.size() - kLongestComparedPattern);
  const std::string reversedText(text.rbegin(), text.rend());
  const std::string reversedPattern(pattern.rbegin(), pattern.rend());
  return readsLike(reversedText, reversedPattern, false, false);
}

// The ends of a long line: what reads like the end (or start) of our line
// there does so however long the line is.
std::string_view head(std::string_view line) { return line.substr(0, kLongestComparedLine); }
std::string_view tail(std::string_view line) {
  return line.size() > kLongestComparedLine ? line.substr(line.size() - kLongestComparedLine) : line;
}

const std::string* nearestLine(const std::vector<std::string>& lines, std::size_t at, int step) {
  for (auto i = static_cast<long>(at) + step; i >= 0 && i < static_cast<long>(lines.size()); i += step)
    if (!lines[static_cast<std::size_t>(i)].empty()) return &lines[static_cast<std::size_t>(i)];
  return nullptr;
}

// Whether the codeword at `position` of line `at` was copied from one of
// the sent texts rather than typed. A line with more words than the
// codeword is a copy when it reads like one of our lines, or a piece of one
// (a mail program wraps long lines). The codeword alone is a copy only
// between lines copied from around it: a person types it alone, and so did
// our challenge.
bool isCopied(const std::vector<std::string>& lines, std::size_t at, std::size_t position, const SentTexts& sent) {
  const std::string_view line = lines[at];
  const bool alone = trimPunctuation(line.substr(0, position)).empty() &&
                     trimPunctuation(line.substr(position + sent.codeword().size())).empty();
  if (!alone) {
    for (const auto& text : sent.texts())
      for (const auto& ours : text)
        if (readsLike(line, ours.filled, true, false)) return true;
    return false;
  }
  const std::string* above = nearestLine(lines, at, -1);
  const std::string* below = nearestLine(lines, at, +1);
  const bool aboveCopied = above && words(*above) >= kWordsOfACopiedLine;
  const bool belowCopied = below && words(*below) >= kWordsOfACopiedLine;
  for (const auto& text : sent.texts()) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      const auto& ours = text[k];
      const std::string_view previous = k > 0 ? std::string_view(text[k - 1].filled) : "";
      const std::string_view following = k + 1 < text.size() ? std::string_view(text[k + 1].filled) : "";
      // What leads into the codeword and out of it there: the lines around
      // our line, or (our line wrapped) the rest of it.
      auto copiedAround = [&](std::string_view leadIn, std::string_view leadOut) {
        return (aboveCopied && !leadIn.empty() && endsLike(tail(*above), leadIn)) ||
               (belowCopied && !leadOut.empty() && beginsLike(head(*below), leadOut));
      };
      if (readsLike(trimPunctuation(line), trimPunctuation(ours.filled), false, true) &&
          copiedAround(previous, following))
        return true;
      const std::string_view pattern = ours.pattern;
      for (auto mark = pattern.find(SentTexts::kCodewordMark); mark != std::string_view::npos;
           mark = pattern.find(SentTexts::kCodewordMark, mark + 1)) {
        const auto oursBefore = trimBlanks(pattern.substr(0, mark));
        const auto oursAfter = trimBlanks(pattern.substr(mark + 1));
        if (trimPunctuation(oursBefore).empty() && trimPunctuation(oursAfter).empty()) continue;  // done above
        if (copiedAround(trimPunctuation(oursBefore).empty() ? previous : oursBefore,
                         trimPunctuation(oursAfter).empty() ? following : oursAfter))
          return true;
      }
    }
  }
  return false;
}

// The lines of `text`, without their CR LF or LF.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

bool isQuoteLine(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '>'; }

// "-----Original Message-----", "----- Original Message -----".
bool isOriginalMessageLine(std::string_view trimmed) {
  if (!trimmed.starts_with("--")) return false;
  auto isRule = [](char c) { return c == '-' || c == '_' || c == ' '; };
  while (!trimmed.empty() && isRule(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isRule(trimmed.back())) trimmed.remove_suffix(1);
  return equalsIgnoreCase(trimmed, "original message");
}

// The header block a mail program writes above the message it quotes:
// "From:", then within a few lines "Sent:" or "Date:", and "Subject:".
bool startsHeaderBlock(const std::vector<std::string_view>& lines, std::size_t at) {
  if (!startsWithIgnoreCase(trimBlanks(lines[at]), "from:")) return false;
  bool dated = false, titled = false;
  for (std::size_t i = at + 1; i < lines.size() && i <= at + 6; ++i) {
    const auto line = trimBlanks(lines[i]);
    dated |= startsWithIgnoreCase(line, "sent:") || startsWithIgnoreCase(line, "date:");
    titled |= startsWithIgnoreCase(line, "subject:");
  }
  return dated && titled;
}

// How many lines an "On <date>, <name> wrote:" attribution at `at` takes
// (mail programs wrap a long one); 0 when there is none.
std::size_t attributionLines(const std::vector<std::string_view>& lines, std::size_t at) {
  const auto first = trimBlanks(lines[at]);
  if (!startsWithIgnoreCase(first, "on ")) return 0;
  if (endsWithIgnoreCase(first, "wrote:")) return 1;
  if (at + 1 < lines.size()) {
    const auto second = trimBlanks(lines[at + 1]);
    if (!isQuoteLine(second) && endsWithIgnoreCase(second, "wrote:")) return 2;
  }
  return 0;
}

}  // namespace

SentTexts::SentTexts(std::string_view codeword) : codeword_(normalise(codeword)) {}

void SentTexts::add(std::string_view text) {
  std::vector<Line> lines;
  for (auto raw : linesOf(text)) {
    auto line = normalise(raw);
    line = platform::strReplaceAll(line, std::string(kCodewordPlaceholder), std::string(1, kCodewordMark));
    for (auto placeholder : kPlaceholders)
      line = platform::strReplaceAll(line, std::string(placeholder), std::string(1, kAnyText));
    if (!line.empty()) {
      auto filled = platform::strReplaceAll(line, std::string(1, kCodewordMark), codeword_);
      lines.push_back({std::move(line), std::move(filled)});
    }
  }
  texts_.push_back(std::move(lines));
}

std::vector<std::string_view> unquotedLines(std::string_view body) {
  const auto lines = linesOf(body);
  std::vector<std::string_view> own;
  for (std::size_t at = 0; at < lines.size();) {
    const auto line = trimBlanks(lines[at]);
    if (isQuoteLine(line)) {
      ++at;
      continue;
    }
    if (isOriginalMessageLine(line) || startsHeaderBlock(lines, at)) break;
    if (auto taken = attributionLines(lines, at)) {
      auto next = at + taken;
      while (next < lines.size() && trimBlanks(lines[next]).empty()) ++next;
      // An attribution above ">" lines ends where they end, and what
      // follows them is the sender's again; above unmarked text, the
      // quote runs to the end.
      if (next < lines.size() && isQuoteLine(trimBlanks(lines[next]))) {
        at = next;
        continue;
      }
      break;
    }
    own.push_back(lines[at]);
    ++at;
  }
  return own;
}

bool carriesCodeword(std::string_view body, const SentTexts& sent) {
  const auto& codeword = sent.codeword();
  if (codeword.empty()) return false;
  std::vector<std::string> lines;
  for (auto line : unquotedLines(body)) lines.push_back(normalise(line));
  int examined = 0;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // A line that holds the codeword among other words is copied or not
    // as a whole: it is looked at once.
    const auto first = lines[at].find(codeword);
    if (first == std::string::npos) continue;
    if (++examined > kMostCodewordLinesExamined) return false;
    if (!isCopied(lines, at, first, sent)) return true;
  }
  return false;
}

}  // namespace tollgate
