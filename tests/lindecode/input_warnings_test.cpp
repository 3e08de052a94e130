// Captures that decode but deserve a word: each gets a warning on standard error naming its
// cause, the summary counts it, and the exit status is 0, or 1 with --strict. A clean capture
// gets no warning and passes --strict.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_tool.h"
#include "zip_archive.h"

namespace lindecodetest {
namespace {

// One bit lasts 1 000 000 000 / 19200 = 52083.3 ns, cut down to whole nanoseconds.
constexpr int64_t kBitNs = 52083; // 19200 bit/s
constexpr int64_t kMs = 1000000;

const std::vector<std::vector<uint8_t>> kFrames = {{0x55, 0x10, 0x01, 0x02, 0xEC},
                                                   {0x55, 0x3C, 0x7F}};

// A VCD of one LIN wire with two frames, then `extra` edges, ending at `end`.
std::string linVcd(const std::vector<int64_t> &extra, int64_t end) {
  // An edge is the time at which the level flips, and the 1 in the trace below is the level before
  // the first edge. The frames leave the line high, so the extra edges {40 ms, 190 ms} make it low
  // between those two times. Extra edges have to lie after the frames and in rising order.
  std::vector<int64_t> edges = linEdges(kBitNs, kFrames);
  edges.insert(edges.end(), extra.begin(), extra.end());
  return vcdText({{"LIN", 1, edges}}, end);
}

// A sigrok session at 1 MHz whose logic data comes in chunks 1, 3 and 4: chunk 2 is missing.
std::string sessionWithoutChunkTwo(const std::filesystem::path &path) {
  // A sample covers 1000 ns at 1 MHz, so the bit time is 52 000 ns here and not kBitNs: a bit is
  // then exactly 52 samples.
  const std::vector<int64_t> edges = linEdges(1000 * 52, kFrames, 13, 20, 1000 * 1000);
  std::string samples(30 * 1000 * 1000 / 1000, '\1'); // 30 ms of samples, 1 per µs
  int level = 1;
  size_t from = 0;
  // Fills the samples from the previous edge up to this one with the level that held there, then
  // flips the level; an edge at 2 040 000 ns falls on sample 2040. What follows the last edge
  // keeps the high level of the initial fill, so the traffic must end high and within the 30 000
  // samples.
  for (const int64_t edge : edges) {
    const auto index = static_cast<size_t>(edge / 1000);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from),
              samples.begin() + static_cast<std::ptrdiff_t>(index), static_cast<char>(level));
    level ^= 1;
    from = index;
  }
  // With unitsize=1 a sample is one byte and probe1 is its lowest bit, so '\0' is a low LIN line
  // and '\1' a high one. The chunk entries below are named after capturefile plus a number.
  const std::string meta = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                           "total probes=8\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=1\n";
  std::string reason;
  const capture::detail::ZipWriterPtr archive = capture::detail::zipCreate(path.string(), reason);
  EXPECT_NE(archive, nullptr) << reason;
  const std::string idle(5000, '\1');
  const std::string version = "2";
  EXPECT_TRUE(capture::detail::zipAdd(*archive, "version", version.data(), version.size(), reason));
  EXPECT_TRUE(capture::detail::zipAdd(*archive, "metadata", meta.data(), meta.size(), reason));
  EXPECT_TRUE(
      capture::detail::zipAdd(*archive, "logic-1-1", samples.data(), samples.size(), reason));
  // The chunks after the gap are what reveals it: with chunk 1 alone, nothing in the archive would
  // tell that a chunk 2 belongs there.
  EXPECT_TRUE(capture::detail::zipAdd(*archive, "logic-1-3", idle.data(), idle.size(), reason));
  EXPECT_TRUE(capture::detail::zipAdd(*archive, "logic-1-4", idle.data(), idle.size(), reason));
  EXPECT_TRUE(capture::detail::zipFinish(*archive, reason)) << reason;
  return path.string();
}

TEST(InputWarnings, EachCauseIsNamedCountedAndFailsOnlyWithStrict) {
  const std::filesystem::path dir = scratchDirectory();
  const std::string whole = linVcd({}, 60 * kMs);
  // The last '#' starts the closing time, so the text now ends with a value change.
  const std::string noFinalTime = whole.substr(0, whole.rfind('#'));
  struct Case {
    const char *what;
    std::string capture;
    std::vector<std::string> options;
    std::string warning; // empty: none expected
    int warnings = 1;    // how many the summary counts
  };
  // Three characters less cut into the line of the final time. That line has no line feed any
  // more, so its number is the count of line feeds plus one.
  const std::string cut = whole.substr(0, whole.size() - 3);
  // The last two cases decode the clean capture, because there the options are the cause: 1000000
  // ns spans about 19 bits of 52083 ns.
  const Case cases[] = {
      {"clean", writeFile(dir / "clean.vcd", whole), {}, ""},
      {"no final time",
       writeFile(dir / "nofinal.vcd", noFinalTime),
       {},
       "nofinal.vcd: no time after the last value change"},
      {"cut mid-line",
       writeFile(dir / "cut.vcd", cut),
       {},
       "cut.vcd:" + std::to_string(std::count(cut.begin(), cut.end(), '\n') + 1) +
           ": the file ends in the middle of a line",
       2}, // the cut line held the final time, which is missing too
      {"missing chunk",
       sessionWithoutChunkTwo(dir / "chunks.sr"),
       {},
       "chunks.sr: logic data chunk 'logic-1-2' is missing"},
      {"stuck dominant",
       writeFile(dir / "stuck.vcd", linVcd({40 * kMs, 190 * kMs}, 200 * kMs)),
       {},
       "channel 'LIN': bus stuck dominant: held low for 150 ms from 40 ms (longer than 100 "
       "ms)"},
      {"flat line",
       writeFile(dir / "flat.vcd", vcdText({{"LIN", 1, {}}}, 50 * kMs)),
       {},
       "no LIN activity on channel 'LIN': the line stays recessive (high) for the whole capture"},
      {"no breaks",
       writeFile(dir / "square.vcd",
                 vcdText({{"LIN", 1, {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000}}}, 10000)),
       {},
       "no LIN activity on channel 'LIN': none of its 8 edges forms a break followed by a "
       "sync field"},
      {"spike limit",
       writeFile(dir / "spike.vcd", whole),
       {"--max-spike-ns", "1000000"},
       "settings that match no LIN signal: a spike limit of 1000000 ns"},
      {"divisor",
       writeFile(dir / "divisor.vcd", whole),
       {"--jitter-div", "3000000"},
       "settings that match no LIN signal: a jitter divisor of 3000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool strict : {false, true}) {
      // Colour codes could split the phrases that are searched for below.
      std::vector<std::string> arguments = {"decode", c.capture, "--color", "never"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      if (strict) {
        arguments.push_back("--strict");
      }
      const ToolResult r = runLindecode(arguments);
      // A clean capture has to exit with 0 in both rounds, so this check does not depend on
      // `strict`.
      if (c.warning.empty()) {
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("warnings:"), std::string::npos) << r.out;
        continue;
      }
      EXPECT_EQ(r.exitStatus, strict ? 1 : 0) << r.err;
      EXPECT_NE(r.err.find("lindecode: warning: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_NE(r.out.find("warnings: " + std::to_string(c.warnings) + " (on standard error)\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("-- summary --"), std::string::npos) << "the decode still ran";
    }
  }
}

} // namespace
} // namespace lindecodetest
