// JSON written straight into a text buffer, without building a document first: strings,
// numbers and null, in the exact form nlohmann::json's dump() gives them (no blanks, the
// escapes \" \\ \b \f \n \r \t, other control characters as \u00xx, UTF-8 passed through),
// so that a line written piece by piece equals the one a document would have serialised.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace lindecode {

// Appends `text` (UTF-8) as a quoted JSON string.
void appendJsonString(std::string &out, std::string_view text);

// Appends a string literal: its length is known, no strlen is needed (the library's
// append(const char *) is not inlined).
template <size_t N> void appendLiteral(std::string &out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// The decimal digits of `value`, written backwards so that they end at `end`; returns where
// they begin. Two digits at a time, from a table.
char *decimalDigitsBefore(char *end, uint64_t value);

// Appends an integer in decimal.
template <typename Integer> void appendInteger(std::string &out, Integer value) {
  static_assert(std::is_integral_v<Integer>);
  if constexpr (std::is_signed_v<Integer>) {
    if (value < 0) {
      out.push_back('-');
      // The magnitude as unsigned, so that the most negative value has one too.
      appendInteger(out, uint64_t{0} - static_cast<uint64_t>(value));
      return;
    }
  }
  const auto magnitude = static_cast<uint64_t>(value);
  if (magnitude < 10) {
    out.push_back(static_cast<char>('0' + magnitude));
    return;
  }
  char digits[20];
  char *const end = digits + sizeof digits;
  const char *const begin = decimalDigitsBefore(end, magnitude);
  out.append(begin, static_cast<size_t>(end - begin));
}

} // namespace lindecode
