/*
 * Runs checkDatabase over small LIN databases and compares the log lines it writes, and the
 * lengths and checksum models it leaves in the frame records, with fixed expectations. The
 * fixture's helpers add records by name and return their indices, which later calls take as
 * publishers, subscribers, entries and composites, so records are normally built before those that
 * refer to them; index 0 as a publisher or subscriber means the master. check() then clears the
 * log, runs the checks and hands back the lines. The two large checksum tables call SetUp() again
 * for each row to start from an empty database. One test loads a description file through the
 * parser instead, and two make the host's allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/plugin_state.h"
#include "ldf/ldf_checks.h"
#include "ldf/ldf_database.h"
#include "ldf_load_harness.h"
#include "test_host.h"

namespace {

using testhost::TestHost;
using Lines = std::vector<std::string>;

// Databases are built through the database API the way the parser fills them.
struct LdfChecksTest : ::testing::Test {
  // Declared before state, whose initializer takes it: members are initialized in the order of
  // their declaration.
  TestHost host;
  PluginState *state = testhost::makePluginState(host);
  LdfDatabase *db = nullptr;

  // Gives the test an empty database of a LIN 2.1 file. Tests that loop over a table call it again
  // for each row, so that names such as "Sig" or "Frm" create new records there instead of finding
  // those of the row before.
  void SetUp() override {
    ASSERT_NE(state, nullptr);
    db = static_cast<LdfDatabase *>(ownerAlloc(&state->log, sizeof(LdfDatabase)));
    ASSERT_EQ(initDatabase(db, &state->log, nullptr), 1);
    // Messages print this name for publisher 0, as in "('LSM' != 'CEM')".
    std::strcpy(db->masterName, "CEM");
    // The master has no LIN_protocol of its own in these tests: its version is the file's. With
    // major 2 a frame sent or read by the master therefore keeps its enhanced checksum unless a
    // test lowers this value.
    db->protocolMajor = 2;
    db->protocolMinor = 1;
  }

  // Adds a slave and returns its index, the form in which signals, frames and logical nodes refer
  // to it. The kind decides whether the node counts as fully defined; protocolMajor is 2 by
  // default, so a node makes frames classic only where a test asks for an older one.
  uint64_t node(const char *name, uint8_t kind, uint8_t protocolMajor = 2) {
    uint64_t i = 0;
    EXPECT_EQ(findOrAddNode(db, name, &i), 1);
    LdfNode *record = nodeAt(db, i);
    record->kind = kind;
    record->protocolMajor = protocolMajor;
    return i;
  }

  // The composite index is stored without a check, which lets tests build chains that point at the
  // master, past the table or back at themselves.
  uint64_t logicalNode(const char *name, uint64_t composite) {
    const uint64_t i = node(name, kNodeLogical);
    nodeAt(db, i)->compositeNode = composite;
    return i;
  }

  // An undefined signal is one that was referred to but never declared: its flags stay 0 while its
  // other fields are filled. Subscribers are appended to the record, so use a name once per
  // database or the lists of both calls add up.
  uint64_t signal(const char *name, uint64_t publisher, std::initializer_list<uint64_t> subscribers,
                  bool defined = true) {
    uint64_t i = 0;
    EXPECT_EQ(findOrAddSignal(db, name, &i), 1);
    LdfSignal *record = signalAt(db, i);
    record->flags = defined ? kSignalDefined : 0;
    record->size = 8;
    record->publisher = publisher;
    for (uint64_t subscriber : subscribers) {
      auto *slot = static_cast<uint64_t *>(appendElements(&record->subscribers, 1));
      EXPECT_NE(slot, nullptr);
      *slot = subscriber;
    }
    return i;
  }

  // The entries mean different things by frame type: indices of signals for frames that carry
  // data, indices of the associated frames for an event-triggered one. As with signals, a repeated
  // name would append to the entries already there.
  uint64_t frame(const char *name, uint8_t type, uint64_t publisher, uint8_t length,
                 uint8_t checksumModel, std::initializer_list<uint64_t> entries,
                 bool defined = true) {
    uint64_t i = 0;
    EXPECT_EQ(findOrAddFrame(db, name, &i), 1);
    LdfFrame *record = frameAt(db, i);
    record->defined = defined ? 1 : 0;
    record->frameType = type;
    record->publisher = publisher;
    record->length = length;
    record->checksumModel = checksumModel;
    uint8_t offset = 0;
    for (uint64_t entry : entries) {
      auto *slot = static_cast<FrameEntry *>(appendElements(&record->entries, 1));
      EXPECT_NE(slot, nullptr);
      slot->index = entry;
      slot->offset = offset;
      // Entries lie one after another, 8 bits each as signal() sizes them: three entries get the
      // offsets 0, 8 and 16. The offset is a byte, so it would wrap to 0 at the 33rd entry.
      offset = static_cast<uint8_t>(offset + 8);
    }
    return i;
  }

  // Only the defined flag matters to the checks here; the type gets no values.
  uint64_t encodingType(const char *name, bool defined) {
    uint64_t i = 0;
    EXPECT_EQ(findOrAddEncodingType(db, name, &i), 1);
    encodingTypeAt(db, i)->defined = defined ? 1 : 0;
    return i;
  }

  // Returns the lines of the checks alone, as messages written while the database was built are
  // cleared first. The result must be 1 even when errors are reported: faults in the description
  // are logged, and 0 is kept for a failure of the checks themselves, as in the WorkStack tests,
  // which call checkDatabase directly.
  Lines check(int compositeConfigFound = 0) {
    host.clearLog();
    EXPECT_EQ(checkDatabase(db, compositeConfigFound), 1);
    return host.logLines();
  }
};

// Holds one correct record of each sort, so a check that becomes too strict shows up here as an
// unexpected line.
TEST_F(LdfChecksTest, ConsistentDatabaseGivesNoMessage) {
  const uint64_t lsm = node("LSM", kNodeAttributesParsed);
  const uint64_t composite = node("Composite", kNodeAttributesParsed);
  logicalNode("Logical", composite);
  const uint64_t s1 = signal("LSMerror", lsm, {0});
  const uint64_t s2 = signal("CEMcmd", 0, {lsm});
  encodingType("Dig2Bit", true);
  const uint64_t f1 = frame("LSM_Frm", kFrameUnconditional, lsm, 2, kChecksumEnhanced, {s1});
  frame("CEM_Frm", kFrameUnconditional, 0, 1, kChecksumEnhanced, {s2});
  // Published by the master although its associated frame is sent by LSM. That gives no mismatch
  // message, because the publisher comparison is between a frame and its signals, not between an
  // event-triggered frame and its entries.
  frame("Event", kFrameEventTriggered, 0, 0, kChecksumUnset, {f1});
  frame("MasterReq", kFrameDiagnostic, 0, 8, kChecksumClassic, {});
  EXPECT_EQ(check(), Lines{});
  EXPECT_EQ(frameAt(db, f1)->checksumModel, kChecksumEnhanced);
}

// A logical node is as good as the composite its chain ends at. PendingComposite therefore appears
// twice in effect, once for itself and once through BadLogical, while GoodLogical gives no line.
// Lines follow the order in which the nodes were added.
TEST_F(LdfChecksTest, SlaveNodesNotProperlyDefined) {
  const uint64_t complete = node("Complete", kNodeAttributesParsed);
  node("OnlyListed", kNodeDeclared);
  const uint64_t pending = node("PendingComposite", kNodeDeclared);
  logicalNode("GoodLogical", complete);
  logicalNode("BadLogical", pending);
  EXPECT_EQ(check(), (Lines{
                         "ERROR: slave node 'OnlyListed' is not properly defined!",
                         "ERROR: slave node 'PendingComposite' is not properly defined!",
                         "ERROR: slave node 'BadLogical' is not properly defined!",
                     }));
}

// The walk from a logical node to its composite has to stop at an index without a record and in a
// cycle. A walk that merely followed compositeNode would never return for LoopA, LoopB or Self.
TEST_F(LdfChecksTest, BrokenLogicalChainsAreReportedAndEnd) {
  const uint64_t complete = node("Complete", kNodeAttributesParsed);
  const uint64_t inner = logicalNode("Inner", complete);
  logicalNode("Outer", inner); // a chain of two logical nodes that ends properly
  logicalNode("OfMaster", 0);  // the master has no record to end the walk at
  // An index beyond the node table, which must be caught before the record is read.
  logicalNode("PastEnd", 99);
  // The 0 is a placeholder: LoopB's index is not known until LoopB exists, so the cycle is closed
  // by the assignment below.
  const uint64_t loopA = logicalNode("LoopA", 0);
  const uint64_t loopB = logicalNode("LoopB", loopA);
  nodeAt(db, loopA)->compositeNode = loopB;
  const uint64_t self = logicalNode("Self", 0);
  nodeAt(db, self)->compositeNode = self;
  EXPECT_EQ(check(), (Lines{
                         "ERROR: slave node 'OfMaster' is not properly defined!",
                         "ERROR: slave node 'PastEnd' is not properly defined!",
                         "ERROR: slave node 'LoopA' is not properly defined!",
                         "ERROR: slave node 'LoopB' is not properly defined!",
                         "ERROR: slave node 'Self' is not properly defined!",
                     }));
}

TEST_F(LdfChecksTest, UndefinedFrameIsReportedAndNotExamined) {
  // LIN 1.x on purpose. LSM publishes the frame, which would be enough to turn it classic if the
  // undefined frame were examined, so the unchanged enhanced model proves that it was passed over.
  const uint64_t lsm = node("LSM", kNodeAttributesParsed, 1);
  const uint64_t rsm = node("RSM", kNodeAttributesParsed);
  const uint64_t s = signal("Sig", rsm, {lsm}); // would mismatch and make the frame classic
  const uint64_t f = frame("Named", kFrameUnconditional, lsm, 1, kChecksumEnhanced, {s}, false);
  EXPECT_EQ(check(), Lines{"ERROR: frame 'Named' is not properly defined!"});
  EXPECT_EQ(frameAt(db, f)->checksumModel, kChecksumEnhanced);
}

TEST_F(LdfChecksTest, PublisherMismatchNamesBothAndSkipsChecksumDecision) {
  const uint64_t lsm = node("LSM", kNodeAttributesParsed);
  const uint64_t old = node("Old", kNodeAttributesParsed, 1);
  const uint64_t fromMaster = signal("FromMaster", 0, {old});
  const uint64_t fromLsm = signal("FromLsm", lsm, {old});
  const uint64_t f1 =
      frame("LsmFrame", kFrameUnconditional, lsm, 2, kChecksumEnhanced, {fromMaster});
  // A frame carried by a sporadic frame gets the same publisher comparison as an unconditional
  // one. Its publisher 0 is printed as the master's name.
  const uint64_t f2 =
      frame("MasterFrame", kFrameSporadicCarried, 0, 1, kChecksumEnhanced, {fromLsm});
  EXPECT_EQ(check(), (Lines{
                         "ERROR: publisher of frame 'LsmFrame' and signal 'FromMaster' don't "
                         "match: ('LSM' != 'CEM')!",
                         "ERROR: publisher of frame 'MasterFrame' and signal 'FromLsm' don't "
                         "match: ('CEM' != 'LSM')!",
                     }));
  // Still enhanced although Old reads the signal: the mismatched entry was not used to choose the
  // model.
  EXPECT_EQ(frameAt(db, f1)->checksumModel, kChecksumEnhanced);
  EXPECT_EQ(frameAt(db, f2)->checksumModel, kChecksumEnhanced);
}

// The publisher is a LIN 2.x slave in each row, so only the subscriber can change the model. A
// slave with parsed attributes counts with its own version, the master with the file's. A slave
// that is merely declared goes by the file too: classic in a LIN 1.3 file, no effect in a 2.x file
// even if its record says 1.
TEST_F(LdfChecksTest, ChecksumModelFollowsOldestSubscriber) {
  struct Case {
    const char *what;
    // 0 stands for a file that gave no version and is treated like 1: being below 2, it makes a
    // frame read by the master classic.
    uint8_t fileProtocolMajor;
    uint8_t frameType;
    uint8_t subscriberKind;     // kind of the slave subscriber; unused when it is the master
    uint8_t subscriberProtocol; // LIN_protocol major of the slave subscriber
    bool masterSubscribes;
    bool signalDefined;
    // The check moves a model only towards classic. An unset model with nothing but LIN 2.x
    // readers stays unset, it does not become enhanced; settledChecksumModel supplies that later.
    uint8_t checksumBefore;
    uint8_t checksumAfter;
  };
  const Case cases[] = {
      {"LIN 1.3 slave", 2, kFrameUnconditional, kNodeAttributesParsed, 1, false, true,
       kChecksumEnhanced, kChecksumClassic},
      {"LIN 2.x slave", 2, kFrameUnconditional, kNodeAttributesParsed, 2, false, true,
       kChecksumEnhanced, kChecksumEnhanced},
      {"LIN 2.x slave, model unset", 2, kFrameUnconditional, kNodeAttributesParsed, 2, false, true,
       kChecksumUnset, kChecksumUnset},
      {"LIN 1.3 slave, model unset", 2, kFrameUnconditional, kNodeAttributesParsed, 1, false, true,
       kChecksumUnset, kChecksumClassic},
      {"carried by a sporadic frame", 2, kFrameSporadicCarried, kNodeAttributesParsed, 1, false,
       true, kChecksumEnhanced, kChecksumClassic},
      {"diagnostic frame not examined", 2, kFrameDiagnostic, kNodeAttributesParsed, 1, false, true,
       kChecksumEnhanced, kChecksumEnhanced},
      {"frame of no known type not examined", 2, kFrameTypeUnknown, kNodeAttributesParsed, 1, false,
       true, kChecksumEnhanced, kChecksumEnhanced},
      {"incomplete slave does not count", 2, kFrameUnconditional, kNodeDeclared, 1, false, true,
       kChecksumEnhanced, kChecksumEnhanced},
      {"slave without attributes in a LIN 1.3 file", 1, kFrameUnconditional, kNodeDeclared, 0,
       false, true, kChecksumUnset, kChecksumClassic},
      {"slave without attributes in a LIN 2.1 file", 2, kFrameUnconditional, kNodeDeclared, 0,
       false, true, kChecksumUnset, kChecksumUnset},
      {"undefined signal skipped", 2, kFrameUnconditional, kNodeAttributesParsed, 1, false, false,
       kChecksumEnhanced, kChecksumEnhanced},
      {"master in a LIN 1.3 file", 1, kFrameUnconditional, kNodeAttributesParsed, 2, true, true,
       kChecksumEnhanced, kChecksumClassic},
      {"master in a LIN 2.0 file", 2, kFrameUnconditional, kNodeAttributesParsed, 2, true, true,
       kChecksumEnhanced, kChecksumEnhanced},
      {"master in a file without version", 0, kFrameUnconditional, kNodeAttributesParsed, 2, true,
       true, kChecksumUnset, kChecksumClassic},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    db->protocolMajor = c.fileProtocolMajor;
    const uint64_t publisher = node("Pub", kNodeAttributesParsed);
    // Created in each row but left without a signal when the master subscribes. Its version there
    // is 2, so a classic result in those rows comes from the file's version.
    const uint64_t reader = node("Reader", c.subscriberKind, c.subscriberProtocol);
    const uint64_t s = c.masterSubscribes ? signal("Sig", publisher, {0}, c.signalDefined)
                                          : signal("Sig", publisher, {reader}, c.signalDefined);
    const uint64_t f = frame("Frm", c.frameType, publisher, 1, c.checksumBefore, {s});
    // Called directly, not through check(), because some rows also log errors, for the declared
    // slave or the undefined signal, and only the checksum model is of interest.
    checkDatabase(db, 0);
    EXPECT_EQ(frameAt(db, f)->checksumModel, c.checksumAfter);
  }
}

TEST_F(LdfChecksTest, FramePublishedByLin1xNodeIsClassic) {
  // A LIN 1.x node can only send the classic checksum, so its frames are classic even when
  // only LIN 2.x nodes read them. The signal is read by one LIN 2.1 slave only, so that
  // nothing but the publisher can make the frame classic.
  enum Publisher : uint8_t { kSlave, kLogicalOfSlave, kMaster, kLogicalOfMaster };
  // Rows differ in who sends the frame and in the version that sender counts with: its own for a
  // slave with attributes, the composite's for a logical node, the file's for the master and for a
  // slave without attributes.
  struct Case {
    const char *what;
    uint8_t fileProtocolMajor;
    Publisher publisher;
    uint8_t publisherKind;     // kind of the publishing slave (or the logical node's composite)
    uint8_t publisherProtocol; // its LIN_protocol major
    uint8_t frameType;
    uint8_t checksumBefore;
    uint8_t checksumAfter;
  };
  const Case cases[] = {
      {"LIN 1.3 slave", 2, kSlave, kNodeAttributesParsed, 1, kFrameUnconditional, kChecksumEnhanced,
       kChecksumClassic},
      {"LIN 1.3 slave, model unset", 2, kSlave, kNodeAttributesParsed, 1, kFrameUnconditional,
       kChecksumUnset, kChecksumClassic},
      {"LIN 1.3 slave, carried by a sporadic frame", 2, kSlave, kNodeAttributesParsed, 1,
       kFrameSporadicCarried, kChecksumEnhanced, kChecksumClassic},
      {"LIN 2.1 slave keeps its model", 2, kSlave, kNodeAttributesParsed, 2, kFrameUnconditional,
       kChecksumEnhanced, kChecksumEnhanced},
      {"LIN 2.1 slave, model unset", 2, kSlave, kNodeAttributesParsed, 2, kFrameUnconditional,
       kChecksumUnset, kChecksumUnset},
      {"logical node of a LIN 1.3 composite", 2, kLogicalOfSlave, kNodeAttributesParsed, 1,
       kFrameUnconditional, kChecksumEnhanced, kChecksumClassic},
      {"logical node of a LIN 2.1 composite", 2, kLogicalOfSlave, kNodeAttributesParsed, 2,
       kFrameUnconditional, kChecksumEnhanced, kChecksumEnhanced},
      {"slave without attributes in a LIN 1.3 file", 1, kSlave, kNodeDeclared, 0,
       kFrameUnconditional, kChecksumUnset, kChecksumClassic},
      {"slave without attributes in a LIN 2.1 file", 2, kSlave, kNodeDeclared, 0,
       kFrameUnconditional, kChecksumEnhanced, kChecksumEnhanced},
      {"master of a LIN 1.3 file", 1, kMaster, kNodeAttributesParsed, 2, kFrameUnconditional,
       kChecksumEnhanced, kChecksumClassic},
      {"master of a LIN 2.1 file", 2, kMaster, kNodeAttributesParsed, 1, kFrameUnconditional,
       kChecksumEnhanced, kChecksumEnhanced},
      {"broken chain to the master in a LIN 1.3 file", 1, kLogicalOfMaster, kNodeAttributesParsed,
       2, kFrameUnconditional, kChecksumEnhanced, kChecksumEnhanced},
      {"diagnostic frame not examined", 2, kSlave, kNodeAttributesParsed, 1, kFrameDiagnostic,
       kChecksumEnhanced, kChecksumEnhanced},
      {"frame of no known type not examined", 2, kSlave, kNodeAttributesParsed, 1,
       kFrameTypeUnknown, kChecksumEnhanced, kChecksumEnhanced},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    db->protocolMajor = c.fileProtocolMajor;
    // Exists in each row, even when it is not the publisher. In the row of the LIN 2.1 master it
    // has version 1, and the frame must stay enhanced because Sender neither sends nor reads it.
    const uint64_t slave = node("Sender", c.publisherKind, c.publisherProtocol);
    // Has its own LIN_protocol 2, so it does not make the frame classic even in the rows with a
    // LIN 1.3 file.
    const uint64_t reader = node("Reader", kNodeAttributesParsed, 2);
    uint64_t publisher = slave;
    if (c.publisher == kLogicalOfSlave) {
      publisher = logicalNode("Logical", slave);
    } else if (c.publisher == kMaster) {
      publisher = 0;
    } else if (c.publisher == kLogicalOfMaster) {
      // The chain ends at index 0, where there is no node record. The sender's version then
      // remains undecided and the frame keeps its model, although the master as direct publisher
      // would make it classic in the same file.
      publisher = logicalNode("Logical", 0);
    }
    const uint64_t s = signal("Sig", publisher, {reader});
    const uint64_t f = frame("Frm", c.frameType, publisher, 1, c.checksumBefore, {s});
    checkDatabase(db, 0);
    EXPECT_EQ(frameAt(db, f)->checksumModel, c.checksumAfter);
  }
}

// The publisher rule must sit outside the loop over the entries. Inside it, Empty would never be
// reached, and WithUndefined and WithForeign would lose it when their only entry is skipped.
TEST_F(LdfChecksTest, Lin1xPublisherCountsBeforeAndBesideTheEntries) {
  // Once per frame, whatever its entries: a frame without signals, one whose only signal was
  // never defined, and one whose signal belongs to another publisher are all classic, and the
  // entries' messages are written as before.
  const uint64_t old = node("Old", kNodeAttributesParsed, 1);
  const uint64_t modern = node("Modern", kNodeAttributesParsed, 2);
  const uint64_t undefined = signal("Undefined", old, {0}, false);
  // Sent by Modern but placed in a frame of Old, which gives the mismatch message. The frame still
  // turns classic, since its own publisher is the LIN 1.x node.
  const uint64_t foreign = signal("Foreign", modern, {0});
  const uint64_t empty = frame("Empty", kFrameUnconditional, old, 1, kChecksumEnhanced, {});
  const uint64_t withUndefined =
      frame("WithUndefined", kFrameUnconditional, old, 1, kChecksumEnhanced, {undefined});
  const uint64_t withForeign =
      frame("WithForeign", kFrameUnconditional, old, 1, kChecksumEnhanced, {foreign});
  // The undefined signal is reported once, by the check of the signals that runs after the frames,
  // and not at the frame that carries it.
  EXPECT_EQ(check(), (Lines{
                         "ERROR: publisher of frame 'WithForeign' and signal 'Foreign' don't "
                         "match: ('Old' != 'Modern')!",
                         "ERROR: signal 'Undefined' is not properly defined!",
                     }));
  EXPECT_EQ(frameAt(db, empty)->checksumModel, kChecksumClassic);
  EXPECT_EQ(frameAt(db, withUndefined)->checksumModel, kChecksumClassic);
  EXPECT_EQ(frameAt(db, withForeign)->checksumModel, kChecksumClassic);
}

// Both associated frames start out enhanced with length 2. FromOld is made classic by its
// publisher first, Event then takes classic from it as its first entry, and FromModern no longer
// matches. Were the event-triggered frames handled before that, no message would appear and Event
// would end up enhanced.
TEST_F(LdfChecksTest, EventTriggeredFrameSeesClassicFrameOfLin1xPublisher) {
  const uint64_t old = node("Old", kNodeAttributesParsed, 1);
  const uint64_t modern = node("Modern", kNodeAttributesParsed, 2);
  const uint64_t fromOld = frame("FromOld", kFrameUnconditional, old, 2, kChecksumEnhanced, {});
  const uint64_t fromModern =
      frame("FromModern", kFrameUnconditional, modern, 2, kChecksumEnhanced, {});
  const uint64_t event =
      frame("Event", kFrameEventTriggered, 0, 0, kChecksumUnset, {fromOld, fromModern});
  EXPECT_EQ(check(), Lines{"ERROR: frame 'FromModern' can't be added to event triggered frame "
                           "'Event'. Either length or checksum type does NOT match!"});
  EXPECT_EQ(frameAt(db, event)->checksumModel, kChecksumClassic);
}

// Covers both ways to a classic checksum, by publisher and by subscriber, with records filled by
// the parser instead of the fixture's helpers. The enhanced frames show that one old slave does
// not turn the whole network classic.
TEST(LdfChecksLoadTest, MixedNetworkOfLin21MasterAndLin13Slaves) {
  // A 2.1 master, a 1.3 slave that publishes (read only by the master), a 1.3 slave that only
  // subscribes and a 2.1 slave, loaded through the parser.
  ldftest::LoadRun run;
  ASSERT_EQ(run.loadPath(std::string(LIN_TEST_DATA_DIR) + "/ldf/mixed_network_21.ldf"), 1);
  EXPECT_EQ(run.messages(), Lines{});
  EXPECT_EQ(run.statusLine(), "LDFParser: EOF reached ('" + run.path + "').");
  const struct {
    const char *frame;
    uint8_t checksum;
  } expected[] = {
      {"SensorFrame", kChecksumClassic},     // sent by the 1.3 slave
      {"ActuatorFrame", kChecksumClassic},   // read by the 1.3 slave
      {"ModernFrame", kChecksumEnhanced},    // sent by the 2.1 slave to the 2.1 master
      {"ModernCmdFrame", kChecksumEnhanced}, // sent by the 2.1 master to the 2.1 slave
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.frame);
    uint64_t index = 0;
    // Has to stop the test on failure: index would still be 0 and the model of some other frame
    // would be compared.
    ASSERT_EQ(findFrame(run.db(), e.frame, &index), 1);
    EXPECT_EQ(frameAt(run.db(), index)->checksumModel, e.checksum);
  }
}

// The old node is the last subscriber of the last signal, so a search that stopped at the first
// signal or at the first subscriber would leave the frame enhanced.
TEST_F(LdfChecksTest, AnyOldSubscriberOfAnySignalMakesFrameClassic) {
  const uint64_t pub = node("Pub", kNodeAttributesParsed);
  const uint64_t modern = node("Modern", kNodeAttributesParsed, 2);
  const uint64_t old = node("Old", kNodeAttributesParsed, 1);
  const uint64_t s1 = signal("S1", pub, {modern});
  const uint64_t s2 = signal("S2", pub, {modern, old});
  const uint64_t f = frame("Frm", kFrameUnconditional, pub, 2, kChecksumEnhanced, {s1, s2});
  EXPECT_EQ(check(), Lines{});
  EXPECT_EQ(frameAt(db, f)->checksumModel, kChecksumClassic);
}

// The first entry sets the length and the model, here 2 and enhanced from A. The others are
// compared with it: B fits, C differs in length only, D in checksum only. A frame that does not
// fit is reported but does not change what Event took over.
TEST_F(LdfChecksTest, EventTriggeredFrameTakesFirstAssociatedFrame) {
  const uint64_t pub = node("Pub", kNodeAttributesParsed);
  const uint64_t a = frame("A", kFrameUnconditional, pub, 2, kChecksumEnhanced, {});
  const uint64_t b = frame("B", kFrameUnconditional, pub, 2, kChecksumEnhanced, {});
  const uint64_t c = frame("C", kFrameUnconditional, pub, 4, kChecksumEnhanced, {});
  const uint64_t d = frame("D", kFrameUnconditional, pub, 2, kChecksumClassic, {});
  const uint64_t event = frame("Event", kFrameEventTriggered, 0, 0, kChecksumUnset, {a, b, c, d});
  EXPECT_EQ(check(), (Lines{
                         "ERROR: frame 'C' can't be added to event triggered frame 'Event'. "
                         "Either length or checksum type does NOT match!",
                         "ERROR: frame 'D' can't be added to event triggered frame 'Event'. "
                         "Either length or checksum type does NOT match!",
                     }));
  EXPECT_EQ(frameAt(db, event)->length, 2);
  EXPECT_EQ(frameAt(db, event)->checksumModel, kChecksumEnhanced);
}

// The length 5 and the enhanced model given here are overwritten, so stale values do not survive
// when there is no associated frame to take them from.
TEST_F(LdfChecksTest, EventTriggeredFrameWithoutAssociatedFramesGetsZero) {
  const uint64_t event = frame("Event", kFrameEventTriggered, 0, 5, kChecksumEnhanced, {});
  EXPECT_EQ(check(), Lines{});
  EXPECT_EQ(frameAt(db, event)->length, 0);
  EXPECT_EQ(frameAt(db, event)->checksumModel, kChecksumUnset);
}

TEST_F(LdfChecksTest, EventTriggeredFramesUseChecksumsAfterCompletion) {
  // A is made classic by its old subscriber before the event-triggered frames are compared.
  const uint64_t pub = node("Pub", kNodeAttributesParsed);
  const uint64_t old = node("Old", kNodeAttributesParsed, 1);
  const uint64_t s = signal("S", pub, {old});
  const uint64_t a = frame("A", kFrameUnconditional, pub, 2, kChecksumEnhanced, {s});
  const uint64_t b = frame("B", kFrameUnconditional, pub, 2, kChecksumEnhanced, {});
  // The two event-triggered frames list the same frames in opposite order. First takes classic
  // from A, so B does not fit; Second takes enhanced from B, so A does not fit.
  const uint64_t first = frame("First", kFrameEventTriggered, 0, 0, kChecksumUnset, {a, b});
  const uint64_t second = frame("Second", kFrameEventTriggered, 0, 0, kChecksumUnset, {b, a});
  EXPECT_EQ(check(), (Lines{
                         "ERROR: frame 'A' can't be added to event triggered frame 'Second'. "
                         "Either length or checksum type does NOT match!",
                         "ERROR: frame 'B' can't be added to event triggered frame 'First'. "
                         "Either length or checksum type does NOT match!",
                     }))
      << "reported in descending frame order";
  EXPECT_EQ(frameAt(db, first)->checksumModel, kChecksumClassic);
  EXPECT_EQ(frameAt(db, second)->checksumModel, kChecksumEnhanced);
  EXPECT_EQ(frameAt(db, second)->length, 2);
}

// A signal that is defined but has no subscriber is fine; only the undefined records are reported,
// signals before encoding types.
TEST_F(LdfChecksTest, UndefinedSignalsAndEncodingTypes) {
  const uint64_t pub = node("Pub", kNodeAttributesParsed);
  signal("Defined", pub, {});
  signal("Referenced", 0, {}, false);
  encodingType("Done", true);
  encodingType("NeverDefined", false);
  EXPECT_EQ(check(), (Lines{
                         "ERROR: signal 'Referenced' is not properly defined!",
                         "ERROR: singal encoding type 'NeverDefined' is not properly defined!",
                     }));
}

// The warning needs both a configured name and a parser that did not find it. The found flag comes
// from the caller, as the database has no record of it that check() could look up. All rows share
// one empty database, so no other message can appear.
TEST_F(LdfChecksTest, CompositeConfigurationNotFound) {
  struct Case {
    const char *setting; // null: no setting
    int found;
    bool warned;
  };
  const Case cases[] = {
      {nullptr, 0, false},
      {"", 0, false},
      {"Cfg1", 1, false},
      {"Cfg1", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "none" : c.setting);
    db->compositeConfigName = c.setting;
    const Lines lines = check(c.found);
    EXPECT_EQ(lines, c.warned ? Lines{"WARNING: declared composite configuration name 'Cfg1' "
                                      "could not be found in LDF!"}
                              : Lines{});
  }
}

// The records are added roughly in the reverse order of the expected lines, encoding type first
// and node last, so the order can come only from the sequence of the checks.
TEST_F(LdfChecksTest, MessagesFollowTheOrderOfTheChecks) {
  db->compositeConfigName = "Cfg";
  encodingType("Enc", false);
  signal("Sig", 0, {}, false);
  const uint64_t a = frame("A", kFrameUnconditional, 0, 1, kChecksumEnhanced, {});
  const uint64_t b = frame("B", kFrameUnconditional, 0, 2, kChecksumEnhanced, {});
  frame("Event", kFrameEventTriggered, 0, 0, kChecksumUnset, {a, b});
  // Added after Event and yet reported before Event's mismatch: all frames are gone through once
  // before the event-triggered ones are compared.
  frame("Pending", kFrameTypeUnknown, 0, 0, kChecksumUnset, {}, false);
  node("Slave", kNodeDeclared);
  EXPECT_EQ(check(), (Lines{
                         "ERROR: slave node 'Slave' is not properly defined!",
                         "ERROR: frame 'Pending' is not properly defined!",
                         "ERROR: frame 'B' can't be added to event triggered frame 'Event'. "
                         "Either length or checksum type does NOT match!",
                         "ERROR: signal 'Sig' is not properly defined!",
                         "ERROR: singal encoding type 'Enc' is not properly defined!",
                         "WARNING: declared composite configuration name 'Cfg' could not be "
                         "found in LDF!",
                     }));
}

// The stack is created before the first check, so not even the undefined slave is reported.
TEST_F(LdfChecksTest, WorkStackCreationFailureFailsAtOnce) {
  node("Slave", kNodeDeclared);
  host.clearLog();
  // Set after the node was added, since building the database needs allocations too.
  host.failAllocationsAfter(0);
  EXPECT_EQ(checkDatabase(db, 0), 0);
  EXPECT_EQ(host.logLines(), Lines{});
}

TEST_F(LdfChecksTest, WorkStackGrowthFailureKeepsMessagesSoFar) {
  frame("Pending", kFrameUnconditional, 0, 0, kChecksumUnset, {}, false);
  const uint64_t a = frame("A", kFrameUnconditional, 0, 1, kChecksumEnhanced, {});
  std::vector<uint64_t> events;
  // The stack holds 20 entries at first, so the push for the 21st event-triggered frame makes it
  // grow, and that is the allocation that fails.
  for (int n = 0; n < 21; ++n) { // one more than the stack's initial capacity
    events.push_back(
        frame(("Event" + std::to_string(n)).c_str(), kFrameEventTriggered, 0, 0, 0, {a}));
  }
  signal("Sig", 0, {}, false);
  host.clearLog();
  host.failAllocationsAfter(1); // the stack itself, then nothing
  // The run ends in the middle of the frames: Pending was already logged, while the undefined
  // signal, whose check comes later, is not reported.
  EXPECT_EQ(checkDatabase(db, 0), 0);
  EXPECT_EQ(host.logLines(), Lines{"ERROR: frame 'Pending' is not properly defined!"});

  // Lifts the limit. The same database is then checked again from the start, which shows that the
  // aborted run left it usable, and each of the 21 event-triggered frames gets length 1 from A.
  host.failAllocationsAfter(-1);
  EXPECT_EQ(check(), (Lines{"ERROR: frame 'Pending' is not properly defined!",
                            "ERROR: signal 'Sig' is not properly defined!"}));
  for (uint64_t event : events) {
    EXPECT_EQ(frameAt(db, event)->length, 1);
  }
}

// Distinguishes the model stored in the record, which may stay unset, from the one
// settledChecksumModel derives from it. That function changes unset to enhanced and passes the
// other two through.
TEST_F(LdfChecksTest, ChecksumModelLeftUnsetSettlesAsEnhanced) {
  // In a LIN 1.3 file too: an unset model is not taken from the file's protocol version.
  db->protocolMajor = 1;
  const uint64_t modern = node("Modern", kNodeAttributesParsed, 2);
  // Never defined, so it has neither a length nor a model to hand on; an event-triggered frame
  // that takes its values from it stays unset.
  const uint64_t ghost = frame("Ghost", kFrameTypeUnknown, 0, 0, kChecksumUnset, {}, false);
  struct Case {
    const char *what;
    uint64_t frame;
    uint8_t stored;  // the model the database keeps
    uint8_t settled; // the model frames go on the bus with
  };
  // The frames are created while the table is being initialized, all in one database, so check()
  // has to come after it. The event-triggered ones are published by the master of a LIN 1.3 file,
  // which would make an unconditional frame classic but does not touch them.
  const Case cases[] = {
      {"event-triggered, no associated frames",
       frame("Lonely", kFrameEventTriggered, 0, 0, kChecksumUnset, {}), kChecksumUnset,
       kChecksumEnhanced},
      {"event-triggered, associated frame never defined",
       frame("Ghostly", kFrameEventTriggered, 0, 0, kChecksumUnset, {ghost}), kChecksumUnset,
       kChecksumEnhanced},
      {"unconditional, sent by a LIN 2.x node",
       frame("New", kFrameUnconditional, modern, 1, kChecksumEnhanced, {}), kChecksumEnhanced,
       kChecksumEnhanced},
      {"diagnostic", frame("MasterReq", kFrameDiagnostic, 0, 8, kChecksumClassic, {}),
       kChecksumClassic, kChecksumClassic},
  };
  // The lines are not compared, as Ghost gives an error that does not matter here.
  check();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frameAt(db, c.frame)->checksumModel, c.stored);
    EXPECT_EQ(settledChecksumModel(frameAt(db, c.frame)), c.settled);
  }
}

} // namespace
