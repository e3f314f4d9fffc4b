// What a reply to a challenge says in its sender's own words, and whether
// that holds the codeword. People answer with their mail program's Reply:
// they type the codeword above (or below) the quoted challenge, and the
// quote holds the codeword too. A quote must never count, or an
// autoresponder that sends back what it got would release mail; the
// codeword typed on a line of its own always counts, even where our
// challenge had such a line.
//
//   SentTexts sent("BLUE42");
//   sent.add("Please reply with this codeword:\r\n\r\n#tg_codeword#\r\n");
//   carriesCodeword("blue42\r\n\r\nOn Tue, Ann wrote:\r\n> BLUE42\r\n", sent);   // true
//   carriesCodeword("> Please reply with this codeword:\r\n> BLUE42\r\n", sent);  // false
//
// Pure text work on bounded input, no platform calls: fuzzed by
// tests/fuzz/reply_fuzz.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollgate {

// The texts we send to a challenged sender (challenges and hints), kept as
// patterns of their lines: "#tg_codeword#" stands for the codeword, and the
// placeholders filled per message ("#email_subject#", "#email_recipient#",
// "#tg_days_waiting#" and the like) for any text. Letter case and runs of
// white space do not count.
class SentTexts {
 public:
  explicit SentTexts(std::string_view codeword);
  // Adds one text as it stands in its template, lines ending in CR LF or LF.
  void add(std::string_view text);

  const std::string& codeword() const { return codeword_; }
  // A non-empty line of a text, normalised: kAnyText stands where the text
  // had a per-message placeholder, kCodewordMark (in `pattern`) or the
  // codeword (in `filled`) where it had the codeword.
  struct Line {
    std::string pattern;
    std::string filled;
  };
  const std::vector<std::vector<Line>>& texts() const { return texts_; }

  static constexpr char kAnyText = '\x01';
  static constexpr char kCodewordMark = '\x02';

 private:
  std::string codeword_;  // normalised
  std::vector<std::vector<Line>> texts_;
};

// The lines of `body` that are not marked as a quote: lines starting with
// ">", and from an "-----Original Message-----" line, a header block
// ("From:" followed by "Sent:" or "Date:" and "Subject:" lines, as Outlook
// writes above what it quotes) or an "On ... wrote:" line that no ">" line
// follows, everything to the end. The attribution line itself is dropped.
std::vector<std::string_view> unquotedLines(std::string_view body);

// Whether the reply's own text holds the codeword, in any letter case: a
// line of `body` outside every marked quote holds it, and that line is not
// a copy of one of the `sent` texts (the same words around the codeword, or
// the codeword alone between lines copied from around it there). An empty
// codeword is held by no text.
bool carriesCodeword(std::string_view body, const SentTexts& sent);

}  // namespace tollgate
