// Numbers typed into the options dialog's boxes, converted the way the
// dialog's settings expect: whole numbers of a fixed width, with the errors
// the apply step reports.
//
//   toInteger16(" 14 ")   // 14
//   toInteger16("")       // throws "Type mismatch" (13 in the dialog)
//   toByte("300")         // throws "Overflow" (6 in the dialog)
//   leadingNumber("25x")  // 25; leadingNumber("x") is 0
#pragma once

#include <cstdint>
#include <string_view>

namespace tollgate::options {

// The text as a 16-bit integer: blanks around it ignored, an optional sign,
// digits and an optional fraction, rounded half to even. Throws an invalid
// platform::Error: a type mismatch (13) when it is not such a number, an
// overflow (6) when it does not fit.
std::int16_t toInteger16(std::string_view text);
// The same for a byte (0 to 255).
std::uint8_t toByte(std::string_view text);
// The value of the digits at the start of the text after leading blanks;
// 0 when there are none. Never throws; saturates at the largest long.
long leadingNumber(std::string_view text);

}  // namespace tollgate::options
