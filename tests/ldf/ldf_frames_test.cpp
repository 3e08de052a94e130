// Loads of small description files through the whole loader, checking what the frame,
// diagnostic-frame, sporadic-frame and event-triggered-frame sections store, the language
// version gates of the frame syntax, and the messages they write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "allocation_sweep.h"
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "ldf_context_harness.h"
#include "test_host.h"

namespace {

using namespace ldfcontexttest;

// Null if the name has no record, so callers have to check before reading. The pointer leads into
// the database's own table and is good only as long as that database lives.
const LdfFrame *frameNamed(const LdfDatabase *db, const char *name) {
  uint64_t i = 0;
  return findFrame(db, name, &i) != 0 ? frameAt(db, i) : nullptr;
}

// Returns the whole history, so an empty list in an expectation asserts that the frame never got
// an identifier.
std::vector<int> idsOf(const LdfFrame *frame) {
  std::vector<int> out;
  for (uint64_t i = 0; i < bufferCount(&frame->idHistory); ++i) {
    const auto *entry = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, i));
    // Identifiers from the file hold from generation 0 on and are never closed.
    EXPECT_EQ(entry->validFrom, 0u);
    EXPECT_EQ(entry->validUntil, 0u);
    out.push_back(entry->id);
  }
  return out;
}

// The entries of a frame as (signal name, offset), or for an event-triggered frame as
// (associated frame name, offset).
std::vector<std::pair<std::string, int>> entriesOf(const LdfDatabase *db, const LdfFrame *frame) {
  std::vector<std::pair<std::string, int>> out;
  for (uint64_t i = 0; i < bufferCount(&frame->entries); ++i) {
    const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, i));
    const char *name = nullptr;
    // The frame type decides what entry->index refers to: a frame for event-triggered frames,
    // otherwise a signal. Looking it up in the wrong table would give an unrelated name. Offsets
    // of event-triggered entries are not compared; 0 is filled in for them.
    if (frame->frameType == kFrameEventTriggered) {
      const LdfFrame *associated = frameAt(db, entry->index);
      // An index without a record becomes a question mark, so it shows up as a mismatch in the
      // comparison and not as a null pointer access.
      name = associated != nullptr ? associated->name : "?";
      out.emplace_back(name, 0);
    } else {
      const LdfSignal *signal = signalAt(db, entry->index);
      name = signal != nullptr ? signal->name : "?";
      out.emplace_back(name, entry->offset);
    }
  }
  return out;
}

using Entries = std::vector<std::pair<std::string, int>>;

// Expected state of one frame. The numbers are plain ints so that -1 can mark a field to leave
// out, and the publisher is given by name so that cases do not depend on node order.
struct FrameCase {
  const char *name;
  int defined;
  int type;
  int checksum; // -1: not compared (event-triggered frames get theirs from the checks)
  int length;   // -1: not compared
  const char *publisher;
  std::vector<int> ids;
  Entries entries;
};

void expectFrames(const LdfDatabase *db, const std::vector<FrameCase> &cases) {
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.name);
    const LdfFrame *frame = frameNamed(db, c.name);
    // Returns from this helper only: the cases after a missing frame go unchecked, while the
    // calling test carries on.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->defined, c.defined);
    EXPECT_EQ(frame->frameType, c.type);
    if (c.checksum >= 0) {
      EXPECT_EQ(frame->checksumModel, c.checksum);
    }
    if (c.length >= 0) {
      EXPECT_EQ(frame->length, c.length);
    }
    // The name is turned into an index first. Frames that never had a publisher set hold 0, so
    // their cases name the master.
    EXPECT_EQ(frame->publisher, nodeIndex(db, c.publisher));
    EXPECT_EQ(idsOf(frame), c.ids);
    EXPECT_EQ(entriesOf(db, frame), c.entries);
  }
}

// ---- Language 2.1 ----

