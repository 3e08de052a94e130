// A real capture: the plain-text VCD of the corpus (one valid frame at 19200 baud, sampled at
// 10 MHz), read by a minimal reader of its one-wire value changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lin_wave.h"

namespace {

std::string corpusDir() {
  const char *override = std::getenv("LIN_CORPUS_DIR");
  return override != nullptr ? override : LIN_DEFAULT_CORPUS_DIR;
}

// Samples of a single-wire VCD whose timescale is 100 ns, in nanoseconds; a last sample at
// the final timestamp closes the capture.
std::vector<testhost::Sample> readVcd(std::istream &in) {
  std::vector<testhost::Sample> samples;
  std::string token;
  int64_t time = 0;
  bool inHeader = true;
  while (in >> token) {
    if (inHeader) {
      inHeader = token != "$enddefinitions";
      continue;
    }
    if (token[0] == '#') {
      time = std::stoll(token.substr(1)) * 100;
    } else if (token[0] == '0' || token[0] == '1') {
      samples.push_back({time, token[0] == '1' ? 1 : 0});
    }
  }
  if (!samples.empty() && samples.back().time != time) {
    samples.push_back({time, samples.back().level});
  }
  return samples;
}

TEST(RealCapture, SingleFrameVcdDecodesToItsBytes) {
  const std::string path = corpusDir() + "/captures/lin_generated_single_frame.vcd";
  std::ifstream file(path);
  if (!file.good()) {
    GTEST_SKIP() << "capture corpus not found at " << corpusDir() << " (set LIN_CORPUS_DIR)";
  }
  testhost::TestHost host;
  host.setSamples(readVcd(file));
  ASSERT_GT(host.sampleCount(), 10);
  const bittest::Decoded d = bittest::decode(host, testhost::makePluginState(host));
  ASSERT_EQ(d.result, 6);
  EXPECT_EQ(d.elements[0].kind, breakField);
  EXPECT_EQ(d.elements[1].kind, syncField);
  // The break starts at the first falling edge of the capture and lasts about 14 bit times.
  EXPECT_EQ(d.elements[0].startTime, 198306900);
  EXPECT_NEAR(static_cast<double>(d.elements[0].endTime - d.elements[0].startTime), 14 * 52000.0,
              52000.0);
  const uint8_t bytes[] = {0xC1, 0x11, 0x11, 0x1C};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    const BitElement &e = d.elements[2 + i];
    EXPECT_EQ(e.kind, dataByte);
    EXPECT_EQ(e.value, bytes[i]);
    EXPECT_EQ(e.flags, 0);
  }
}

} // namespace
