/*
 * Checks the in-memory LDF database: how records are created in its node, signal, frame and
 * encoding type tables, how they are found again by name, by NAD or by frame identifier, and what
 * remains after a refused allocation or a release. Most tests share a fixture whose database is
 * set up in pattern-filled memory and then filled through small add helpers; the rest build their
 * own host and state because the moment at which allocations start to fail matters. Node indexes
 * count from 1, as index 0 stands for the master, while the other tables count from 0. NADs and
 * frame identifiers hold for a range of generations, so those lookups take a generation as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "test_host.h"

namespace {

using testhost::TestHost;

// Members are initialised in the order they are declared, so host has to stay above state, which
// is built from it.
struct LdfDatabaseTest : ::testing::Test {
  TestHost host;
  PluginState *state = testhost::makePluginState(host);
  LdfDatabase db{};

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a null state
    // or a half-created database.
    ASSERT_NE(state, nullptr);
    // The pattern overwrites the zeros from the member initialiser. A field that initDatabase
    // forgets then reads as 0xA5 bytes and fails a check, where a zero would pass unnoticed.
    std::memset(&db, 0xA5, sizeof(db)); // as host memory would hold it
    ASSERT_EQ(initDatabase(&db, &state->log, nullptr), 1);
  }

  // Gives back the index of the record and sets its kind directly, since a new node starts as
  // kNodeDeclared. EXPECT is used because the fatal ASSERT macros cannot stand in a function that
  // returns a value. The result of nodeAt is used unchecked, so do not pass the master's name or
  // call this while allocations are refused.
  uint64_t addNode(const char *name, uint8_t kind) {
    uint64_t i = 9999;
    EXPECT_EQ(findOrAddNode(&db, name, &i), 1);
    nodeAt(&db, i)->kind = kind;
    return i;
  }

  // The defined flag is set by hand because a fresh frame record has it at 0, and findFrameById
  // passes over such frames.
  uint64_t addFrame(const char *name, uint8_t defined) {
    uint64_t i = 9999;
    EXPECT_EQ(findOrAddFrame(&db, name, &i), 1);
    frameAt(&db, i)->defined = defined;
    return i;
  }

  // Appends the values in the order given, which matters because lookups take the first entry that
  // fits and the tests name entries by that position. The type pointer may be held over the loop:
  // only the type's own value buffer grows there, not the table the type lives in.
  uint64_t addEncodingType(const char *name, const std::vector<EncodingValue> &values) {
    uint64_t i = 9999;
    EXPECT_EQ(findOrAddEncodingType(&db, name, &i), 1);
    LdfEncodingType *type = encodingTypeAt(&db, i);
    for (const EncodingValue &value : values) {
      auto *slot = static_cast<EncodingValue *>(appendElements(&type->values, 1));
      EXPECT_NE(slot, nullptr);
      *slot = value;
    }
    type->defined = 1;
    return i;
  }

  // Every node index that a broadcast-style enumeration yields, in order.
  std::vector<uint64_t> nodesWithNad(uint8_t nad, uint32_t generation) {
    // The search begins at position itself and writes the index found back to it, so the step by
    // one is what moves past a hit; without it the loop would find the same node forever. With
    // hits at 1 and 3 the searches start at 0, 2 and 4, and the last one ends the loop.
    std::vector<uint64_t> found;
    uint64_t position = 0;
    while (findNodeByNad(&db, nad, generation, &position)) {
      found.push_back(position);
      position += 1;
    }
    return found;
  }
};

// At most kTextSize - 1 characters are copied, and strncpy adds no terminator to a text that long;
// the zero left by v{} after them ends the string.
EncodingValue logical(uint16_t raw, const char *text) {
  EncodingValue v{};
  v.kind = kLogicalValue;
  v.value = raw;
  std::strncpy(v.text, text, kTextSize - 1);
  return v;
}

// The value field doubles as the lower bound of the range. Both bounds belong to it: physical(0,
// 100) takes raw 100 but not 200.
EncodingValue physical(uint16_t minimum, uint16_t maximum) {
  EncodingValue v{};
  v.kind = kPhysicalValue;
  v.value = minimum;
  v.maximum = maximum;
  v.scale = 1.0;
  return v;
}

// Serves the BCD and ASCII kinds, which carry neither a raw value nor a range and so match
// whatever raw value reaches them.
EncodingValue textKind(uint8_t kind) {
  EncodingValue v{};
  v.kind = kind;
  return v;
}

TEST_F(LdfDatabaseTest, FreshDatabaseHasInitialValuesAndCapacities) {
  // Host memory is pattern-filled, so this also shows nothing is left uninitialised.
  EXPECT_EQ(db.owner, &state->log);
  // Null because SetUp passes no configuration name; the next test passes one and reads it back.
  EXPECT_EQ(db.compositeConfigName, nullptr);
  EXPECT_EQ(db.protocolMajor, 0);
  EXPECT_EQ(db.languageMinor, 0);
  EXPECT_EQ(db.linSpeed, 0.0);
  EXPECT_EQ(db.masterTimeBase, 0.0);
  EXPECT_EQ(db.masterJitter, 0.0);
  EXPECT_STREQ(db.channelName, "");
  EXPECT_STREQ(db.masterName, "");
  // Capacity is reserved at creation while the count stays 0. Tests further down rely on these
  // numbers: the 17th node and the 65th encoding type are the ones that make their tables grow.
  EXPECT_EQ(db.nodes.capacity, 16u);
  EXPECT_EQ(db.signals.capacity, 30u);
  EXPECT_EQ(db.frames.capacity, 64u);
  EXPECT_EQ(db.encodingTypes.capacity, 64u);
  EXPECT_EQ(bufferCount(&db.nodes), 0u);
}

// Uses a second database in memory from ownerAlloc, on the same owner as the fixture's. Each
// record pointer is read before the next record is added, and each add goes to a different table.
TEST_F(LdfDatabaseTest, NewRecordsStartFromInitialValues) {
  auto *memory = static_cast<LdfDatabase *>(ownerAlloc(&state->log, sizeof(LdfDatabase)));
  ASSERT_EQ(initDatabase(memory, &state->log, "cfg"), 1);
  EXPECT_STREQ(memory->compositeConfigName, "cfg");
  uint64_t i = 0;
  ASSERT_EQ(findOrAddNode(memory, "Slave", &i), 1);
  const LdfNode *node = nodeAt(memory, i);
  EXPECT_EQ(node->kind, kNodeDeclared);
  // Zero is the master's index, so the value alone cannot tell a node that was never linked from
  // one linked to the master; the publisher fields of signals and frames start the same way.
  EXPECT_EQ(node->compositeNode, 0u);
  EXPECT_EQ(node->initialNad, 0);
  EXPECT_EQ(node->supplierId, 0);
  EXPECT_EQ(node->responseErrorSignal, 0u);
  // AssignFailureKeepsPreviousEntryClosed fills exactly these five places to force the next
  // assignment to grow the history, so the two have to change together.
  EXPECT_EQ(node->nadHistory.capacity, 5u);
  EXPECT_EQ(bufferCount(&node->nadHistory), 0u);
  EXPECT_EQ(node->configurableFrames.capacity, 5u);

  ASSERT_EQ(findOrAddSignal(memory, "Sig", &i), 1);
  const LdfSignal *signal = signalAt(memory, i);
  EXPECT_EQ(signal->flags, 0);
  EXPECT_EQ(signal->size, 0);
  EXPECT_EQ(signal->arrayInit, 0);
  EXPECT_EQ(signal->publisher, 0u);
  EXPECT_EQ(signal->encodingType, 0u);
  EXPECT_EQ(signal->subscribers.capacity, 5u);
  EXPECT_EQ(bufferCount(&signal->subscribers), 0u);

  ASSERT_EQ(findOrAddFrame(memory, "Frm", &i), 1);
  const LdfFrame *frame = frameAt(memory, i);
  // A frame that is only mentioned by name in a description file keeps this state: undefined, of
  // unknown type and without a checksum model.
  EXPECT_EQ(frame->defined, 0);
  EXPECT_EQ(frame->frameType, kFrameTypeUnknown);
  EXPECT_EQ(frame->checksumModel, kChecksumUnset);
  EXPECT_EQ(frame->length, 0);
  EXPECT_EQ(frame->publisher, 0u);
  EXPECT_EQ(frame->idHistory.capacity, 2u);
  EXPECT_EQ(frame->entries.capacity, 16u);

  ASSERT_EQ(findOrAddEncodingType(memory, "Enc", &i), 1);
  const LdfEncodingType *type = encodingTypeAt(memory, i);
  EXPECT_EQ(type->defined, 0);
  EXPECT_EQ(type->values.capacity, 5u);
  EXPECT_EQ(bufferCount(&type->values), 0u);
}

// The master's name lives in masterName and not in the node table. Both name lookups therefore
// answer 0 without adding anything, nodeAt has no record to return, and nodeName still gives the
// name. The 42 shows that the 0 was really written.
TEST_F(LdfDatabaseTest, MasterIsIndexZeroWithoutRecord) {
  std::strcpy(db.masterName, "CEM");
  uint64_t i = 42;
  EXPECT_EQ(findNode(&db, "CEM", &i), 1);
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(findOrAddNode(&db, "CEM", &i), 1);
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(bufferCount(&db.nodes), 0u);
  EXPECT_EQ(nodeAt(&db, 0), nullptr);
  EXPECT_STREQ(nodeName(&db, 0), "CEM");
  EXPECT_EQ(resolveNode(&db, 0), 0u);
}

TEST_F(LdfDatabaseTest, FirstIndexesAndAccessPastTheEnd) {
  // Each variable starts at a value other than the index expected for it, so an add that returned
  // 1 without writing its result would be noticed.
  uint64_t node = 0, signal = 7, frame = 7, type = 7;
  ASSERT_EQ(findOrAddNode(&db, "LSM", &node), 1);
  ASSERT_EQ(findOrAddSignal(&db, "LSMerror", &signal), 1);
  ASSERT_EQ(findOrAddFrame(&db, "LSM_Frm1", &frame), 1);
  ASSERT_EQ(findOrAddEncodingType(&db, "Dig2Bit", &type), 1);
  EXPECT_EQ(node, 1u);
  EXPECT_EQ(signal, 0u);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_STREQ(nodeName(&db, 1), "LSM");
  // Node index n is stored at place n - 1, so with one record index 1 is the last valid one. In
  // the zero-based tables index 1 is already past the end.
  EXPECT_EQ(nodeName(&db, 2), nullptr);
  EXPECT_EQ(nodeAt(&db, 2), nullptr);
  EXPECT_EQ(signalAt(&db, 1), nullptr);
  EXPECT_EQ(frameAt(&db, 1), nullptr);
  EXPECT_EQ(encodingTypeAt(&db, 1), nullptr);

  uint64_t second = 0;
  ASSERT_EQ(findOrAddNode(&db, "RSM", &second), 1);
  EXPECT_EQ(second, 2u);
  ASSERT_EQ(findOrAddNode(&db, "LSM", &second), 1);
  EXPECT_EQ(second, 1u) << "an existing name never gets a second record";
  EXPECT_EQ(bufferCount(&db.nodes), 2u);
}

TEST_F(LdfDatabaseTest, LookupsThatFindNothingLeaveOutUnchanged) {
  // The name exists in the node table alone; asking the other tables for it shows that each table
  // keeps its own names.
  addNode("A", kNodeDeclared);
  uint64_t i = 77;
  EXPECT_EQ(findNode(&db, "B", &i), 0);
  EXPECT_EQ(findSignal(&db, "A", &i), 0);
  EXPECT_EQ(findFrame(&db, "A", &i), 0);
  EXPECT_EQ(findEncodingType(&db, "A", &i), 0);
  EXPECT_EQ(findNodeByInitialNad(&db, 1, &i), 0);
  EXPECT_EQ(findFrameById(&db, 1, 0, &i), 0);
  EXPECT_EQ(i, 77u);
  EXPECT_EQ(findNode(&db, "a", &i), 0) << "names compare case-sensitively";
}

TEST_F(LdfDatabaseTest, NamesCompareOnFirst101CharactersAndCopyAtMost101) {
  // With 101 characters in base, the added X or Y is character 102: it is cut off when stored and
  // ignored when compared, so both names lead to record 0. The shorter prefix puts the Y at
  // character 101, the last one that counts, and gets record 1.
  const std::string base(101, 'n');
  uint64_t first = 0;
  ASSERT_EQ(findOrAddSignal(&db, (base + "X").c_str(), &first), 1);
  EXPECT_EQ(std::strlen(signalAt(&db, first)->name), 101u);
  EXPECT_EQ(std::string(signalAt(&db, first)->name), base);

  uint64_t other = 9;
  ASSERT_EQ(findOrAddSignal(&db, (base + "Y").c_str(), &other), 1);
  EXPECT_EQ(other, first) << "a difference after character 101 is not seen";
  EXPECT_EQ(bufferCount(&db.signals), 1u);

  const std::string shorter(100, 'n');
  ASSERT_EQ(findOrAddSignal(&db, (shorter + "Y").c_str(), &other), 1);
  EXPECT_EQ(other, 1u) << "a difference at character 101 is seen";
}

// Large tables are looked up through a name index; lookups must give what a scan in table
// order gives, in every table and with the 101-character rule.
TEST_F(LdfDatabaseTest, LargeTablesFindEveryNameAtItsIndex) {
  // Well beyond every starting capacity (16, 30, 64 and 64), so all four tables grow while they
  // are being filled.
  constexpr int kCount = 500;
  const std::string longPrefix(101, 'p');
  for (int n = 0; n < kCount; ++n) {
    const std::string name = "R" + std::to_string(n);
    uint64_t i = 0;
    ASSERT_EQ(findOrAddNode(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n + 1));
    ASSERT_EQ(findOrAddSignal(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
    ASSERT_EQ(findOrAddFrame(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
    ASSERT_EQ(findOrAddEncodingType(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
  }
  // Reads back in the opposite order to the adds, so a lookup cannot succeed merely by continuing
  // from the last record added.
  for (int n = kCount - 1; n >= 0; --n) {
    const std::string name = "R" + std::to_string(n);
    uint64_t i = 0;
    ASSERT_EQ(findNode(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n + 1));
    ASSERT_EQ(findOrAddSignal(&db, name.c_str(), &i), 1) << "found, not added again";
    EXPECT_EQ(i, static_cast<uint64_t>(n));
    ASSERT_EQ(findFrame(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
    ASSERT_EQ(findEncodingType(&db, name.c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
  }
  EXPECT_EQ(bufferCount(&db.signals), static_cast<uint64_t>(kCount));
  uint64_t i = 7;
  // R500 is the first name after the last one added, and r1 differs from an existing name only in
  // case. Both misses must leave i at 7.
  EXPECT_EQ(findFrame(&db, "R500", &i), 0);
  EXPECT_EQ(findSignal(&db, "r1", &i), 0) << "names compare case-sensitively";
  EXPECT_EQ(i, 7u);

  uint64_t first = 0;
  uint64_t other = 0;
  // Repeats the 101-character rule on a table large enough for the index: the cut name is stored
  // once, at index 500, and found again under its other ending.
  ASSERT_EQ(findOrAddFrame(&db, (longPrefix + "X").c_str(), &first), 1);
  ASSERT_EQ(findOrAddFrame(&db, (longPrefix + "Y").c_str(), &other), 1);
  EXPECT_EQ(other, first) << "a difference after character 101 is not seen";
  EXPECT_EQ(first, static_cast<uint64_t>(kCount));
}

// The index takes storage of its own; when the host refuses it, the tables are scanned and
// every answer stays the same. Each run refuses one allocation of the whole sequence.
TEST(LdfDatabaseIndex, RefusedIndexStorageChangesNoAnswer) {
  // Enough frames to pass the starting capacity of 64, so the refused call can fall on a record's
  // own buffers, on the growth of the table or on the index.
  constexpr int kCount = 200;
  // Summed over all runs and checked after the sweep. Without it the test would also pass if no
  // refusal ever hit the index.
  int droppedIndexes = 0;
  testhost::sweepAllocations(
      testhost::Refusal::onlyThisCall, [&](TestHost &host, const std::function<void()> &arm) {
        PluginState *state = testhost::makePluginState(host);
        ASSERT_NE(state, nullptr);
        auto *db = static_cast<LdfDatabase *>(ownerAlloc(&state->log, sizeof(LdfDatabase)));
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(initDatabase(db, &state->log, nullptr), 1);
        // The state and the database have to exist in every run, so refusals are armed only once
        // they do.
        arm();
        std::vector<int64_t> positions;
        for (int n = 0; n < kCount; ++n) {
          uint64_t i = 0;
          const std::string name = "F" + std::to_string(n);
          // Records are appended, so a successful add must return the old count as its index. A
          // failed add must leave the count as it was, or later names would land one place too
          // far.
          const uint64_t before = bufferCount(&db->frames);
          if (findOrAddFrame(db, name.c_str(), &i) == 1) {
            ASSERT_EQ(i, before);
            positions.push_back(static_cast<int64_t>(i));
          } else {
            ASSERT_EQ(bufferCount(&db->frames), before) << "a failed add leaves no record";
            // A failed add is allowed here and marked -1, which is why positions are signed. If
            // F10 is refused, F11 takes index 10 and F12 takes 11, so the second loop compares
            // with recorded positions and not with n.
            positions.push_back(-1);
          }
        }
        for (int n = 0; n < kCount; ++n) {
          uint64_t i = 9999;
          const std::string name = "F" + std::to_string(n);
          if (positions[static_cast<size_t>(n)] < 0) {
            EXPECT_EQ(findFrame(db, name.c_str(), &i), 0) << name;
          } else {
            ASSERT_EQ(findFrame(db, name.c_str(), &i), 1) << name;
            EXPECT_EQ(i, static_cast<uint64_t>(positions[static_cast<size_t>(n)])) << name;
          }
        }
        droppedIndexes += db->frameNames.dropped;
      });
  EXPECT_GT(droppedIndexes, 0) << "some run refused the index its storage";
}

TEST_F(LdfDatabaseTest, TablesGrowAndKeepIndexes) {
  for (int n = 0; n < 40; ++n) {
    uint64_t i = 0;
    const std::string name = "F" + std::to_string(n);
    ASSERT_EQ(findOrAddFrame(&db, name.c_str(), &i), 1);
    ASSERT_EQ(i, static_cast<uint64_t>(n));
    // Identifier n is unique to frame n and holds from generation 0. Setting defined afterwards is
    // needed for findFrameById to see the frame.
    ASSERT_EQ(assignFrameId(&db, i, static_cast<uint8_t>(n), 0), 1);
    frameAt(&db, i)->defined = 1;
  }
  for (int n = 0; n < 40; ++n) {
    uint64_t i = 0;
    ASSERT_EQ(findFrame(&db, ("F" + std::to_string(n)).c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
    ASSERT_EQ(findFrameById(&db, static_cast<uint8_t>(n), 0, &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n));
  }
  for (int n = 0; n < 20; ++n) {
    uint64_t i = 0;
    ASSERT_EQ(findOrAddNode(&db, ("N" + std::to_string(n)).c_str(), &i), 1);
    EXPECT_EQ(i, static_cast<uint64_t>(n + 1));
  }
  // The 17th node exceeds the first capacity of 16 and doubles it. Index 20 then still names the
  // twentieth node added, N19.
  EXPECT_EQ(db.nodes.capacity, 32u);
  EXPECT_STREQ(nodeName(&db, 20), "N19");
}

// An entry holds from validFrom up to but not including validUntil, and a validUntil of 0 means it
// is still open. Assigning 0x10 at generation 5 closes 0x0A there, so generation 4 finds the node
// by 0x0A alone and generation 5 by 0x10 alone.
TEST_F(LdfDatabaseTest, NadHistoryGenerations) {
  const uint64_t node = addNode("LSM", kNodeAttributesParsed);
  ASSERT_EQ(assignNad(&db, node, 0x0A, 0), 1);
  ASSERT_EQ(assignNad(&db, node, 0x10, 5), 1);
  const DynBuffer *history = &nodeAt(&db, node)->nadHistory;
  ASSERT_EQ(bufferCount(history), 2u);
  const auto *first = static_cast<const IdAssignment *>(elementAt(history, 0));
  const auto *second = static_cast<const IdAssignment *>(elementAt(history, 1));
  EXPECT_EQ(first->id, 0x0A);
  EXPECT_EQ(first->validFrom, 0u);
  EXPECT_EQ(first->validUntil, 5u);
  EXPECT_EQ(second->id, 0x10);
  EXPECT_EQ(second->validFrom, 5u);
  EXPECT_EQ(second->validUntil, 0u);

  struct Case {
    uint8_t nad;
    uint32_t generation;
    bool found;
  };
  const Case cases[] = {
      {0x0A, 0, true}, {0x0A, 4, true},           {0x0A, 5, false}, {0x10, 4, false},
      {0x10, 5, true}, {0x10, 0xFFFFFFFFu, true}, {0x0B, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("nad " + std::to_string(c.nad) + " generation " + std::to_string(c.generation));
    uint64_t position = 0;
    EXPECT_EQ(findNodeByNad(&db, c.nad, c.generation, &position), c.found ? 1 : 0);
    // A miss must leave position at its start value, and 0 cannot be mistaken for a hit because
    // the node's index is 1.
    EXPECT_EQ(position, c.found ? node : 0u);
  }
}

// Closing the first entry at generation 0 writes 0 into its validUntil, which is the mark for an
// open entry. Both NADs therefore go on finding the node, whatever the generation.
TEST_F(LdfDatabaseTest, AssignAtGenerationZeroLeavesBothEntriesOpen) {
  const uint64_t node = addNode("LSM", kNodeAttributesParsed);
  ASSERT_EQ(assignNad(&db, node, 0x0A, 0), 1);
  ASSERT_EQ(assignNad(&db, node, 0x0B, 0), 1);
  EXPECT_EQ(nodesWithNad(0x0A, 0), std::vector<uint64_t>{node});
  EXPECT_EQ(nodesWithNad(0x0B, 3), std::vector<uint64_t>{node});
}

TEST_F(LdfDatabaseTest, BroadcastEnumeratesNodesOfKindOneWithAValidNad) {
  const uint64_t a = addNode("A", kNodeAttributesParsed);
  const uint64_t declared = addNode("Declared", kNodeDeclared);
  const uint64_t b = addNode("B", kNodeAttributesParsed);
  const uint64_t logicalNode = addNode("Logical", kNodeLogical);
  const uint64_t late = addNode("Late", kNodeAttributesParsed);
  // Has the right kind but an empty history, so even a broadcast must pass over it.
  const uint64_t none = addNode("NoNad", kNodeAttributesParsed);
  ASSERT_EQ(assignNad(&db, a, 1, 0), 1);
  ASSERT_EQ(assignNad(&db, declared, 2, 0), 1);
  ASSERT_EQ(assignNad(&db, b, 3, 0), 1);
  ASSERT_EQ(assignNad(&db, logicalNode, 4, 0), 1);
  ASSERT_EQ(assignNad(&db, late, 5, 3), 1); // only from generation 3
  (void)none;

  // The helpers hand out indexes 1 to 6 in order, so generation 0 yields 1 and 3. From generation
  // 3 on, Late at index 5 joins them.
  EXPECT_EQ(nodesWithNad(kBroadcastNad, 0), (std::vector<uint64_t>{a, b}));
  EXPECT_EQ(nodesWithNad(kBroadcastNad, 3), (std::vector<uint64_t>{a, b, late}));
  EXPECT_TRUE(nodesWithNad(2, 0).empty()) << "declared-only nodes are never found by NAD";
  EXPECT_TRUE(nodesWithNad(4, 0).empty()) << "logical nodes are never found by NAD";

  // Node A holds NAD 1 but lies before the start position, so it must not be found, and the
  // position passed in must survive the miss.
  uint64_t position = b + 1;
  EXPECT_EQ(findNodeByNad(&db, 1, 0, &position), 0) << "the search starts at position";
  EXPECT_EQ(position, b + 1);
}

// All three nodes carry NAD 7. The declared one comes first in the table but is passed over for
// its kind, and of the other two the lower index wins.
TEST_F(LdfDatabaseTest, InitialNadLookupOnlySeesCompleteNodes) {
  const uint64_t declared = addNode("Declared", kNodeDeclared);
  const uint64_t a = addNode("A", kNodeAttributesParsed);
  const uint64_t b = addNode("B", kNodeAttributesParsed);
  nodeAt(&db, declared)->initialNad = 7;
  nodeAt(&db, a)->initialNad = 7;
  nodeAt(&db, b)->initialNad = 7;
  uint64_t i = 0;
  ASSERT_EQ(findNodeByInitialNad(&db, 7, &i), 1);
  EXPECT_EQ(i, a);
}

// Pending holds 0x10 and comes first in the table, yet being undefined it must never be returned.
// Identifier 0x10 belongs to First up to generation 3 and to Second from 4 on, when First has
// moved to 0x20. The 99 in the table stands for a result left untouched.
TEST_F(LdfDatabaseTest, FrameByIdSkipsUndefinedFramesAndFollowsHistory) {
  const uint64_t pending = addFrame("Pending", 0);
  const uint64_t first = addFrame("First", 1);
  const uint64_t second = addFrame("Second", 1);
  ASSERT_EQ(assignFrameId(&db, pending, 0x10, 0), 1);
  ASSERT_EQ(assignFrameId(&db, first, 0x10, 0), 1);
  ASSERT_EQ(assignFrameId(&db, first, 0x20, 4), 1);
  ASSERT_EQ(assignFrameId(&db, second, 0x10, 4), 1);

  struct Case {
    uint8_t id;
    uint32_t generation;
    int result;
    uint64_t frame;
  };
  const Case cases[] = {
      {0x10, 0, 1, first}, {0x10, 3, 1, first}, {0x10, 4, 1, second},
      {0x20, 3, 0, 99},    {0x20, 4, 1, first}, {0x30, 0, 0, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " generation " + std::to_string(c.generation));
    uint64_t i = 99;
    EXPECT_EQ(findFrameById(&db, c.id, c.generation, &i), c.result);
    EXPECT_EQ(i, c.frame);
  }
}

TEST_F(LdfDatabaseTest, EncodingValueTakesFirstEntryThatRendersRaw) {
  const uint64_t mixed = addEncodingType("Mixed", {physical(0, 100), textKind(kBcdValue)});
  const uint64_t states =
      addEncodingType("States", {logical(0, "off"), logical(1, "on"), physical(1, 3)});
  const uint64_t ascii = addEncodingType("Ascii", {logical(5, "five"), textKind(kAsciiValue)});
  const uint64_t pending = addEncodingType("Pending", {textKind(kBcdValue)});
  // The helper sets defined, so it is cleared again: an undefined type gives no value even though
  // its BCD entry would match.
  encodingTypeAt(&db, pending)->defined = 0;

  // In States, raw 1 fits both the logical entry and the range 1 to 3, and the earlier logical
  // entry wins; raw 3 reaches the range and raw 4 fits nothing. In Mixed, raw 200 lies outside the
  // range and falls through to the BCD entry. Type 99 has no record.
  struct Case {
    uint64_t type;
    uint16_t raw;
    int entry; // index into the type's values, -1 for nothing
  };
  const Case cases[] = {
      {mixed, 0, 0},  {mixed, 50, 0}, {mixed, 100, 0},  {mixed, 200, 1},
      {states, 0, 0}, {states, 1, 1}, {states, 3, 2},   {states, 4, -1},
      {ascii, 5, 0},  {ascii, 6, 1},  {pending, 1, -1}, {99, 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " raw " + std::to_string(c.raw));
    const EncodingValue *value = findEncodingValue(&db, c.type, c.raw);
    if (c.entry < 0) {
      EXPECT_EQ(value, nullptr);
    } else {
      // Compares addresses, so the result has to be the entry inside the type's own buffer and not
      // a copy.
      EXPECT_EQ(value,
                elementAt(&encodingTypeAt(&db, c.type)->values, static_cast<uint64_t>(c.entry)));
    }
  }
}

// No raw value is involved here: logical and physical entries are passed over, and order decides
// between the text kinds. In Mixed the ASCII entry at 1 comes before the BCD entry at 2.
TEST_F(LdfDatabaseTest, TextEncodingIsFirstBcdOrAsciiEntry) {
  const uint64_t mixed =
      addEncodingType("Mixed", {logical(0, "x"), textKind(kAsciiValue), textKind(kBcdValue)});
  const uint64_t plain = addEncodingType("Plain", {logical(0, "x"), physical(0, 9)});
  const uint64_t pending = addEncodingType("Pending", {textKind(kBcdValue)});
  encodingTypeAt(&db, pending)->defined = 0;
  EXPECT_EQ(findTextEncoding(&db, mixed), elementAt(&encodingTypeAt(&db, mixed)->values, 1));
  EXPECT_EQ(findTextEncoding(&db, plain), nullptr);
  EXPECT_EQ(findTextEncoding(&db, pending), nullptr);
  EXPECT_EQ(findTextEncoding(&db, 42), nullptr);
}

// Outer leads to Inner and Inner to Composite, so both logical nodes resolve to the node that is
// not logical. A chain may also end at the master, index 0, which has no record of its own.
TEST_F(LdfDatabaseTest, ResolveNodeFollowsLogicalChains) {
  const uint64_t composite = addNode("Composite", kNodeAttributesParsed);
  const uint64_t inner = addNode("Inner", kNodeLogical);
  const uint64_t outer = addNode("Outer", kNodeLogical);
  nodeAt(&db, inner)->compositeNode = composite;
  nodeAt(&db, outer)->compositeNode = inner;
  const uint64_t toMaster = addNode("ToMaster", kNodeLogical);
  nodeAt(&db, toMaster)->compositeNode = 0;
  EXPECT_EQ(resolveNode(&db, outer), composite);
  EXPECT_EQ(resolveNode(&db, inner), composite);
  EXPECT_EQ(resolveNode(&db, composite), composite);
  EXPECT_EQ(resolveNode(&db, toMaster), 0u);
  EXPECT_EQ(resolveNode(&db, 50), 50u) << "an index without record is returned unchanged";
}

// The main point is that the calls return at all. Where a cycle of two stops is left open, so
// either member is accepted; a node that points to itself leaves only one answer.
TEST_F(LdfDatabaseTest, ResolveNodeStopsOnACycle) {
  const uint64_t a = addNode("A", kNodeLogical);
  const uint64_t b = addNode("B", kNodeLogical);
  const uint64_t self = addNode("Self", kNodeLogical);
  nodeAt(&db, a)->compositeNode = b;
  nodeAt(&db, b)->compositeNode = a;
  nodeAt(&db, self)->compositeNode = self;
  const uint64_t fromA = resolveNode(&db, a);
  EXPECT_TRUE(fromA == a || fromA == b);
  EXPECT_EQ(resolveNode(&db, self), self);
}

TEST_F(LdfDatabaseTest, AllocationFailureReturnsZeroAndLeavesOutUnchanged) {
  struct Case {
    const char *what;
    int (*add)(LdfDatabase *, const char *, uint64_t *);
    // A pointer to a data member, so one loop can check the table belonging to each add function
    // through db.*c.table.
    const DynBuffer LdfDatabase::*table;
  };
  const Case cases[] = {
      {"node", &findOrAddNode, &LdfDatabase::nodes},
      {"signal", &findOrAddSignal, &LdfDatabase::signals},
      {"frame", &findOrAddFrame, &LdfDatabase::frames},
      {"encoding type", &findOrAddEncodingType, &LdfDatabase::encodingTypes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Zero refuses the very next allocation and -1 lifts the refusal. Adding the same name
    // afterwards must give the first index, which shows that the failed attempt left nothing
    // behind.
    host.failAllocationsAfter(0);
    uint64_t i = 1234;
    EXPECT_EQ(c.add(&db, "New", &i), 0);
    EXPECT_EQ(i, 1234u);
    EXPECT_EQ(bufferCount(&(db.*c.table)), 0u) << "no half-built record is left behind";
    host.failAllocationsAfter(-1);
    ASSERT_EQ(c.add(&db, "New", &i), 1);
    EXPECT_EQ(i, c.table == &LdfDatabase::nodes ? 1u : 0u);
  }
}

TEST_F(LdfDatabaseTest, FullTableFailsToGrow) {
  // Fills the table to exactly its starting capacity, so the next add has to grow it.
  for (int n = 0; n < 64; ++n) {
    uint64_t i = 0;
    ASSERT_EQ(findOrAddEncodingType(&db, ("E" + std::to_string(n)).c_str(), &i), 1);
  }
  // The new record's own value table is taken, the table's growth is not.
  host.failAllocationsAfter(1);
  uint64_t i = 5555;
  EXPECT_EQ(findOrAddEncodingType(&db, "E64", &i), 0);
  EXPECT_EQ(i, 5555u);
  EXPECT_EQ(db.encodingTypes.status, kStatusMemoryExhausted);
  EXPECT_EQ(bufferCount(&db.encodingTypes), 64u);
  uint64_t found = 0;
  // The table keeps its exhausted status, but the records already in it can still be looked up.
  ASSERT_EQ(findEncodingType(&db, "E63", &found), 1);
  EXPECT_EQ(found, 63u);
}

TEST_F(LdfDatabaseTest, AssignFailureKeepsPreviousEntryClosed) {
  const uint64_t node = addNode("LSM", kNodeAttributesParsed);
  for (uint32_t g = 0; g < 5; ++g) {
    // NADs 1 to 5 start at generations 0, 2, 4, 6 and 8, each closing the one before.
    ASSERT_EQ(assignNad(&db, node, static_cast<uint8_t>(g + 1), g * 2), 1); // fills capacity 5
  }
  host.failAllocationsAfter(0);
  // The open entry is closed before the new one is appended. When the append is refused, NAD 5
  // thus ends at 20 with no successor: generation 19 still finds the node and generation 20 finds
  // none.
  EXPECT_EQ(assignNad(&db, node, 0x30, 20), 0);
  const DynBuffer *history = &nodeAt(&db, node)->nadHistory;
  ASSERT_EQ(bufferCount(history), 5u);
  EXPECT_EQ(static_cast<const IdAssignment *>(elementAt(history, 4))->validUntil, 20u);
  EXPECT_TRUE(nodesWithNad(kBroadcastNad, 20).empty());
  EXPECT_EQ(nodesWithNad(5, 19), std::vector<uint64_t>{node});

  EXPECT_EQ(assignNad(&db, 0, 1, 0), 0) << "the master has no NAD history";
  EXPECT_EQ(assignFrameId(&db, 3, 1, 0), 0) << "no such frame";
}

TEST(LdfDatabaseCreation, StopsAtFirstTableThatCannotBeCreated) {
  // Covers a failure at the first, second, third and fourth allocation that initDatabase makes.
  for (int64_t okAllocations = 0; okAllocations < 4; ++okAllocations) {
    SCOPED_TRACE("allocations before failure " + std::to_string(okAllocations));
    TestHost host;
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);
    auto *db = static_cast<LdfDatabase *>(ownerAlloc(&state->log, sizeof(LdfDatabase)));
    const int64_t before = host.allocationCount();
    host.failAllocationsAfter(okAllocations);
    EXPECT_EQ(initDatabase(db, &state->log, nullptr), 0);
    // The host counts refused attempts too: with two allowed, the third is refused and the
    // difference is 3. A larger number would mean that creation went on after the failure.
    EXPECT_EQ(host.allocationCount() - before, okAllocations + 1) << "no attempt after failure";
    // A partly created database stays safe to read and to release.
    uint64_t i = 3;
    EXPECT_EQ(findFrame(db, "x", &i), 0);
    EXPECT_EQ(encodingTypeAt(db, 0), nullptr);
    releaseDatabase(db);
    EXPECT_EQ(db->owner, nullptr);
  }
}

TEST_F(LdfDatabaseTest, ReleaseEmptiesEveryTable) {
  std::strcpy(db.masterName, "M");
  std::strcpy(db.channelName, "C");
  db.linSpeed = 19.2;
  uint64_t i = 0;
  const uint64_t node = addNode("N", kNodeAttributesParsed);
  ASSERT_EQ(assignNad(&db, node, 1, 0), 1);
  ASSERT_EQ(findOrAddSignal(&db, "S", &i), 1);
  ASSERT_EQ(findOrAddFrame(&db, "F", &i), 1);
  ASSERT_EQ(findOrAddEncodingType(&db, "E", &i), 1);
  releaseDatabase(&db);
  EXPECT_EQ(db.owner, nullptr);
  EXPECT_STREQ(db.masterName, "");
  EXPECT_STREQ(db.channelName, "");
  EXPECT_EQ(db.linSpeed, 0.0);
  // The fields are read directly to tell a released table, with disabled status and no data, from
  // one that is merely empty.
  for (const DynBuffer *table : {&db.nodes, &db.signals, &db.frames, &db.encodingTypes}) {
    EXPECT_EQ(table->count, 0u);
    EXPECT_EQ(table->status, kStatusDisabled);
    EXPECT_EQ(table->data, nullptr);
  }
  // Lookups may still be called on a released database and report that nothing is there.
  EXPECT_EQ(nodeAt(&db, 1), nullptr);
  EXPECT_EQ(findNode(&db, "N", &i), 0);
}

} // namespace
