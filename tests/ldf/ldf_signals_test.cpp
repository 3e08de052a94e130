// Loads of small description files through the whole loader, checking what the signal,
// diagnostic-signal, encoding-type and representation sections store and which messages
// they write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_sweep.h"
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "ldf_context_harness.h"
#include "test_host.h"

namespace {

using namespace ldfcontexttest;

// Returns null when findSignal reports no match and then leaves *index untouched, so a caller that
// starts its variable at 99 can tell a lookup that found nothing from one that found record 0.
const LdfSignal *signalNamed(const LdfDatabase *db, const char *name, uint64_t *index = nullptr) {
  uint64_t i = 0;
  if (findSignal(db, name, &i) == 0) {
    return nullptr;
  }
  if (index != nullptr) {
    *index = i;
  }
  return signalAt(db, i);
}

// Follows the same contract as signalNamed, for encoding types: null and an unchanged *index when
// the name is unknown.
const LdfEncodingType *typeNamed(const LdfDatabase *db, const char *name,
                                 uint64_t *index = nullptr) {
  uint64_t i = 0;
  if (findEncodingType(db, name, &i) == 0) {
    return nullptr;
  }
  if (index != nullptr) {
    *index = i;
  }
  return encodingTypeAt(db, i);
}

// Copies the stored node indexes out in buffer order, so comparing the result with an expected
// vector checks order, number and duplicates in one step. A signal without subscribers gives an
// empty vector.
std::vector<uint64_t> subscribersOf(const LdfSignal *signal) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < bufferCount(&signal->subscribers); ++i) {
    out.push_back(*static_cast<const uint64_t *>(elementAt(&signal->subscribers, i)));
  }
  return out;
}

// Collects pointers to the entries instead of copies, so the result must not be used once the
// type's own buffer is gone; the tests keep their Loaded object alive for that long.
std::vector<const EncodingValue *> valuesOf(const LdfEncodingType *type) {
  std::vector<const EncodingValue *> out;
  for (uint64_t i = 0; i < bufferCount(&type->values); ++i) {
    out.push_back(static_cast<const EncodingValue *>(elementAt(&type->values, i)));
  }
  return out;
}

// ---- Signals and Diagnostic_signals ----

struct SignalCase {
  const char *name;
  int size;
  // 1 where the initial value was a brace list read through to its closing brace, otherwise 0. A
  // list broken off by an error leaves it at 0, as BrokenDefinitionsAreSkippedWithTheirMessages
  // checks.
  int arrayInit;
  // Given as a name because the record stores a node index; the tests translate it with nodeIndex
  // before comparing.
  const char *publisher;
  // Must be in the order of the definition, because the comparison is element by element. For Hex,
  // {"ECU", "Master"} becomes {1, 0}, and {0, 1} would fail.
  std::vector<const char *> subscribers;
};

