// The hive file's text form, REGEDIT4:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Tollgate\Settings]
//   "TGateOn"=dword:00000001
//   "Codeword"="PUT_CODEWORDS"
//   "HelpFILE"="C:\\Help\\tollgate.chm"
//
// Strings escape backslash and double quote with a backslash; "@" names a
// key's default value. Values that a quoted string or a dword cannot carry
// (a REG_SZ holding a line break or no terminating zero, any other type) are
// written as `hex(<type>):` bytes, which may continue over lines ending in a
// backslash. Lines starting with ";" are comments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hive.h"

namespace tollgate::platform::regfile {

// Why a text is not a hive: the 1-based line and what is wrong with it.
struct ParseError {
  std::size_t line = 0;
  std::string reason;
};

// Fills `hive` from `text`. Returns the first error; `hive` is then partly
// filled and must not be used. Later values of the same name replace
// earlier ones, as an import would.
std::optional<ParseError> parseRegedit(std::string_view text, Hive& hive);

// The text of `hive`: keys in path order, values in name order.
std::string writeRegedit(const Hive& hive);

}  // namespace tollgate::platform::regfile
