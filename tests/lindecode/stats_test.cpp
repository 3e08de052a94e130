// lindecode stats on simulated traffic with a known schedule: fixed slots, a slave that answers
// late, and a frame stretched by inter-byte spaces beyond TFrame_Max. The expected times come
// from the schedule in bit times, not from an earlier run.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

constexpr double kBitNs = 1e9 / 19200;
constexpr double kGapNs = 5e6;
constexpr double kSlowResponseNs = 500e3;
constexpr int kRounds = 4;
constexpr double kStretchBits = 6; // the stretched frame's space between its characters

// A header is break (13), delimiter (1), sync and protected identifier: 34 bit times; each
// response byte adds ten.
constexpr double frameBits(int dataBytes) { return 34 + 10.0 * (dataBytes + 1); }

// Each round: 0x10 with two bytes, 0x11 with three after a 500 µs response space, 0x12 with
// eight; then one 0x12 whose characters are 6 bits apart (the response space excepted), and a
// last 0x10.
const char *const kSchedule = R"(bitrate 19200
repeat 4 {
  frame 0x10 01 02
  gap 5ms
  frame 0x11 03 04 05 response=500us
  gap 5ms
  frame 0x12 11 22 33 44 55 66 77 88
  gap 5ms
}
frame 0x12 11 22 33 44 55 66 77 88 space=6bit
gap 5ms
frame 0x10 01 02
)";

class StatsTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = scratchDirectory();
    capture_ = (dir_ / "schedule.vcd").string();
    const ToolResult sim = runLinsim({writeFile(dir_ / "schedule.lin", kSchedule), "-o", capture_});
    ASSERT_EQ(sim.exitStatus, 0) << sim.err;
  }

  json statsJson() {
    const ToolResult r = runLindecode({"stats", capture_, "--json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return json::parse(r.out);
  }

  static const json &frame(const json &stats, int id) {
    for (const json &f : stats["frames"]) {
      if (f["id"] == id) {
        return f;
      }
    }
    throw std::runtime_error("no frame " + std::to_string(id));
  }

  std::filesystem::path dir_;
  std::string capture_;
};

TEST_F(StatsTest, MeasuresTheScheduleResponseSpacesAndFramesOverTheirMaximum) {
  const json stats = statsJson();
  const double round =
      (frameBits(2) + frameBits(3) + frameBits(8)) * kBitNs + kSlowResponseNs + 3 * kGapNs;
  const double stretchedNs = (frameBits(8) + 9 * kStretchBits) * kBitNs;

  EXPECT_NEAR(stats["bitRate"]["mean"].get<double>(), 19200, 5);
  EXPECT_EQ(stats["bitRate"]["samples"], 3 * kRounds + 2); // one sync field per frame
  ASSERT_EQ(stats["frames"].size(), 3U);

  const json &f10 = frame(stats, 0x10);
  EXPECT_EQ(f10["count"], kRounds + 1);
  EXPECT_NEAR(f10["periodMs"]["min"].get<double>(), round / 1e6, 0.002);
  // The last 0x10 comes after the stretched frame's slot.
  EXPECT_NEAR(f10["periodMs"]["max"].get<double>(), (round + stretchedNs + kGapNs) / 1e6, 0.002);
  EXPECT_NEAR(f10["headerUs"]["mean"].get<double>(), 34 * kBitNs / 1e3, 1);
  EXPECT_NEAR(f10["responseSpaceUs"]["max"].get<double>(), 0, 1);

  const json &f11 = frame(stats, 0x11);
  EXPECT_EQ(f11["count"], kRounds);
  EXPECT_NEAR(f11["periodMs"]["min"].get<double>(), round / 1e6, 0.002);
  EXPECT_NEAR(f11["periodMs"]["max"].get<double>(), round / 1e6, 0.002);
  for (const char *key : {"min", "mean", "max"}) {
    EXPECT_NEAR(f11["responseSpaceUs"][key].get<double>(), kSlowResponseNs / 1e3, 1) << key;
  }
  // Late, but within its maximum: 500 µs is less than the 40 % allowance of 74 bit times.
  EXPECT_EQ(f11["durationOverMax"], 0);

  const json &f12 = frame(stats, 0x12);
  EXPECT_EQ(f12["count"], kRounds + 1);
  EXPECT_EQ(f12["durationOverMax"], 1);
  EXPECT_NEAR(f12["durationUs"]["max"].get<double>(), stretchedNs / 1e3, 1);
  EXPECT_NEAR(f12["frameMaxUs"]["max"].get<double>(), 1.4 * frameBits(8) * kBitNs / 1e3, 1);
  EXPECT_NEAR(f12["interByteUs"]["max"].get<double>(), kStretchBits * kBitNs / 1e3, 1);
  EXPECT_NEAR(f12["interByteUs"]["min"].get<double>(), 0, 1);

  // Load over the window from the first to the last break: every frame but the last.
  const double busy = kRounds * (round - 3 * kGapNs) + stretchedNs;
  const double window = kRounds * round + stretchedNs + kGapNs;
  EXPECT_NEAR(stats["busLoad"].get<double>(), busy / window, 1e-4);
  EXPECT_NEAR(stats["longestIdleMs"].get<double>(), kGapNs / 1e6, 0.002);
}

TEST_F(StatsTest, TableLinesUpTheSameNumbers) {
  const ToolResult r = runLindecode({"stats", capture_});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  size_t head = 0;
  while (head < out.size() && out[head].rfind("  id", 0) != 0) {
    ++head;
  }
  ASSERT_LT(head + 3, out.size()) << r.out;
  EXPECT_NE(out[0].find("bit rate: 19200 bit/s"), std::string::npos) << out[0];
  EXPECT_NE(r.out.find("longest idle: 5.000 ms"), std::string::npos) << r.out;
  // Every number column ends where its heading ends (counted in characters: µ is one).
  std::string heading = out[head];
  for (size_t at = heading.find("µ"); at != std::string::npos; at = heading.find("µ")) {
    heading.replace(at, std::string("µ").size(), "u");
  }
  const size_t countEnd = heading.find("count") + 5;
  const size_t overEnd = heading.find("over") + 4;
  for (size_t i = head + 1; i < head + 4; ++i) {
    SCOPED_TRACE(out[i]);
    ASSERT_GT(out[i].size(), overEnd);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[i][countEnd - 1])));
    EXPECT_EQ(out[i][countEnd], ' ');
    EXPECT_EQ(out[i][overEnd], ' ');
  }
  EXPECT_EQ(out[head + 1].rfind("0x10", 0), 0U);
  EXPECT_NE(out[head + 3].substr(overEnd - 4, 4).find('1'), std::string::npos) << out[head + 3];
}

