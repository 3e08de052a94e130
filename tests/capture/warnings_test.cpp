// Captures that are read but are not whole: a VCD cut in the middle of a line or after its
// last value change, a sigrok session with a logic chunk missing. Each is read as far as it
// goes and carries a warning that names the file and the cause; a whole file carries none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "capture_test_support.h"

namespace {

using capture_test::scratchDir;
using capture_test::writeFile;
using capture_test::writeZip;

const std::string kVcdHeader =
    "$timescale 1 ns $end\n$var wire 1 ! lin $end\n$enddefinitions $end\n";

struct Case {
  const char *name;
  std::string text;
  std::vector<int64_t> edges;
  int64_t end;
  std::vector<std::string> warnings; // a part of each warning, in order
};

// In "cut_in_a_time" the unfinished #25 is dropped rather than taken as time 25, so the end stays
// at 100 and the missing final time is reported as well. In "cut_in_a_value" the line #250 is
// whole and moves the end to 250, which leaves a single warning for the cut value.
TEST(CaptureWarnings, VcdCutShortIsReadWithAWarning) {
  const auto dir = scratchDir();
  const Case cases[] = {
      {"whole", kVcdHeader + "#0\n1!\n#100\n0!\n#250\n", {100}, 250, {}},
      {"no_final_time",
       kVcdHeader + "#0\n1!\n#100\n0!\n",
       {100},
       100,
       {"no_final_time.vcd: no time after the last value change (at #100)"}},
      {"cut_in_a_time",
       kVcdHeader + "#0\n1!\n#100\n0!\n#25",
       {100},
       100,
       {"cut_in_a_time.vcd:8: the file ends in the middle of a line",
        "no time after the last value change (at #100)"}},
      {"cut_in_a_value",
       kVcdHeader + "#0\n1!\n#100\n0!\n#250\n1",
       {100},
       250,
       {"cut_in_a_value.vcd:9: the file ends in the middle of a line"}},
      {"only_initial_values",
       kVcdHeader + "#0\n$dumpvars\n1!\n$end\n",
       {},
       0,
       {"no time after the last value change (at #0)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir / (std::string(c.name) + ".vcd"), c.text);
    capture::Capture out;
    std::string error;
    ASSERT_TRUE(capture::readCapture(path, {}, out, error)) << error;
    ASSERT_EQ(out.channels.size(), 1u);
    EXPECT_EQ(out.channels[0].edges, c.edges);
    EXPECT_EQ(out.end, c.end);
    // The exact count makes a surplus warning fail too, and as an ASSERT it keeps the index in the
    // loop below within bounds.
    ASSERT_EQ(out.warnings.size(), c.warnings.size());
    for (size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_NE(out.warnings[i].find(c.warnings[i]), std::string::npos) << out.warnings[i];
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      EXPECT_EQ(out.warnings[i].rfind(path, 0), 0u) << "the warning names the file first";
    }
  }
}

TEST(CaptureWarnings, SigrokSessionWithAMissingChunk) {
  const auto dir = scratchDir();
  // At 1 MHz with a unit size of 1, each byte of a logic chunk is one sample of 1000 ns.
  const std::string meta = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                           "total probes=8\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=1\n";
  struct SrCase {
    const char *name;
    // The numbers N of the "logic-1-N" entries that get written. Numbering starts at 1, so a set
    // that begins with 2 has a gap as well.
    std::vector<int> chunks;
    const char *warning; // empty: none
  };
  const SrCase cases[] = {
      {"whole", {1, 2, 3}, ""},
      {"second_missing", {1, 3}, "logic data chunk 'logic-1-2' is missing"},
      {"two_missing", {1, 4}, "logic data chunks 'logic-1-2' to 'logic-1-3' are missing"},
      {"first_missing", {2, 3}, "logic data chunk 'logic-1-1' is missing"},
  };
  for (const SrCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> entries = {{"version", "2"},
                                                                {"metadata", meta}};
    for (const int k : c.chunks) {
      // Four samples per chunk, all high for odd numbers and all low for even ones.
      entries.emplace_back("logic-1-" + std::to_string(k), std::string(4, k % 2 ? '\1' : '\0'));
    }
    const std::string path = writeZip(dir / (std::string(c.name) + ".sr"), entries);
    capture::Capture out;
    std::string error;
    ASSERT_TRUE(capture::readCapture(path, {}, out, error)) << error;
    // Each chunk present adds 4 samples, or 4000 ns. A missing chunk takes up no time: chunks 1
    // and 4 give 8000, not 16000.
    EXPECT_EQ(out.end, static_cast<int64_t>(4000 * c.chunks.size()));
    if (std::string(c.warning).empty()) {
      EXPECT_TRUE(out.warnings.empty());
      continue;
    }
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_NE(out.warnings[0].find(path + ": " + c.warning), std::string::npos) << out.warnings[0];
  }
}

} // namespace
