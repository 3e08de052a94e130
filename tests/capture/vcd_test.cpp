// VCD reader: timescales, several variables, unknown levels, end marks, and broken files.
#include "capture_test_support.h"

namespace {

using capture_test::read;
using capture_test::scratchDir;
using capture_test::writeFile;

// Wraps the body in a minimal file with one 1-bit variable whose identifier code is '!'. The body
// is put straight after the newline behind $enddefinitions, so it starts on a fresh line and has
// to bring its own line ends.
std::string vcdWith(const std::string &timescale, const std::string &body) {
  return "$date today $end\n$timescale " + timescale +
         " $end\n$scope module top $end\n$var wire 1 ! lin $end\n$upscope $end\n"
         "$enddefinitions $end\n" +
         body;
}

// Each case starts at level 1, changes to 0 at the given stamp and ends at twice that stamp. The
// one edge must then lie at stamp times timescale, converted to nanoseconds.
TEST(VcdReader, EveryTimescaleBecomesNanoseconds) {
  const auto dir = scratchDir();
  struct Case {
    const char *timescale;
    const char *stamp;
    // Expected edge time, rounded to the nearest nanosecond with halves going up: 12345 steps of
    // 100 ps are 1234.5 ns and give 1235, 2500000 fs are 2.5 ns and give 3, while 149 steps of 10
    // ps are 1.49 ns and give 1.
    int64_t ns;
  };
  const Case cases[] = {
      {"1 s", "2", 2000000000}, {"10 s", "3", 30000000000}, {"100 s", "1", 100000000000},
      {"1 ms", "7", 7000000},   {"10 ms", "3", 30000000},   {"100 ms", "2", 200000000},
      {"1 us", "5", 5000},      {"10 us", "5", 50000},      {"100 us", "7", 700000},
      {"1 ns", "5", 5},         {"10 ns", "5", 50},         {"100 ns", "1983069", 198306900},
      {"1 ps", "1500", 2},      {"10 ps", "149", 1},        {"100 ps", "12345", 1235},
      {"1 fs", "2500000", 3},   {"10 fs", "40000", 0},      {"100 fs", "123456", 12},
      {"1ns", "4", 4},          {"100ns", "10", 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.timescale);
    // The doubled stamp at the end puts a time after the last value change, so the recording does
    // not stop at its own edge.
    const std::string body = std::string("#0\n$dumpvars\n1!\n$end\n#") + c.stamp + "\n0!\n#" +
                             std::to_string(std::stoull(c.stamp) * 2) + "\n";
    const auto path = writeFile(dir / "t.vcd", vcdWith(c.timescale, body));
    const auto r = read(path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.capture.channels.size(), 1u);
    const auto &ch = r.capture.channels[0];
    // 40000 steps of 10 fs are 0.4 ns, which rounds to 0. The change then falls on the start time
    // and replaces the initial 1 instead of making an edge.
    if (c.ns == 0) {
      EXPECT_TRUE(ch.edges.empty()) << "a change within the first nanosecond sets the start level";
      EXPECT_EQ(ch.initialLevel, 0);
    } else {
      EXPECT_EQ(ch.initialLevel, 1);
      ASSERT_EQ(ch.edges.size(), 1u);
      EXPECT_EQ(ch.edges[0], c.ns);
    }
  }
}

// One step is 1 us, so #10 becomes 10000 ns. LIN goes 0, 1 at #10, and stays 1 through the
// cancelled pair at #20 and the X at #25, which also reads as 1; that leaves one edge. The clk
// variable starts at x, read as 1, falls at #10 and rises at #20 through the vector notation "b1",
// which a 1-bit variable accepts too.
TEST(VcdReader, SeveralVariablesUnknownLevelsAndEndMark) {
  const auto dir = scratchDir();
  const std::string text = "$version generator $end\n"
                           "$comment\n  Acquisition with 3/8 channels at 1 MHz\n$end\n"
                           "$timescale 1 us $end\n"
                           "$scope module top $end\n"
                           "$var wire 1 ! LIN $end\n"
                           "$var wire 1 \" clk [0] $end\n"
                           "$var reg 8 # bus $end\n"
                           "$var wire 1 ! alias_of_lin $end\n"
                           "$var wire 1 % idle $end\n"
                           "$upscope $end\n$enddefinitions $end\n"
                           "#0 0! x\" b00001111 # z%\n"
                           "#10 1! 0\"\n"
                           "#15 b11110000 #\n"
                           "#20 0! b1 \"\n"
                           "#20 1!\n" // a change back at the same time cancels the edge
                           "#25 X!\n"
                           "#40\n";
  const auto r = read(writeFile(dir / "multi.vcd", text));
  ASSERT_TRUE(r.ok) << r.error;
  const auto &c = r.capture;
  ASSERT_EQ(c.channels.size(), 3u) << "the vector and the alias are no channels of their own";
  EXPECT_EQ(c.channels[0].name, "LIN");
  EXPECT_EQ(c.channels[1].name, "clk[0]");
  EXPECT_EQ(c.channels[2].name, "idle");
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.end, 40000);
  EXPECT_EQ(c.sampleRateHz, 1000000u) << "the rate comes from the comment";
  EXPECT_EQ(c.channels[0].initialLevel, 0);
  EXPECT_EQ(c.channels[0].edges, (std::vector<int64_t>{10000}));
  EXPECT_EQ(c.channels[1].initialLevel, 1) << "x reads as recessive";
  EXPECT_EQ(c.channels[1].edges, (std::vector<int64_t>{10000, 20000}));
  EXPECT_EQ(c.channels[2].initialLevel, 1) << "z reads as recessive";
  EXPECT_TRUE(c.channels[2].edges.empty());
}

