// `lindecode info` on captures written here and on the corpus, channel names matched without
// regard to case, and list options that take exactly one argument.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

// Synthetic line signals go through the real tool, and its text, JSON and exit status are compared
// with what the signals were built from. Edge times in nanoseconds are made first, then stored as
// a VCD file or as raw sample bytes in the fixture's scratch directory, and lindecode is run on
// that file. The later tests use the same signals with decode, to check how a channel is chosen
// and how the layer list is parsed. One test reads the corpus instead and is skipped where there
// is none.
constexpr int64_t kBit19200 = 52083; // ns
// Bit times are rounded to whole nanoseconds: 1e9 / 9600 is 104166.67, and 1e9 / 19200 is
// 52083.33.
constexpr int64_t kBit9600 = 104167;

// A square wave: a clock line, busy but never a LIN header.
std::vector<int64_t> clockEdges(int64_t periodNs, int count) {
  std::vector<int64_t> edges;
  for (int i = 1; i <= count; ++i) {
    // The count is of edges, two to a period: a period of 10000 gives 5000, 10000, 15000 and so
    // on. Multiplying before halving keeps the rounding of an odd period from adding up.
    edges.push_back(i * periodNs / 2);
  }
  return edges;
}

// Edges moved to a sample grid, as a logic analyser at that period records them.
std::vector<int64_t> sampled(const std::vector<int64_t> &edges, int64_t periodNs) {
  std::vector<int64_t> out;
  for (const int64_t t : edges) {
    // Rounds to the nearest grid point, halves upwards: at a period of 1000, 52083 becomes 52000
    // and 52500 becomes 53000.
    out.push_back((t + periodNs / 2) / periodNs * periodNs);
  }
  return out;
}

