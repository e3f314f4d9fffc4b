// The texts of the mail the program sends on the user's behalf: placeholder
// filling for challenges and notifications, and the banner stamp appended
// to that mail (and to the user's own outgoing mail) unless prop_noSignature
// is on.
//
//   fillPlaceholders(TGS_AT, {{"#email_uname#", user}, {"#email_sname#", name}});
//   body += bannerStampBlock(prop_WebHost);                 // notifications
//   insertTextLines(item, bannerStampLines(prop_WebHost));  // outgoing mail
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tollgate {

// The hint to a challenged sender whose reply held no codeword: how to
// answer, with "#tg_codeword#" for the codeword (text challenges), or
// pointing at the attached picture (picture challenges). Lines end in CR LF.
inline constexpr const char* kHintBody =
    "Your reply did not hold the codeword, so the mail you sent before is still waiting.\r\n\r\n"
    "Please reply to this message and type the codeword on a line of its own, above the quoted text:\r\n\r\n"
    "#tg_codeword#\r\n";
inline constexpr const char* kPictureHintBody =
    "Your reply did not hold the codeword, so the mail you sent before is still waiting.\r\n\r\n"
    "Please reply to this message and type the codeword shown in the attached picture on a line of its own, "
    "above the quoted text.\r\n";

// Replaces every occurrence of each placeholder by its value, one
// placeholder after the other, over the text already filled: a value that
// holds a later placeholder gets that one filled too. Case-sensitive.
std::string fillPlaceholders(std::string text,
                             std::initializer_list<std::pair<std::string, std::string>> placeholders);

// The banner stamp as one text whose lines are separated by ";": two empty
// lines, a rule of 68 underscores, then two lines pointing readers to the
// product's web site at `webHost` (a host name such as "www.example.org").
std::string bannerStampText(const std::string& webHost);
// That text split at ";" into its lines.
std::vector<std::string> bannerStampLines(const std::string& webHost);
// The lines joined with CR LF, to be appended straight after a body: the
// block starts with two line breaks.
std::string bannerStampBlock(const std::string& webHost);

}  // namespace tollgate
