// Frames by description-file name: signal values (logical texts, physical values, raw numbers)
// placed least significant bit first at their offsets, through the plug-in's own LDF loader.
#include "sim_test_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using sim_test::decode;
using sim_test::kBit19200;
using Bytes = std::vector<uint8_t>;

// Checks how linsim turns frames named in a script into bytes on the bus by means of an LDF
// description file. A network is loaded from the file, a script is parsed or played against it,
// and the resulting capture is decoded back to bytes that are compared with worked-out values. The
// fixture's tests use the window lift file. The others load networks of their own, to cover the
// choice of checksum model, a file that does not exist and a corpus file that may be absent.
const std::string kWindowLift = std::string(LINSIM_TEST_DATA_DIR) + "/window_lift.ldf";

class LdfFrames : public ::testing::Test {
protected:
  void SetUp() override {
    std::vector<std::string> log;
    std::string error;
    // A fatal failure here keeps the test body from running, so the tests can rely on a loaded
    // network.
    ASSERT_TRUE(linsim::loadNetwork(kWindowLift, "", network, log, error)) << error;
  }
  linsim::Network network;
};

TEST_F(LdfFrames, NetworkHoldsFramesAndSignals) {
  ASSERT_GE(network.frames.size(), 4u);
  // Points into the network's vector, so it holds only while the frames are left unchanged.
  const linsim::FrameInfo *motor = nullptr;
  for (const auto &f : network.frames) {
    if (f.name == "MotorCmd") {
      motor = &f;
    }
  }
  ASSERT_NE(motor, nullptr);
  EXPECT_TRUE(motor->hasId);
  EXPECT_EQ(motor->id, 0x10);
  EXPECT_EQ(motor->length, 3u);
  EXPECT_TRUE(motor->enhanced);
  ASSERT_EQ(motor->signals.size(), 2u);
  EXPECT_EQ(motor->signals[1].name, "MotorMode");
  // MotorSpeed takes the 12 bits below, so the mode sits in bits 4 and 5 of the second byte.
  EXPECT_EQ(motor->signals[1].offset, 12u);
  EXPECT_EQ(motor->signals[1].size, 2u);
}

