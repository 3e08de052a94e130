// Header detection, bit timing, spikes, the end of the samples and the decoder's results
// (-1 output full, -2 abort or failed description file), from exact edge lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lin_wave.h"

namespace {

using bittest::breakAt;
using bittest::byteAt;
using bittest::decode;
using bittest::Decoded;
using bittest::kBitTime;
using bittest::LinWave;
using bittest::ofKind;
using bittest::syncAt;
using testhost::makePluginState;
using testhost::TestHost;

constexpr int64_t T = kBitTime;

TEST(BitDecoderHeader, BreakMustLastMoreThanElevenBitTimes) {
  struct Case {
    int64_t breakBits;
    bool header;
  };
  const Case cases[] = {{8, false}, {11, false}, {12, true}, {13, true}, {20, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("break of " + std::to_string(c.breakBits) + " bit times");
    TestHost host;
    LinWave wave;
    const int64_t breakStart = wave.now();
    wave.header(c.breakBits);
    const int64_t syncStart = breakStart + (c.breakBits + 1) * T;
    const int64_t first = wave.now();
    wave.byte(0x3C);
    const int64_t second = wave.now();
    wave.byte(0xA5).space(4);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    if (c.header) {
      const std::vector<BitElement> expected = {breakAt(breakStart, c.breakBits), syncAt(syncStart),
                                                byteAt(first, 0x3C), byteAt(second, 0xA5)};
      EXPECT_EQ(d.result, 4);
      EXPECT_EQ(d.elements, expected);
    } else {
      EXPECT_EQ(d.result, 0);
    }
  }
}

TEST(BitDecoderHeader, BytesBeforeTheFirstHeaderAreNeverEmitted) {
  TestHost host;
  LinWave wave;
  wave.bytes({0x12, 0x34, 0x00, 0xFF, 0x55}, 1).space(2);
  wave.breakField(9).space(1).byte(0x55).byte(0x01).space(3); // break too short: no header
  const int64_t breakStart = wave.now();
  wave.header();
  const int64_t first = wave.now();
  wave.bytes({0x3C, 0x00}, 1).space(5);
  wave.load(host);
  const Decoded d = decode(host, makePluginState(host));
  const std::vector<BitElement> expected = {breakAt(breakStart, 13), syncAt(breakStart + 14 * T),
                                            byteAt(first, 0x3C), byteAt(first + 11 * T, 0x00)};
  EXPECT_EQ(d.result, 4);
  EXPECT_EQ(d.elements, expected);
}

TEST(BitDecoderHeader, SecondHeaderMeasuresTheBitTimeAgainAndDropsAnOpenByte) {
  constexpr int64_t slow = 2 * T; // 9600 baud after the second header
  TestHost host;
  LinWave wave;
  const int64_t firstBreak = wave.now();
  wave.header();
  const int64_t firstByte = wave.now();
  wave.byte(0x3C);
  wave.low(T).space(2); // a byte cut off by the next break
  wave.setBitTime(slow);
  const int64_t secondBreak = wave.now();
  wave.header();
  const int64_t secondByte = wave.now();
  wave.byte(0xA5).space(3);
  wave.load(host);
  const Decoded d = decode(host, makePluginState(host));
  const std::vector<BitElement> expected = {breakAt(firstBreak, 13),
                                            syncAt(firstBreak + 14 * T),
                                            byteAt(firstByte, 0x3C),
                                            breakAt(secondBreak, 13, slow),
                                            syncAt(secondBreak + 14 * slow, slow),
                                            byteAt(secondByte, 0xA5, 0, slow)};
  EXPECT_EQ(d.result, 6);
  EXPECT_EQ(d.elements, expected);
}

TEST(BitDecoderHeader, LowPhaseAtTheStartOfTheCaptureIsIgnored) {
  // The same header once from idle and once with its break already running at sample 0.
  for (const bool leadingIdle : {true, false}) {
    SCOPED_TRACE(leadingIdle ? "capture starts high" : "capture starts in the break");
    TestHost host;
    LinWave wave(T, leadingIdle ? 20 : 0);
    wave.header().byte(0x3C).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    EXPECT_EQ(d.result, leadingIdle ? 3 : 0);
  }
}

// The sync byte 0x55 with the high phase of its data bit 2 stretched by `shift`: the second
// low-to-low period then differs from the first by |shift|.
void syncWithShiftedPeriod(LinWave &wave, int64_t shift) {
  wave.low(T).high(T);         // start bit, bit 0
  wave.low(T).high(T + shift); // bit 1, bit 2
  wave.low(T).high(T);         // bit 3, bit 4
  wave.low(T).high(T);         // bit 5, bit 6
  wave.low(T).high(T);         // bit 7, stop bit
}

TEST(BitDecoderSync, PeriodsMustStayWithinTheJitterTolerance) {
  // The first period is two bit times (104000); the tolerance is that divided by the setting.
  struct Case {
    const char *divisor;
    int64_t shift;
    bool header;
  };
  const Case cases[] = {
      {"200", 519, true},
      {"200", 520, false},
      {"200", -519, true},
      {"200", -520, false},
      {"100", 1039, true},
      {"100", 1040, false},
      // A divisor that is not positive falls back to the default 200.
      {"0", 519, true},
      {"0", 520, false},
      {"-7", 519, true},
      {"-7", 520, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("divisor ") + c.divisor + ", shift " + std::to_string(c.shift));
    TestHost host;
    host.setSetting("<jitterSyncFieldDiv>", c.divisor);
    LinWave wave;
    const int64_t breakStart = wave.now();
    wave.breakField(13).space(1);
    syncWithShiftedPeriod(wave, c.shift);
    wave.byte(0x3C).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    if (c.header) {
      ASSERT_EQ(d.result, 3);
      EXPECT_EQ(d.elements[0], breakAt(breakStart, 13));
      EXPECT_EQ(d.elements[1], syncAt(breakStart + 14 * T));
      EXPECT_EQ(d.elements[2].kind, dataByte);
      EXPECT_EQ(d.elements[2].value, 0x3C);
      EXPECT_EQ(d.elements[2].flags, 0);
    } else {
      EXPECT_EQ(d.result, 0);
    }
  }
}

TEST(BitDecoderSync, LongHighPhaseInsideTheSyncFieldBreaksThePattern) {
  // A high phase of at least one eighth of the break (13T / 8 = 84500) is not a sync bit.
  struct Case {
    int64_t high;
    bool header;
  };
  const Case cases[] = {{T, true}, {84499, true}, {84500, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("bit 0 high for " + std::to_string(c.high));
    TestHost host;
    host.setSetting("<jitterSyncFieldDiv>", "1"); // tolerance of a whole period
    LinWave wave;
    wave.breakField(13).space(1);
    wave.low(T).high(c.high).low(T).high(T).low(T).high(T).low(T).high(T).low(T).high(T);
    wave.byte(0x3C).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    EXPECT_EQ(ofKind(d.elements, breakField).size(), c.header ? 1u : 0u);
  }
}

TEST(BitDecoderSync, OldestLowPhaseIsMeasuredOnItsLow32Bits) {
  // The sync lows and highs are compared with one eighth of the break's width taken as a
  // signed 32-bit value, so a break of several seconds (in nanoseconds) counts by its low
  // 32 bits; the break test itself and the element's times stay 64-bit.
  constexpr int64_t k2To31 = int64_t{1} << 31;
  constexpr int64_t k2To32 = int64_t{1} << 32;
  struct Case {
    const char *name;
    int64_t breakWidth;
    bool header;
  };
  const Case cases[] = {
      {"13 bit times", 13 * T, true},
      {"2^32 + 13 bit times: one eighth of 13 bit times", k2To32 + 13 * T, true},
      {"2^32 + 8 bit times: one eighth is one bit time, a sync low is too long", k2To32 + 8 * T,
       false},
      {"2^31 + 13 bit times: negative on 32 bits", k2To31 + 13 * T, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    LinWave wave;
    const int64_t breakStart = wave.now();
    wave.low(c.breakWidth).space(1).byte(0x55);
    const int64_t syncStart = breakStart + c.breakWidth + T;
    const int64_t first = wave.now();
    wave.byte(0x3C).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    if (c.header) {
      const std::vector<BitElement> expected = {
          bittest::element(breakStart, breakStart + c.breakWidth, breakField), syncAt(syncStart),
          byteAt(first, 0x3C)};
      EXPECT_EQ(d.result, 3);
      EXPECT_EQ(d.elements, expected);
    } else {
      EXPECT_EQ(d.result, 0);
    }
  }
}

TEST(BitDecoderSpikes, ShortHighPhaseInsideABreakJoinsItsTwoParts) {
  struct Case {
    const char *maxSpikeTime; // setting, or null for the default 12800
    bool afterFirstHeader;    // then the limit is 1/32 of the bit time: 1625
    int64_t spike;
    bool joined;
  };
  const Case cases[] = {
      {nullptr, false, 12800, true},  {nullptr, false, 12801, false}, {"20000", false, 20000, true},
      {"20000", false, 20001, false}, {nullptr, true, 1625, true},    {nullptr, true, 1626, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.afterFirstHeader ? "after a header" : "before any header") +
                 ", spike " + std::to_string(c.spike));
    TestHost host;
    if (c.maxSpikeTime != nullptr) {
      host.setSetting("<maxSpikeTime>", c.maxSpikeTime);
    }
    LinWave wave;
    if (c.afterFirstHeader) {
      wave.header().byte(0x3C).space(2);
    }
    const int64_t breakStart = wave.now();
    wave.breakField(6).high(c.spike).breakField(7).space(1).byte(0x55);
    const int64_t byteStart = wave.now();
    wave.byte(0xA5).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    const std::vector<BitElement> breaks = ofKind(d.elements, breakField);
    const BitElement joinedBreak =
        bittest::element(breakStart, breakStart + 13 * T + c.spike, breakField);
    if (c.joined) {
      ASSERT_FALSE(breaks.empty());
      EXPECT_EQ(breaks.back(), joinedBreak);
      ASSERT_FALSE(d.elements.empty());
      EXPECT_EQ(d.elements.back(), byteAt(byteStart, 0xA5));
    } else {
      EXPECT_EQ(breaks.size(), c.afterFirstHeader ? 1u : 0u);
    }
  }
}

TEST(BitDecoderSpikes, ShortLowPulseInsideTheSyncFieldIsNoRingEntry) {
  struct Case {
    bool afterFirstHeader;
    int64_t pulse;
    bool header;
  };
  const Case cases[] = {
      {false, 12800, true}, {false, 12801, false}, {true, 1625, true}, {true, 1626, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.afterFirstHeader ? "after a header" : "before any header") +
                 ", pulse " + std::to_string(c.pulse));
    TestHost host;
    LinWave wave;
    if (c.afterFirstHeader) {
      wave.header().byte(0x3C).space(2);
    }
    const int64_t breakStart = wave.now();
    wave.breakField(13).space(1);
    const int64_t before = (T - c.pulse) / 2;
    wave.low(T).high(before).low(c.pulse).high(T - before - c.pulse); // start bit, bit 0
    wave.low(T).high(T).low(T).high(T).low(T).high(T).low(T).high(T); // bits 1 to 7, stop
    const int64_t byteStart = wave.now();
    wave.byte(0xA5).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    const std::vector<BitElement> breaks = ofKind(d.elements, breakField);
    const std::vector<BitElement> syncs = ofKind(d.elements, syncField);
    if (c.header) {
      ASSERT_FALSE(breaks.empty());
      ASSERT_FALSE(syncs.empty());
      EXPECT_EQ(breaks.back(), breakAt(breakStart, 13));
      EXPECT_EQ(syncs.back(), syncAt(breakStart + 14 * T));
      EXPECT_EQ(d.elements.back(), byteAt(byteStart, 0xA5));
    } else {
      EXPECT_EQ(breaks.size(), c.afterFirstHeader ? 1u : 0u);
    }
  }
}

TEST(BitDecoderSpikes, SpikesInsideDataBytesAfterAHeader) {
  // The limit after the header is 1/32 of the bit time: 1625. A pulse just longer than that
  // splits a phase in the middle of a cell (4.5 bit times into the byte), which puts an edge
  // between 4/8 and 5/8 of the next cell.
  struct Case {
    const char *name;
    uint8_t pattern; // 0x00: high pulse in the low; 0xFF: low pulse in the high
    int64_t pulse;
    uint8_t value;
    int32_t flags;
  };
  const Case cases[] = {
      {"high spike in 0x00", 0x00, 1625, 0x00, 0},
      {"high pulse in 0x00", 0x00, 1626, 0x00, undefinedBitValue},
      {"low spike in 0xFF", 0xFF, 1625, 0xFF, 0},
      {"low pulse in 0xFF", 0xFF, 1626, 0xF7, undefinedBitValue},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    LinWave wave;
    wave.header();
    const int64_t byteStart = wave.now();
    const int64_t half = 4 * T + T / 2;
    if (c.pattern == 0x00) {
      wave.low(half).high(c.pulse).low(9 * T - half - c.pulse).space(3);
    } else {
      wave.low(T).high(half - T).low(c.pulse).high(9 * T - half - c.pulse).space(3);
    }
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    ASSERT_EQ(d.result, 3);
    EXPECT_EQ(d.elements[2], byteAt(byteStart, c.value, c.flags));
  }
}

TEST(BitDecoderEnd, LastByteIsCompletedAgainstTheLastSample) {
  // A byte 0x00 (nine bit times low) and then the capture ends `tail` into the high phase,
  // or inside the low phase when lowOnly is set.
  struct Case {
    const char *name;
    int64_t low;
    int64_t tail;
    bool emitted;
    int32_t flags;
  };
  const Case cases[] = {
      {"ends well after the stop bit", 9 * T, 3 * T, true, 0},
      {"ends with the stop-bit cell", 9 * T, T, true, 0},
      {"ends after 5/8 of the stop bit", 9 * T, T * 7 / 10, true, 0},
      {"ends between 4/8 and 5/8 of the stop bit", 9 * T, T * 55 / 100, true,
       stopBitError | undefinedBitValue},
      {"ends before 4/8 of the stop bit", 9 * T, T * 4 / 10, false, 0},
      {"ends inside the byte's low phase", 5 * T, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    LinWave wave;
    wave.header();
    const int64_t byteStart = wave.now();
    wave.low(c.low).high(c.tail);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    if (c.emitted) {
      ASSERT_EQ(d.result, 3);
      EXPECT_EQ(d.elements[2], byteAt(byteStart, 0x00, c.flags));
    } else {
      EXPECT_EQ(d.result, 2);
    }
  }
}

TEST(BitDecoderEnd, CapturesWithoutAHighPhaseGiveNothing) {
  struct Case {
    const char *name;
    std::vector<testhost::Sample> samples;
  };
  const Case cases[] = {
      {"no samples", {}},
      {"all low", {{0, 0}, {1000, 0}, {900000, 0}, {2000000, 0}}},
      {"one high sample", {{0, 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.setSamples(c.samples);
    const Decoded d = decode(host, makePluginState(host));
    EXPECT_EQ(d.result, 0);
  }
}

TEST(BitDecoderResults, FullOutputArrayReturnsMinusOne) {
  // Two headers with one byte each: six elements, written as break, sync, byte, break, sync,
  // byte. A header needs room for both of its elements.
  struct Case {
    int64_t capacity;
    int64_t result;
  };
  const Case cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, 6}, {7, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity));
    TestHost host;
    LinWave wave;
    wave.header().byte(0x3C).space(4).header().byte(0xA5).space(4);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host), c.capacity);
    EXPECT_EQ(d.result, c.result);
  }
}

TEST(BitDecoderResults, AbortIsPolledOnceEvery255SamplesOfTheMainLoop) {
  struct Case {
    int64_t leadingLow; // samples at level 0 before the first high one (no polls there)
    int64_t high;       // samples at level 1 that follow
    int64_t abortAtPoll;
    int64_t result;
    int64_t polls;
  };
  const Case cases[] = {
      {0, 256, -1, 0, 0},    {0, 257, -1, 0, 1}, {0, 511, -1, 0, 1},  {0, 512, -1, 0, 2},
      {1000, 256, -1, 0, 0}, {0, 257, 1, -2, 1}, {0, 1000, 2, -2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.leadingLow) + " low, " + std::to_string(c.high) +
                 " high, abort at poll " + std::to_string(c.abortAtPoll));
    TestHost host;
    std::vector<testhost::Sample> samples;
    for (int64_t i = 0; i < c.leadingLow + c.high; ++i) {
      samples.push_back({i * 1000, i < c.leadingLow ? 0 : 1});
    }
    host.setSamples(samples);
    host.abortAtPoll(c.abortAtPoll);
    PluginState *state = makePluginState(host);
    const Decoded d = decode(host, state);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(host.pollCount(), c.polls);
  }
}

