// The VCD reader's parallel body parser against its line-by-line reader: the same capture,
// warnings and error texts for tricky bodies and for random ones, with windows and chunks small
// enough that their borders land on every kind of line.
#include "capture_internal.h"
#include "capture_test_support.h"

#include <algorithm>
#include <random>

namespace {

using capture_test::read;
using capture_test::scratchDir;
using capture_test::writeFile;

// Restores the reader's limits when a test ends, whatever it set.
struct LimitsGuard {
  capture::detail::VcdParallelLimits saved = capture::detail::vcdParallelLimits();
  ~LimitsGuard() { capture::detail::vcdParallelLimits() = saved; }
};

std::string header(const std::string &timescale) {
  return "$timescale " + timescale +
         " $end\n$scope module top $end\n$var wire 1 ! lin $end\n$var wire 1 \" aux $end\n"
         "$var wire 8 # bus $end\n$var wire 1 ! alias $end\n$upscope $end\n$enddefinitions $end\n";
}

void expectSame(const capture_test::ReadResult &serial, const capture_test::ReadResult &parallel) {
  ASSERT_EQ(serial.ok, parallel.ok);
  EXPECT_EQ(serial.error, parallel.error);
  const capture::Capture &a = serial.capture;
  const capture::Capture &b = parallel.capture;
  EXPECT_EQ(a.warnings, b.warnings);
  if (!serial.ok) {
    return;
  }
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.sampleRateHz, b.sampleRateHz);
  EXPECT_EQ(a.samplePeriodNs, b.samplePeriodNs);
  ASSERT_EQ(a.channels.size(), b.channels.size());
  for (size_t k = 0; k < a.channels.size(); ++k) {
    EXPECT_EQ(a.channels[k].name, b.channels[k].name);
    EXPECT_EQ(a.channels[k].initialLevel, b.channels[k].initialLevel);
    EXPECT_EQ(a.channels[k].edges, b.channels[k].edges);
  }
}

// Reads `text` line by line, then in parallel under each pair of chunk and window sizes.
// Returns the line-by-line result; `taken` adds up the lines the parallel parser took.
capture_test::ReadResult compareBoth(const std::string &path, const std::string &text,
                                     uint64_t *taken = nullptr) {
  LimitsGuard guard;
  writeFile(path, text);
  capture::detail::VcdParallelLimits &limits = capture::detail::vcdParallelLimits();
  limits.enabled = false;
  const capture_test::ReadResult serial = read(path);
  struct Sizes {
    size_t chunk;
    size_t window;
  };
  static constexpr Sizes kSizes[] = {{1, 1},  {5, 1},       {16, 1},      {16, 3},
                                     {64, 7}, {1 << 20, 1}, {1 << 20, 5}, {1 << 20, 1 << 16}};
  for (const Sizes &s : kSizes) {
    SCOPED_TRACE("chunk " + std::to_string(s.chunk) + ", window " + std::to_string(s.window));
    limits = capture::detail::VcdParallelLimits{true, 0, s.chunk, s.window, 4};
    capture::detail::vcdParallelLinesTaken() = 0;
    expectSame(serial, read(path));
    if (taken != nullptr) {
      *taken += capture::detail::vcdParallelLinesTaken();
    }
  }
  return serial;
}