TEST_F(LdfFrames, SignalValuesBecomeBytes) {
  struct Case {
    const char *script;
    Bytes bytes; // after the break: sync, PID, data, checksum
  };
  // First case: 0x960 puts 0x60 in byte 0 and 9 in the low half of byte 1; mode 1 adds 0x10 and
  // the unused bits 14 and 15 add 0xC0, giving 0xD9. The enhanced checksum adds 0x50, 0x60, 0xD9
  // and 0xFF with the carry brought back in, which makes 0x8A, inverted 0x75. The classic one
  // leaves out 0x50 and gives 0xC5. A plain decimal is a physical value, while 0x123 goes in as
  // the raw number. With drop=1 the last byte, the checksum, is missing.
  const Case cases[] = {
      // 1200 rpm at 0.5 rpm per bit = 0x960; ON = 1 at bit 12; unused bits stay 1.
      {"frame MotorCmd MotorSpeed=1200 MotorMode=ON", {0x55, 0x50, 0x60, 0xD9, 0xFF, 0x75}},
      {"frame MotorCmd MotorSpeed=stopped MotorMode=raw:2", {0x55, 0x50, 0x00, 0xE0, 0xFF, 0xCE}},
      {"frame MotorCmd MotorSpeed=0x123", {0x55, 0x50, 0x23, 0xC1, 0xFF, 0xCA}},
      // 40 mm = (40 + 10) / 0.5 = 100; the fault bit is bit 15.
      {"frame LiftStatus LiftPosition=40 LiftFault=1", {0x55, 0x11, 0x64, 0xFF, 0x8A}},
      {"frame LiftStatus LiftPosition=unknown", {0x55, 0x11, 0xFF, 0x7F, 0x6F}},
      // Diagnostic frames use the classic checksum; signals not given are 0.
      {"frame MasterReq MasterReqB0=0x0A MasterReqB1=0x02 MasterReqB2=0xB2 MasterReqB3=1",
       {0x55, 0x3C, 0x0A, 0x02, 0xB2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40}},
      {"frame MotorCmd MotorSpeed=1200 badchecksum drop=1", {0x55, 0x50, 0x60, 0xC9, 0xFF}},
      {"frame MotorCmd header", {0x55, 0x50}},
      {"frame MotorCmd MotorSpeed=1200 MotorMode=ON classic", {0x55, 0x50, 0x60, 0xD9, 0xFF, 0xC5}},
      // By identifier, a frame of the file still takes its checksum model from there.
      {"checksum classic\nframe 0x10 60 D9 FF", {0x55, 0x50, 0x60, 0xD9, 0xFF, 0x75}},
      {"checksum classic\nframe 0x20 60 D9 FF", {0x55, 0x20, 0x60, 0xD9, 0xFF, 0xC5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = sim_test::play(c.script, 1, &network);
    ASSERT_TRUE(run.ok) << run.error;
    const auto frames = decode(run.capture, kBit19200);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes(), c.bytes);
  }
}

TEST_F(LdfFrames, BadSignalValuesNameTheLine) {
  struct Case {
    const char *script;
    const char *problem;
  };
  // A 2-bit signal ends at 3, so raw:4 is one too many. Position -20 would need the raw value (-20
  // + 10) / 0.5 = -20, which is below zero. MotorCmd has three data bytes and they count from d0,
  // so d3 is past the end.
  const Case cases[] = {
      {"frame MotorCmd MotorSpeed=99999",
       "value 99999 does not fit the 12-bit signal 'MotorSpeed' of frame 'MotorCmd'"},
      {"frame MotorCmd MotorMode=TURBO", "'TURBO' is no value of signal 'MotorMode' of frame "
                                         "'MotorCmd' (a number or one of: OFF, ON, AUTO)"},
      {"frame MotorCmd MotorMode=raw:4", "value 4 does not fit the 2-bit signal 'MotorMode'"},
      {"frame LiftStatus LiftPosition=-20", "is in no physical range of signal 'LiftPosition'"},
      {"frame Nope", "no frame 'Nope' in the description file"},
      {"frame MotorCmd Foo=1", "frame 'MotorCmd' has no signal or option 'Foo'"},
      {"frame MotorCmd MotorMode=\"ON\" stopbit=d3", "'d3' selects no data byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    linsim::Script script;
    std::string error;
    EXPECT_FALSE(linsim::parseScript("names.lin", std::string("gap 1ms\n") + c.script + "\n",
                                     &network, script, error));
    EXPECT_NE(error.find("names.lin:2: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

TEST(LdfNetwork, MixedNetworkChecksumModelsFollowTheDecoder) {
  // A LIN 2.1 master with LIN 1.3 slaves: what a 1.3 slave sends or reads is classic, the rest
  // enhanced, by name and by identifier alike (the script's own checksum setting does not
  // override the file).
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  ASSERT_TRUE(linsim::loadNetwork(std::string(LIN_LDF_TEST_DATA_DIR) + "/mixed_network_21.ldf", "",
                                  network, log, error))
      << error;
  struct Case {
    const char *frame;
    uint8_t id;
    bool enhanced;
  };
  // The expected models are written out here and not taken from the loader, so a wrong choice by
  // the loader shows.
  const Case cases[] = {
      {"SensorFrame", 0x10, false},   // published by a LIN 1.3 slave, read by the 2.1 master
      {"ActuatorFrame", 0x20, false}, // read by a LIN 1.3 slave
      {"ModernFrame", 0x11, true},
      {"ModernCmdFrame", 0x21, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    const linsim::FrameInfo *info = nullptr;
    for (const auto &f : network.frames) {
      if (f.name == c.frame) {
        info = &f;
      }
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->enhanced, c.enhanced);
    const uint8_t pid = linsim::protectedId(c.id);
    const uint8_t data = 0x42;
    // Computed with linsim's own functions, so this checks which model is chosen, not the
    // arithmetic. For 0x10 with data 0x42, classic gives 0xBD and enhanced 0x6D.
    const uint8_t expected = linsim::linChecksum(pid, &data, 1, c.enhanced);
    char byId[64];
    // The script asks for the opposite of the expected model, so the frame comes out right only if
    // the file overrides it.
    std::snprintf(byId, sizeof byId, "checksum %s\nframe 0x%02X 42",
                  c.enhanced ? "classic" : "enhanced", c.id);
    // Both scripts must give the same bytes: one sends 0x42 as data, the other as the value of the
    // frame's first signal.
    for (const std::string &script : {std::string(byId), "frame " + std::string(c.frame) + " " +
                                                             info->signals.at(0).name + "=0x42"}) {
      SCOPED_TRACE(script);
      const auto run = sim_test::play(script, 1, &network);
      ASSERT_TRUE(run.ok) << run.error;
      const auto frames = decode(run.capture, kBit19200);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, pid, data, expected}));
    }
  }
}

TEST(LdfNetwork, FrameByIdentifierTakesTheFirstFrameHoldingIt) {
  // Two frames of the file share an identifier; the decoder finds the first, so the checksum
  // model must be the first one's.
  const std::string path =
      (std::filesystem::path(::testing::TempDir()) / "linsim_shared_id.ldf").string();
  {
    // The inner block closes the stream, so the whole file is written before the loader opens it.
    std::ofstream out(path, std::ios::binary);
    // OldFrame comes from a LIN 1.3 slave and is classic, NewFrame from a 2.1 slave and is
    // enhanced, so the checksum tells which of the two was found.
    out << "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = "
           "\"2.1\";\n"
           "Nodes { Master: M, 5 ms, 0.1 ms; Slaves: Old, New; }\n"
           "Signals { A: 8, 0, Old, M; B: 8, 0, New, M; }\n"
           "Frames { OldFrame: 0x12, Old, 1 { A, 0; } NewFrame: 0x12, New, 1 { B, 0; } }\n"
           "Node_attributes { Old { LIN_protocol = \"1.3\"; configured_NAD = 1; }\n"
           "  New { LIN_protocol = \"2.1\"; configured_NAD = 2; } }\n";
  }
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  ASSERT_TRUE(linsim::loadNetwork(path, "", network, log, error)) << error;
  // Playing works from the loaded network alone, so the file can go now.
  std::filesystem::remove(path);
  const auto run = sim_test::play("frame 0x12 42", 1, &network);
  ASSERT_TRUE(run.ok) << run.error;
  const auto frames = decode(run.capture, kBit19200);
  ASSERT_EQ(frames.size(), 1u);
  const uint8_t pid = linsim::protectedId(0x12);
  const uint8_t data = 0x42;
  // Identifier 0x12 becomes 0x92 with parity. Classic gives 0xBD for data 0x42; 0x2B would mean
  // the second frame's model was used.
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, pid, data, linsim::linChecksum(pid, &data, 1, false)}));
}

TEST(LdfNetwork, MissingFileFailsWithTheLoaderLog) {
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  EXPECT_FALSE(linsim::loadNetwork("/nonexistent/none.ldf", "", network, log, error));
  EXPECT_NE(error.find("/nonexistent/none.ldf"), std::string::npos) << error;
  // The log must hold something even when loading fails, as it tells the user why.
  EXPECT_FALSE(log.empty());
}

TEST(LdfNetwork, CorpusDescriptionFile) {
  // The environment variable takes precedence over the directory set at build time. Without the
  // file the test skips and does not fail.
  const char *env = std::getenv("LIN_CORPUS_DIR");
  const std::string path =
      std::string(env ? env : LIN_DEFAULT_CORPUS_DIR) + "/ldf/ldfparser-lin22.ldf";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "corpus not found: " << path << " (set LIN_CORPUS_DIR)";
  }
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  ASSERT_TRUE(linsim::loadNetwork(path, "", network, log, error)) << error;
  const auto run = sim_test::play(
      "frame LSM_Frm1 LeftIntLightsSwitch=150\nframe CEM_Frm1 InternalLightsRequest=on\n", 1,
      &network);
  ASSERT_TRUE(run.ok) << run.error;
  const auto frames = decode(run.capture, kBit19200);
  ASSERT_EQ(frames.size(), 2u);
  // 150 lux = 100 + 50 at 1 lux per bit; the first byte has no signal.
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, 0x42, 0xFF, 0x32, 0x8B}));
  // 'on' sets the low bits of the byte to 01 and the unused bits stay 1, which makes 0xFD. The
  // enhanced sum 0xC1 + 0xFD, with its carry, is 0xBF, inverted 0x40.
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x55, 0xC1, 0xFD, 0x40}));
}

} // namespace
