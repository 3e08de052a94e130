// Header statements, the Nodes and Node_attributes sections and composite configurations, as
// loaded from text; and whole loads of the small network fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldf_load_harness.h"

namespace {

using ldftest::LoadRun;
using Lines = std::vector<std::string>;

const char *header(const std::string &language) {
  if (language == "none") {
    // A file without LIN_language_version counts as older than 2.1.
    return "LIN_description_file;\nLIN_protocol_version = \"2.1\";\n// no language version\n";
  }
  return language == "2.0" ? ldftest::kHeader20 : ldftest::kHeader21;
}

// A file with master M, slave A and the attribute statements `attributes` in A's block; the
// first attribute statement is on line 7.
std::string nodeFile(const std::string &attributes, const std::string &language = "2.1") {
  return std::string(header(language)) +
         "Nodes { Master : M , 5 ms , 0 ms ; Slaves : A ; }\n"
         "Node_attributes {\n"
         "  A {\n" +
         attributes + "  }\n}\n";
}

// Reads entry `i` of a node's NAD history as a typed record. Nothing here checks `i`, so a caller
// first asserts the buffer count.
const IdAssignment *nad(const LdfNode *node, uint64_t i) {
  return static_cast<const IdAssignment *>(elementAt(&node->nadHistory, i));
}

// The protocol version is 2.2 and the language version 2.1, so a parser that swapped the two would
// fail on the minor numbers. The blanks before the semicolons also show that spacing there doesn't
// matter.
TEST(LdfHeaderNodesTest, HeaderValues) {
  LoadRun run;
  ASSERT_EQ(run.loadText("LIN_description_file ;\nLIN_protocol_version = \"2.2\" ;\n"
                         "LIN_language_version = \"2.1\" ;\nLIN_speed = 19.2 kbps ;\n"
                         "Channel_name = \"Body LIN\" ;\n"),
            1);
  // messages() drops the first and the last log line, so an empty list means that nothing was
  // reported between the start line and the status line.
  EXPECT_EQ(run.messages(), Lines{});
  const LdfDatabase *db = run.db();
  EXPECT_EQ(db->protocolMajor, 2);
  EXPECT_EQ(db->protocolMinor, 2);
  EXPECT_EQ(db->languageMajor, 2);
  EXPECT_EQ(db->languageMinor, 1);
  EXPECT_DOUBLE_EQ(db->linSpeed, 19.2);
  EXPECT_STREQ(db->channelName, "Body LIN");
}

TEST(LdfHeaderNodesTest, SpeedValues) {
  struct Case {
    const char *text;
    double speed;
  };
  // Besides plain decimals, the cases cover a whole number without a point, zero, and a fraction
  // without a leading digit: ".5" must load as 0.5.
  const Case cases[] = {{"19.2", 19.2}, {"19", 19.0}, {"10.417", 10.417}, {"0", 0.0}, {".5", 0.5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Each case gets a new host and plug-in state, so no log line or database value carries over.
    // The temporary file is named after the test, so each case overwrites the file of the case
    // before it.
    LoadRun run;
    ASSERT_EQ(
        run.loadText(std::string("LIN_description_file;\nLIN_speed = ") + c.text + " kbps;\n"), 1);
    EXPECT_EQ(run.messages(), Lines{});
    EXPECT_DOUBLE_EQ(run.db()->linSpeed, c.speed);
  }
}

TEST(LdfHeaderNodesTest, LongChannelNameIsCutTo100Characters) {
  LoadRun run;
  // The name of 150 characters is longer than what is kept. The load must still return 1, and the
  // first 100 characters remain. Whether the cut is logged is left open here.
  ASSERT_EQ(
      run.loadText("LIN_description_file;\nChannel_name = \"" + std::string(150, 'c') + "\";\n"),
      1);
  EXPECT_EQ(std::string(run.db()->channelName), std::string(100, 'c'));
}

TEST(LdfHeaderNodesTest, MasterAndSlaves) {
  LoadRun run;
  ASSERT_EQ(run.loadText(std::string(ldftest::kHeader21) +
                         "Nodes {\n  Master : M , 5 ms , 0.1 ms ;\n  Slaves : A , B ;\n}\n"),
            1);
  const LdfDatabase *db = run.db();
  EXPECT_STREQ(db->masterName, "M");
  EXPECT_DOUBLE_EQ(db->masterTimeBase, 5.0);
  EXPECT_DOUBLE_EQ(db->masterJitter, 0.1);
  // The master has index 0 and the slaves follow from 1 in the order they are listed. nodeIndex()
  // gives 9999 for an unknown name, so a missing node can't pass as index 0.
  EXPECT_EQ(run.nodeIndex("M"), 0u);
  EXPECT_EQ(run.nodeIndex("A"), 1u);
  EXPECT_EQ(run.nodeIndex("B"), 2u);
  // The buffer holds just the two slaves, although the indices run from 0 to 2. An index from
  // findNode() is therefore not a position in `nodes`: slave A has index 1 but is the first of the
  // two entries.
  EXPECT_EQ(bufferCount(&db->nodes), 2u);
  // A slave that is listed under Nodes but has no attribute block stays in the declared state, and
  // that state goes with the error lines expected below.
  EXPECT_EQ(run.node("A")->kind, kNodeDeclared);
  // Neither slave got attributes.
  EXPECT_EQ(run.messages(), (Lines{"ERROR: slave node 'A' is not properly defined!",
                                   "ERROR: slave node 'B' is not properly defined!"}));
}

TEST(LdfHeaderNodesTest, NodeAttributes) {
  LoadRun run;
  ASSERT_EQ(run.loadText(nodeFile("    LIN_protocol = \"2.1\" ;\n"
                                  "    configured_NAD = 0x10 ;\n"
                                  "    initial_NAD = 0x20 ;\n"
                                  "    product_id = 0x1E , 0x1 , 0 ;\n")),
            1);
  EXPECT_EQ(run.messages(), Lines{});
  const LdfNode *a = run.node("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, kNodeAttributesParsed);
  EXPECT_EQ(a->protocolMajor, 2);
  EXPECT_EQ(a->protocolMinor, 1);
  // configured_NAD adds one entry to the history and initial_NAD adds none, so the two statements
  // together leave a count of 1.
  ASSERT_EQ(bufferCount(&a->nadHistory), 1u);
  EXPECT_EQ(nad(a, 0)->id, 0x10);
  // An assignment that comes from the file has 0 for both ends of its validity.
  EXPECT_EQ(nad(a, 0)->validFrom, 0u);
  EXPECT_EQ(nad(a, 0)->validUntil, 0u);
  // configured_NAD also sets the initial NAD, here to 0x10 at first. The initial_NAD statement
  // that follows replaces it with 0x20 and leaves the history entry at 0x10.
  EXPECT_EQ(a->initialNad, 0x20);
  EXPECT_EQ(a->supplierId, 0x1E);
  EXPECT_EQ(a->functionId, 1);
  EXPECT_EQ(a->variant, 0);
}

// Both statements write the same initial NAD field, so their order in the file decides the result.
// The history grows with each configured_NAD and ignores initial_NAD.
TEST(LdfHeaderNodesTest, LaterNadStatementWinsTheInitialNad) {
  struct Case {
    const char *name;
    const char *attributes;
    uint8_t initialNad;
    uint64_t assignments;
  };
  // In the second case 6 is stored first and configured_NAD then overwrites it with 5, with one
  // history entry. In the third, 5 and 7 each add an entry and 7 remains as the initial NAD.
  const Case cases[] = {
      {"configured first", "    configured_NAD = 5 ; initial_NAD = 6 ;\n", 6, 1},
      {"initial first", "    initial_NAD = 6 ; configured_NAD = 5 ;\n", 5, 1},
      {"two configured NADs", "    configured_NAD = 5 ; configured_NAD = 7 ;\n", 7, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    ASSERT_EQ(run.loadText(nodeFile(std::string("    LIN_protocol = \"2.1\" ;\n") + c.attributes)),
              1);
    const LdfNode *a = run.node("A");
    EXPECT_EQ(a->initialNad, c.initialNad);
    EXPECT_EQ(bufferCount(&a->nadHistory), c.assignments);
  }
}

// An 8-bit field accepts -128 to 255 without a warning, the signed and unsigned ranges taken
// together. Anything outside is reported but still stored, cut to its low byte.
TEST(LdfHeaderNodesTest, RangeChecksWarnAndStoreTheLowBits) {
  struct Case {
    const char *value;
    uint8_t stored;
    bool warns;
  };
  // 300 is 256 + 44, so 44 is stored. -1 becomes 255 and -128 becomes 128 without a warning, while
  // -129 has the low byte 0x7F, which is 127. 99999999999 ends in the byte 0xFF; a value clamped
  // to the largest 32-bit integer would end in the same byte, so this case doesn't tell cutting
  // from clamping.
  const Case cases[] = {
      {"300", 44, true}, {"-1", 255, false},   {"0x7F", 0x7F, false}, {"255", 255, false},
      {"256", 0, true},  {"-128", 128, false}, {"-129", 127, true},   {"99999999999", 255, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    LoadRun run;
    ASSERT_EQ(
        run.loadText(nodeFile(std::string("    LIN_protocol = \"2.1\" ;\n    initial_NAD = ") +
                              c.value + " ;\n")),
        1);
    EXPECT_EQ(run.node("A")->initialNad, c.stored);
    Lines expected;
    if (c.warns) {
      expected.push_back(run.at(8, 19) + " WARNING: token '" + c.value +
                         "' overflows, only 8 bit values are allowed!");
    }
    EXPECT_EQ(run.messages(), expected);
  }
}

// The supplier and function fields are 16 bits wide and the variant 8 bits, each with the same
// combined signed and unsigned range as above. A bad field doesn't stop the ones after it from
// being read.
TEST(LdfHeaderNodesTest, ProductIdFieldWidths) {
  struct Case {
    const char *text;
    uint16_t supplier;
    uint16_t function;
    uint8_t variant;
    Lines warnings;
  };
  // 65536 wraps to 0 and -32769 to 32767, each with a warning, while -32768 is in range and is
  // stored as 32768. The last case leaves out the third number, and the variant is then 0. A
  // warning is written with a short "{line.column}" prefix because the file path isn't known until
  // the load has run.
  const Case cases[] = {
      {"0 , 65535 , 255", 0, 65535, 255, {}},
      {"65536 , -32768 , 0",
       0,
       32768,
       0,
       {"{8.18} WARNING: token '65536' overflows, only 16 bit values are allowed!"}},
      {"1 , -32769 , 300",
       1,
       32767,
       44,
       {"{8.22} WARNING: token '-32769' overflows, only 16 bit values are allowed!",
        "{8.31} WARNING: token '300' overflows, only 8 bit values are allowed!"}},
      {"0x1234 , 0xABCD", 0x1234, 0xABCD, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    LoadRun run;
    ASSERT_EQ(run.loadText(nodeFile(std::string("    LIN_protocol = \"2.1\" ;\n    product_id = ") +
                                    c.text + " ;\n")),
              1);
    const LdfNode *a = run.node("A");
    EXPECT_EQ(a->supplierId, c.supplier);
    EXPECT_EQ(a->functionId, c.function);
    EXPECT_EQ(a->variant, c.variant);
    Lines expected;
    for (const std::string &w : c.warnings) {
      // Turns the short prefix into a real one. In "{8.22} WARNING" the two characters from offset
      // 3 are the column, 22, and the text from offset 6 on is the message with its leading blank.
      // This works just for a one-digit line and a two-digit column, and the line is fixed at 8.
      unsigned column = static_cast<unsigned>(std::stoul(w.substr(3, 2)));
      expected.push_back(run.at(8, column) + w.substr(6));
    }
    EXPECT_EQ(run.messages(), expected);
  }
}

// The language version of the file, not the protocol version of the node, decides how the
// LIN_protocol value is written. A file without a language version follows the older, numeric
// form.
TEST(LdfHeaderNodesTest, NodeProtocolIsANumberBeforeLanguage21AndAStringFrom21) {
  struct Case {
    const char *language;
    const char *value;
    bool accepted;
    const char *message;
  };
  // `message` is the error text after the position and is empty for accepted values. The value "2"
  // is a number, as language 2.0 wants, but fails the later format check because it has no minor
  // part.
  const Case cases[] = {
      {"2.0", "2.0", true, ""},
      {"2.0", "\"2.0\"", false,
       " ERROR: expected token 'float' in 'NODEATTRIBUTEDEF_LIN_PROTOCOL' context, but found "
       "'string' '2.0'!"},
      {"2.1", "\"2.0\"", true, ""},
      {"2.1", "2.0", false,
       " ERROR: expected token 'string' in 'NODEATTRIBUTEDEF_LIN_PROTOCOL' context, but found "
       "'float' '2.0'!"},
      {"2.0", "2", false, " ERROR: string '2' has wrong format! \"00.01\" to \"99.99\" expected."},
      {"none", "2.0", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.value);
    LoadRun run;
    ASSERT_EQ(
        run.loadText(nodeFile(std::string("    LIN_protocol = ") + c.value + " ;\n", c.language)),
        1);
    const LdfNode *a = run.node("A");
    if (c.accepted) {
      EXPECT_EQ(run.messages(), Lines{});
      EXPECT_EQ(a->protocolMajor, 2);
      EXPECT_EQ(a->protocolMinor, 0);
    } else {
      // Column of the semicolon at which parsing resumes. The value starts at column 20 and is
      // followed by one blank, so a value of n characters puts the semicolon at 21 + n. For "2.0"
      // in quotes n is 5, giving column 26.
      unsigned end = static_cast<unsigned>(21 + std::string(c.value).size());
      EXPECT_EQ(run.messages(),
                (Lines{run.at(7, 20) + c.message,
                       run.at(7, end) + " INFO: tokens skipped till token ';', context is now "
                                        "'NODE_ATTRIBUTE_DEF'."}));
      // A rejected value leaves the version at 0 rather than storing part of it: "2" doesn't set
      // the major number to 2.
      EXPECT_EQ(a->protocolMajor, 0);
      // The rest of the block is still parsed.
      EXPECT_EQ(a->kind, kNodeAttributesParsed);
    }
  }
}

// Attributes are checked in file order against the version known so far. Until LIN_protocol is
// read, the node counts as older than 2.0, so attributes that came with 2.0 warn when they stand
// before it.
TEST(LdfHeaderNodesTest, FeaturesOfProtocol20WarnBeforeTheProtocolIsKnown) {
  LoadRun run;
  ASSERT_EQ(run.loadText(nodeFile("    product_id = 0x1E , 0x1 ;\n"
                                  "    P2_min = 50 ms ;\n"
                                  "    LIN_protocol = \"1.3\" ;\n"
                                  "    configured_NAD = 3 ;\n")),
            1);
  EXPECT_EQ(run.messages(),
            (Lines{run.at(7, 5) + " WARNING: token 'product_id' is a feature not allowed in lin "
                                  "protocol versions prior to '2.0'!",
                   run.at(8, 5) + " WARNING: token 'P2_min' is a feature not allowed in lin "
                                  "protocol versions prior to '2.0'!"}));
  const LdfNode *a = run.node("A");
  // The warning doesn't discard the value: the product id is stored even though the node later
  // turns out to be a 1.3 node.
  EXPECT_EQ(a->supplierId, 0x1E);
  EXPECT_EQ(a->functionId, 1);
  EXPECT_EQ(a->protocolMajor, 1);
  EXPECT_EQ(a->protocolMinor, 3);
  EXPECT_EQ(a->initialNad, 3);
}

// LIN_protocol has to come first in this text, since P2_min before it would warn. The initial_NAD
// at the end shows that parsing is still in step after the skipped statements, including the one
// with a comma-separated list.
TEST(LdfHeaderNodesTest, DiagnosticTimingAttributesAreSkippedSilently) {
  LoadRun run;
  ASSERT_EQ(run.loadText(nodeFile("    LIN_protocol = \"2.1\" ;\n"
                                  "    P2_min = 50 ms ; ST_min = 0 ms ;\n"
                                  "    N_As_timeout = 1000 ms ; N_Cr_timeout = 1000 ms ;\n"
                                  "    fault_state_signals = X , Y ;\n"
                                  "    initial_NAD = 9 ;\n")),
            1);
  EXPECT_EQ(run.messages(), Lines{});
  EXPECT_EQ(run.node("A")->initialNad, 9);
  uint64_t i = 0;
  // Names listed in fault_state_signals are skipped with the statement, so they don't create
  // signals.
  EXPECT_EQ(findSignal(run.db(), "X", &i), 0);
}

// The protocol version of the node selects the form of the list: 1.3 and 2.0 give each frame a
// message id, while 2.1 and 2.2 list just the names.
TEST(LdfHeaderNodesTest, ConfigurableFramesByNodeProtocol) {
  struct Case {
    const char *protocol;
    const char *frames;
    std::vector<uint16_t> messageIds;
  };
  // Where the form has no ids, the stored message id is 0. The ids are given in decimal and in
  // hexadecimal.
  const Case cases[] = {
      {"\"2.0\"", "{ F1 = 1 ; F2 = 0x2 ; }", {1, 2}},
      {"\"2.1\"", "{ F1 ; F2 ; }", {0, 0}},
      {"\"2.2\"", "{ F1 ; F2 ; }", {0, 0}},
      {"\"1.3\"", "{ F1 = 0x1300 ; F2 = 7 ; }", {0x1300, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.protocol);
    LoadRun run;
    ASSERT_EQ(run.loadText(nodeFile(std::string("    LIN_protocol = ") + c.protocol +
                                    " ;\n    configurable_frames " + c.frames + "\n")),
              1);
    const LdfNode *a = run.node("A");
    ASSERT_EQ(bufferCount(&a->configurableFrames), c.messageIds.size());
    const char *names[] = {"F1", "F2"};
    for (uint64_t i = 0; i < c.messageIds.size(); ++i) {
      auto *entry = static_cast<const ConfigurableFrame *>(elementAt(&a->configurableFrames, i));
      // The start value 99 is not a valid result here, so a lookup that left it untouched would
      // not match. The file has no Frames section, yet both names must be found: being listed as
      // configurable is enough to create the frame.
      uint64_t frame = 99;
      ASSERT_EQ(findFrame(run.db(), names[i], &frame), 1);
      EXPECT_EQ(entry->frame, frame);
      EXPECT_EQ(entry->messageId, c.messageIds[i]);
    }
    EXPECT_EQ(a->kind, kNodeAttributesParsed);
  }
}

// Uses the list form of 2.1 for the first frame of a 2.0 node. The error costs that entry its id
// but not the rest of the list.
TEST(LdfHeaderNodesTest, ConfigurableFrameFormOfTheOtherProtocolIsUnexpected) {
  LoadRun run;
  ASSERT_EQ(run.loadText(nodeFile("    LIN_protocol = \"2.0\" ;\n"
                                  "    configurable_frames { F1 ; F2 = 5 ; }\n")),
            1);
  Lines messages = run.messages();
  // Guards the two index accesses below. Further messages may follow and are not checked.
  ASSERT_GE(messages.size(), 2u);
  // Both lines have the same position because the unexpected token is itself the semicolon at
  // which skipping stops, so nothing beyond it is lost.
  EXPECT_EQ(messages[0], run.at(8, 30) + " ERROR: expected token '=' in "
                                         "'NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.0' context, "
                                         "but found ';'!");
  EXPECT_EQ(messages[1], run.at(8, 30) + " INFO: tokens skipped till token ';', context is now "
                                         "'NODEATTRIBUTEDEF_CONFIGURABLEFRAMESDEF_v2.0'.");
  const LdfNode *a = run.node("A");
  // F1 was recorded before its missing "=" was noticed, so it still counts and F2 is the entry at
  // index 1.
  ASSERT_EQ(bufferCount(&a->configurableFrames), 2u);
  EXPECT_EQ(static_cast<const ConfigurableFrame *>(elementAt(&a->configurableFrames, 1))->messageId,
            5);
}

TEST(LdfHeaderNodesTest, RepeatedAttributeBlockIsSkipped) {
  LoadRun run;
  ASSERT_EQ(run.loadText(std::string(ldftest::kHeader21) +
                         "Nodes { Master : M , 5 ms , 0 ms ; Slaves : A ; }\n"
                         "Node_attributes {\n"
                         "  A { LIN_protocol = \"2.1\" ; initial_NAD = 1 ; }\n"
                         "  A { LIN_protocol = \"2.1\" ; initial_NAD = 2 ; }\n"
                         "  M { initial_NAD = 3 ; }\n"
                         "}\n"),
            1);
  // The "already defined" warning has no blank between the position and the text, unlike the other
  // messages. The lines are compared exactly, so this difference must be kept. Each skipped block
  // ends at its own closing brace, which lets the next block start normally.
  EXPECT_EQ(run.messages(),
            (Lines{run.at(7, 3) + "WARNING: node 'A' is already defined => skipped!",
                   run.at(7, 48) + " INFO: tokens skipped till token '}', context is now "
                                   "'NODES_ATTRIBUTES'.",
                   // The master has no attribute record.
                   run.at(8, 3) + " ERROR: expected 'NODES_ATTRIBUTES' context, but found "
                                  "'identifier' 'M'!",
                   run.at(8, 25) + " INFO: tokens skipped till token '}', context is now "
                                   "'NODES_ATTRIBUTES'."}));
  // The first block wins: the 2 from the repeated block is never stored.
  EXPECT_EQ(run.node("A")->initialNad, 1);
}

TEST(LdfHeaderNodesTest, UnknownAttributeIsUnexpected) {
  LoadRun run;
  ASSERT_EQ(run.loadText(nodeFile("    LIN_protocol = \"2.1\" ;\n"
                                  "    wakeup_time = 10 ms ;\n"
                                  "    initial_NAD = 4 ;\n")),
            1);
  // Skipping stops at the semicolon of the unknown statement, so the damage is limited to that one
  // and the initial_NAD on the next line is still read.
  EXPECT_EQ(run.messages(),
            (Lines{run.at(8, 5) + " ERROR: expected 'NODE_ATTRIBUTE_DEF' context, but found "
                                  "'identifier' 'wakeup_time'!",
                   run.at(8, 25) + " INFO: tokens skipped till token ';', context is now "
                                   "'NODE_ATTRIBUTE_DEF'."}));
  EXPECT_EQ(run.node("A")->initialNad, 4);
  EXPECT_EQ(run.node("A")->kind, kNodeAttributesParsed);
}

// Composite configurations: nodes C (with attributes) and D, logical nodes listed inside.
std::string compositeFile(const std::string &language, const std::string &configurations) {
  // The notation has to follow the language version, a number for 2.0 and a quoted string for 2.1,
  // or the attribute blocks would log errors of their own.
  const std::string protocol = language == "2.0" ? "2.0" : "\"2.1\"";
  return std::string(header(language)) +
         "Nodes { Master : M , 5 ms , 0 ms ; Slaves : C , D ; }\n"
         "composite {\n" +
         configurations +
         "}\n"
         "Node_attributes {\n"
         "  C { LIN_protocol = " +
         protocol +
         " ; }\n"
         "  D { LIN_protocol = " +
         protocol +
         " ; }\n"
         "}\n";
}

TEST(LdfHeaderNodesTest, SelectedCompositeConfiguration) {
  struct Case {
    const char *name;
    const char *language;
    const char *configurations;
  };
  // The two languages separate the lists differently: 2.1 ends each list with a semicolon and puts
  // nothing between the nodes, while 2.0 has no semicolon and puts a comma between them. The
  // wanted configuration comes second in one case and first in the other, so skipping is tested
  // both before and after it.
  const Case cases[] = {
      {"language 2.1", "2.1",
       "  configuration Other { C { X ; } }\n"
       "  configuration Cfg { C { L1 , L2 ; } D { L3 ; } }\n"},
      {"language 2.0", "2.0",
       "  configuration Cfg { C { L1 , L2 } , D { L3 } }\n"
       "  configuration Other { C { X } }\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadRun run;
    ASSERT_EQ(run.loadText(compositeFile(c.language, c.configurations), "Cfg"), 1);
    EXPECT_EQ(run.messages(), Lines{});
    const LdfDatabase *db = run.db();
    uint64_t cIndex = run.nodeIndex("C");
    uint64_t dIndex = run.nodeIndex("D");
    for (const char *logical : {"L1", "L2", "L3"}) {
      SCOPED_TRACE(logical);
      const LdfNode *node = run.node(logical);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->kind, kNodeLogical);
      uint64_t expected = std::string(logical) == "L3" ? dIndex : cIndex;
      // compositeNode holds the index of the physical node that contains the logical one: C for L1
      // and L2, D for L3. resolveNode() must lead from the logical index to that same node.
      EXPECT_EQ(node->compositeNode, expected);
      EXPECT_EQ(resolveNode(db, run.nodeIndex(logical)), expected);
    }
    // The other configuration's nodes are never created.
    EXPECT_EQ(run.node("X"), nullptr);
    // Containing logical nodes doesn't keep C from getting its own attributes, which come after
    // the composite section in this file.
    EXPECT_EQ(run.node("C")->kind, kNodeAttributesParsed);
  }
}

// A configuration name that isn't found gives a warning without a position, as there is no place
// in the file to point at. The load still returns 1, and no other configuration is used in its
// place.
TEST(LdfHeaderNodesTest, CompositeConfigurationNotInTheFile) {
  LoadRun run;
  ASSERT_EQ(run.loadText(compositeFile("2.1", "  configuration Other { C { X ; } }\n"), "Cfg"), 1);
  EXPECT_EQ(
      run.messages(),
      Lines{"WARNING: declared composite configuration name 'Cfg' could not be found in LDF!"});
  EXPECT_EQ(run.node("X"), nullptr);
}

// A word in front of "configuration" is passed over without a message, and the configuration after
// it is still recognised.
TEST(LdfHeaderNodesTest, CompositeSectionIgnoresOtherWords) {
  LoadRun run;
  ASSERT_EQ(
      run.loadText(compositeFile("2.1", "  revision configuration Cfg { C { L1 ; } }\n"), "Cfg"),
      1);
  EXPECT_EQ(run.messages(), Lines{});
  EXPECT_EQ(run.node("L1")->kind, kNodeLogical);
}

// The attribute blocks of C and D come before the composite section here, so both are already
// complete when the configuration names them again. A node can't be turned into a logical one
// afterwards, not even the master or the composite node itself.
TEST(LdfHeaderNodesTest, LogicalNodeThatIsAlreadyANodeStaysUnchanged) {
  LoadRun run;
  ASSERT_EQ(
      run.loadText(
          std::string(ldftest::kHeader21) +
              "Nodes { Master : M , 5 ms , 0 ms ; Slaves : C , D ; }\n"
              "Node_attributes { C { LIN_protocol = \"2.1\" ; } D { LIN_protocol = \"2.1\" ; } }\n"
              "composite { configuration Cfg {\n"
              "  C { D ; C ; M ; L ; }\n"
              "} }\n"
              "Node_attributes { L { LIN_protocol = \"2.1\" ; } }\n",
          "Cfg"),
      1);
  EXPECT_EQ(
      run.messages(),
      (Lines{run.at(7, 7) + "WARNING: node 'D' is already defined as a physical node => skipped!",
             run.at(7, 11) + "WARNING: node 'C' is already defined as a physical node => skipped!",
             run.at(7, 15) + "WARNING: node 'M' is already defined as a physical node => skipped!",
             run.at(9, 19) + "WARNING: node 'L' is already defined as a logical node => skipped!",
             run.at(9, 46) + " INFO: tokens skipped till token '}', context is now "
                             "'NODES_ATTRIBUTES'."}));
  EXPECT_EQ(run.node("D")->kind, kNodeAttributesParsed);
  EXPECT_EQ(run.node("C")->kind, kNodeAttributesParsed);
  EXPECT_EQ(run.node("L")->kind, kNodeLogical);
}

// There is no Nodes section, so "A { B ; }" itself creates A as a declared physical node and B as
// a logical node inside it. When "B { A ; }" then tries to put A inside B, A is already physical
// and is refused. That keeps resolving a node from running in a circle.
TEST(LdfHeaderNodesTest, LogicalNodesNeverFormALoop) {
  LoadRun run;
  ASSERT_EQ(run.loadText(std::string(ldftest::kHeader21) + "composite { configuration Cfg {\n"
                                                           "  A { B ; }\n"
                                                           "  B { A ; }\n"
                                                           "} }\n",
                         "Cfg"),
            1);
  Lines messages = run.messages();
  ASSERT_FALSE(messages.empty());
  // Just the first message is fixed here; later ones are left open.
  EXPECT_EQ(messages[0],
            run.at(6, 7) + "WARNING: node 'A' is already defined as a physical node => skipped!");
  EXPECT_EQ(run.node("B")->kind, kNodeLogical);
  EXPECT_EQ(run.node("A")->kind, kNodeDeclared);
  // B leads to A and the search ends there, because A kept its physical kind.
  EXPECT_EQ(resolveNode(run.db(), run.nodeIndex("B")), run.nodeIndex("A"));
}

// LIN_TEST_DATA_DIR must be defined by the build as a string holding the directory above "ldf".
std::string fixture(const char *name) { return std::string(LIN_TEST_DATA_DIR) + "/ldf/" + name; }

TEST(LdfHeaderNodesTest, WholeNetwork21) {
  LoadRun run;
  ASSERT_EQ(run.loadPath(fixture("ldfparse_network_21.ldf")), 1);
  EXPECT_EQ(run.messages(), Lines{});
  // The path is part of the status line, so the expected text is built from the path that
  // loadPath() stored in the run.
  EXPECT_EQ(run.statusLine(), "LDFParser: EOF reached ('" + run.path + "').");
  const LdfDatabase *db = run.db();
  EXPECT_STREQ(db->channelName, "Body");
  EXPECT_STREQ(db->masterName, "BCM");
  // Two slaves; the master BCM is not counted in this buffer.
  EXPECT_EQ(bufferCount(&db->nodes), 2u);
  EXPECT_EQ(bufferCount(&db->signals), 5u);
  EXPECT_EQ(bufferCount(&db->frames), 5u);
  const LdfNode *seat = run.node("Seat");
  EXPECT_EQ(seat->kind, kNodeAttributesParsed);
  EXPECT_EQ(seat->initialNad, 0x11);
  EXPECT_EQ(seat->variant, 3);
  EXPECT_EQ(bufferCount(&seat->configurableFrames), 2u);
  uint64_t seatPos = 0;
  ASSERT_EQ(findSignal(db, "SeatPos", &seatPos), 1);
  // The response error signal is stored as an index into the signals, not as a name, so it is
  // compared with the index that the lookup returns.
  EXPECT_EQ(seat->responseErrorSignal, seatPos);
  uint64_t frame = 0;
  // 0x3C is the identifier that LIN reserves for the master request frame, so the diagnostic frame
  // must be reachable by number as well as by name.
  ASSERT_EQ(findFrameById(db, 0x3C, 0, &frame), 1);
  EXPECT_STREQ(frameAt(db, frame)->name, "MasterReq");
}

TEST(LdfHeaderNodesTest, WholeNetwork20WithCompositeNodes) {
  LoadRun run;
  ASSERT_EQ(run.loadPath(fixture("ldfparse_network_20.ldf"), "Full"), 1);
  EXPECT_EQ(run.messages(), Lines{});
  const LdfDatabase *db = run.db();
  EXPECT_EQ(run.node("Light")->protocolMajor, 2);
  EXPECT_EQ(run.node("Light")->protocolMinor, 0);
  // Logical nodes point to the physical node that contains them, by index.
  EXPECT_EQ(run.node("LightRight")->compositeNode, run.nodeIndex("Light"));
  EXPECT_EQ(run.node("MirrorLeft")->compositeNode, run.nodeIndex("Mirror"));
  EXPECT_EQ(run.node("Unused"), nullptr);
  uint64_t state = 0;
  ASSERT_EQ(findSignal(db, "LightState", &state), 1);
  // The publisher is an index too, and here it is that of the physical node Light, not that of a
  // logical node inside it.
  EXPECT_EQ(signalAt(db, state)->publisher, run.nodeIndex("Light"));
  const LdfNode *light = run.node("Light");
  ASSERT_EQ(bufferCount(&light->configurableFrames), 2u);
  // Light is a 2.0 node, so its configurable frames carry explicit message ids, and the second
  // entry must keep the one given in the file.
  EXPECT_EQ(
      static_cast<const ConfigurableFrame *>(elementAt(&light->configurableFrames, 1))->messageId,
      0x1001);
}

} // namespace
