/*
 * Fills template placeholders and builds the banner stamp, first as one ';'-separated text and
 * then as lines or a CR LF block.
 */
#include "challenge/texts.h"

#include "challenge/challenge_layer.h"
#include "platform/text.h"

namespace tollgate {

std::string fillPlaceholders(std::string text,
                             std::initializer_list<std::pair<std::string, std::string>> placeholders) {
  for (const auto& [placeholder, value] : placeholders) text = platform::strReplaceAll(text, placeholder, value);
  return text;
}

std::string bannerStampText(const std::string& webHost) {
  return ";;" + std::string(68, '_') + ";Protected from junk mail by Tollgate: http://" + webHost +
         ";Stop spam at the gate with Tollgate: http://" + webHost + "/downloads";
}

std::vector<std::string> bannerStampLines(const std::string& webHost) {
  std::vector<std::string> lines;
  std::string text = bannerStampText(webHost);
  std::size_t from = 0;
  // Each ';' ends a line, and the text after the last one is pushed below, so the four ';' give
  // five lines: "", "", the rule, and the two web lines. A ';' inside webHost would split further.
  for (auto semicolon = text.find(';'); semicolon != std::string::npos; semicolon = text.find(';', from)) {
    lines.push_back(text.substr(from, semicolon - from));
    from = semicolon + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

std::string bannerStampBlock(const std::string& webHost) {
  std::string block;
  auto lines = bannerStampLines(webHost);
  // No break goes before the first line; the two leading empty lines make the block start with
  // "\r\n\r\n".
  for (std::size_t i = 0; i < lines.size(); ++i) block += (i == 0 ? "" : "\r\n") + lines[i];
  return block;
}

}  // namespace tollgate
