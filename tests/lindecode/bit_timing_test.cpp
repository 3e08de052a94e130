// lindecode's own view of the bit timing, in-process: the divisor fitted to a sample period,
// the settings that match no LIN signal, and the survey of the line that finds breaks,
// stuck-dominant phases and the breaks the decoder did not take.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bit_timing.h"
#include "line_survey.h"
#include "run_tool.h"

namespace lindecode {
namespace {

// The fitted rows follow 25000 / period, rounded down: 2000 ns gives 12.5 and so 12, while 1e6 ns
// gives 0.025 and is raised to 1. From 125 ns downwards nothing is written. A user value is passed
// through unchanged, even with a period of 0.
TEST(JitterDivisor, FittedToTheSamplePeriodUserValueWins) {
  struct Case {
    std::optional<int32_t> user;
    // 0 means that the capture's times share no sample period.
    double periodNs;
    JitterSource source;
    // Empty when no divisor is to be written and the plug-in keeps its own default.
    std::optional<int32_t> written;
  };
  const Case cases[] = {
      {std::nullopt, 1000, JitterSource::fitted, 25},
      {std::nullopt, 2000, JitterSource::fitted, 12},
      {std::nullopt, 500, JitterSource::fitted, 50},
      {std::nullopt, 250, JitterSource::fitted, 100},
      {std::nullopt, 1e9 / 3e6, JitterSource::fitted, 75},
      {std::nullopt, 1e6, JitterSource::fitted, 1}, // never below 1
      {std::nullopt, 125, JitterSource::pluginDefault, std::nullopt},
      {std::nullopt, 100, JitterSource::pluginDefault, std::nullopt},
      {std::nullopt, 1, JitterSource::pluginDefault, std::nullopt},
      {std::nullopt, 0, JitterSource::pluginDefault, std::nullopt},
      {50, 1000, JitterSource::user, 50},
      {200, 1000, JitterSource::user, 200},
      {7, 0, JitterSource::user, 7},
  };
  for (const Case &c : cases) {
    // The -1 is a label for "no user value" in the trace and is not passed to the function.
    SCOPED_TRACE(std::to_string(c.periodNs) + " ns, user " + std::to_string(c.user.value_or(-1)));
    const JitterChoice choice = chooseJitterDivisor(c.user, c.periodNs);
    EXPECT_EQ(choice.source, c.source);
    EXPECT_EQ(choice.write, c.written);
  }
}

// What the divisor is for: at every LIN rate and a transmitter 2 % off, the tolerance the
// bit layer computes (the first period / N, in whole ns) exceeds the two samples by which two
// quantised periods can differ, and leaves a margin.
TEST(JitterDivisor, ToleranceExceedsTheQuantisationAtEveryLinRate) {
  for (const double periodNs : {4000.0, 2000.0, 1000.0, 500.0, 1e9 / 3e6, 250.0, 125.0, 100.0}) {
    const JitterChoice choice = chooseJitterDivisor(std::nullopt, periodNs);
    // With nothing written, the check uses kMaxJitterDivisor as the divisor in force.
    const int32_t divisor = choice.write.value_or(kMaxJitterDivisor);
    for (int rate = kSlowestBitRate; rate <= kFastestBitRate; rate += 100) {
      for (const double offset : {0.98, 1.0, 1.02}) {
        // Two bit times in ns. At 20000 bit/s and no offset that is 100000 ns; a 1 µs period gives
        // divisor 25 and a tolerance of 4000 ns, above the 3000 ns required below.
        const auto syncPeriod = static_cast<int32_t>(2e9 / (rate * offset));
        const int32_t tolerance = syncPeriod / divisor;
        SCOPED_TRACE(std::to_string(periodNs) + " ns, " + std::to_string(rate * offset) +
                     " bit/s, divisor " + std::to_string(divisor));
        // Three samples are the two of quantisation plus one as margin.
        EXPECT_GT(tolerance, 3 * periodNs);
        EXPECT_LE(divisor, kMaxJitterDivisor);
        EXPECT_GE(divisor, 1);
      }
    }
  }
}

// The second argument is the default to quote when no divisor is written. Periods of 100, 1 and 0
// ns all lead to that default, so the period alone selects which reason the text gives.
TEST(JitterDivisor, TheSummarySaysWhichAndWhy) {
  EXPECT_EQ(describeJitterChoice(chooseJitterDivisor(std::nullopt, 1000), 200),
            "25 (fitted to the 1 µs sample period; --jitter-div overrides)");
  EXPECT_EQ(describeJitterChoice(chooseJitterDivisor(50, 1000), 200), "50 (--jitter-div)");
  EXPECT_EQ(describeJitterChoice(chooseJitterDivisor(std::nullopt, 100), 200),
            "200 (the plug-in's default, which the 100 ns sample period allows)");
  EXPECT_EQ(describeJitterChoice(chooseJitterDivisor(std::nullopt, 1), 200),
            "200 (the plug-in's default; the capture's times are exact to the ns)");
  EXPECT_EQ(describeJitterChoice(chooseJitterDivisor(std::nullopt, 0), 200),
            "200 (the plug-in's default; the capture's times share no sample period)");
}

// The unit changes so that the number stays below 1000, and trailing zeros are dropped: 1e8 ns
// reads "100 ms".
TEST(JitterDivisor, PeriodsForPeople) {
  EXPECT_EQ(formatPeriod(1000), "1 µs");
  EXPECT_EQ(formatPeriod(500), "500 ns");
  EXPECT_EQ(formatPeriod(1e9 / 3e6), "333.333 ns");
  EXPECT_EQ(formatPeriod(2.5e6), "2.5 ms");
  EXPECT_EQ(formatPeriod(1e8), "100 ms");
  EXPECT_EQ(formatPeriod(1.25e9), "1.25 s");
}

// The rows sit on both sides of the limits. At 1000 bit/s two bit times are 2000000 ns: divisor
// 2000000 leaves a tolerance of 1 ns, 2000001 leaves 0 in whole ns. A spike length of 1000000 ns
// is one whole bit at that rate.
TEST(ImpossibleSettings, OnlyThoseThatRejectEveryLinRate) {
  struct Case {
    int32_t divisor;
    int64_t spikeNs;
    bool impossible;
  };
  const Case cases[] = {
      {200, 12800, false},  {1, 0, false},           {200, 999999, false},   {200, 1000000, true},
      {200, 5000000, true}, {2000000, 12800, false}, {2000001, 12800, true}, {2147483647, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.divisor) + ", " + std::to_string(c.spikeNs) + " ns");
    // An empty result means the settings are possible.
    EXPECT_EQ(!impossibleSettings(c.divisor, c.spikeNs).empty(), c.impossible);
  }
}

// Stores the address of edges, so the vector must outlive the returned source; pass a named vector
// if the source is kept beyond the call.
SampleSource lineOf(const std::vector<int64_t> &edges, int32_t initialLevel, int64_t end) {
  return SampleSource{0, end, initialLevel, &edges};
}

TEST(LineSurvey, BreaksFollowedByASyncFieldAreCandidates) {
  // One bit at 19200 bit/s: 1e9 / 19200 = 52083 ns.
  const int64_t bitNs = 52083;
  const std::vector<std::vector<uint8_t>> frames = {{0x55, 0x10, 0x01}, {0x55, 0x3C}, {0x55}};
  struct Case {
    const char *what;
    int breakBits;
    std::vector<std::vector<uint8_t>> frames;
    size_t candidates;
  };
  // The limit lies between 11 and 12 bits, and a long enough break still needs the 0x55 byte
  // behind it. The frame holding nothing but 0x55 counts too, hence three candidates.
  const Case cases[] = {
      {"13-bit breaks", 13, frames, 3},
      {"12-bit breaks", 12, frames, 3},
      {"11-bit breaks are no breaks", 11, frames, 0},
      {"a break followed by no sync byte", 13, {{0x10, 0x01}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> edges = lindecodetest::linEdges(bitNs, c.frames, c.breakBits);
    const LineSurvey survey = surveyLine(lineOf(edges, 1, edges.back() + 1000000), 12800);
    EXPECT_EQ(survey.breakCandidates.size(), c.candidates);
    // A 13-bit break lasts 13 * 52083 ns, about 0.68 ms, far from the 100 ms of a stuck line.
    EXPECT_TRUE(survey.stuckDominant.empty());
    EXPECT_EQ(survey.edges, static_cast<int64_t>(edges.size()));
  }
}

TEST(LineSurvey, ASpikeInsideABreakDoesNotSplitIt) {
  std::vector<int64_t> edges = lindecodetest::linEdges(52083, {{0x55, 0x10}}, 13);
  // A 2 µs high spike in the middle of the break (edges[0] falls, edges[1] rises).
  const int64_t middle = edges[0] + 6 * 52083;
  // Two edges go in together, because every edge toggles the level and a single one would invert
  // the rest of the line. The spike's 2000 ns are below the 12800 ns passed to surveyLine.
  edges.insert(edges.begin() + 1, {middle, middle + 2000});
  const LineSurvey survey = surveyLine(lineOf(edges, 1, edges.back() + 1000000), 12800);
  ASSERT_EQ(survey.breakCandidates.size(), 1u);
  EXPECT_EQ(survey.breakCandidates[0].start, edges[0]);
  // The original rising edge has moved from index 1 to 3.
  EXPECT_EQ(survey.breakCandidates[0].end, edges[3]);
}

// The limit is strict: 10 to 110 ms is exactly 100 ms and does not count. A low phase without a
// falling or rising edge of its own is bounded by time 0 or by the end of the capture.
TEST(LineSurvey, LowPhasesOverOneHundredMillisecondsAreStuckDominant) {
  const int64_t ms = 1000000;
  struct Case {
    const char *what;
    // The level before the first edge; 0 makes the line low from time 0.
    int32_t initialLevel;
    std::vector<int64_t> edges;
    int64_t end;
    std::vector<LowSpan> stuck;
  };
  const Case cases[] = {
      {"150 ms low in the middle", 1, {10 * ms, 160 * ms}, 200 * ms, {{10 * ms, 160 * ms}}},
      {"100 ms exactly is not stuck", 1, {10 * ms, 110 * ms}, 200 * ms, {}},
      {"low from the start", 0, {120 * ms}, 200 * ms, {{0, 120 * ms}}},
      {"low to the end", 1, {50 * ms}, 200 * ms, {{50 * ms, 200 * ms}}},
      {"low throughout", 0, {}, 300 * ms, {{0, 300 * ms}}},
      {"high throughout", 1, {}, 300 * ms, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const LineSurvey survey = surveyLine(lineOf(c.edges, c.initialLevel, c.end), 12800);
    ASSERT_EQ(survey.stuckDominant.size(), c.stuck.size());
    for (size_t i = 0; i < c.stuck.size(); ++i) {
      EXPECT_EQ(survey.stuckDominant[i].start, c.stuck[i].start);
      EXPECT_EQ(survey.stuckDominant[i].end, c.stuck[i].end);
    }
  }
}

// Counts the candidates that no break field touches. In the third call the first three candidates
// are met, the last of them merely at its end point 2100, so 4 - 3 = 1 remains.
TEST(LineSurvey, BreaksWithoutAHeaderAreThoseNoBreakFieldOverlaps) {
  const std::vector<LowSpan> candidates = {{100, 200}, {1000, 1100}, {2000, 2100}, {3000, 3100}};
  EXPECT_EQ(countBreaksWithoutHeader(candidates, {}), 4);
  EXPECT_EQ(countBreaksWithoutHeader(candidates, {{100, 200}, {2000, 2100}}), 2);
  // A break field that the decoder measured a little differently still overlaps.
  EXPECT_EQ(countBreaksWithoutHeader(candidates, {{90, 150}, {1050, 1200}, {2100, 2101}}), 1);
  // Fields lying between or after the candidates match none of them, so all four still count.
  EXPECT_EQ(countBreaksWithoutHeader(candidates, {{300, 900}, {3200, 3300}}), 4);
}

} // namespace
} // namespace lindecode