// Runs a table over one fixture that mixes ordinary signals, array signals and diagnostic signals,
// then checks the node numbering and the record count. Changing the fixture can affect the three
// tests below as well, since they load the same file.
TEST(LdfSignals, DefinitionsStoreSizePublisherAndSubscribers) {
  Loaded load(fixture("ctx_signals.ldf"));
  // A failed load ends the test here, with the loader's log as explanation, before the database is
  // used.
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfDatabase *db = load.db();

  const SignalCase cases[] = {
      {"Engine", 16, 0, "ECU", {"Master", "Dash"}},
      {"Data", 64, 1, "ECU", {}},
      {"Empty", 8, 1, "Dash", {"ECU"}},
      {"Big", 44, 0, "ECU", {}},
      {"Hex", 12, 0, "Dash", {"ECU", "Master"}},
      {"Late", 2, 0, "Newcomer", {}},
      {"After", 1, 0, "ECU", {}},
      {"MasterReqB0", 8, 0, "Master", {}},
      {"MasterReqB1", 8, 0, "Master", {}},
      {"SlaveRespB0", 8, 0, "Master", {}},
  };
  for (const SignalCase &c : cases) {
    SCOPED_TRACE(c.name);
    const LdfSignal *signal = signalNamed(db, c.name);
    ASSERT_NE(signal, nullptr);
    // Tests the one bit rather than the whole field, because a signal may carry other flags too:
    // Late also has kSignalHasEncoding.
    EXPECT_NE(signal->flags & kSignalDefined, 0);
    EXPECT_EQ(signal->size, c.size);
    EXPECT_EQ(signal->arrayInit, c.arrayInit);
    EXPECT_EQ(signal->publisher, nodeIndex(db, c.publisher));
    std::vector<uint64_t> expected;
    for (const char *subscriber : c.subscribers) {
      expected.push_back(nodeIndex(db, subscriber));
    }
    EXPECT_EQ(subscribersOf(signal), expected);
  }
  // The master is node 0, the slaves follow in the order they were first named.
  EXPECT_EQ(nodeIndex(db, "Master"), 0u);
  EXPECT_EQ(nodeIndex(db, "ECU"), 1u);
  EXPECT_EQ(nodeIndex(db, "Dash"), 2u);
  EXPECT_EQ(nodeIndex(db, "Newcomer"), 3u);
  // Ten distinct signals; the two repeated definitions of Engine added no record.
  EXPECT_EQ(bufferCount(&db->signals), 10u);
}