TEST(BitDecoderResults, AbortStopsADecodeWithHeaders) {
  TestHost host;
  LinWave wave;
  for (int i = 0; i < 40; ++i) {
    wave.header().bytes({0x3C, 0xA5, 0x00}, 1).space(4);
  }
  wave.load(host);
  ASSERT_GT(host.sampleCount(), 3 * 255 + 1); // at least three polls
  PluginState *state = makePluginState(host);
  EXPECT_EQ(decode(host, state, 1000).result, 40 * 5);
  host.abortAtPoll(host.pollCount() + 3);
  EXPECT_EQ(decode(host, state, 1000).result, -2);
}

TEST(BitDecoderLdf, UnreadableDescriptionFileFailsBeforeAnySample) {
  TestHost host;
  host.setSetting("<ldf>", "/nonexistent/directory/no-such-file.ldf");
  LinWave wave;
  wave.header().byte(0x3C).space(4);
  wave.load(host);
  PluginState *state = makePluginState(host);
  std::vector<BitElement> output(8);
  std::memset(output.data(), 0x5A, output.size() * sizeof(BitElement));
  const std::vector<BitElement> untouched = output;
  EXPECT_EQ(decodeBitLayer(host.services(), output.data(), 8, nullptr, host.sampleCount(), state),
            -2);
  EXPECT_EQ(std::memcmp(output.data(), untouched.data(), output.size() * sizeof(BitElement)), 0);
  bool statusLine = false;
  for (const std::string &line : host.logLines()) {
    statusLine = statusLine || line.rfind("LDFParser: ", 0) == 0;
  }
  EXPECT_TRUE(statusLine);
}

