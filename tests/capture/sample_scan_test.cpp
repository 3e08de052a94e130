// The edge scan against the plain reading of every sample: unit sizes that take the fast path
// and those that do not, masks that hide some bits, changes at word and block borders. Also
// the two ways a session's chunks are inflated, against each other, and the edges made on
// the worker threads against those the scanner makes itself.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "capture_internal.h"
#include "capture_test_support.h"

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
  // Long runs put the changes alone in 64-byte blocks, at their borders too; short ones put
  // several into one block.
  const Case cases[] = {
      {1, 0x01, 40},    {1, 0xFF, 3},     {1, 0x81, 1},    {1, 0x01, 300},
      {1, 0x24, 70},    {1, 0x02, 1},     {2, 0x0100, 20}, {2, 0xFFFF, 2},
      {2, 0x8001, 200}, {4, 0x10001, 9},  {4, 0xFF, 90},   {8, ~uint64_t{0}, 5},
      {8, 0x1, 60},     {3, 0x800001, 7}, {5, 0x01, 30},   {7, 0xFF00000000FF, 4}};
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
      // One channel: the same changes as positions only, counted on from `first`, with 32 and
      // with 16 bytes compared at a time.
      const bool wide = wideScan();
      for (const bool useWide : {wide, false}) {
        if (std::popcount(c.mask) != 1) {
          break;
        }
        SCOPED_TRACE(useWide ? "32 bytes at a time" : "16 bytes at a time");
        wideScan() = useWide;
        constexpr uint32_t kFirst = 1000;
        std::vector<uint32_t> offsets = {7};
        const uint64_t lastWord = scanEdgeOffsets(data.data(), data.size() / c.unitSize, c.unitSize,
                                                  c.mask, previous, kFirst, offsets);
        wideScan() = wide;
        ASSERT_EQ(offsets.size(), expected.size() + 1);
        EXPECT_EQ(offsets[0], 7u);
        for (size_t i = 0; i < expected.size(); ++i) {
          ASSERT_EQ(offsets[i + 1], kFirst + expected[i].sample) << "change " << i;
        }
        EXPECT_EQ(lastWord, last);
      }
    }
  }
}

// Samples of `unitSize` bytes in runs of random length: as compressible as a capture.
std::vector<unsigned char> runsOfSamples(size_t count, unsigned unitSize, std::mt19937_64 &random) {
  std::vector<unsigned char> data;
  std::vector<unsigned char> sample(unitSize, 0);
  while (data.size() < count * unitSize) {
    if (random() % 50 == 0) {
      for (unsigned char &b : sample) {
        b = static_cast<unsigned char>(random());
      }
    }
    data.insert(data.end(), sample.begin(), sample.end());
  }
  return data;
}

TEST(InflateInPieces, GivesTheWholeInflatedEntryInPiecesOfWholeSamples) {
  if (!canInflateInPieces()) {
    GTEST_SKIP() << "no ISA-L inflater here: chunks are inflated whole";
  }
  std::mt19937_64 random(5);
  const std::string path = (capture_test::scratchDir() / "pieces.zip").string();
  struct Entry {
    unsigned unitSize;
    std::vector<unsigned char> data;
  };
  std::vector<Entry> entries;
  for (const unsigned unitSize : {1u, 2u, 3u, 8u}) {
    // Sizes around the piece size and a chunk's, and random bytes (stored, not deflated).
    entries.push_back({unitSize, runsOfSamples(1000003, unitSize, random)});
    entries.push_back({unitSize, runsOfSamples(131072 / unitSize + 1, unitSize, random)});
    std::vector<unsigned char> noise(unitSize * 5000);
    for (unsigned char &b : noise) {
      b = static_cast<unsigned char>(random());
    }
    entries.push_back({unitSize, noise});
  }
  entries.push_back({4, {}});
  std::string reason;
  {
    const ZipWriterPtr writer = zipCreate(path, reason);
    ASSERT_TRUE(writer) << reason;
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_TRUE(zipAdd(*writer, "e" + std::to_string(i), entries[i].data.data(),
                         entries[i].data.size(), reason))
          << reason;
    }
    ASSERT_TRUE(zipFinish(*writer, reason)) << reason;
  }
  const ZipReaderPtr reader = zipOpenForReading(path, reason);
  ASSERT_TRUE(reader) << reason;
  // One inflater for all the entries, as a worker thread keeps it, failed ones among them.
  PieceInflater inflater;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i << " unit " << entries[i].unitSize);
    const unsigned unitSize = entries[i].unitSize;
    ZipRawEntry raw;
    ASSERT_TRUE(zipReadRawEntry(
        *reader, static_cast<size_t>(zipFindEntry(*reader, "e" + std::to_string(i))), raw));
    std::vector<unsigned char> pieces;
    bool whole = true;
    const auto take = [&](const unsigned char *data, size_t length) {
      whole = whole && length % unitSize == 0 && length > 0;
      pieces.insert(pieces.end(), data, data + length);
    };
    ASSERT_TRUE(expandRawEntryInPieces(raw, unitSize, take, inflater));
    EXPECT_TRUE(whole);
    EXPECT_EQ(pieces, entries[i].data);
    // The whole-chunk inflater gives the same bytes.
    std::vector<unsigned char> inflated(raw.size);
    ASSERT_TRUE(expandRawEntry(raw, inflated.data()));
    EXPECT_EQ(inflated, entries[i].data);
    if (raw.size == 0) {
      continue;
    }
    // A wrong CRC, a size the data does not inflate to, and cut data all fail.
    const auto ignore = [](const unsigned char *, size_t) {};
    ZipRawEntry bad = raw;
    bad.crc ^= 1;
    EXPECT_FALSE(expandRawEntryInPieces(bad, unitSize, ignore, inflater));
    bad = raw;
    bad.size += unitSize;
    EXPECT_FALSE(expandRawEntryInPieces(bad, unitSize, ignore, inflater));
    bad = raw;
    bad.size -= unitSize;
    EXPECT_FALSE(expandRawEntryInPieces(bad, unitSize, ignore, inflater));
    bad = raw;
    bad.data.resize(bad.data.size() / 2);
    EXPECT_FALSE(expandRawEntryInPieces(bad, unitSize, ignore, inflater));
  }
}

