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

// Appends an integer in decimal.
template <typename Integer> void appendInteger(std::string &out, Integer value) {
  static_assert(std::is_integral_v<Integer>);
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

} // namespace lindecode