// A representation may name a signal before its definition is read. The record made at that moment
// must be filled in later instead of being joined by a second one, so Late keeps index 0 and ends
// up with both flags and its size.
TEST(LdfSignals, SignalNamedBeforeItsDefinitionIsCompleted) {
  Loaded load(fixture("ctx_signals.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  // 99 lies outside the ten records of this fixture, so a result of 0 proves that the lookup wrote
  // it.
  uint64_t index = 99;
  const LdfSignal *late = signalNamed(load.db(), "Late", &index);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(index, 0u); // created by the representation, which comes first
  // Compares the whole field, unlike the masked checks elsewhere: the later definition must add
  // its flag without clearing the encoding flag, and no further bit may be set.
  EXPECT_EQ(late->flags, kSignalDefined | kSignalHasEncoding);
  uint64_t early = 99;
  ASSERT_NE(typeNamed(load.db(), "Early", &early), nullptr);
  EXPECT_EQ(late->encodingType, early);
  EXPECT_EQ(late->size, 2);
}

// Covers a repeat in the Signals section and one in the Diagnostic_signals section. Each must
// write a warning at the name and an INFO line at the ';' where reading resumes, and neither may
// change the stored record.
TEST(LdfSignals, RepeatedDefinitionWarnsAndKeepsTheFirst) {
  Loaded load(fixture("ctx_signals.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  const std::string &p = load.path;
  // The third argument of at() picks the occurrence, counted from 0: 0 is the first definition of
  // Engine, 1 and 2 are the repeats.
  EXPECT_TRUE(
      load.logged(at(p, "Engine", 1) + " WARNING: signal 'Engine' is already defined => skipped!"))
      << load.log();
  // The fourth argument is an offset into the searched text. In "Engine : 8 , 0 , Dash ;" the
  // semicolon stands at offset 22, and in the shorter diagnostic form below at 15, so both must
  // follow if the fixture's spacing changes.
  EXPECT_TRUE(load.logged(at(p, "Engine : 8 , 0 , Dash ;", 0, 22) +
                          " INFO: tokens skipped till token ';', context is now 'SIGNALS'."))
      << load.log();
  EXPECT_TRUE(
      load.logged(at(p, "Engine", 2) + " WARNING: signal 'Engine' is already defined => skipped!"))
      << load.log();
  EXPECT_TRUE(
      load.logged(at(p, "Engine : 8 , 0 ;", 0, 15) +
                  " INFO: tokens skipped till token ';', context is now 'DIAGNOSTIC_SIGNALS'."))
      << load.log();
  const LdfSignal *engine = signalNamed(load.db(), "Engine");
  ASSERT_NE(engine, nullptr);
  // The repeats give a size of 8, and the first of them names Dash, so 16 bits, node 1 (ECU) and
  // two subscribers show that nothing of them was stored.
  EXPECT_EQ(engine->size, 16);
  EXPECT_EQ(engine->publisher, 1u);
  EXPECT_EQ(subscribersOf(engine).size(), 2u);
  // The signals after the skipped definitions are read normally.
  EXPECT_NE(signalNamed(load.db(), "After"), nullptr);
  EXPECT_NE(signalNamed(load.db(), "SlaveRespB0"), nullptr);
}

// The size is kept in 8 bits and wraps after the warning: 300 - 256 = 44, the size
// DefinitionsStoreSizePublisherAndSubscribers expects for Big from the same fixture.
TEST(LdfSignals, OnlyTheSizeIsRangeChecked) {
  Loaded load(fixture("ctx_signals.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  EXPECT_TRUE(load.logged(at(load.path, "300") +
                          " WARNING: token '300' overflows, only 8 bit values are allowed!"))
      << load.log();
  // Initial values such as 0x1FF and 0xFFF are read for their syntax only.
  EXPECT_EQ(load.countContaining("overflows"), 1u) << load.log();
}

// Syntax errors inside a definition cost that definition, not the load: the result stays 1, and
// reading goes on after the token at which skipping stops. The table then shows how much of each
// broken signal was stored before its error.
TEST(LdfSignals, BrokenDefinitionsAreSkippedWithTheirMessages) {
  const std::string p = fixture("ctx_signals_recovery.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  // The two lines for "{ 0 , }" share offset 6, the closing brace: the token that causes the error
  // is also the one that ends the skipping, so nothing after it is lost to the search for a '}'.
  const std::vector<std::string> expected = {
      // A definition without its ";": the next name is unexpected, that definition is lost.
      at(p, "Skipped") + " ERROR: expected token ';', ',' in 'SIGNALDEF' context, but found "
                         "'identifier' 'Skipped'!",
      at(p, "Skipped : 8 , 0 , ECU ;", 0, 22) +
          " INFO: tokens skipped till token ';', context is now 'SIGNALS'.",
      // A comma before the closing brace of an initial-value list.
      at(p, "{ 0 , }", 0, 6) + " ERROR: expected token 'number', 'hexnumber' in "
                               "'SIGNALDEF_INITVALUES' context, but found '}'!",
      at(p, "{ 0 , }", 0, 6) + " INFO: tokens skipped till token '}', context is now 'SIGNALS'.",
      // A diagnostic signal takes no brace list.
      at(p, "{ 0 , 0 }") + " ERROR: expected token 'number', 'hexnumber' in "
                           "'DIAGNOSTIC_SIGNALDEF' context, but found '{'!",
  };
  for (const std::string &line : expected) {
    EXPECT_TRUE(load.logged(line)) << line << "\n" << load.log();
  }
  const LdfDatabase *db = load.db();
  struct Case {
    const char *name;
    bool exists;
    // Separate from exists because a record appears as soon as its name is read, while the flag
    // needs the definition to be completed.
    bool defined;
    // Compared when the signal exists, so the 0 given for Skipped is a mere filler.
    int size;
  };
  // NoSemicolon has its record and size 8 but is not defined, because its ';' never came. Skipped
  // has no record at all: its name was the unexpected token and was passed over. Parsed and
  // Parsed2 show that the reader recovers after each kind of error.
  const Case cases[] = {
      {"NoSemicolon", true, false, 8}, {"Skipped", false, false, 0},
      {"Parsed", true, true, 4},       {"TrailingComma", true, false, 16},
      {"Parsed2", true, true, 2},      {"ListInit", true, false, 16},
      {"DiagOk", true, true, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const LdfSignal *signal = signalNamed(db, c.name);
    // Comparing with exists covers both outcomes; the null check that follows is still needed for
    // the row whose signal must be absent.
    ASSERT_EQ(signal != nullptr, c.exists);
    if (signal != nullptr) {
      EXPECT_EQ((signal->flags & kSignalDefined) != 0, c.defined);
      EXPECT_EQ(signal->size, c.size);
      EXPECT_EQ(signal->arrayInit, 0); // neither list was closed by its own brace
    }
  }
}

// Where the fixture names a logical node as publisher or subscriber, the signal must hold the
// index of the composite node CN instead.
TEST(LdfSignals, LogicalNodesStandForTheirCompositeNode) {
  Loaded load(fixture("ctx_composite.ldf"), "Cfg");
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfDatabase *db = load.db();
  const uint64_t composite = nodeIndex(db, "CN");
  const LdfSignal *signal = signalNamed(db, "S");
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->publisher, composite);
  // The order written is kept after the replacement: CN first, then Other, then 0, the index of
  // the master.
  EXPECT_EQ(subscribersOf(signal), (std::vector<uint64_t>{composite, nodeIndex(db, "Other"), 0}));
}

// ---- Signal_encoding_types ----

struct ValueCase {
  // Decides which of the other fields expectValues compares. 0 is an entry whose kind was never
  // stored.
  uint8_t kind;
  uint16_t value; // logical value or physical minimum
  // Compared for physical entries, as are scale and offset; the other rows fill these fields with
  // 0.
  uint16_t maximum;
  double scale;
  double offset;
  const char *text; // logical text or physical unit
};

// Compares a type's entries with the table in order. The size check comes first because the loop
// indexes both vectors with the same i. Being an ASSERT inside a helper, it leaves this function
// and not the calling test, which carries on with the failure recorded.
void expectValues(const LdfEncodingType *type, const std::vector<ValueCase> &cases) {
  const std::vector<const EncodingValue *> values = valuesOf(type);
  ASSERT_EQ(values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ValueCase &c = cases[i];
    const EncodingValue *v = values[i];
    EXPECT_EQ(v->kind, c.kind);
    // BCD, ASCII and kind 0 entries are compared by kind alone, so the zeros and empty texts in
    // their rows are not claims about what is stored.
    if (c.kind == kLogicalValue || c.kind == kPhysicalValue) {
      EXPECT_EQ(v->value, c.value);
    }
    if (c.kind == kLogicalValue) {
      EXPECT_STREQ(v->text, c.text);
    }
    if (c.kind == kPhysicalValue) {
      EXPECT_EQ(v->maximum, c.maximum);
      // EXPECT_DOUBLE_EQ allows a few units in the last place, so decimal factors such as 0.0104
      // need not match bit for bit.
      EXPECT_DOUBLE_EQ(v->scale, c.scale);
      EXPECT_DOUBLE_EQ(v->offset, c.offset);
      EXPECT_STREQ(v->unit, c.text);
    }
  }
}

// Expects seven entries from two blocks named Mixed: six from the first and "appended" from the
// second. This differs from signals, where a repeated definition is dropped with a warning.
TEST(LdfEncodingTypes, AllFourKindsInTheOrderWritten) {
  Loaded load(fixture("ctx_encodings.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfEncodingType *mixed = typeNamed(load.db(), "Mixed");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->defined, 1);
  // The second block of the same name appends its entry.
  expectValues(mixed, {
                          {kLogicalValue, 0, 0, 0, 0, "off"},
                          {kLogicalValue, 0x10, 0, 0, 0, ""},
                          {kPhysicalValue, 0, 250, 0.5, -40.0, "degC"},
                          {kPhysicalValue, 251, 0xFFFF, 2.0, 1.25, ""},
                          {kBcdValue, 0, 0, 0, 0, ""},
                          {kAsciiValue, 0, 0, 0, 0, ""},
                          {kLogicalValue, 3, 0, 0, 0, "appended"},
                      });
  EXPECT_EQ(bufferCount(&load.db()->encodingTypes), 4u); // Mixed, Limits, Broken, Ghost
}

// A value that does not fit is reported and stored with its low 16 bits: 65536 becomes 0, and
// -32769 becomes 65536 - 32769 = 32767.
TEST(LdfEncodingTypes, ValuesAreCheckedAgainstSixteenBits) {
  const std::string p = fixture("ctx_encodings.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfEncodingType *limits = typeNamed(load.db(), "Limits");
  ASSERT_NE(limits, nullptr);
  expectValues(limits, {
                           {kLogicalValue, 0, 0, 0, 0, "wrapped"},
                           {kPhysicalValue, 0, 65535, 1.0, 0.0, ""},
                           {kPhysicalValue, 65535, 0, 1.0, 0.0, ""},
                           {kLogicalValue, 32768, 0, 0, 0, ""},
                           {kLogicalValue, 32767, 0, 0, 0, ""},
                       });
  for (const char *token : {"0x10000", "65536", "-32769"}) {
    SCOPED_TRACE(token);
    EXPECT_TRUE(load.logged(at(p, token) + " WARNING: token '" + token +
                            "' overflows, only 16 bit values are allowed!"))
        << load.log();
  }
  // Exactly one warning for each token of the loop, so the entries holding 65535 and 32768 must be
  // accepted silently.
  EXPECT_EQ(load.countContaining("overflows"), 3u) << load.log();
}

// After bcd_value a ';' is required, so ascii_value is read as a stray identifier and skipped
// together with the rest up to the ';'. The two keywords therefore leave one entry, not two.
TEST(LdfEncodingTypes, EntryWithoutItsSemicolonKeepsNoKind) {
  const std::string p = fixture("ctx_encodings.ldf");
  Loaded load(p);
  ASSERT_EQ(load.result, 1) << load.log();
  EXPECT_TRUE(
      load.logged(at(p, "bcd_value ascii_value ;", 0, 10) +
                  " ERROR: expected token ';' in 'SIGNALENCODINGTYPEDEF_BCD_VALUE' context, "
                  "but found 'identifier' 'ascii_value'!"))
      << load.log();
  EXPECT_TRUE(
      load.logged(at(p, "bcd_value ascii_value ;", 0, 22) +
                  " INFO: tokens skipped till token ';', context is now 'SIGNALENCODINGTYPE_DEF'."))
      << load.log();
  const LdfEncodingType *broken = typeNamed(load.db(), "Broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->defined, 1);
  // The first entry was added before its error and keeps kind 0. The logical value behind it shows
  // that the block is still read to its end.
  expectValues(broken, {{0, 0, 0, 0, 0, ""}, {kLogicalValue, 1, 0, 0, 0, "ok"}});
}

// ---- Signal_representation ----

TEST(LdfRepresentation, SignalsGetTheLastTypeNamingThem) {
  Loaded load(fixture("ctx_encodings.ldf"));
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfDatabase *db = load.db();
  // Pairs a signal with the type it must end up with; both are looked up by name, so the rows do
  // not depend on record order.
  struct Case {
    const char *signal;
    const char *type;
    bool signalDefined;
  };
  const Case cases[] = {{"S1", "Mixed", true}, {"S2", "Limits", true}, {"S3", "Ghost", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signal);
    const LdfSignal *signal = signalNamed(db, c.signal);
    ASSERT_NE(signal, nullptr);
    // The fixture has four types, so 99 can never pass for a valid index.
    uint64_t type = 99;
    ASSERT_NE(typeNamed(db, c.type, &type), nullptr);
    // The flag has to be checked as well as the index, because 0 is a valid record index and
    // encodingType alone cannot say that no type was assigned.
    EXPECT_NE(signal->flags & kSignalHasEncoding, 0);
    EXPECT_EQ((signal->flags & kSignalDefined) != 0, c.signalDefined);
    EXPECT_EQ(signal->encodingType, type);
  }
  // Names only met in a representation exist, not defined, and the checks say so.
  EXPECT_EQ(typeNamed(db, "Ghost")->defined, 0);
  // These two lines are logged as errors although the load returned 1, so an undefined signal or
  // type is reported without failing the load.
  EXPECT_TRUE(load.logged("ERROR: signal 'S3' is not properly defined!")) << load.log();
  EXPECT_TRUE(load.logged("ERROR: singal encoding type 'Ghost' is not properly defined!"))
      << load.log();
}

// ---- Failure paths ----

TEST(LdfSignals, MemoryRunningOutAtAnyAllocationNeverBreaksTheLoad) {
  uint64_t fullSignals = 0;
  uint64_t fullTypes = 0;
  {
    // The inner block destroys this reference load before the sweep starts; its two counts are
    // what the sweep compares with.
    Loaded full(fixture("ctx_encodings.ldf"));
    ASSERT_EQ(full.result, 1);
    fullSignals = bufferCount(&full.db()->signals);
    fullTypes = bufferCount(&full.db()->encodingTypes);
  }
  bool succeeded = false;
  testhost::sweepAllocations(testhost::Refusal::fromThisCall, [&](TestHost &host, const auto &arm) {
    host.setSetting("<ldf>", fixture("ctx_encodings.ldf"));
    PluginState *state = testhost::makePluginState(host);
    ASSERT_NE(state, nullptr);
    // Refusals begin here, after the setting and the plug-in state are in place, so they strike
    // loadDescriptionFile and not the preparation.
    arm();
    const int result = loadDescriptionFile(state);
    ASSERT_TRUE(result == 0 || result == 1);
    if (result == 1) {
      succeeded = true;
      EXPECT_EQ(bufferCount(&state->database->signals), fullSignals);
      EXPECT_EQ(bufferCount(&state->database->encodingTypes), fullTypes);
    }
  });
  // If every run had failed, the count comparisons above would never have been made and the test
  // would prove nothing.
  EXPECT_TRUE(succeeded);
}

// ---- Public description files ----

TEST(LdfSignalsCorpus, Lin21ExampleSignalsAndEncodings) {
  const std::string path = corpusFile("ldfparser-lin21.ldf");
  if (!fileExists(path)) {
    GTEST_SKIP() << "corpus file not found: " << path << " (set LIN_CORPUS_DIR)";
  }
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfDatabase *db = load.db();
  const SignalCase cases[] = {
      {"InternalLightsRequest", 2, 0, "CEM", {"LSM", "RSM"}},
      {"RightIntLightsSwitch", 8, 0, "RSM", {"CEM"}},
      {"LeftIntLightsSwitch", 8, 0, "LSM", {"CEM"}},
      {"LSMerror", 1, 0, "LSM", {"CEM"}},
      {"RSMerror", 1, 0, "LSM", {"CEM"}},
      {"IntError", 2, 0, "LSM", {"CEM"}},
  };
  for (const SignalCase &c : cases) {
    SCOPED_TRACE(c.name);
    const LdfSignal *signal = signalNamed(db, c.name);
    ASSERT_NE(signal, nullptr);
    EXPECT_NE(signal->flags & kSignalDefined, 0);
    EXPECT_EQ(signal->size, c.size);
    EXPECT_EQ(signal->publisher, nodeIndex(db, c.publisher));
    std::vector<uint64_t> expected;
    for (const char *subscriber : c.subscribers) {
      expected.push_back(nodeIndex(db, subscriber));
    }
    EXPECT_EQ(subscribersOf(signal), expected);
  }
  // Matches the six rows above, so no extra record may have been created, for example by a name in
  // a representation.
  EXPECT_EQ(bufferCount(&db->signals), 6u);
  const LdfEncodingType *light = typeNamed(db, "LightEncoding");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->defined, 1);
  expectValues(light, {{kLogicalValue, 0, 0, 0, 0, "Off"},
                       {kPhysicalValue, 1, 254, 1.0, 100.0, "lux"},
                       {kLogicalValue, 255, 0, 0, 0, "error"}});
  uint64_t lightIndex = 99;
  // The result can be ignored because the same name was found just above; this call is made for
  // the index.
  typeNamed(db, "LightEncoding", &lightIndex);
  for (const char *name : {"RightIntLightsSwitch", "LeftIntLightsSwitch"}) {
    SCOPED_TRACE(name);
    const LdfSignal *signal = signalNamed(db, name);
    // No null check is needed here: both names are rows of the table above, whose loop ends the
    // test if one is missing.
    EXPECT_NE(signal->flags & kSignalHasEncoding, 0);
    EXPECT_EQ(signal->encodingType, lightIndex);
  }
  EXPECT_EQ(load.countContaining("WARNING"), 0u) << load.log();
}

// Covers 16-bit signals whose initial value is a brace list, the BCD and ASCII kinds, and a type
// that mixes logical values with several physical ranges.
TEST(LdfSignalsCorpus, EncodersExampleBcdAsciiAndByteArrays) {
  const std::string path = corpusFile("ldfparser-encoders-2.1.ldf");
  if (!fileExists(path)) {
    GTEST_SKIP() << "corpus file not found: " << path << " (set LIN_CORPUS_DIR)";
  }
  Loaded load(path);
  ASSERT_EQ(load.result, 1) << load.log();
  const LdfDatabase *db = load.db();
  for (const char *name : {"bcd_signal", "ascii_signal"}) {
    SCOPED_TRACE(name);
    const LdfSignal *signal = signalNamed(db, name);
    ASSERT_NE(signal, nullptr);
    EXPECT_EQ(signal->size, 16);
    EXPECT_EQ(signal->arrayInit, 1);
    EXPECT_EQ(signal->publisher, nodeIndex(db, "remote_node"));
  }
  uint64_t bcd = 99;
  uint64_t ascii = 99;
  ASSERT_NE(typeNamed(db, "BCDEncoding", &bcd), nullptr);
  ASSERT_NE(typeNamed(db, "AsciiEncoding", &ascii), nullptr);
  expectValues(encodingTypeAt(db, bcd), {{kBcdValue, 0, 0, 0, 0, ""}});
  expectValues(encodingTypeAt(db, ascii), {{kAsciiValue, 0, 0, 0, 0, ""}});
  // Dereferenced directly because the loop at the top of the test has already asserted that both
  // signals exist.
  EXPECT_EQ(signalNamed(db, "bcd_signal")->encodingType, bcd);
  EXPECT_EQ(signalNamed(db, "ascii_signal")->encodingType, ascii);
  const LdfEncodingType *battery = typeNamed(db, "V_battery");
  ASSERT_NE(battery, nullptr);
  expectValues(battery, {{kLogicalValue, 0, 0, 0, 0, "under voltage"},
                         {kPhysicalValue, 1, 63, 0.0625, 7.0, "Volt"},
                         {kPhysicalValue, 64, 191, 0.0104, 11.0, "Volt"},
                         {kPhysicalValue, 192, 253, 0.0625, 13.0, "Volt"},
                         {kLogicalValue, 254, 0, 0, 0, "over voltage"},
                         {kLogicalValue, 255, 0, 0, 0, "invalid"}});
  // Scales in exponent notation are no floating-point tokens for the reader: each such entry
  // is reported and keeps its range.
  const LdfEncodingType *scientific = typeNamed(db, "ScientificEncoding");
  ASSERT_NE(scientific, nullptr);
  const std::vector<const EncodingValue *> values = valuesOf(scientific);
  // Must stay an ASSERT, since maxima below has exactly five elements and is indexed by the same
  // i.
  ASSERT_EQ(values.size(), 5u);
  const uint16_t maxima[] = {255, 255, 1024, 1024, 65535};
  for (size_t i = 0; i < values.size(); ++i) {
    // A physical entry broken at its scale still has its kind and range, unlike the broken
    // bcd_value entry, which stays at kind 0.
    EXPECT_EQ(values[i]->kind, kPhysicalValue);
    EXPECT_EQ(values[i]->maximum, maxima[i]);
  }
  EXPECT_EQ(load.countContaining("in 'SIGNALENCODINGTYPEDEF_PHYSICAL_VALUE' context, but found "
                                 "'UNKNOWN TOKEN'"),
            5u)
      << load.log();
}

} // namespace