TEST_F(StatsTest, NamesAndErrorsComeFromTheDescription) {
  const std::string ldf = std::string(LIN_EXAMPLES_DIR) + "/example_network.ldf";
  const std::string script = R"(bitrate 19200
frame BCM_Command HeaterRequest=medium InteriorLight=on WindowRequest=50
gap 5ms
frame BCM_Command HeaterRequest=medium InteriorLight=on WindowRequest=50 badchecksum
gap 5ms
frame Seat_Status SeatTemp=21.5 HeaterState=medium SeatHeaterError=ok stopbit=d1
gap 5ms
frame 0x11
)";
  const std::string capture = (dir_ / "example.vcd").string();
  ASSERT_EQ(
      runLinsim({writeFile(dir_ / "example.lin", script), "--ldf", ldf, "-o", capture}).exitStatus,
      0);
  const ToolResult r = runLindecode({"stats", capture, "--ldf", ldf, "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const json stats = json::parse(r.out);
  EXPECT_TRUE(stats["frameLayer"].get<bool>());
  const json &command = frame(stats, 0x10);
  EXPECT_EQ(command["name"], "BCM_Command");
  EXPECT_EQ(command["errors"]["checksum"], 1);
  const json &seat = frame(stats, 0x11);
  EXPECT_EQ(seat["name"], "Seat_Status");
  EXPECT_EQ(seat["count"], 2);
  EXPECT_EQ(seat["responses"], 1);
  // The dominant stop bit also puts the byte after it out of step.
  EXPECT_GE(seat["errors"]["stopBit"].get<int>(), 1);
  EXPECT_EQ(seat["errors"]["byteError"], 1);
  EXPECT_EQ(seat["errors"]["incomplete"], 1);
}

TEST_F(StatsTest, AnUnreadableCaptureIsNamed) {
  const ToolResult r = runLindecode({"stats", (dir_ / "missing.vcd").string()});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.err.find("missing.vcd"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// A CSV export that starts before its trigger: the plug-in decodes times counted from the
// capture's start, and the analysis must give the same figures, with every time still counted
// from that start.
TEST_F(StatsTest, ACaptureStartingBeforeZeroMeasuresTheSame) {
  const std::string csv = (dir_ / "schedule.csv").string();
  ASSERT_EQ(runLinsim({writeFile(dir_ / "schedule.lin", kSchedule), "-o", csv}).exitStatus, 0);
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::string shifted = line + "\n";
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    // Times in seconds with nine decimals: moving them 7 s back is exact.
    const long double t = std::stold(line.substr(0, comma)) - 7.0L;
    char text[64];
    std::snprintf(text, sizeof text, "%.9Lf", t);
    shifted += text + line.substr(comma) + "\n";
  }
  const std::string early = writeFile(dir_ / "early.csv", shifted);
  const ToolResult a = runLindecode({"stats", csv, "--json"});
  const ToolResult b = runLindecode({"stats", early, "--json"});
  ASSERT_EQ(a.exitStatus, 0) << a.err;
  ASSERT_EQ(b.exitStatus, 0) << b.err;
  EXPECT_FALSE(json::parse(a.out)["busLoad"].is_null());
  EXPECT_EQ(json::parse(a.out), json::parse(b.out));
}

} // namespace
} // namespace lindecodetest