// The capture starts at the first time stamp, 100, not at 0. Variable b has no value until #150,
// so it counts as 1 before that, and its first value 0 is an edge at 150 rather than an initial
// level.
TEST(VcdReader, ChannelThatStartsLateIsRecessiveUntilItsFirstValue) {
  const auto dir = scratchDir();
  const std::string text =
      "$timescale 1 ns $end\n$var wire 1 a first $end\n$var wire 1 b second $end\n"
      "$enddefinitions $end\n#100\n1a\n#150\n0b\n#180\n1b\n#200\n";
  const auto r = read(writeFile(dir / "late.vcd", text));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.capture.start, 100);
  EXPECT_EQ(r.capture.end, 200);
  EXPECT_EQ(r.capture.channels[1].initialLevel, 1);
  EXPECT_EQ(r.capture.channels[1].edges, (std::vector<int64_t>{150, 180}));
  EXPECT_EQ(r.capture.sampleRateHz, 0u) << "nothing says the file was sampled";
}

TEST(VcdReader, MalformedFilesNameFileLineAndProblem) {
  const auto dir = scratchDir();
  const std::string good = "$timescale 1 ns $end\n$var wire 1 ! lin $end\n$enddefinitions $end\n";
  struct Case {
    const char *name;
    std::string text;
    const char *where;
    const char *problem;
  };
  // An unclosed section is reported at the line that opens it, a missing $enddefinitions at the
  // line after the last one. In "huge_time" the stamp means about 1e23 ns, more than an int64_t
  // holds. In "span_over_2_59" each stamp fits by itself, but 576460752303423494 - 5 is 2^59 + 1.
  const Case cases[] = {
      {"empty", "", ":1:", "empty file"},
      {"no_enddefinitions", "$timescale 1 ns $end\n$var wire 1 ! lin $end\n",
       ":3:", "no $enddefinitions"},
      {"unclosed_comment", "$comment never closed\n$timescale 1 ns\n", ":1:", "has no $end"},
      {"bad_timescale", "$timescale 3 ns $end\n", ":1:", "bad timescale '3 ns'"},
      {"bad_unit", "$timescale 1 hs $end\n", ":1:", "bad timescale"},
      {"bad_var", "$var wire ! $end\n", ":1:", "bad $var"},
      {"no_channels", "$timescale 1 ns $end\n$var reg 4 ! v $end\n$enddefinitions $end\n",
       ":3:", "no 1-bit variables"},
      {"junk_header", "hello\n", ":1:", "unexpected 'hello'"},
      {"unknown_channel", good + "#0\n1!\n#5\n0?\n", ":7:", "unknown variable '?'"},
      {"non_monotonic", good + "#10\n1!\n#5\n0!\n", ":6:", "non-monotonic time"},
      {"bad_timestamp", good + "#12a\n", ":4:", "bad timestamp '#12a'"},
      {"bad_value", good + "#0\nq!\n", ":5:", "bad value change 'q!'"},
      {"truncated_vector", good + "#0\nb101\n", ":5:", "without identifier"},
      {"huge_time",
       "$timescale 100 s $end\n$var wire 1 ! lin $end\n$enddefinitions $end\n#999999999999\n",
       ":4:", "out of range"},
      {"span_over_2_59", good + "#5\n1!\n#576460752303423494\n0!\n",
       ":6:", "the capture spans 576460752303423489 ns"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".vcd";
    capture::Capture out;
    std::string error;
    // The format is passed explicitly, so the result for the empty file or for "hello" does not
    // hang on how a format would be recognised.
    EXPECT_FALSE(capture::readCaptureAs(writeFile(dir / file, c.text), capture::Format::Vcd, {},
                                        out, error));
    EXPECT_NE(error.find(file + c.where), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

TEST(VcdReader, TruncatedCopyOfAGoodFileFailsCleanlyOrReadsAPrefix) {
  const auto dir = scratchDir();
  std::string text = vcdWith("1 ns", "#0\n1!\n");
  // The header leaves the level at 1 and odd steps write 0, even steps 1, so each of the 40 stamps
  // from 100 to 4000 is a real edge.
  for (int i = 1; i <= 40; ++i) {
    text += '#';
    text += std::to_string(i * 100);
    text += i % 2 ? "\n0!\n" : "\n1!\n";
  }
  // The records are 8 or 9 bytes long. A step of 7 shares no factor with either, so the cuts move
  // through all positions within a record; cut 0 gives an empty file.
  for (size_t cut = 0; cut < text.size(); cut += 7) {
    SCOPED_TRACE(cut);
    const auto r = read(writeFile(dir / "cut.vcd", text.substr(0, cut)));
    if (r.ok) {
      // Cut in the body: every edge read is one of the file's.
      for (int64_t e : r.capture.channels.at(0).edges) {
        EXPECT_EQ(e % 100, 0);
      }
    } else {
      EXPECT_NE(r.error.find("cut.vcd:"), std::string::npos) << r.error;
    }
  }
}

} // namespace
