// The inference of a description file from bit-layer elements, in-process: the speed rule,
// which length and checksum model an identifier's responses give, and what is left out.
#include <gtest/gtest.h>

#include <vector>

#include "ldf_inference.h"

namespace lindecode {
namespace {

// The bit layer's elements of traffic: each frame is a break, a sync field and the bytes after
// it (protected identifier, data, checksum), 10 ms apart.
struct Traffic {
  std::vector<BitElement> elements;
  int64_t time = 0;

  Traffic &frame(const std::vector<uint8_t> &bytes, int32_t flags = 0) {
    elements.push_back(BitElement{time, time + 700'000, breakField, 0, 0});
    elements.push_back(BitElement{time + 750'000, time + 800'000, syncField, 0, 0});
    int64_t t = time + 1'300'000;
    for (const uint8_t b : bytes) {
      elements.push_back(BitElement{t, t + 520'000, dataByte, flags, b});
      t += 520'000;
    }
    time += 10'000'000;
    return *this;
  }
  Traffic &byte(uint8_t value) {
    elements.push_back(BitElement{time, time + 520'000, dataByte, 0, value});
    time += 1'000'000;
    return *this;
  }
  InferredNetwork infer() const { return inferNetwork(elements.data(), elements.size(), 19200); }
};

// Frames whose checksums are known from the frame format's worked examples: identifier 0x10
// (PID 0x50) with 0x01 0x02 has the enhanced checksum 0xAC; 0x4A 0x55 0x93 0xE5 has the
// classic checksum 0xE6 (here under identifier 0x20, PID 0x20); a classic frame without data
// has the checksum 0xFF. The master request below is one the frame layer accepts.
const std::vector<uint8_t> kEnhanced10 = {0x50, 0x01, 0x02, 0xAC};
const std::vector<uint8_t> kClassic20 = {0x20, 0x4A, 0x55, 0x93, 0xE5, 0xE6};
const std::vector<uint8_t> kMasterRequest = {0x3C, 0x0A, 0x06, 0xB2, 0x00,
                                             0xFF, 0x7F, 0xFF, 0xFF, 0xBD};

const InferredFrame *findFrame(const InferredNetwork &n, uint8_t id) {
  for (const InferredFrame &f : n.frames) {
    if (f.frameId == id) {
      return &f;
    }
  }
  return nullptr;
}

TEST(LdfSpeed, StandardRatesWithinTwoPercentElseTheMeasurement) {
  const struct {
    double bitRate;
    double kbps;
  } cases[] = {
      {19230, 19.2}, {19550, 19.2}, {19700, 20.0}, {20390, 20.0}, {10500, 10.417}, {9500, 9.6},
      {2440, 2.4},   {9400, 9.4},   {15000, 15.0}, {20500, 20.5}, {18700, 18.7},   {0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bitRate);
    EXPECT_DOUBLE_EQ(ldfSpeedKbps(c.bitRate), c.kbps);
  }
}

TEST(LdfInference, ChecksumModelLengthAndErrorsPerIdentifier) {
  std::vector<uint8_t> corrupted = kEnhanced10;
  corrupted.back() ^= 0xFF;
  const InferredNetwork n = Traffic{}
                                .frame(kEnhanced10)
                                .frame(kClassic20)
                                .frame(kEnhanced10)
                                .frame(corrupted)
                                .frame({0x50, 0x01, 0xAC}) // cut short: 1 byte and no checksum
                                .frame(kClassic20)
                                .frame(kMasterRequest)
                                .infer();
  ASSERT_EQ(n.frames.size(), 3u);
  const InferredFrame *f10 = findFrame(n, 0x10);
  ASSERT_NE(f10, nullptr);
  EXPECT_EQ(f10->name, "ID_10");
  EXPECT_EQ(f10->model, ChecksumModel::enhanced);
  EXPECT_EQ(f10->length, 2u);
  EXPECT_EQ(f10->verified, 2);
  EXPECT_EQ(f10->checksumErrors, 1);
  const InferredFrame *f20 = findFrame(n, 0x20);
  ASSERT_NE(f20, nullptr);
  EXPECT_EQ(f20->model, ChecksumModel::classic);
  EXPECT_EQ(f20->length, 4u);
  EXPECT_EQ(f20->verified, 2);
  EXPECT_EQ(f20->checksumErrors, 0);
  const InferredFrame *request = findFrame(n, 0x3C);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->diagnostic);
  EXPECT_EQ(request->name, "MasterReq");
  EXPECT_EQ(request->model, ChecksumModel::classic);
  EXPECT_EQ(request->length, 8u);
  // The short response is kept as a length of its own: 1 data byte, whose "checksum" fails.
  ASSERT_EQ(n.traffic.size(), 3u);
  const IdTraffic &t10 = n.traffic[0];
  EXPECT_EQ(t10.frameId, 0x10);
  EXPECT_EQ(t10.headers, 4);
  ASSERT_EQ(t10.lengths.count(1), 1u);
  EXPECT_EQ(t10.lengths.at(1).responses, 1);
  EXPECT_EQ(t10.lengths.at(1).verified, 0);
  EXPECT_TRUE(n.unverifiedIds.empty());
}

TEST(LdfInference, TheLengthThatVerifiesMostOftenWins) {
  // Identifier 0x10 (PID 0x50). Enhanced checksums: 0xAC over 0x01 0x02, 0xAE over 0x01.
  const std::vector<uint8_t> bad3 = {0x50, 0x01, 0x02, 0x03, 0x00};
  const std::vector<uint8_t> good1 = {0x50, 0x01, 0xAE};
  const std::vector<uint8_t> bad1 = {0x50, 0x01, 0x00};
  const struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> responses;
    size_t length;
    int64_t verified, checksumErrors;
  } cases[] = {
      {"the most frequent length never verifies",
       {bad3, bad3, bad3, kEnhanced10, kEnhanced10},
       2,
       2,
       0},
      {"as many verify at two lengths: the one seen more often",
       {kEnhanced10, good1, bad1, kEnhanced10, good1},
       1,
       2,
       1},
      {"as many verify and are seen: the shorter", {kEnhanced10, good1}, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Traffic traffic;
    for (const auto &response : c.responses) {
      traffic.frame(response);
    }
    const InferredNetwork n = traffic.infer();
    ASSERT_EQ(n.frames.size(), 1u);
    EXPECT_EQ(n.frames[0].length, c.length);
    EXPECT_EQ(n.frames[0].verified, c.verified);
    EXPECT_EQ(n.frames[0].checksumErrors, c.checksumErrors);
  }
}

TEST(LdfInference, WhatBecomesNoFrame) {
  // 0x11: headers alone; 0x12 (PID 0x92): checksums that verify under neither model; 0x3D
  // (PID 0x7D) answered with an enhanced checksum, which a diagnostic frame never has; a PID
  // with the wrong parity (0x10 for identifier 0x10) and the bytes after it; a header with no
  // PID; bytes before the first break.
  const InferredNetwork n = Traffic{}
                                .byte(0x55)
                                .byte(0x10)
                                .frame({0x11})
                                .frame({0x11})
                                .frame({0x92, 0x01, 0x02, 0x03})
                                .frame({0x7D, 0, 0, 0, 0, 0, 0, 0, 0, 0x82})
                                .frame({0x10, 0x01, 0x02, 0xAC})
                                .frame({})
                                .infer();
  EXPECT_TRUE(n.frames.empty());
  EXPECT_EQ(n.headers, 6);
  EXPECT_EQ(n.parityErrors, 1);
  EXPECT_EQ(n.headersWithoutPid, 1);
  ASSERT_EQ(n.traffic.size(), 3u);
  EXPECT_EQ(n.traffic[0].frameId, 0x11);
  EXPECT_EQ(n.traffic[0].headersWithoutResponse, 2);
  EXPECT_EQ(n.unverifiedIds, (std::vector<uint8_t>{0x12, 0x3D}));
  EXPECT_EQ(whyNoFrames(n),
            "no frame to describe: 2 headers with a response, but no checksum verifies under "
            "either model");
  EXPECT_EQ(whyNoFrames(Traffic{}.frame({0x11}).infer()),
            "no frame to describe: 1 header, none with a response");
  EXPECT_EQ(whyNoFrames(Traffic{}.byte(0x55).byte(0x01).infer()),
            "no LIN traffic: no header (a break followed by a sync field) was found");
}

TEST(LdfInference, ResponsesLongerThanAFrameAreNoLength) {
  // Nine data bytes and a checksum.
  const std::vector<uint8_t> nine = {0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const InferredNetwork n = Traffic{}.frame(nine).frame(kEnhanced10).infer();
  ASSERT_EQ(n.frames.size(), 1u);
  EXPECT_EQ(n.frames[0].length, 2u);
  EXPECT_EQ(n.traffic[0].tooLong, 1);
  EXPECT_EQ(n.traffic[0].lengths.size(), 1u);
}

TEST(LdfInference, TheFileNamesNodesForTheModelsInUse) {
  // Enhanced frames only: one slave, LIN 2.1, and no classic one.
  const std::string enhanced =
      describeNetwork(Traffic{}.frame(kEnhanced10).infer(), TrafficSource{"a.sr", "LIN"});
  EXPECT_NE(enhanced.find("  Slaves: Enhanced_Slave;\n"), std::string::npos) << enhanced;
  EXPECT_EQ(enhanced.find("Classic_Slave"), std::string::npos) << enhanced;
  EXPECT_NE(enhanced.find("  ID_10: 0x10, Enhanced_Slave, 2 {\n"), std::string::npos);
  EXPECT_NE(enhanced.find("Raw_Byte: ID_10_B0, ID_10_B1;"), std::string::npos);
  // Diagnostic frames alone: no slave, no Frames section, the standard's signal names.
  const std::string diagnostic =
      describeNetwork(Traffic{}.frame(kMasterRequest).infer(), TrafficSource{"a.sr", "LIN"});
  EXPECT_EQ(diagnostic.find("Slaves"), std::string::npos) << diagnostic;
  EXPECT_EQ(diagnostic.find("Frames {"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find("  MasterReq: 0x3C {\n    MasterReqB0, 0;\n"), std::string::npos);
  EXPECT_EQ(diagnostic.find("SlaveResp"), std::string::npos) << diagnostic;
  // A channel name with a quote and a line feed cannot break the string or the comment.
  const std::string odd = describeNetwork(Traffic{}.frame(kEnhanced10).infer(),
                                          TrafficSource{"x\ny.sr", "LIN \"A\"\n"});
  EXPECT_NE(odd.find("Channel_name = \"LIN 'A'?\";\n"), std::string::npos) << odd;
  EXPECT_NE(odd.find("\"x?y.sr\""), std::string::npos) << odd;
}

} // namespace
} // namespace lindecode
