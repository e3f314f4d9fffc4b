// Small text helpers shared by the platform and the system. Case folding is
// ASCII: list keys and filters compare that way everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollgate::platform {

std::string toUpperAscii(std::string_view text);
std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Position of `needle` in `haystack` ignoring ASCII case, or npos. An empty
// needle is found at 0.
std::size_t findIgnoreCase(std::string_view haystack, std::string_view needle);
// `parts` with `separator` between each two of them.
std::string joinWith(const std::vector<std::string>& parts, std::string_view separator);
// `text` up to its first line end, without the LF or a CR before it.
std::string firstLine(const std::string& text);
// Removes leading and trailing spaces (only the space character).
std::string trimSpaces(std::string_view text);
// `name` with every quote (' and ") turned into "*", so that it can stand
// inside a quoted filter value.
std::string escapeFilterValue(const std::string& name);
// `searchstring` with every occurrence of `findstring` replaced, left to
// right, without rescanning what was put in; an empty `findstring` changes
// nothing.
std::string strReplaceAll(const std::string& searchstring, const std::string& findstring,
                          const std::string& replacestring);
// A text from mail (a subject, a name, an address) as a terminal or a
// plain-text digest may show it: control characters (C0, DEL, C1) and the
// bidirectional overrides and isolates are written out as escapes ("\x1b",
// "\u202e"), so that they show as text and change nothing around them.
std::string printable(const std::string& text);

}  // namespace tollgate::platform
