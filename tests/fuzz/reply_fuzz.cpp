// The reading of a reply's own text (challenge/reply_text.h) over any
// bytes: the input is a codeword, a subject and a body, separated by NUL
// bytes. Besides crashes and slow walks, it checks three promises:
//   - what unquotedLines keeps are lines of the body, none of them quoted;
//   - the codeword typed alone above an "-----Original Message-----" block
//     counts, whatever the block holds;
//   - our challenge copied without quote marks never counts, whatever the
//     held message's (one-line, short) subject, as long as the subject
//     does not hold the codeword itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "challenge/reply_text.h"
#include "challenge/templates.h"
#include "lists/default_templates.h"
#include "platform/text.h"

using namespace tollgate;

namespace {

// The default text challenge, its reply block put in as sendChallenge does.
const std::string kChallenge = tollgate::platform::strReplaceAll(
    kTextChallengeBody, "#tg_signature#",
    "\r\n\r\n" + tollgate::platform::strReplaceAll(kDefaultChallengeSubject, "CODEWORD", "#tg_codeword#") +
        "\r\n\r\n");

std::string_view nextPart(std::string_view& input) {
  auto end = input.find('\0');
  auto part = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto codewordPart = nextPart(input);
  const auto subject = nextPart(input);
  const auto body = input;

  // A codeword as people choose one: letters and digits.
  std::string codeword;
  for (char c : codewordPart.substr(0, 32))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) codeword += c;
  SentTexts sent(codeword);
  sent.add(kChallenge);

  for (auto line : unquotedLines(body)) {
    if (line.data() < body.data() || line.data() + line.size() > body.data() + body.size()) std::abort();
    auto trimmed = tollgate::platform::trimSpaces(line);
    if (!trimmed.empty() && trimmed.front() == '>') std::abort();
  }
  carriesCodeword(body, sent);
  if (codeword.empty()) return 0;

  if (!carriesCodeword(codeword + "\r\n\r\n-----Original Message-----\r\n" + std::string(body), sent)) std::abort();

  const std::string upperCodeword = tollgate::platform::toUpperAscii(codeword);
  // A subject as mail has them: one line, and short enough that our own
  // words make most of the line that quotes it.
  if (subject.size() <= 100 && subject.find('\n') == std::string_view::npos &&
      subject.find('\r') == std::string_view::npos &&
      tollgate::platform::findIgnoreCase(subject, codeword) == std::string_view::npos) {
    const auto copy = tollgate::platform::strReplaceAll(
        tollgate::platform::strReplaceAll(
            tollgate::platform::strReplaceAll(
                tollgate::platform::strReplaceAll(kChallenge, "#email_subject#", std::string(subject)),
                "#email_recipient#", "Ann Lee"),
            "#tg_days_waiting#", "7"),
        "#tg_codeword#", upperCodeword);
    if (carriesCodeword("Thanks\r\n\r\n" + copy, sent) &&
        tollgate::platform::findIgnoreCase("Thanks", codeword) == std::string_view::npos)
      std::abort();
  }
  return 0;
}
