#include "platform/store_common/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the character reference at html[at] ('&'); returns how many bytes
// it used, 0 when it is not one (the '&' then stands for itself).
std::size_t decodeReference(std::string_view html, std::size_t at, std::string& out) {
  // A reference is short: looking further for its ";" would walk the rest
  // of the text again for every "&" in it.
  constexpr std::size_t kLongestReference = 11;  // "&", nine characters, ";"
  auto semicolon = html.substr(at, kLongestReference).find(';');
  if (semicolon == std::string_view::npos) return 0;
  semicolon += at;
  auto name = html.substr(at + 1, semicolon - at - 1);
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    auto digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint32_t cp = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9') ? c - '0'
              : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                             : -1;
      if (d < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid, becomes U+FFFD
    }
    appendUtf8(out, cp);
    return semicolon - at + 1;
  }
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 8> named{{{"amp", '&'},
                                                                                   {"lt", '<'},
                                                                                   {"gt", '>'},
                                                                                   {"quot", '"'},
                                                                                   {"apos", '\''},
                                                                                   {"nbsp", ' '},
                                                                                   {"copy", 0xA9},
                                                                                   {"euro", 0x20AC}}};
  for (auto& [entity, cp] : named) {
    if (equalsIgnoreCase(name, entity)) {
      appendUtf8(out, cp);
      return semicolon - at + 1;
    }
  }
  return 0;
}

// The lower-case element name of a tag's text ("/P class=x" gives "p").
std::string tagName(std::string_view tag) {
  std::size_t i = (!tag.empty() && tag[0] == '/') ? 1 : 0;
  std::string name;
  while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') name += static_cast<char>(tag[i++] | 0x20);
  return name;
}

// How many line ends an element leaves around itself: paragraphs stand
// apart by an empty line, other blocks start on a line of their own.
int breaksAround(const std::string& name) {
  static constexpr std::array<std::string_view, 10> paragraphs{"p",  "h1", "h2", "h3",    "h4",
                                                               "h5", "h6", "ul", "table", "blockquote"};
  static constexpr std::array<std::string_view, 8> blocks{"div", "li", "tr", "ol", "pre", "hr", "dd", "dt"};
  for (auto paragraph : paragraphs)
    if (name == paragraph) return 2;
  for (auto block : blocks)
    if (name == block) return 1;
  return 0;
}

void endLines(std::string& text, int breaks) {
  // Only the last `breaks` characters matter: a long run of <br> before a
  // block must not be counted again for every block.
  int present = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '\n' && present < breaks; ++it) ++present;
  if (!text.empty()) text.append(static_cast<std::size_t>(std::max(0, breaks - present)), '\n');
}

bool hidesContent(const std::string& name) { return name == "script" || name == "style" || name == "head"; }

// Joins the collected words: no spaces at line ends, at most one empty line
// in a row, no empty lines at the start or the end.
std::string tidyLines(const std::string& text) {
  std::string out;
  int pendingBreaks = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = trimSpaces(std::string_view(text).substr(start, end - start));
    if (line.empty()) {
      ++pendingBreaks;
    } else {
      if (!out.empty()) out.append(pendingBreaks >= 1 ? "\n\n" : "\n");
      out += line;
      pendingBreaks = 0;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string htmlToText(std::string_view html) {
  std::string text;
  bool spacePending = false;
  // Quoted mail comes in <blockquote>: its lines get the "> " a plain-text
  // quote has, so that what a reply quotes stays told apart from what its
  // sender wrote.
  int quoteDepth = 0;
  auto startContent = [&] {
    if (spacePending && !text.empty() && text.back() != '\n') text += ' ';
    spacePending = false;
    // A deeper quote shows as deep as this, or hostile nesting would make
    // the text grow with the square of the input.
    constexpr int kDeepestQuoteShown = 8;
    if (quoteDepth > 0 && (text.empty() || text.back() == '\n'))
      text.append(static_cast<std::size_t>(std::min(quoteDepth, kDeepestQuoteShown)), '>') += ' ';
  };
  for (std::size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        auto end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      auto end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;  // a cut-off tag ends the text
      auto tag = html.substr(i + 1, end - i - 1);
      i = end + 1;
      auto name = tagName(tag);
      bool closing = !tag.empty() && tag[0] == '/';
      if (!closing && hidesContent(name) && tag.back() != '/') {
        // Script and style text may hold "<" freely: only its end tag ends it.
        auto close = findIgnoreCase(html.substr(i), "</" + name);
        auto after = close == std::string_view::npos ? std::string_view::npos : html.find('>', i + close);
        i = after == std::string_view::npos ? html.size() : after + 1;
        continue;
      }
      if (name == "br") {
        text += '\n';
        spacePending = false;
      } else if (auto breaks = breaksAround(name)) {
        endLines(text, breaks);
        spacePending = false;
        if (name == "blockquote") quoteDepth = std::max(0, quoteDepth + (closing ? -1 : 1));
      } else if (name == "td" || name == "th") {
        spacePending = true;
      }
      continue;
    }
    if (isSpace(c)) {
      spacePending = true;
      ++i;
      continue;
    }
    startContent();
    if (c == '&') {
      if (auto used = decodeReference(html, i, text)) {
        i += used;
        continue;
      }
    }
    text += c;
    ++i;
  }
  return tidyLines(text);
}

}  // namespace tollgate::platform::store_common
