// The frame layer over a database loaded from a description file: configuration services
// change identifiers and NADs that the file declared, and later frames follow them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame_fixture.h"
#include "ldf/ldf_parser.h"

using namespace framelayertest;

namespace {

// An accepted configuration response ends the current generation: the response element still
// carries the old number, and the elements after it carry the next one. The test checks both the
// decoded elements and the histories left in the database.
TEST(FrameLayerWithDescriptionFile, ConfigurationChangesFollowTheTraffic) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  ASSERT_NE(state, nullptr);
  const std::string path = std::string(LIN_TEST_DATA_DIR) + "/ldf/frame_config_20.ldf";
  std::snprintf(state->ldfPath, sizeof state->ldfPath, "%s", path.c_str());
  ASSERT_EQ(loadDescriptionFile(state), 1);
  for (const std::string &line : host.logLines()) {
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }

  // The bench owns its own host; hand it the loaded database.
  Bus bus;
  // Only the pointer in the state is replaced. bus.db still points to the empty database made by
  // the constructor, so the checks below use db.
  bus.state->database = state->database;
  LdfDatabase *db = state->database;
  // For 0x15 the parity bits are p0 = 1 and p1 = 0, which gives 0x55, the byte seen in the
  // expected lines.
  const uint8_t newMirrorPid = pidOf(0x15);
  bus.frame(0x11, {0x34, 0x12}, false);                                  // 0 MirrorStatus
  // Two-byte fields travel low byte first, so this request names supplier 0x1E0F and message
  // 0x5001.
  bus.request({0x22, 0x06, 0xB1, 0x0F, 0x1E, 0x01, 0x50, newMirrorPid}); // 1 Assign Frame ID
  bus.response({0x22, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});        // 2
  bus.frame(0x15, {0x35, 0x12}, false);                                  // 3 MirrorStatus, new ID
  bus.frame(0x3A, {newMirrorPid, 0x36}, false);                          // 4 AnyStatus, answered
  // Both parity bits of 0x11 are 0, so its PID is also 0x11. MirrorStatus has left that identifier
  // by now, so the answer is reported as unknown.
  bus.frame(0x3A, {pidOf(0x11), 0x37}, false);                           // 5 AnyStatus, old PID
  bus.request({0x7F, 0x06, 0xB0, 0x0F, 0x1E, 0x01, 0x01, 0x31});         // 6 Assign NAD to Seat
  bus.response({0x21, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});        // 7
  // The fatal check keeps the loop below inside expected, which has eight rows, one per element.
  ASSERT_EQ(bus.run(), 8);

  struct Expected {
    uint8_t flags;
    uint8_t diagClass;
    uint32_t generation;
    const char *text;
    const char *line;
  };
  const Expected expected[] = {
      {0, notDiagnostic, 0, nullptr, "ID: 0x11 (UF), 0x34, 0x12"},
      {0, configRequest, 0, nullptr,
       "ID: 0x3C (DF), 0x22, 0x06, 0xB1, 0x0F, 0x1E, 0x01, 0x50, 0x55"},
      {0, configResponseMatched, 0, "'MirrorStatus' <- 0x15 (ID)",
       "ID: 0x3D (DF), 0x22, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF"},
      {0, notDiagnostic, 1, nullptr, "ID: 0x15 (UF), 0x35, 0x12"},
      {0, notDiagnostic, 1, nullptr, "ID: 0x3A (ET), 0x55, 0x36"},
      {eventTriggeredUnknownFrame * 0x20, notDiagnostic, 1, nullptr,
       "ID: 0x3A (ET), 0x11, 0x37    Frame ID (0x11) not added to event triggered frame! "},
      {0, configRequest, 1, nullptr,
       "ID: 0x3C (DF), 0x7F, 0x06, 0xB0, 0x0F, 0x1E, 0x01, 0x01, 0x31"},
      {0, configResponseMatched, 1, "'Seat' <- 0x31 (NAD)",
       "ID: 0x3D (DF), 0x21, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF"},
  };
  for (size_t i = 0; i < bus.output.size(); ++i) {
    SCOPED_TRACE(i);
    const FrameElement &e = bus.output[i];
    EXPECT_EQ(e.flags, expected[i].flags);
    EXPECT_EQ(e.diagClass, expected[i].diagClass);
    EXPECT_EQ(e.configGeneration, expected[i].generation);
    if (expected[i].text == nullptr) {
      EXPECT_EQ(e.configText, nullptr);
    } else {
      ASSERT_NE(e.configText, nullptr);
      EXPECT_STREQ(e.configText, expected[i].text);
    }
    EXPECT_EQ(bus.text(e), expected[i].line);
  }

  uint64_t seat = 0;
  ASSERT_EQ(findNode(db, "Seat", &seat), 1);
  // An entry holds from validFrom up to, but not including, validUntil, and a validUntil of 0
  // marks the entry still in force. The NAD is the second change, so its split is at 2; the
  // identifier is the first, so its split is at 1.
  EXPECT_EQ(triples(nodeAt(db, seat)->nadHistory), (Triples{{0x21, 0, 2}, {0x31, 2, 0}}));
  uint64_t mirrorStatus = 0;
  ASSERT_EQ(findFrame(db, "MirrorStatus", &mirrorStatus), 1);
  EXPECT_EQ(triples(frameAt(db, mirrorStatus)->idHistory), (Triples{{0x11, 0, 1}, {0x15, 1, 0}}));
}

} // namespace
