#include "edge_times.h"

#include <algorithm>
#include <limits>

namespace lindecode {

EdgeTimes compactEdgeTimes(const std::vector<int64_t> &times) {
  EdgeTimes out;
  out.count = times.size();
  const size_t blocks = (times.size() + EdgeTimes::kBlock - 1) / EdgeTimes::kBlock;
  out.bases.reserve(blocks);
  out.wideIndex.reserve(blocks);
  out.offsets.resize(times.size());
  for (size_t first = 0; first < times.size(); first += EdgeTimes::kBlock) {
    const size_t last = std::min(times.size(), first + EdgeTimes::kBlock) - 1;
    const int64_t base = times[first];
    out.bases.push_back(base);
    // Increasing times: the block's last offset is its largest. Differences are taken in
    // unsigned arithmetic, which holds them whatever the times' signs.
    const auto offset = [base](int64_t t) {
      return static_cast<uint64_t>(t) - static_cast<uint64_t>(base);
    };
    if (offset(times[last]) <= std::numeric_limits<uint32_t>::max()) {
      out.wideIndex.push_back(0);
      for (size_t i = first; i <= last; ++i) {
        out.offsets[i] = static_cast<uint32_t>(offset(times[i]));
      }
      continue;
    }
    out.wideIndex.push_back(static_cast<uint32_t>(out.wide.size() / EdgeTimes::kBlock + 1));
    out.wide.insert(out.wide.end(), times.begin() + static_cast<std::ptrdiff_t>(first),
                    times.begin() + static_cast<std::ptrdiff_t>(last + 1));
    out.wide.resize((out.wideIndex.back()) * EdgeTimes::kBlock); // whole runs, also the last
  }
  return out;
}

} // namespace lindecode
