/*
 * Builds JSON text directly in the caller's buffers. Strings are copied in runs: the scan moves
 * ahead while nothing needs an escape, and a run is appended only when an escape or the end of the
 * text cuts it off. Integers are laid down from their last digit backwards, so no length has to be
 * worked out first.
 */
#include "json_writer.h"

#include <cstring>

namespace lindecode {

namespace {

// Whether any of the eight bytes of `word` needs an escape: below 0x20, '"' or '\\'.
bool needsEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  const auto hasZero = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // A byte below 0x20 borrows into its top bit; `~word` drops bytes from 0x80 up, so UTF-8 passes.
  // A borrow can also mark the byte above a real hit, which leaves the yes or no for the word
  // correct.
  const bool control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return control || hasZero(word ^ (kOnes * '"')) || hasZero(word ^ (kOnes * '\\'));
}

} // namespace

// The caller provides room for up to 20 digits before `end`; no terminator is written. 105 gives
// "05", then '1'; 0 gives "0".
char *decimalDigitsBefore(char *end, uint64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char *at = end;
  while (value >= 100) {
    const auto pair = static_cast<size_t>(value % 100) * 2;
    value /= 100;
    at -= 2;
    std::memcpy(at, kPairs + pair, 2);
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, kPairs + static_cast<size_t>(value) * 2, 2);
  } else {
    *--at = static_cast<char>('0' + value);
  }
  return at;
}

void appendJsonString(std::string &out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0; // start of the run of characters that need no escape
  size_t i = 0;
  while (i < text.size()) {
    // Eight characters at a time while none of them needs an escape: element texts are
    // mostly plain.
    if (i + 8 <= text.size()) {
      uint64_t word;
      // memcpy because the text may start at any alignment.
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!needsEscape(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // The pending run must go out before `plain` moves past the escaped character.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    ++i;
    out.push_back('\\');
    switch (c) {
    case '"':
      out.push_back('"');
      break;
    case '\\':
      out.push_back('\\');
      break;
    case '\b':
      out.push_back('b');
      break;
    case '\f':
      out.push_back('f');
      break;
    case '\n':
      out.push_back('n');
      break;
    case '\r':
      out.push_back('r');
      break;
    case '\t':
      out.push_back('t');
      break;
    default:
      out.append("u00", 3);
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      break;
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

} // namespace lindecode