TEST(VcdParallel, TrickyBodiesReadAsLineByLine) {
  const auto dir = scratchDir();
  struct Case {
    const char *name;
    std::string body;
  };
  const Case cases[] = {
      {"plain", "#0\n$dumpvars\n1!\n0\"\n$end\n#10\n0!\n#20\n1!\n1\"\n#30\n"},
      {"no final time", "#0\n1!\n#10\n0!\n#20\n1!\n"},
      {"cut last line", "#0\n1!\n#10\n0!\n#2"},
      {"cut last change", "#0\n1!\n#10\n0!\n#20\n1"},
      {"last line blank, no end", "#0\n1!\n#10\n0!\n#20\n  "},
      {"unknown and floating", "#0\n0!\n#5\nx!\n#6\n0!\n#7\nZ!\nz\"\nX\"\n#9\n"},
      {"repeats are no change", "#0\n1!\n#5\n1!\n1!\n#6\n0!\n0!\n#7\n1!\n#8\n"},
      {"change back at one time", "#0\n1!\n#5\n0!\n1!\n#6\n0!\n#6\n1!\n#9\n"},
      {"time backwards", "#0\n1!\n#10\n0!\n#9\n1!\n#20\n"},
      {"same time twice", "#0\n1!\n#10\n0!\n#10\n1!\n#20\n"},
      {"unknown identifier", "#0\n1!\n#10\n0%\n#20\n"},
      {"scalar for a vector", "#0\n1!\n#10\n1#\n#20\n"},
      {"vectors", "#0\nb1010 #\n1!\n#10\nb1 !\nb0\n\"\n#20\nr1.5 #\n#30\n"},
      {"bad vector for a bit", "#0\n1!\n#10\nb12 !\n#20\n"},
      {"vector without identifier", "#0\n1!\n#10\nb1"},
      {"comments", "#0\n1!\n$comment one line $end\n#10\n$comment\nmore\nlines\n$end\n0!\n#20\n"},
      {"comment never closed", "#0\n1!\n#10\n$comment open\n0!\n#20\n"},
      {"dump sections", "#0\n$dumpvars\n1!\n0\"\n$end\n#10\n$dumpoff\nx!\n$end\n#20\n$dumpon\n"
                        "0!\n$end\n#25\n$dumpall\n0!\n1\"\n$end\n#30\n"},
      {"unexpected keyword", "#0\n1!\n#10\n$scope module x $end\n#20\n"},
      {"crlf", "#0\r\n1!\r\n#10\r\n0!\r\n\r\n#20\r\n1!\r\n#30\r\n"},
      {"crlf cut", "#0\r\n1!\r\n#10\r\n0!\r"},
      {"lone cr", "#0\n1!\n\r\r\n#10\n0!\r\r\n#20\n"},
      {"blank and indented lines", "#0\n\n1!\n   \n  #10\n\t0!\n#20 1! #30\n0! 1\"\n#40\n"},
      {"trailing blanks", "#0 \n1! \n#10\t\n0!\n$end \n#20\n"},
      {"bad timestamp", "#0\n1!\n#10\n0!\n#2x0\n#30\n"},
      {"empty timestamp", "#0\n1!\n#\n0!\n#30\n"},
      {"timestamp out of range", "#0\n1!\n#10\n0!\n#99999999999999999999\n#30\n"},
      {"timestamp too far", "#0\n1!\n#10\n0!\n#9223372036854775807\n"},
      {"span too long", "#0\n1!\n#10\n0!\n#900000000000000000\n1!\n#900000000000000001\n"},
      {"bad value change", "#0\n1!\n#10\nq!\n#20\n"},
      {"nul byte", std::string("#0\n1!\n#10\n0\0!\n#20\n", 17)},
      {"grid of five", "#0\n1!\n#5\n0!\n#15\n1!\n#30\n0!\n#100\n"},
      {"changes before the first time", "1!\n0\"\n#3\n0!\n#9\n"},
      {"alias identifier", "#0\n1!\n#4\n0!\n#8\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    compareBoth((dir / "t.vcd").string(), header("1 ns") + c.body);
    compareBoth((dir / "t.vcd").string(), header("10 ps") + c.body);
  }
}

TEST(VcdParallel, TakesOverAfterTheFirstTime) {
  // The agreement above means little unless the parallel parser took the lines: it takes all
  // but the first time of a plain body, under each size but the 1-byte chunk, which holds no
  // whole line and so leaves them all to the line-by-line reader.
  const auto dir = scratchDir();
  uint64_t taken = 0;
  const auto r =
      compareBoth((dir / "t.vcd").string(),
                  header("1 ns") + "#0\n1!\n#10\n0!\n#20\n1!\n0\"\n#30\n1\"\n#40\n", &taken);
  EXPECT_EQ(taken, 7u * 9u);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.capture.channels[0].edges, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(r.capture.channels[1].edges, (std::vector<int64_t>{20, 30}));
  EXPECT_TRUE(r.capture.warnings.empty());
}

// A random body: mostly plain lines, with now and then each kind that the parallel parser
// leaves to the line-by-line reader, and endings of every kind.
std::string randomBody(std::mt19937 &rng) {
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::string body;
  uint64_t t = pick(3);
  const unsigned lines = 5 + pick(60);
  const bool crlf = pick(4) == 0;
  for (unsigned i = 0; i < lines; ++i) {
    std::string line;
    const unsigned kind = pick(100);
    if (kind < 35) {
      t += pick(4) == 0 ? 0 : 1 + pick(20);
      line = "#" + std::to_string(t);
    } else if (kind < 75) {
      line = std::string(1, "01xzXZ"[pick(6)]) + (pick(3) == 0 ? "\"" : "!");
    } else if (kind < 80) {
      line = pick(2) == 0 ? "$dumpvars" : "$end";
    } else if (kind < 82) {
      line = "$dumpoff";
    } else if (kind < 84) {
      line = "b" + std::to_string(pick(2)) + " " + (pick(2) == 0 ? "#" : "!");
    } else if (kind < 86) {
      line = "$comment note " + std::to_string(i) + (pick(3) == 0 ? "" : " $end");
    } else if (kind < 88) {
      line = "";
    } else if (kind < 90) {
      line = " " + std::string(1, "01"[pick(2)]) + "!";
    } else if (kind < 91) {
      line = "#" + std::to_string(t > 3 ? t - 1 - pick(3) : t); // backwards, now and then
    } else if (kind < 92) {
      line = "0%"; // unknown identifier
    } else if (kind < 93) {
      line = "1! #" + std::to_string(t + 1);
      t += 1;
    } else if (kind < 94) {
      line = "#" + std::to_string(t) + "\t";
    } else {
      line = std::string(1, "01"[pick(2)]) + "!";
    }
    body += line + (crlf ? "\r\n" : "\n");
  }
  switch (pick(4)) {
  case 0:
    body += "#" + std::to_string(t + 5) + "\n";
    break;
  case 1:
    body += "1"; // cut
    break;
  case 2:
    body += "#" + std::to_string(t + 7); // a time that lost its line end
    break;
  default:
    break;
  }
  return body;
}

TEST(VcdParallel, RandomBodiesReadAsLineByLine) {
  const auto dir = scratchDir();
  std::mt19937 rng(20261225);
  const char *timescales[] = {"1 ns", "100 ns", "10 ps"};
  uint64_t taken = 0;
  uint64_t lines = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string text = header(timescales[i % 3]) + "#0\n" + randomBody(rng);
    SCOPED_TRACE(text);
    compareBoth((dir / "r.vcd").string(), text, &taken);
    lines += 8 * static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (HasFailure()) {
      return;
    }
  }
  // Most lines are plain: the parallel parser took a good share of them, not none.
  EXPECT_GT(taken, lines / 10);
}

} // namespace
