// Frames by description-file name: signal values (logical texts, physical values, raw numbers)
// placed least significant bit first at their offsets, through the plug-in's own LDF loader.
#include "sim_test_support.h"

#include <filesystem>

namespace {

using sim_test::decode;
using sim_test::kBit19200;
using Bytes = std::vector<uint8_t>;

const std::string kWindowLift = std::string(LINSIM_TEST_DATA_DIR) + "/window_lift.ldf";

class LdfFrames : public ::testing::Test {
protected:
  void SetUp() override {
    std::vector<std::string> log;
    std::string error;
    ASSERT_TRUE(linsim::loadNetwork(kWindowLift, "", network, log, error)) << error;
  }
  linsim::Network network;
};

TEST_F(LdfFrames, NetworkHoldsFramesAndSignals) {
  ASSERT_GE(network.frames.size(), 4u);
  const linsim::FrameInfo *motor = nullptr;
  for (const auto &f : network.frames)
    if (f.name == "MotorCmd")
      motor = &f;
  ASSERT_NE(motor, nullptr);
  EXPECT_TRUE(motor->hasId);
  EXPECT_EQ(motor->id, 0x10);
  EXPECT_EQ(motor->length, 3u);
  EXPECT_TRUE(motor->enhanced);
  ASSERT_EQ(motor->signals.size(), 2u);
  EXPECT_EQ(motor->signals[1].name, "MotorMode");
  EXPECT_EQ(motor->signals[1].offset, 12u);
  EXPECT_EQ(motor->signals[1].size, 2u);
}

TEST_F(LdfFrames, SignalValuesBecomeBytes) {
  struct Case {
    const char *script;
    Bytes bytes; // after the break: sync, PID, data, checksum
  };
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

TEST(LdfNetwork, MissingFileFailsWithTheLoaderLog) {
  linsim::Network network;
  std::vector<std::string> log;
  std::string error;
  EXPECT_FALSE(linsim::loadNetwork("/nonexistent/none.ldf", "", network, log, error));
  EXPECT_NE(error.find("/nonexistent/none.ldf"), std::string::npos) << error;
  EXPECT_FALSE(log.empty());
}

TEST(LdfNetwork, CorpusDescriptionFile) {
  const char *env = std::getenv("LIN_CORPUS_DIR");
  const std::string path =
      std::string(env ? env : LIN_DEFAULT_CORPUS_DIR) + "/ldf/ldfparser-lin22.ldf";
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << "corpus not found: " << path << " (set LIN_CORPUS_DIR)";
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
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x55, 0xC1, 0xFD, 0x40}));
}

} // namespace
