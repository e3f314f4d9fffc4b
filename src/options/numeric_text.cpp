/*
 * Converts typed numbers in two stages. A shape check comes first; then from_chars reads the
 * value, which is rounded to a whole number and checked against the target range, throwing
 * platform errors. leadingNumber takes its own path: it reads only leading digits and never
 * throws.
 */
#include "options/numeric_text.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "platform/error.h"
#include "platform/text.h"

namespace tollgate::options {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Sign, digits, optional fraction: the only shapes a number box accepts.
bool isPlainNumber(std::string_view text) {
  // "-2.5", ".5" and "5." pass; "." (no digits), "1e3" and "12a" fail.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && isDigit(text[i]); ++i) ++digits;
  return digits > 0 && i == text.size();
}

double roundedNumber(std::string_view text) {
  const std::string trimmed = platform::trimSpaces(text);
  if (!isPlainNumber(trimmed)) throw platform::Error(platform::errors::kTypeMismatch, "Type mismatch");
  std::string_view digits = trimmed;
  // from_chars does not take a leading "+", so it is removed here. A "-" stays and is read.
  if (digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The default rounding mode rounds half to even, as the boxes' numbers always were.
  return std::nearbyint(value);
}

double inRange(double value, double lowest, double highest) {
  // The range is checked after rounding. For a byte, "255.4" gives 255 and passes, but "255.5"
  // rounds to 256 and throws.
  if (value < lowest || value > highest) throw platform::Error(platform::errors::kOverflow, "Overflow");
  return value;
}

}  // namespace

std::int16_t toInteger16(std::string_view text) {
  return static_cast<std::int16_t>(inRange(roundedNumber(text), INT16_MIN, INT16_MAX));
}

std::uint8_t toByte(std::string_view text) { return static_cast<std::uint8_t>(inRange(roundedNumber(text), 0, 255)); }

long leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  long value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    // Checked before multiplying, so a long run of digits saturates at LONG_MAX instead of
    // overflowing.
    if (value > (LONG_MAX - digit) / 10) return LONG_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace tollgate::options