// Each test gets its own directory, removed afterwards even when an assertion ended the test
// early.
class InfoTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = scratchDirectory(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(InfoTest, ListsEachChannelAndWhetherItCarriesLin) {
  const std::vector<std::vector<uint8_t>> frames = {{0x55, 0x50, 0x01, 0x02, 0xAC},
                                                    {0x55, 0x50, 0x03, 0x04, 0xA6},
                                                    {0x55, 0x50, 0x00, 0x00, 0xAF}};
  // The frames give 32, 32 and 28 edges: two for each break, ten for each 0x55 and the rest by bit
  // pattern. That is the 92 in the table for all three channels built from them, since neither the
  // bit rate nor the break length changes the number of edges.
  const std::vector<int64_t> fast = linEdges(kBit19200, frames);
  const std::vector<int64_t> slow = linEdges(kBit9600, frames, 13, 20, 2000000);
  // Nine low bits before a sync byte are a 0x00 byte, not a break.
  const std::vector<int64_t> shortBreaks = linEdges(kBit19200, frames, 9);
  // The end of the capture in nanoseconds, well after the clock's last edge at 5 ms. The duration
  // line must show this time, 40.000 ms.
  const int64_t end = 40000000;
  const std::string path =
      writeFile(dir_ / "bus.vcd", vcdText({{"LIN_A", 1, fast},
                                           {"Clock", 0, clockEdges(10000, 1000)},
                                           {"Idle", 1, {}},
                                           {"lin_b", 1, slow},
                                           {"Bytes", 1, shortBreaks}},
                                          end));
  const ToolResult r = runLindecode({"info", path});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  // Six lines of facts, the table's heading and five channels. This must be an ASSERT, because the
  // indexing and the begin() + 6 below need those lines to exist.
  ASSERT_EQ(out.size(), 12u) << r.out;
  EXPECT_EQ(out[0], "capture:     " + path);
  EXPECT_EQ(out[1], "format:      vcd");
  EXPECT_EQ(out[2], "sample rate: none in the file (edge times in ns)");
  EXPECT_EQ(out[3], "duration:    40.000 ms");
  // The total runs over all channels, LIN or not: 92 + 1000 + 0 + 92 + 92 = 1276.
  const size_t edges = fast.size() + 1000 + slow.size() + shortBreaks.size();
  EXPECT_EQ(out[4], "edges:       " + std::to_string(edges));
  EXPECT_EQ(out[5], "channels:    5");
  const std::vector<std::string> table(out.begin() + 6, out.end());
  EXPECT_EQ(table, (std::vector<std::string>{
                       "  index  name         edges  LIN",
                       "      0  'LIN_A'         92  yes: 3 headers, 19200 bit/s",
                       "      1  'Clock'       1000  no: no break and sync field",
                       "      2  'Idle'           0  no: the line never changes",
                       "      3  'lin_b'         92  yes: 3 headers, 9600 bit/s",
                       "      4  'Bytes'         92  no: no break and sync field",
                   }))
      << r.out;
}

TEST_F(InfoTest, JsonGivesTheSameFacts) {
  const std::vector<int64_t> fast = linEdges(kBit19200, {{0x55, 0x50, 0x01, 0x02, 0xAC}});
  // A transmitter 2 % fast for the second header: the range shows both.
  std::vector<int64_t> both = fast;
  // The bit time shrinks to 52083 * 98 / 100 = 51041 ns, which is 19592 bit/s. The shift of 5 ms
  // puts the second frame behind the first, so the edge list stays in ascending order; the first
  // frame's even number of edges leaves the line high again before it.
  for (const int64_t t :
       linEdges(kBit19200 * 98 / 100, {{0x55, 0x50, 0x01, 0x02, 0xAC}}, 13, 20, 0)) {
    both.push_back(t + 5000000);
  }
  // Sampled at 1 MHz, a sync field's eight bits are known to a microsecond or two.
  const std::vector<int64_t> coarse = sampled(fast, 1000);
  const std::string path = writeFile(
      dir_ / "two.vcd", vcdText({{"LIN", 1, both}, {"D1", 1, {}}, {"D2", 1, coarse}}, 9000000));
  const ToolResult r = runLindecode({"info", path, "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const json info = json::parse(r.out);
  EXPECT_EQ(info["format"], "vcd");
  // A VCD file written here carries edge times but no sample rate, so the field is null rather
  // than zero.
  EXPECT_EQ(info["sampleRateHz"], nullptr);
  EXPECT_EQ(info["durationNs"], 9000000);
  EXPECT_EQ(info["edges"], both.size() + coarse.size());
  ASSERT_EQ(info["channels"].size(), 3u);
  const json &lin = info["channels"][0]["lin"];
  EXPECT_EQ(info["channels"][0]["name"], "LIN");
  EXPECT_EQ(lin["headers"], 2);
  EXPECT_NEAR(lin["bitRateMin"].get<double>(), 1e9 / kBit19200, 1.0);
  EXPECT_NEAR(lin["bitRateMax"].get<double>(), 1e9 / (kBit19200 * 98 / 100), 1.0);
  // A channel without LIN traffic has a null here, not an object with zero headers.
  EXPECT_EQ(info["channels"][1]["lin"], nullptr);
  EXPECT_EQ(info["channels"][1]["edges"], 0);
  const json &sampledLin = info["channels"][2]["lin"];
  ASSERT_FALSE(sampledLin.is_null());
  EXPECT_EQ(sampledLin["headers"], 1);
  // The tolerance is the rate error caused by 2000 ns over the eight bits measured: 19200 * 2000 /
  // 416664, about 92 bit/s.
  EXPECT_NEAR(sampledLin["bitRate"].get<double>(), 19200, 19200 * 2000.0 / (8 * kBit19200));

  const ToolResult text = runLindecode({"info", path});
  // The range in brackets appears because the two headers differ in rate; channels whose headers
  // agree show a single figure, as in the table of the test above.
  EXPECT_NE(text.out.find("yes: 2 headers, 19592 bit/s (19200 to 19592)"), std::string::npos)
      << text.out;
}

TEST_F(InfoTest, RawInputNeedsItsSampleRate) {
  // One byte per sample, bit 0 the LIN line: a frame at 19200 bit/s sampled at 1 MHz.
  const std::vector<int64_t> edges = linEdges(kBit19200, {{0x55, 0x50, 0x01, 0x02, 0xAC}});
  // One sample per microsecond up to the last edge, then 2000 more, so that the line rests for 2
  // ms after the frame.
  std::string samples(static_cast<size_t>(edges.back() / 1000 + 2000), '\x01');
  int level = 1;
  size_t next = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Sample i shows the level after every edge at or before i * 1000 ns, so an edge at 52083 is
    // first seen in sample 53. The loop takes several edges in one step, because skipping one
    // would invert the rest of the signal.
    while (next < edges.size() && edges[next] <= static_cast<int64_t>(i) * 1000) {
      level ^= 1;
      ++next;
    }
    samples[i] = static_cast<char>(level);
  }
  const std::string path = writeFile(dir_ / "line.bin", samples);
  const ToolResult without = runLindecode({"info", path});
  EXPECT_EQ(without.exitStatus, 2);
  EXPECT_NE(without.err.find(path), std::string::npos) << without.err;
  EXPECT_NE(without.err.find("need a sample rate; give it with --samplerate"), std::string::npos)
      << without.err;

  const ToolResult with = runLindecode({"info", path, "--samplerate", "1 MHz"});
  ASSERT_EQ(with.exitStatus, 0) << with.err;
  EXPECT_NE(with.out.find("sample rate: 1000000 Hz (1 MHz)\n"), std::string::npos) << with.out;
  // Each bit of the sample byte becomes a channel, so there are eight although only bit 0 ever
  // changes.
  EXPECT_NE(with.out.find("channels:    8\n"), std::string::npos) << with.out;
  EXPECT_NE(with.out.find("'D0'"), std::string::npos) << with.out;
  EXPECT_NE(with.out.find("yes: 1 header, "), std::string::npos) << with.out;

  const ToolResult bad = runLindecode({"info", path, "--samplerate", "fast"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_NE(bad.err.find("--samplerate 'fast' is not a sample rate"), std::string::npos) << bad.err;
}

TEST_F(InfoTest, UnreadableCapturesFailWithTheFileNamed) {
  const std::string missing = (dir_ / "missing.vcd").string();
  // The header is well formed, but the time stamp after # is not a number, so the file opens and
  // then fails while being read. The missing file covers the failure to open.
  const std::string garbage = writeFile(dir_ / "garbage.vcd", "$timescale 1 ns $end\n#x\n");
  for (const std::string &path : {missing, garbage}) {
    SCOPED_TRACE(path);
    const ToolResult r = runLindecode({"info", path});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("lindecode: " + path), std::string::npos) << r.err;
    // Standard output stays empty on failure, so a script reading it never gets half a report.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const ToolResult none = runLindecode({"info"});
  EXPECT_EQ(none.exitStatus, 2);
  EXPECT_NE(none.err.find("CAPTURE"), std::string::npos) << none.err;
}

TEST(CorpusInfo, EveryCaptureShowsItsLinChannel) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "captures")) {
    const std::string extension = entry.path().extension().string();
    // Other files in the directory are passed over and do not count towards the total checked at
    // the end.
    if (extension != ".sr" && extension != ".vcd") {
      continue;
    }
    ++files;
    SCOPED_TRACE(entry.path().string());
    const ToolResult r = runLindecode({"info", entry.path().string(), "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const json info = json::parse(r.out);
    // Unlike the VCD files written by the tests above, these captures must state a sample rate; a
    // null would make get throw and fail the test.
    EXPECT_GT(info["sampleRateHz"].get<uint64_t>(), 0u);
    // Only the first channel is looked at, so a capture added to the corpus needs its LIN line
    // there.
    const json &lin = info["channels"][0]["lin"];
    ASSERT_FALSE(lin.is_null());
    // The corpus captures run near 19.2 kbit/s.
    EXPECT_NEAR(lin["bitRate"].get<double>(), 19200, 200);
  }
  // Without this, a directory holding no captures would pass, as the loop body would never run.
  EXPECT_GT(files, 0);
}

// Channel names

TEST_F(InfoTest, ChannelNamesMatchWithoutRegardToCase) {
  const std::vector<int64_t> edges = linEdges(kBit19200, {{0x55, 0x50, 0x01, 0x02, 0xAC}});
  // The clock takes index 0, so a tool that ignored the name and used the first channel would find
  // no sync field. It also makes "1" in the list below the index of Bus_RX.
  const std::string path = writeFile(
      dir_ / "bus.vcd", vcdText({{"Clock", 0, clockEdges(10000, 100)}, {"Bus_RX", 1, edges}},
                                edges.back() + 5000000));
  for (const char *name : {"Bus_RX", "bus_rx", "BUS_RX", "1"}) {
    SCOPED_TRACE(name);
    const ToolResult r =
        runLindecode({"decode", path, "--channel", name, "--format", "jsonl", "--layers", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("\"text\":\"syncfield\""), std::string::npos) << r.out;
  }
  // Only case is ignored: a hyphen does not match the underscore, and the message lists the
  // channels to choose from.
  const ToolResult wrong = runLindecode({"decode", path, "--channel", "bus-rx"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_NE(wrong.err.find("no channel 'bus-rx'; the capture has: 0 'Clock', 1 'Bus_RX'"),
            std::string::npos)
      << wrong.err;
}

// List options

TEST_F(InfoTest, ALayerListTakesExactlyOneArgument) {
  const std::vector<int64_t> edges = linEdges(kBit19200, {{0x55, 0x50, 0x01, 0x02, 0xAC}});
  const std::string path =
      writeFile(dir_ / "frame.vcd", vcdText({{"LIN", 1, edges}}, edges.back() + 5000000));
  // The arguments are passed as they stand, and the message needs to be only a part of standard
  // error. Where it is just the option's name, the test leaves the wording open.
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char *message; // on standard error, or empty
  } cases[] = {
      // The capture after the list is the capture, wherever the other options stand.
      {{"decode", "--layers", "1", path, "--format", "jsonl"}, 0, ""},
      {{"decode", "--layers", "1", path}, 0, ""},
      {{"decode", path, "--layers", "1,1", "--format", "jsonl"}, 0, ""},
      {{"decode", "--layers=1", path, "--format", "jsonl"}, 0, ""},
      {{"decode", path, "--layers", "1", "2"}, 2, "not expected: 2"},
      {{"decode", path, "--layers", "1,,2"}, 2, "empty item in the list '1,,2'"},
      {{"decode", path, "--layers", "0,1"}, 2, "--layers"},
      {{"decode", path, "--layers", "1", "--layers", "1"}, 2, "--layers"},
      {{"decode", path, "--layers"}, 2, "--layers"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = runLindecode(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    if (c.exitStatus == 0) {
      // The break field is in the bit layer's output as text and as JSON lines, so one check
      // serves both formats and shows that the path was taken as the capture, not as a second list
      // item.
      EXPECT_NE(r.out.find("breakfield"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

} // namespace
} // namespace lindecodetest
