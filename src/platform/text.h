// Small text helpers shared by the platform and the system. Case folding is
// ASCII: list keys and filters compare that way everywhere.
#pragma once

#include <string>
#include <string_view>

namespace tollgate::platform {

std::string toUpperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// Position of `needle` in `haystack` ignoring ASCII case, or npos. An empty
// needle is found at 0.
std::size_t findIgnoreCase(std::string_view haystack, std::string_view needle);
// Removes leading and trailing spaces (only the space character).
std::string trimSpaces(std::string_view text);

}  // namespace tollgate::platform
