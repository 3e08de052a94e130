// Seeded random traffic: clean frames at changing bit rates must decode exactly; traffic
// with glitches, noise and broken headers must still give a well-formed element sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lin_wave.h"

namespace {

using bittest::breakAt;
using bittest::byteAt;
using bittest::decode;
using bittest::Decoded;
using bittest::LinWave;
using bittest::syncAt;
using testhost::makePluginState;
using testhost::TestHost;

int64_t uniform(std::mt19937_64 &random, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(random);
}

TEST(RandomTraffic, CleanFramesAtChangingBitRatesDecodeExactly) {
  for (const uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    TestHost host;
    LinWave wave(52000);
    std::vector<BitElement> expected;
    for (int frame = 0; frame < 30; ++frame) {
      // Rates stay within a factor of four of each other, so that the spike limit taken from
      // one sync field (1/32 of its bit time) never swallows a bit at the next rate.
      const int64_t bitTime = uniform(random, 40000, 160000);
      wave.setBitTime(bitTime);
      const int64_t breakBits = uniform(random, 13, 20);
      const int64_t breakStart = wave.now();
      wave.header(breakBits);
      expected.push_back(breakAt(breakStart, breakBits, bitTime));
      expected.push_back(syncAt(breakStart + (breakBits + 1) * bitTime, bitTime));
      const int64_t count = uniform(random, 1, 9);
      for (int64_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint8_t>(uniform(random, 0, 255));
        expected.push_back(byteAt(wave.now(), value, 0, bitTime));
        wave.byte(value).space(uniform(random, 0, 3));
      }
      wave.space(uniform(random, 1, 10));
    }
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host), 1000);
    ASSERT_EQ(d.result, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(d.elements, expected);
  }
}

// Element sequence rules that hold for any input: a break field is always followed by its
// sync field, data bytes come only after a header and all last ten bit times of that header,
// start times never go backwards, and only the known flag bits appear on data bytes.
void expectWellFormed(const std::vector<BitElement> &elements) {
  int64_t byteLength = -1;
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    const BitElement &e = elements[i];
    if (i > 0) {
      EXPECT_LE(elements[i - 1].startTime, e.startTime);
    }
    switch (e.kind) {
    case breakField:
      ASSERT_LT(i + 1, elements.size());
      EXPECT_EQ(elements[i + 1].kind, syncField);
      EXPECT_LE(e.startTime, e.endTime);
      EXPECT_LE(e.endTime, elements[i + 1].startTime);
      EXPECT_EQ(e.flags, 0);
      byteLength = -1;
      break;
    case syncField:
      ASSERT_GT(i, 0u);
      EXPECT_EQ(elements[i - 1].kind, breakField);
      EXPECT_EQ(e.flags, 0);
      break;
    case dataByte:
      ASSERT_GT(i, 0u) << "a data byte before any header";
      EXPECT_EQ((e.endTime - e.startTime) % 10, 0);
      if (byteLength >= 0) {
        EXPECT_EQ(e.endTime - e.startTime, byteLength);
      }
      byteLength = e.endTime - e.startTime;
      EXPECT_EQ(e.flags & ~(stopBitError | undefinedBitValue), 0);
      break;
    default:
      ADD_FAILURE() << "unknown kind " << e.kind;
    }
  }
}

TEST(RandomTraffic, GlitchesAndNoiseGiveAWellFormedSequence) {
  for (const uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    LinWave wave(52000);
    for (int piece = 0; piece < 200; ++piece) {
      const int64_t bitTime = wave.bitTime();
      switch (uniform(random, 0, 5)) {
      case 0:
        wave.header(uniform(random, 9, 16));
        break;
      case 1:
      case 2:
        wave.byte(static_cast<uint8_t>(uniform(random, 0, 255)),
                  uniform(random, 0, 7) == 0 ? 0 : 1);
        break;
      case 3: // noise: a random low and high
        wave.low(uniform(random, 1, 3 * bitTime)).high(uniform(random, 1, 3 * bitTime));
        break;
      case 4:
        wave.space(uniform(random, 0, 12));
        break;
      default:
        wave.setBitTime(uniform(random, 30000, 120000));
        break;
      }
    }
    // Glitches: short pulses of the other level cut into the phases.
    std::vector<int64_t> edges = wave.edges();
    const size_t glitches = edges.size() / 8;
    for (size_t g = 0; g < glitches && edges.size() > 2; ++g) {
      const size_t at =
          static_cast<size_t>(uniform(random, 0, static_cast<int64_t>(edges.size()) - 2));
      const int64_t room = edges[at + 1] - edges[at];
      const int64_t width = uniform(random, 1, 4000);
      if (room > width + 2) {
        const int64_t start = edges[at] + uniform(random, 1, room - width - 1);
        edges.insert(edges.begin() + static_cast<std::ptrdiff_t>(at) + 1, {start, start + width});
      }
    }
    TestHost host;
    host.setEdges(1, 0, edges, wave.now() + uniform(random, 0, 100000));
    const Decoded d = decode(host, makePluginState(host), 5000);
    ASSERT_GE(d.result, 0);
    // Some headers survive the glitches, so the rules are checked on real bytes too.
    EXPECT_GE(bittest::ofKind(d.elements, breakField).size(), 2u);
    EXPECT_GE(bittest::ofKind(d.elements, dataByte).size(), 10u);
    expectWellFormed(d.elements);
  }
}

} // namespace
