// The edge scan against the plain reading of every sample: unit sizes that take the fast path
// and those that do not, masks that hide some bits, changes at word and block borders.
#include <gtest/gtest.h>

#include <random>

#include "capture_internal.h"

namespace capture::detail {
namespace {

std::vector<SampleChange> naiveChanges(const std::vector<unsigned char> &data, unsigned unitSize,
                                       uint64_t mask, uint64_t previous) {
  std::vector<SampleChange> changes;
  for (uint64_t i = 0; i < data.size() / unitSize; ++i) {
    const uint64_t word = sampleWord(data.data() + i * unitSize, unitSize, mask);
    if (word != previous) {
      changes.push_back(SampleChange{i, word});
      previous = word;
    }
  }
  return changes;
}

TEST(ScanChanges, FindsExactlyTheSamplesThatChange) {
  struct Case {
    unsigned unitSize;
    uint64_t mask;
    unsigned runLength; // average samples between changes
  };
  const Case cases[] = {{1, 0x01, 40},         {1, 0xFF, 3},     {1, 0x81, 1},
                        {2, 0x0100, 20},       {2, 0xFFFF, 2},   {4, 0x10001, 9},
                        {8, ~uint64_t{0}, 5},  {3, 0x800001, 7}, {5, 0x01, 30},
                        {7, 0xFF00000000FF, 4}};
  std::mt19937_64 random(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unitSize << " mask " << c.mask);
    // Runs of equal samples, some bytes outside the mask noisy; odd lengths so that the
    // tail after the last whole word is scanned too.
    std::vector<unsigned char> data;
    std::vector<unsigned char> sample(c.unitSize, 0);
    while (data.size() < 20011 * c.unitSize) {
      if (random() % c.runLength == 0) {
        for (unsigned char &b : sample) {
          b = static_cast<unsigned char>(random());
        }
      }
      for (unsigned i = 0; i < c.unitSize; ++i) {
        const auto noise = static_cast<unsigned char>(random());
        const auto keep = static_cast<unsigned char>(c.mask >> (8 * i));
        data.push_back(static_cast<unsigned char>((sample[i] & keep) | (noise & ~keep)));
      }
    }
    for (const uint64_t previous : {uint64_t{0}, c.mask}) {
      std::vector<SampleChange> fast;
      const uint64_t last =
          scanChanges(data.data(), data.size() / c.unitSize, c.unitSize, c.mask, previous, fast);
      const std::vector<SampleChange> expected = naiveChanges(data, c.unitSize, c.mask, previous);
      ASSERT_EQ(fast.size(), expected.size());
      for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i].sample, expected[i].sample) << "change " << i;
        ASSERT_EQ(fast[i].word, expected[i].word) << "change " << i;
      }
      EXPECT_EQ(last, expected.empty() ? previous : expected.back().word);
    }
  }
}

} // namespace
} // namespace capture::detail