TEST(BitDecoderLdf, EveryRunBuildsAFreshDatabaseThroughTheCallersTable) {
  TestHost setupHost;
  PluginState *state = makePluginState(setupHost);
  TestHost runHost;
  LinWave wave;
  wave.header().byte(0x3C).space(4);
  wave.load(runHost);

  const Decoded first = decode(runHost, state);
  EXPECT_EQ(first.result, 3);
  EXPECT_EQ(state->log.host, runHost.services());
  EXPECT_GT(runHost.allocationCount(), 0); // the database came from the table of this call
  const LdfDatabase *firstDatabase = state->database;
  ASSERT_NE(firstDatabase, nullptr);

  const Decoded second = decode(runHost, state);
  EXPECT_EQ(second.result, 3);
  EXPECT_NE(state->database, nullptr);
  EXPECT_NE(state->database, firstDatabase);
}

std::string corpusDir() {
  const char *override = std::getenv("LIN_CORPUS_DIR");
  return override != nullptr ? override : LIN_DEFAULT_CORPUS_DIR;
}

TEST(BitDecoderLdf, ReadableDescriptionFileIsLoadedBeforeTheSamples) {
  const std::string path = corpusDir() + "/ldf/ldfparser-lin21.ldf";
  if (!std::ifstream(path).good()) {
    GTEST_SKIP() << "LDF corpus not found at " << corpusDir() << " (set LIN_CORPUS_DIR)";
  }
  TestHost host;
  host.setSetting("<ldf>", path);
  LinWave wave;
  wave.header().byte(0x3C).space(4);
  wave.load(host);
  PluginState *state = makePluginState(host);
  const Decoded d = decode(host, state);
  EXPECT_EQ(d.result, 3);
  EXPECT_NE(state->database, nullptr);
  ASSERT_FALSE(host.logLines().empty());
  EXPECT_EQ(host.logLines().front(), "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]");
  EXPECT_EQ(host.logLines().back().rfind("LDFParser: ", 0), 0u) << host.logLines().back();
}

} // namespace
