// The simulator's traffic, sampled as logic analysers sample it and written as a sigrok
// session, a VCD and a CSV, decoded by lindecode with no option at all: every header and every
// byte comes back, at each LIN bit rate of the table, at 0.5 to 4 MHz, with the transmitter
// up to 2 % off its nominal rate. The decoder's own divisor (200) loses headers at the lower
// sample rates; the one lindecode fits to the capture must not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "lin_decoder/lin_decoder.h"
#include "linsim.h"
#include "run_tool.h"

namespace {

using lindecodetest::runLindecode;
using lindecodetest::ToolResult;

struct Byte {
  int32_t kind;
  uint8_t value;
};

// Frames whose bytes put edges at every bit position and sync-like runs into the response.
const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> kFrames = {
    {0x10, {0x01, 0x02}},
    {0x3C, {0x55, 0x55, 0xAA, 0x00, 0xFF, 0x7F, 0x80, 0x01}},
    {0x21, {0x00}},
    {0x22, {0xF0, 0x0F, 0x33, 0xCC}},
    {0x00, {0x55}},
    {0x3F, {0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F}},
    {0x15, {0x12, 0x34, 0x56}},
    {0x2A, {0xAA}},
};

std::string script(int bitRate, double offsetPercent) {
  std::ostringstream text;
  text << "bitrate " << bitRate << "\n"
       << "offset " << offsetPercent << "\n"
       << "interbyte 0.5bit\n"
       << "responsespace 1bit\n"
       << "gap 3ms\n";
  // Gaps of odd lengths put each sync field at another phase of the sample clock, so that
  // its edges are quantised differently from frame to frame.
  int64_t gapNs = 4000000;
  for (const auto &[id, data] : kFrames) {
    text << "frame 0x" << std::hex << int(id) << std::dec;
    for (const uint8_t b : data) {
      text << " " << std::hex << int(b) << std::dec;
    }
    gapNs += 123457;
    text << "\ngap " << gapNs << "ns\n";
  }
  return text.str();
}

std::vector<Byte> expected() {
  std::vector<Byte> out;
  for (const auto &[id, data] : kFrames) {
    const uint8_t pid = linsim::protectedId(id);
    out.push_back({breakField, 0});
    out.push_back({syncField, 0});
    out.push_back({dataByte, pid});
    for (const uint8_t b : data) {
      out.push_back({dataByte, b});
    }
    // Identifiers 0x3C and 0x3D are diagnostic frames: classic checksum.
    const bool enhanced = id != 0x3C && id != 0x3D;
    out.push_back({dataByte, linsim::linChecksum(pid, data.data(), data.size(), enhanced)});
  }
  return out;
}

struct Format {
  capture::Format format;
  const char *extension;
};

struct Case {
  int bitRate;
  double offsetPercent;
};

class DefaultsRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(DefaultsRoundTrip, EveryHeaderAndByteComesBackWithDefaultOptions) {
  const Case c = GetParam();
  linsim::Script parsed;
  std::string error;
  ASSERT_TRUE(linsim::parseScript("defaults.lin", script(c.bitRate, c.offsetPercent), nullptr,
                                  parsed, error))
      << error;
  capture::Capture sent;
  ASSERT_TRUE(linsim::simulate(parsed, linsim::SimulationOptions{}, sent, error)) << error;

  const std::filesystem::path dir = lindecodetest::scratchDirectory();
  const std::vector<Byte> want = expected();
  const uint64_t sampleRates[] = {500000, 1000000, 2000000, 4000000};
  const Format formats[] = {{capture::Format::Sigrok, "sr"},
                            {capture::Format::Vcd, "vcd"},
                            {capture::Format::Csv, "csv"}};
  for (const uint64_t rate : sampleRates) {
    for (const Format &f : formats) {
      SCOPED_TRACE(std::to_string(c.bitRate) + " bit/s, offset " + std::to_string(c.offsetPercent) +
                   " %, " + std::to_string(rate) + " Hz, " + f.extension);
      const std::string path = (dir / (std::string("capture.") + f.extension)).string();
      capture::WriteOptions options;
      options.sampleRateHz = rate;
      ASSERT_TRUE(capture::writeCapture(path, f.format, sent, options, error)) << error;

      const ToolResult run = runLindecode({"decode", path, "--format", "jsonl", "--layers", "1"});
      ASSERT_EQ(run.exitStatus, 0) << run.err;
      std::vector<Byte> got;
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        const nlohmann::json element = nlohmann::json::parse(line);
        const nlohmann::json &fields = element.at("fields");
        got.push_back({fields.at("kind").get<int32_t>(), fields.at("value").get<uint8_t>()});
        EXPECT_EQ(fields.at("flags").get<int32_t>(), 0) << line;
      }
      ASSERT_EQ(got.size(), want.size()) << run.err;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << "element " << i;
        EXPECT_EQ(got[i].value, want[i].value) << "element " << i;
      }
      // The summary (on standard error with jsonl) has nothing to point out.
      EXPECT_NE(run.err.find("headers: " + std::to_string(kFrames.size()) + ", "),
                std::string::npos)
          << run.err;
      EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
  }
  std::filesystem::remove_all(dir);
}

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const int bitRate : {2400, 9600, 10417, 19200, 20000}) {
    for (const double offset : {-2.0, 0.0, 2.0}) {
      out.push_back({bitRate, offset});
    }
  }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  const double offset = info.param.offsetPercent;
  return std::to_string(info.param.bitRate) + "bps_" +
         (offset < 0   ? "slow"
          : offset > 0 ? "fast"
                       : "exact");
}

INSTANTIATE_TEST_SUITE_P(RatesAndOffsets, DefaultsRoundTrip, ::testing::ValuesIn(cases()),
                         caseName);

} // namespace