TEST(LdfFrames, Language21FramesOfEveryKind) {
  Loaded load(fixture("ctx_frames_21.ldf"));
  // The load succeeds although the file holds overflowing numbers, repeated names and incomplete
  // frames. These are logged and the sections around them are still stored, so a result of 1 does
  // not mean that every frame is defined.
  ASSERT_EQ(load.result, 1) << load.log();
  expectFrames(
      load.db(),
      {
          {"F", 1, kFrameUnconditional, kChecksumEnhanced, 2, "ECU", {0x10}, {{"A", 0}, {"B", 8}}},
          {"Wide", 1, kFrameUnconditional, kChecksumEnhanced, 44, "Dash", {6}, {{"Later", 0xFF}}},
          {"Top", 1, kFrameUnconditional, kChecksumEnhanced, 1, "ECU", {0}, {}},
          {"NoLength", 0, kFrameUnconditional, kChecksumEnhanced, 0, "ECU", {0x25}, {}},
          {"Carried", 1, kFrameSporadicCarried, kChecksumEnhanced, 1, "Dash", {0x12}, {{"C", 0}}},
          {"After", 1, kFrameUnconditional, kChecksumEnhanced, 4, "Dash", {0x2A}, {{"C", 0}}},
          {"MasterReq",
           1,
           kFrameDiagnostic,
           kChecksumClassic,
           8,
           "Master",
           {0x3C},
           {{"D0", 0}, {"D1", 8}}},
          {"SlaveResp", 1, kFrameDiagnostic, kChecksumClassic, 8, "Master", {0x3D}, {}},
          {"Fresh", 0, kFrameSporadicCarried, kChecksumUnset, 0, "Master", {}, {}},
          {"E", 1, kFrameEventTriggered, -1, -1, "Master", {0x3A}, {{"F", 0}, {"Wide", 0}}},
          {"E2", 1, kFrameEventTriggered, -1, -1, "Master", {0x3B}, {{"NewAssoc", 0}}},
          {"NewAssoc", 0, kFrameTypeUnknown, kChecksumUnset, 0, "Master", {}, {}},
          {"E3", 0, kFrameEventTriggered, -1, -1, "Master", {}, {}},
      });
  // The sporadic frame's own name makes no record, repeated definitions make none either.
  EXPECT_EQ(frameNamed(load.db(), "SP"), nullptr);
  // As many as the cases above. Names that are merely referred to, such as Fresh and NewAssoc, do
  // take a record, and they stay undefined.
  EXPECT_EQ(bufferCount(&load.db()->frames), 13u);
  // A signal first met in a frame exists, not yet defined.
  uint64_t later = 0;
  // Frame Wide is the one that refers to this signal.
  ASSERT_EQ(findSignal(load.db(), "Later", &later), 1);
  EXPECT_EQ(signalAt(load.db(), later)->flags & kSignalDefined, 0);
}

