// The memory warmer faults in memory the program may already be writing: what is written
// while it works must stay as written, and stopping it must not wait for the whole block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "memory_warmer.h"

namespace lindecode {
namespace {

TEST(MemoryWarmer, WhatIsWrittenWhileItWarmsStaysWritten) {
#ifdef __GLIBC__
  // As lindecode sets the C library up, so that the block warmed is the one allocated next.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  MemoryWarmer warmer;
  warmer.start(MemoryWarmer::kMaxBytes);
  // Allocations cut from the block being warmed, written at once, as the loader does.
  std::vector<std::vector<uint32_t>> blocks;
  for (uint32_t i = 0; i < 64; ++i) {
    blocks.emplace_back(size_t{16} << 10, i * 2654435761u);
  }
  warmer.stop();
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    for (const uint32_t word : blocks[i]) {
      ASSERT_EQ(word, i * 2654435761u) << "block " << i;
    }
  }
}

TEST(MemoryWarmer, StopsAndStartsAgainAndDoesNothingForLittle) {
  MemoryWarmer warmer;
  warmer.stop(); // none running
  warmer.start(16);
  warmer.start(size_t{8} << 20);
  warmer.start(size_t{1} << 40); // more than it takes: limited to kMaxBytes
  std::vector<char> data(size_t{4} << 20, 'x');
  warmer.stop();
  warmer.stop();
  EXPECT_EQ(std::count(data.begin(), data.end(), 'x'), static_cast<std::ptrdiff_t>(data.size()));
}

} // namespace
} // namespace lindecode
