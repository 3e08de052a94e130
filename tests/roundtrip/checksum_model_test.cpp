// The simulator and the decoder take a frame's checksum model from the same place, the loader's
// checks, also for a frame whose model the checks leave unset: what the simulator sends for it,
// the frame layer accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "host/plugin_state.h"
#include "linsim.h"
#include "test_host.h"

namespace {

// A LIN 1.3 file, whose protocol alone would suggest the classic checksum. Neither event-triggered
// frame gets a model from the checks: Lonely has no associated frames, and Ghostly's only one is
// never defined. Both are zero bytes long, so their response is the checksum byte alone.
constexpr const char *kDescription = "LIN_description_file;\n"
                                     "LIN_protocol_version = \"1.3\";\n"
                                     "LIN_language_version = \"1.3\";\n"
                                     "Nodes { Master : Master , 5 ms , 0.1 ms ; Slaves : Door ; }\n"
                                     "Signals { A : 8 , 0 , Door , Master ; }\n"
                                     "Frames { DoorFrame : 0x10 , Door { A , 0 ; } }\n"
                                     "Event_triggered_frames {\n"
                                     "  Lonely : 0x30 ;\n"
                                     "  Ghostly : 0x31 , Ghost ;\n"
                                     "}\n";

TEST(ChecksumModel, SimulatorAndDecoderAgreeOnAFrameWhoseModelStaysUnset) {
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "checksum_model_unset.ldf").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << kDescription;
  }
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  ASSERT_TRUE(linsim::loadNetwork(path, "", network, log, error)) << error;

  for (const char *name : {"Lonely", "Ghostly"}) {
    SCOPED_TRACE(name);
    const linsim::FrameInfo *info = nullptr;
    for (const linsim::FrameInfo &f : network.frames) {
      if (f.name == name) {
        info = &f;
      }
    }
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->hasId);
    ASSERT_EQ(info->length, 0u);
    EXPECT_TRUE(info->enhanced);

    // The header by name, then the checksum of no data bytes by the simulator's model.
    const uint8_t checksum =
        linsim::linChecksum(linsim::protectedId(info->id), nullptr, 0, info->enhanced);
    char text[64];
    std::snprintf(text, sizeof text, "frame %s header\nbytes %02X\n", name, checksum);
    linsim::Script script;
    ASSERT_TRUE(linsim::parseScript("unset.lin", text, &network, script, error)) << error;
    capture::Capture sent;
    ASSERT_TRUE(linsim::simulate(script, linsim::SimulationOptions{}, sent, error)) << error;
    ASSERT_EQ(sent.channels.size(), 1u);

    testhost::TestHost host;
    host.setSetting("<ldf>", path);
    const capture::Channel &channel = sent.channels[0];
    host.setEdges(channel.initialLevel, sent.start, channel.edges, sent.end);
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);
    std::vector<BitElement> bytes(channel.edges.size() + 1);
    const int64_t byteCount =
        decodeBitLayer(host.services(), bytes.data(), static_cast<int64_t>(bytes.size()), nullptr,
                       host.sampleCount(), state);
    ASSERT_GT(byteCount, 0);
    std::vector<FrameElement> frames(static_cast<size_t>(byteCount));
    const int64_t frameCount =
        decodeFrameLayer(host.services(), frames.data(), static_cast<int64_t>(frames.size()),
                         bytes.data(), byteCount, state);
    ASSERT_EQ(frameCount, 1);
    const FrameElement &frame = frames[0];
    EXPECT_EQ(frame.frameId, info->id);
    EXPECT_EQ(frame.dataCount, 0u);
    EXPECT_EQ(frame.checksum, checksum);
    EXPECT_EQ(frame.flags & (checksumError | frameIncomplete | idNotDefined | pidError), 0);
  }
  std::filesystem::remove(path);
}

} // namespace