TEST(LdfFrames, NumbersAreCheckedAgainstTheirFields) {
  const std::string p = fixture("ctx_frames_21.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  struct Case {
    const char *token;
    int bits;
  };
  // Only the low bits that fit are kept, as the frames loaded from the same fixture show: 70 in 6
  // bits gives 6, 300 in 8 bits gives 44, 0x1FF in 8 bits gives 0xFF, and 0x40 in 6 bits gives 0.
  const Case cases[] = {{"70", 6}, {"300", 8}, {"0x1FF", 8}, {"0x40", 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_TRUE(load.logged(at(p, c.token) + " WARNING: token '" + c.token + "' overflows, only " +
                            std::to_string(c.bits) + " bit values are allowed!"))
        << load.log();
  }
  // Exactly the four cases, so no number that fits its field draws the warning.
  EXPECT_EQ(load.countContaining("overflows"), 4u) << load.log();
}

TEST(LdfFrames, OneNamespaceForAllDefiningSections) {
  const std::string p = fixture("ctx_frames_21.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  // The lines come in pairs: the warning about the repeated name, then the note on where parsing
  // resumes. The last number given to at() counts characters into the searched text from 0, so 10
  // is the brace that ends the first body and 29 the semicolon that ends the event-triggered
  // entry. After and F are first defined in the frames section and refused in the two other
  // sections.
  const std::vector<std::string> expected = {
      at(p, "F : 0x11") + " WARNING: frame 'F' already exist in namespace for frames => skipped!",
      at(p, "{ C , 0 ; }", 0, 10) +
          " INFO: tokens skipped till token '}', context is now 'FRAMES'.",
      at(p, "After : 0x3E") +
          " WARNING: frame 'After' already exist in namespace for frames => skipped!",
      at(p, "After : 0x3E { }", 0, 15) +
          " INFO: tokens skipped till token '}', context is now 'DIAGNOSTIC_FRAMES'.",
      at(p, "F : Collision") +
          " WARNING: frame 'F' already exist in namespace for frames => skipped!",
      at(p, "F : Collision , 0x38 , After ;", 0, 29) +
          " INFO: tokens skipped till token ';', context is now 'EVENTTRIGGERED_FRAMES'.",
  };
  for (const std::string &line : expected) {
    EXPECT_TRUE(load.logged(line)) << line << "\n" << load.log();
  }
  // The first definitions stand.
  expectFrames(
      load.db(),
      {{"F", 1, kFrameUnconditional, kChecksumEnhanced, 2, "ECU", {0x10}, {{"A", 0}, {"B", 8}}},
       {"After", 1, kFrameUnconditional, kChecksumEnhanced, 4, "Dash", {0x2A}, {{"C", 0}}}});
}

TEST(LdfFrames, Language21RequiresLengthAndCollisionTable) {
  const std::string p = fixture("ctx_frames_21.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  // NoLength breaks off at the brace where the comma before a length is due, so its identifier
  // 0x25 is already stored while its length stays 0. E3 breaks off earlier, at the number standing
  // where the table name belongs, and so keeps no identifier at all. In both cases the parser
  // skips to the end of the entry and goes on with the section.
  const std::vector<std::string> expected = {
      at(p, "NoLength : 0x25 , ECU {", 0, 22) +
          " ERROR: expected token ',' in 'FRAMEDEF' context, but found '{'!",
      at(p, "    A , 0 ;\n  }\n  F :", 0, 14) +
          " INFO: tokens skipped till token '}', context is now 'FRAMES'.",
      at(p, "0x39") + " ERROR: expected token 'identifier' in 'EVENTTRIGGEREDFRAMEDEF' context, "
                      "but found 'hexnumber' '0x39'!",
      at(p, "E3 : 0x39 , F ;", 0, 14) +
          " INFO: tokens skipped till token ';', context is now 'EVENTTRIGGERED_FRAMES'.",
  };
  for (const std::string &line : expected) {
    EXPECT_TRUE(load.logged(line)) << line << "\n" << load.log();
  }
  // The frames left incomplete are reported by the checks.
  EXPECT_TRUE(load.logged("ERROR: frame 'NoLength' is not properly defined!")) << load.log();
  EXPECT_TRUE(load.logged("ERROR: frame 'E3' is not properly defined!")) << load.log();
}

// ---- Language 2.0 ----

TEST(LdfFrames, Language20LengthFollowsFromTheIdentifier) {
  // A frame written without a length gets one from its identifier: 0x05 and 0x15 give 2 bytes,
  // 0x25 gives 4 and 0x3A gives 8. A written length takes precedence, so Explicit has 3 bytes
  // although its identifier 0x3B lies right next to 0x3A.
  Loaded load(fixture("ctx_frames_20.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  expectFrames(
      load.db(),
      {
          {"Short", 1, kFrameUnconditional, kChecksumEnhanced, 2, "ECU", {0x05}, {{"A", 0}}},
          {"Mid", 1, kFrameUnconditional, kChecksumEnhanced, 2, "ECU", {0x15}, {}},
          {"Four", 1, kFrameUnconditional, kChecksumEnhanced, 4, "ECU", {0x25}, {}},
          {"Eight", 1, kFrameUnconditional, kChecksumEnhanced, 8, "Dash", {0x3A}, {{"B", 0}}},
          {"Explicit", 1, kFrameUnconditional, kChecksumEnhanced, 3, "Dash", {0x3B}, {}},
          {"E", 1, kFrameEventTriggered, -1, -1, "Master", {0x30}, {{"Short", 0}, {"Four", 0}}},
          {"Wrong", 0, kFrameEventTriggered, -1, -1, "Master", {}, {}},
      });
}

TEST(LdfFrames, Language20EventTriggeredFramesHaveNoCollisionTable) {
  const std::string p = fixture("ctx_frames_20.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  // Here the identifier has to follow the frame name directly, so a table name in its place ends
  // the entry. That is why Wrong has a record but is neither defined nor given an identifier.
  const std::string line =
      at(p, "Collision") +
      " ERROR: expected token 'number', 'hexnumber' in 'EVENTTRIGGEREDFRAMEDEF' "
      "context, but found 'identifier' 'Collision'!";
  EXPECT_TRUE(load.logged(line)) << line << "\n" << load.log();
}

TEST(LdfFrames, LanguageVersionGatesWhatFollowsIt) {
  const std::string p = fixture("ctx_frames_gate.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  // Before and Later are written alike, with identifier 0x25 and no length. The first is accepted
  // and gets 4 bytes from its identifier, the second is refused, so a version statement acts from
  // its place in the file onwards and not on what was read earlier. Sized gives its length and
  // passes under the later rules.
  expectFrames(load.db(),
               {
                   {"Before", 1, kFrameUnconditional, kChecksumEnhanced, 4, "ECU", {0x25}, {}},
                   {"Later", 0, kFrameUnconditional, kChecksumEnhanced, 0, "ECU", {0x25}, {}},
                   {"Sized", 1, kFrameUnconditional, kChecksumEnhanced, 4, "ECU", {0x26}, {}},
               });
  const std::string line = at(p, "Later : 0x25 , ECU {", 0, 19) +
                           " ERROR: expected token ',' in 'FRAMEDEF' context, but found '{'!";
  EXPECT_TRUE(load.logged(line)) << line << "\n" << load.log();
  // A single syntax error in the whole load, so neither Before nor Sized was turned down.
  EXPECT_EQ(load.countContaining("ERROR: expected"), 1u) << load.log();
}

TEST(LdfFrames, LogicalPublisherStandsForItsCompositeNode) {
  TestHost host;
  // This load needs a composite configuration next to the file, so host and state are set up by
  // hand, and both settings have to be in place before the loader runs.
  host.setSetting("<ldf>", fixture("ctx_composite.ldf"));
  host.setSetting("<compositeConfig>", "Cfg");
  PluginState *state = testhost::makePluginState(host);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(loadDescriptionFile(state), 1);
  const LdfFrame *frame = frameNamed(state->database, "F");
  ASSERT_NE(frame, nullptr);
  // The index stored is that of the composite node, already resolved at load time, so readers of
  // the frame need not follow the logical node themselves.
  EXPECT_EQ(frame->publisher, nodeIndex(state->database, "CN"));
}

// ---- Growing tables ----

// An event-triggered frame whose associated frames are new names, written when the frame
// table is nearly full: the table grows while the event-triggered frame is being filled.
TEST(LdfFrames, EventTriggeredFrameSurvivesTheFrameTableGrowing) {
  const std::string path = ::testing::TempDir() + "ctx_frames_growth.ldf";
  {
    // The inner block closes the stream at its end, which writes out buffered text before the
    // loader opens the file.
    std::ofstream out(path, std::ios::binary);
    out << "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = "
           "\"2.1\";\n"
           "Nodes {\n  Master : M , 5 ms , 0 ms ;\n  Slaves : S ;\n}\n"
           "Frames {\n";
    // These 60 frames and E make 61 records, which leaves three places in a table of 64. N0 to N2
    // fill them and N3 forces the growth, in the middle of E's list. A pointer to E held across
    // that point would no longer be valid.
    for (int i = 0; i < 60; ++i) {
      out << "  U" << i << " : " << i << " , S , 2 { }\n";
    }
    out << "}\nEvent_triggered_frames {\n  E : Table , 0x3C";
    for (int i = 0; i < 10; ++i) {
      out << " , N" << i;
    }
    out << " ;\n}\n";
  }
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  // Makes sure that the table really grew; if the starting capacity were raised, the test would
  // otherwise pass without testing anything.
  ASSERT_GT(bufferCount(&load.db()->frames), 64u);
  Entries expected;
  for (int i = 0; i < 10; ++i) {
    expected.emplace_back("N" + std::to_string(i), 0);
  }
  // E shows that the entries added before and after the growth ended up in the same record, and
  // U59 that an older record came through it unchanged.
  expectFrames(load.db(), {{"E", 1, kFrameEventTriggered, -1, -1, "M", {0x3C}, expected},
                           {"U59", 1, kFrameUnconditional, kChecksumEnhanced, 2, "S", {59}, {}}});
  std::remove(path.c_str());
}

TEST(LdfFrames, MemoryRunningOutAtAnyAllocationNeverBreaksTheLoad) {
  // Taken from an undisturbed load first, as the measure for the runs below.
  uint64_t fullFrames = 0;
  {
    Loaded full(fixture("ctx_frames_21.ldf"));
    ASSERT_EQ(full.result, 1);
    fullFrames = bufferCount(&full.db()->frames);
  }
  bool succeeded = false;
  // Each run refuses its chosen allocation and the ones after it, as when memory is used up for
  // good, so nothing later in the load can recover.
  testhost::sweepAllocations(testhost::Refusal::fromThisCall, [&](TestHost &host, const auto &arm) {
    host.setSetting("<ldf>", fixture("ctx_frames_21.ldf"));
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);
    arm();
    const int result = loadDescriptionFile(state);
    // Failure is a valid outcome. What must not happen is a load that reports success with frames
    // missing, so the count is compared only when the result is 1.
    ASSERT_TRUE(result == 0 || result == 1);
    if (result == 1) {
      succeeded = true;
      EXPECT_EQ(bufferCount(&state->database->frames), fullFrames);
    }
  });
  // At least one run has to get through; if all of them failed, the comparison above would never
  // have been made.
  EXPECT_TRUE(succeeded);
}

// ---- Public description files ----

#define SKIP_WITHOUT(path)                                                                         \
  if (!fileExists(path)) {                                                                         \
    GTEST_SKIP() << "corpus file not found: " << (path) << " (set LIN_CORPUS_DIR)";                \
  }

TEST(LdfFramesCorpus, Lin21ExampleFrames) {
  const std::string path = corpusFile("ldfparser-lin21.ldf");
  // GTEST_SKIP returns from the function it stands in, so the check is a macro used directly in
  // the test body, and it has to come before the load.
  SKIP_WITHOUT(path);
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  expectFrames(load.db(), {
                              {"CEM_Frm1",
                               1,
                               kFrameUnconditional,
                               kChecksumEnhanced,
                               1,
                               "CEM",
                               {0x01},
                               {{"InternalLightsRequest", 0}}},
                              {"LSM_Frm1",
                               1,
                               kFrameUnconditional,
                               kChecksumEnhanced,
                               2,
                               "LSM",
                               {0x02},
                               {{"LeftIntLightsSwitch", 0}}},
                              {"LSM_Frm2",
                               1,
                               kFrameUnconditional,
                               kChecksumEnhanced,
                               1,
                               "LSM",
                               {0x03},
                               {{"LSMerror", 0}, {"IntError", 1}}},
                              {"RSM_Frm1",
                               1,
                               kFrameUnconditional,
                               kChecksumEnhanced,
                               2,
                               "RSM",
                               {0x04},
                               {{"RightIntLightsSwitch", 0}}},
                              {"RSM_Frm2",
                               1,
                               kFrameUnconditional,
                               kChecksumEnhanced,
                               1,
                               "RSM",
                               {0x05},
                               {{"RSMerror", 0}}},
                              {"Node_Status_Event",
                               1,
                               kFrameEventTriggered,
                               -1,
                               -1,
                               "CEM",
                               {0x06},
                               {{"RSM_Frm1", 0}, {"LSM_Frm1", 0}}},
                          });
  // Five unconditional frames and one event-triggered frame, whose entries refer to two of the
  // five and add no records of their own.
  EXPECT_EQ(bufferCount(&load.db()->frames), 6u);
}

TEST(LdfFramesCorpus, Lin13LengthsFromIdentifiers) {
  const std::string path = corpusFile("ldfparser-lin13.ldf");
  SKIP_WITHOUT(path);
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  struct Case {
    const char *name;
    int id;
    int length;
  };
  // The identifier does not settle these lengths: 32 and 33 are neighbours but have 3 and 4 bytes,
  // and 49 has 6 bytes between 48 and 50 with 8 each.
  const Case cases[] = {{"VL1_CEM_Frm1", 32, 3}, {"VL1_CEM_Frm2", 48, 8}, {"VL1_LSM_Frm1", 33, 4},
                        {"VL1_LSM_Frm2", 49, 6}, {"VL1_CPM_Frm1", 50, 8}, {"VL1_CPM_Frm2", 34, 4},
                        {"VL1_CPM_Frm3", 51, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const LdfFrame *frame = frameNamed(load.db(), c.name);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->defined, 1);
    EXPECT_EQ(idsOf(frame), std::vector<int>{c.id});
    EXPECT_EQ(frame->length, c.length);
  }
}

TEST(LdfFramesCorpus, SporadicFrameRetypesItsFrame) {
  const std::string path = corpusFile("ldfparser-sporadic-2.2.ldf");
  SKIP_WITHOUT(path);
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  // Being carried by a sporadic frame changes only the type: the frame keeps its own identifier,
  // length, checksum model and signals.
  expectFrames(load.db(), {{"REQ_POST_RUN",
                            1,
                            kFrameSporadicCarried,
                            kChecksumEnhanced,
                            4,
                            "MASTER",
                            {30},
                            {{"REQ_POST_RUN_RPM", 0}, {"REQ_POST_RUN_DURATION", 16}}}});
  EXPECT_EQ(frameNamed(load.db(), "SF_REQ_POST_RUN"), nullptr);
}

TEST(LdfFramesCorpus, DiagnosticFramesAndSignals) {
  const std::string path = corpusFile("ldfparser-diagnostics-2.2.ldf");
  SKIP_WITHOUT(path);
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  Entries request;
  Entries response;
  // Eight one-byte signals in a row, so byte i starts at bit 8 * i: 0, 8 and so on up to 56, which
  // fills the 8 bytes of the frame.
  for (int i = 0; i < 8; ++i) {
    request.emplace_back("MasterReqB" + std::to_string(i), 8 * i);
    response.emplace_back("SlaveRespB" + std::to_string(i), 8 * i);
  }
  // The publisher is looked up as the name of node 0, so the test holds whatever the file calls
  // its master.
  expectFrames(load.db(), {{"MasterReq",
                            1,
                            kFrameDiagnostic,
                            kChecksumClassic,
                            8,
                            nodeName(load.db(), 0),
                            {60},
                            request},
                           {"SlaveResp",
                            1,
                            kFrameDiagnostic,
                            kChecksumClassic,
                            8,
                            nodeName(load.db(), 0),
                            {61},
                            response}});
  uint64_t b0 = 0;
  ASSERT_EQ(findSignal(load.db(), "MasterReqB0", &b0), 1);
  const LdfSignal *signal = signalAt(load.db(), b0);
  // Unlike a signal first met in a frame, one from the diagnostic section is fully defined. Its
  // publisher 0 is the master, and it has no subscribers.
  EXPECT_NE(signal->flags & kSignalDefined, 0);
  EXPECT_EQ(signal->size, 8);
  EXPECT_EQ(signal->publisher, 0u);
  EXPECT_EQ(bufferCount(&signal->subscribers), 0u);
}

TEST(LdfFramesCorpus, Lin20EventTriggeredFrame) {
  const std::string path = corpusFile("melexis-etf-2.0.ldf");
  SKIP_WITHOUT(path);
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfFrame *frame = frameNamed(load.db(), "doorAll_feedback");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->defined, 1);
  EXPECT_EQ(frame->frameType, kFrameEventTriggered);
  EXPECT_EQ(idsOf(frame), std::vector<int>{0x20});
  // The associated frames are compared in the order in which they are stored, so a reordered list
  // fails as well.
  EXPECT_EQ(entriesOf(load.db(), frame),
            (Entries{{"doorFrontLeft_feedback", 0}, {"doorFrontRight_feedback", 0}}));
}

} // namespace
