// Which elements lindecode prints: by frame identifier, by start time and by error. Filters
// change only what is written; every element is still decoded and counted in the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lindecode {

struct ElementFilter {
  std::set<uint8_t> ids;       // frame identifiers 0..63; empty: every element
  std::optional<int64_t> from; // ns since capture start: elements that start at or after it
  std::optional<int64_t> to;   // ns since capture start: elements that start at or before it
  bool errorsOnly = false;     // only elements with an error flag
};

// "0x10,0x3C,17": identifiers in hexadecimal (0x) or decimal, comma-separated, each 0..63.
// Returns false with `error` saying which item is wrong.
bool parseIdList(std::string_view text, std::set<uint8_t> &ids, std::string &error);

// "12ms", "1.5 s", "200us", "200µs", "250ns" or a plain number of ns, as whole ns (a finer
// fraction is cut off). Returns false with `error` set for anything else, negative values too.
bool parseTime(std::string_view text, int64_t &ns, std::string &error);

} // namespace lindecode