TEST(SampleScanner, EdgesMadeApartEqualTheScannersOwn) {
  struct Case {
    unsigned unitSize;
    std::vector<unsigned> bits;
  };
  const Case cases[] = {{1, {0}}, {1, {0, 3, 5}}, {2, {1, 9, 15}}, {3, {23}}};
  std::mt19937_64 random(17);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unitSize << " channels " << c.bits.size());
    const std::vector<unsigned char> data = runsOfSamples(30001, c.unitSize, random);
    const uint64_t count = data.size() / c.unitSize;
    // Chunks of unequal lengths, the first of one sample, the others beginning with a
    // change (which the reading thread makes an edge itself) or not.
    const std::vector<SampleChange> all = naiveChanges(data, c.unitSize, ~uint64_t{0}, 0);
    ASSERT_GT(all.size(), 10u);
    const uint64_t borders[] = {0,
                                1,
                                all[all.size() / 3].sample,
                                all[all.size() / 2].sample + 1,
                                all[2 * all.size() / 3].sample,
                                count};
    Capture own;
    Capture apart;
    for (size_t k = 0; k < c.bits.size(); ++k) {
      own.channels.push_back(Channel{"c" + std::to_string(k), 1, {}});
      apart.channels.push_back(Channel{"c" + std::to_string(k), 1, {}});
    }
    SampleScanner ownScanner;
    SampleScanner apartScanner;
    ownScanner.begin(own, c.bits, c.unitSize, 1000000);
    apartScanner.begin(apart, c.bits, c.unitSize, 1000000);
    for (size_t b = 0; b + 1 < std::size(borders); ++b) {
      const unsigned char *chunk = data.data() + borders[b] * c.unitSize;
      const uint64_t samples = borders[b + 1] - borders[b];
      const uint64_t first = sampleWord(chunk, c.unitSize, ownScanner.mask);
      std::vector<SampleChange> changes;
      const uint64_t last =
          scanChanges(chunk, samples, c.unitSize, ownScanner.mask, first, changes);
      ownScanner.feedScanned(first, changes, samples);
      std::vector<std::vector<uint32_t>> offsets;
      ASSERT_TRUE(apartScanner.wholeTimes(borders[b], samples));
      ASSERT_TRUE(apartScanner.edgeOffsets(first, changes, samples, offsets));
      apartScanner.feedOffsets(first, last, offsets, samples);
    }
    ASSERT_TRUE(ownScanner.finish());
    ASSERT_TRUE(apartScanner.finish());
    for (size_t k = 0; k < c.bits.size(); ++k) {
      EXPECT_EQ(apart.channels[k].initialLevel, own.channels[k].initialLevel);
      EXPECT_EQ(apart.channels[k].edges, own.channels[k].edges);
      EXPECT_FALSE(own.channels[k].edges.empty());
    }
  }
  // A rate whose period is no whole number of ns leaves the edges to the scanner, and so do
  // times past the last whole one and blocks too long for 32-bit offsets.
  Capture capture;
  capture.channels.push_back(Channel{"c", 1, {}});
  SampleScanner scanner;
  scanner.begin(capture, {0}, 1, 3000000);
  EXPECT_FALSE(scanner.wholeTimes(0, 10));
  scanner.begin(capture, {0}, 1, 1000000);
  EXPECT_TRUE(scanner.wholeTimes(0, 10));
  EXPECT_FALSE(scanner.wholeTimes(scanner.lastWholeIndex, 2));
  std::vector<std::vector<uint32_t>> offsets;
  EXPECT_FALSE(scanner.edgeOffsets(0, {SampleChange{5, 1}}, (uint64_t{1} << 32) + 1, offsets));
}

} // namespace
} // namespace capture::detail
