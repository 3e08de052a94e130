// The public LIN captures: edge counts and positions as sigrok-cli's own VCD export of the same
// files shows them, and the breaks their documentation counts.
#include "capture_test_support.h"

#include <filesystem>

namespace {

using capture_test::corpusDir;
using capture_test::read;

// Reads recorded sessions from the corpus directory and compares them with fixed figures, and one
// session with its VCD twin. Paths are built from corpusDir, so the environment can point the
// tests elsewhere, and each test skips itself when its probe file is absent. countBreaks works on
// the decoded edge list alone, which checks edge order and initial level together.
std::string capturePath(const std::string &file) { return corpusDir() + "/captures/" + file; }

// Low phases of at least ten bit times at 19200 bit/s.
size_t countBreaks(const capture::Channel &ch) {
  size_t breaks = 0;
  int32_t level = ch.initialLevel;
  // A line that starts low is measured from time 0; a low phase still open after the last edge is
  // not counted.
  int64_t since = 0;
  for (int64_t t : ch.edges) {
    // Multiplying out keeps the test in integers. Ten bits last 520833.3 ns: 520833 * 19200 is
    // 9999993600 and falls short, while 520834 * 19200 is 10000012800 and counts.
    if (level == 0 && (t - since) * 19200 >= int64_t{10} * 1000000000) {
      ++breaks;
    }
    level ^= 1;
    since = t;
  }
  return breaks;
}

TEST(Corpus, SigrokSessionsReadAsSigrokExportsThem) {
  if (!std::filesystem::exists(capturePath("SOURCES.md"))) {
    GTEST_SKIP() << "corpus not found at " << corpusDir() << " (set LIN_CORPUS_DIR)";
  }
  struct Case {
    const char *file;
    uint64_t rate;
    size_t edges;
    int64_t first;
    int64_t last;
    int64_t end;
    size_t breaks;
  };
  // Times are in nanoseconds and lie on each file's sample grid: at 50 MHz a sample lasts 20 ns,
  // and 60000500 is 3000025 of them.
  const Case cases[] = {
      {"lin_generated_single_frame.sr", 10000000, 32, 198306900, 202072200, 1000000000, 1},
      {"lin_generated_burst.sr", 1000000, 380, 118000, 39331000, 2000000000, 10},
      {"lin_generated_malformed.sr", 50000000, 202, 60000500, 109479280, 200000000, 10},
      {"lin_generated_malformed2.sr", 10000000, 4212, 76600, 998604000, 1000000000, 197},
      {"lin_generated_stress.sr", 2000000, 3275, 200009000, 999970500, 1000000000, 67},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const auto r = read(capturePath(c.file));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.capture.channels.size(), 1u);
    const auto &ch = r.capture.channels[0];
    EXPECT_EQ(ch.name, "LIN-Bus");
    EXPECT_EQ(ch.initialLevel, 1) << "the line idles high at the start";
    EXPECT_EQ(r.capture.sampleRateHz, c.rate);
    EXPECT_EQ(r.capture.end, c.end);
    // Has to stop the test on a mismatch, since front() and back() below are undefined on an empty
    // list.
    ASSERT_EQ(ch.edges.size(), c.edges);
    EXPECT_EQ(ch.edges.front(), c.first);
    EXPECT_EQ(ch.edges.back(), c.last);
    EXPECT_EQ(countBreaks(ch), c.breaks);
  }
}

TEST(Corpus, VcdExportEqualsItsSession) {
  // Only the VCD file is probed, so a corpus that has it but lacks the session fails instead of
  // skipping.
  if (!std::filesystem::exists(capturePath("lin_generated_single_frame.vcd"))) {
    GTEST_SKIP() << "corpus not found at " << corpusDir() << " (set LIN_CORPUS_DIR)";
  }
  const auto vcd = read(capturePath("lin_generated_single_frame.vcd"));
  const auto sr = read(capturePath("lin_generated_single_frame.sr"));
  ASSERT_TRUE(vcd.ok) << vcd.error;
  ASSERT_TRUE(sr.ok) << sr.error;
  EXPECT_EQ(vcd.capture.start, sr.capture.start);
  EXPECT_EQ(vcd.capture.end, sr.capture.end);
  EXPECT_EQ(vcd.capture.sampleRateHz, sr.capture.sampleRateHz);
  EXPECT_EQ(vcd.capture.channels[0].name, sr.capture.channels[0].name);
  EXPECT_EQ(vcd.capture.channels[0].edges, sr.capture.channels[0].edges);
}

} // namespace
