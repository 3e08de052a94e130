// The simulator's traffic through the bit layer: every byte that was sent comes back with its
// value, starting at its start bit's falling edge, without an error flag; an injected
// stop-bit fault comes back as that flag. Run over the whole range of LIN bit rates, with
// inter-byte spaces, edge jitter and glitches below the spike limit, on exact edges and on
// captures sampled at 1 MHz and written to and read back from VCD and sigrok sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture.h"
#include "host/plugin_state.h"
#include "linsim.h"
#include "test_host.h"

namespace {

struct Sent {
  int32_t kind;
  uint8_t value;
  int32_t flags;
};

// What the bit layer must report for a frame: break, sync field, the protected identifier,
// the data and the checksum, computed with the simulator's own encoder.
void expectFrame(std::vector<Sent> &out, uint8_t id, const std::vector<uint8_t> &data,
                 int stopBitErrorAt = -1) {
  const uint8_t pid = linsim::protectedId(id);
  out.push_back({breakField, 0, 0});
  out.push_back({syncField, 0, 0});
  out.push_back({dataByte, pid, 0});
  for (size_t i = 0; i < data.size(); ++i) {
    out.push_back({dataByte, data[i], static_cast<int>(i) == stopBitErrorAt ? stopBitError : 0});
  }
  out.push_back({dataByte, linsim::linChecksum(pid, data.data(), data.size(), true), 0});
}

std::string traffic(int bitRate) {
  // A spike of 1 µs stays below the spike limit (a 32nd of a bit time, 1.5 µs at 20 kbit/s)
  // and below the limit before the first header (12.8 µs).
  return "bitrate " + std::to_string(bitRate) +
         "\n"
         "interbyte 0.5bit\n"
         "responsespace 1bit\n"
         "jitter 150ns\n"
         "spike 1us\n"
         "gap 2ms\n"
         "frame 0x10 01 02\n"
         "gap 3ms\n"
         "frame 0x3D 0A 01 F0 FF FF FF FF FF enhanced spike=d2,4.5,1us\n"
         "gap 3ms\n"
         "frame 0x21 00 FF 80 7F\n"
         "gap 3ms\n"
         "frame 0x22 AA 55 stopbit=d1\n"
         "gap 3ms\n"
         "frame 0x23 5A\n";
}

std::vector<Sent> expected() {
  std::vector<Sent> out;
  expectFrame(out, 0x10, {0x01, 0x02});
  expectFrame(out, 0x3D, {0x0A, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  expectFrame(out, 0x21, {0x00, 0xFF, 0x80, 0x7F});
  expectFrame(out, 0x22, {0xAA, 0x55}, 1);
  expectFrame(out, 0x23, {0x5A});
  return out;
}

std::vector<int64_t> fallingEdges(const capture::Channel &channel) {
  std::vector<int64_t> out;
  int32_t level = channel.initialLevel;
  for (const int64_t edge : channel.edges) {
    if (level == 1) {
      out.push_back(edge);
    }
    level = 1 - level;
  }
  return out;
}

enum class Medium { exactEdges, vcdAt1MHz, sigrokAt1MHz };

struct Case {
  int bitRate;
  Medium medium;
};

TEST(BitLayerRoundTrip, EverySentByteComesBack) {
  const Case cases[] = {
      {2400, Medium::exactEdges},    {9600, Medium::exactEdges},    {10417, Medium::exactEdges},
      {19200, Medium::exactEdges},   {20000, Medium::exactEdges},   {2400, Medium::vcdAt1MHz},
      {10417, Medium::vcdAt1MHz},    {19200, Medium::vcdAt1MHz},    {9600, Medium::sigrokAt1MHz},
      {19200, Medium::sigrokAt1MHz}, {20000, Medium::sigrokAt1MHz},
  };
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / "lin_roundtrip_test";
  std::filesystem::create_directories(dir);
  for (const Case &c : cases) {
    SCOPED_TRACE("bit rate " + std::to_string(c.bitRate) + ", medium " +
                 std::to_string(static_cast<int>(c.medium)));
    linsim::Script script;
    std::string error;
    ASSERT_TRUE(linsim::parseScript("roundtrip.lin", traffic(c.bitRate), nullptr, script, error))
        << error;
    capture::Capture sent;
    ASSERT_TRUE(linsim::simulate(script, linsim::SimulationOptions{}, sent, error)) << error;

    capture::Capture decoded = sent;
    testhost::TestHost host;
    if (c.medium != Medium::exactEdges) {
      const bool sigrok = c.medium == Medium::sigrokAt1MHz;
      const std::string path = (dir / (sigrok ? "capture.sr" : "capture.vcd")).string();
      capture::WriteOptions options;
      options.sampleRateHz = 1000000;
      ASSERT_TRUE(capture::writeCapture(
          path, sigrok ? capture::Format::Sigrok : capture::Format::Vcd, sent, options, error))
          << error;
      decoded = capture::Capture{};
      ASSERT_TRUE(capture::readCapture(path, capture::ReadOptions{}, decoded, error)) << error;
      // 1 µs quantisation moves sync-field edges by more than 1/200 of the period.
      host.setSetting("<jitterSyncFieldDiv>", "50");
    }
    ASSERT_EQ(decoded.channels.size(), 1u);
    const capture::Channel &channel = decoded.channels[0];
    host.setEdges(channel.initialLevel, decoded.start, channel.edges, decoded.end);
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);

    std::vector<BitElement> elements(channel.edges.size() + 1);
    const int64_t produced =
        decodeBitLayer(host.services(), elements.data(), static_cast<int64_t>(elements.size()),
                       nullptr, host.sampleCount(), state);
    const std::vector<Sent> want = expected();
    ASSERT_EQ(produced, static_cast<int64_t>(want.size()));

    const std::vector<int64_t> falls = fallingEdges(channel);
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("element " + std::to_string(i));
      const BitElement &got = elements[i];
      EXPECT_EQ(got.kind, want[i].kind);
      EXPECT_EQ(got.value, want[i].value);
      EXPECT_EQ(got.flags, want[i].flags);
      if (got.kind == dataByte) {
        EXPECT_TRUE(std::binary_search(falls.begin(), falls.end(), got.startTime))
            << "a byte starts at " << got.startTime << ", which is no falling edge";
        EXPECT_GT(got.endTime, got.startTime);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

} // namespace
