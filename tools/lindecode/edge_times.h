// A channel's edge times held in about four bytes each instead of eight, for the decoding run:
// the times come in blocks, each block's as 32-bit offsets from its first time. A block that
// spans more than 2^32 ns (an idle line of over four seconds in it) keeps its full times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lindecode {

struct EdgeTimes {
  static constexpr size_t kBlock = 1024; // edges per block
  size_t count = 0;
  std::vector<int64_t> bases;      // time of each block's first edge
  std::vector<uint32_t> offsets;   // per edge, from its block's base (narrow blocks)
  std::vector<uint32_t> wideIndex; // per block: 0 narrow, else 1 + its run of kBlock in `wide`
  std::vector<int64_t> wide;       // the full times of the wide blocks

  size_t size() const { return count; }
  // Time of edge `i` (< size()).
  int64_t operator[](size_t i) const {
    const size_t block = i / kBlock;
    const uint32_t w = wideIndex[block];
    return w == 0 ? static_cast<int64_t>(static_cast<uint64_t>(bases[block]) + offsets[i])
                  : wide[(w - 1) * kBlock + i % kBlock];
  }
};

// The same times, compactly. `times` must be strictly increasing, as a channel's edges are.
EdgeTimes compactEdgeTimes(const std::vector<int64_t> &times);

} // namespace lindecode
