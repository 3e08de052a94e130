/*
 * Turns the text of the filter options into the values that an ElementFilter holds. Both parsers
 * read the whole text strictly: blanks are dropped only at the places they trim, and anything left
 * over makes them return false with a message quoting the offending text. They keep no state
 * between calls.
 */
#include "output_filter.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace lindecode {
namespace {

constexpr uint8_t kMaxFrameId = 63;

struct TimeUnit {
  std::string_view name;
  int64_t ns;
};

// "µs" in either of the two code points that look alike: MICRO SIGN and GREEK SMALL LETTER MU.
constexpr TimeUnit kTimeUnits[] = {
    {"s", 1'000'000'000}, {"ms", 1'000'000}, {"us", 1000}, {"\xc2\xb5s", 1000},
    {"\xce\xbcs", 1000},  {"ns", 1},         {"", 1},
};

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Clears `ids` first, so earlier contents never survive. After a failure it still holds the items
// before the wrong one. Duplicates merge in the set, and an empty item, as in "1,,2" or an empty
// text, is an error.
bool parseIdList(std::string_view text, std::set<uint8_t> &ids, std::string &error) {
  ids.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item =
        trimBlanks(text.substr(start, comma == text.npos ? text.npos : comma - start));
    std::string_view digits = item;
    int base = 10;
    // A bare "0x" keeps its prefix, so the decimal parse stops at the 'x' and the item is refused.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
      base = 16;
    }
    unsigned value = 0;
    const auto [end, status] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (item.empty() || status != std::errc() || end != digits.data() + digits.size() ||
        value > kMaxFrameId) {
      error = fmt::format("'{}' is not a frame identifier (0 to 63, or 0x00 to 0x3F)", item);
      return false;
    }
    ids.insert(static_cast<uint8_t>(value));
    if (comma == text.npos) {
      return true;
    }
    start = comma + 1;
  }
}

// Writes `ns` only on success.
bool parseTime(std::string_view text, int64_t &ns, std::string &error) {
  const std::string_view trimmed = trimBlanks(text);
  size_t i = 0;
  while (i < trimmed.size() && isDigit(trimmed[i])) {
    ++i;
  }
  const std::string_view whole = trimmed.substr(0, i);
  std::string_view fraction;
  if (i < trimmed.size() && trimmed[i] == '.') {
    const size_t begin = ++i;
    while (i < trimmed.size() && isDigit(trimmed[i])) {
      ++i;
    }
    fraction = trimmed.substr(begin, i - begin);
  }
  const std::string_view unit = trimBlanks(trimmed.substr(i));
  const auto bad = [&] {
    error = fmt::format("'{}' is not a time (examples: 12ms, 1.5s, 200us, 250ns)", text);
    return false;
  };
  // One side of the point is enough: ".5s" and "5.s" pass. A leading minus sign leaves both sides
  // empty and ends here.
  if (whole.empty() && fraction.empty()) {
    return bad();
  }
  for (const TimeUnit &u : kTimeUnits) {
    if (unit != u.name) {
      continue;
    }
    uint64_t units = 0;
    if (!whole.empty() &&
        std::from_chars(whole.data(), whole.data() + whole.size(), units).ec != std::errc()) {
      return bad();
    }
    // Keeps the product below from overflowing: for seconds, at most 9223372036 units pass.
    if (units > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / u.ns)) {
      return bad();
    }
    // The fraction digit by digit, exact down to one ns; finer digits are cut off.
    int64_t part = 0;
    // For "1.5ms", scale drops from 1000000 to 100000 and part becomes 500000.
    int64_t scale = u.ns;
    for (const char c : fraction) {
      scale /= 10;
      part += (c - '0') * scale;
    }
    const int64_t total = static_cast<int64_t>(units) * u.ns;
    if (total > std::numeric_limits<int64_t>::max() - part) {
      return bad();
    }
    ns = total + part;
    return true;
  }
  return bad();
}

} // namespace lindecode
