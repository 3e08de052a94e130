// lindecode with the real plug-in and the real description-file loader: `ldf` over a small
// network and the corpus files, and `decode` over generated and corpus captures.
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output_parsing.h"
#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

// One master, one slave, one frame with two signals, one encoding type.
const char *const kNetwork = R"(LIN_description_file ;
LIN_protocol_version = "2.1" ;
LIN_language_version = "2.1" ;
LIN_speed = 19.2 kbps ;
Channel_name = "Body" ;
Nodes {
  Master: CEM, 5 ms, 0.1 ms ;
  Slaves: Door ;
}
Signals {
  Speed: 8, 0, CEM, Door ;
  Temp: 8, 0, CEM, Door ;
}
Frames {
  Motor1: 0x10, CEM, 2 {
    Speed, 0 ;
    Temp, 8 ;
  }
}
Node_attributes {
  Door {
    LIN_protocol = "2.1" ;
    configured_NAD = 0x22 ;
    product_id = 0x1234, 0x5678, 3 ;
    response_error = Temp ;
    configurable_frames { Motor1 ; }
  }
}
Signal_encoding_types {
  SpeedEnc {
    physical_value, 0, 255, 0.5, -10, "km/h" ;
    logical_value, 255, "invalid" ;
  }
}
Signal_representation {
  SpeedEnc: Speed ;
}
)";

// Fixture for the tests that run the tool on files they write themselves. Each test starts with a
// scratch directory holding kNetwork as body.ldf, and the capture from frameCapture() matches that
// network: its identifier 0x10 is Motor1, and its two data bytes fill Speed and Temp. A change to
// the network or to the frame therefore shows up in the expected values of the other as well.
class RealPluginTest : public ::testing::Test {
protected:
  // The directory has to exist first, because the path kept in ldf_ lies inside it.
  void SetUp() override {
    dir_ = scratchDirectory();
    ldf_ = writeFile(dir_ / "body.ldf", kNetwork);
  }
  // Removes whatever the test wrote, extra description files and captures included, so new test
  // files belong below dir_.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The bit-layer capture of one frame: ID 0x10 (PID 0x50), data 0x01 0x02, enhanced
  // checksum 0xAC, at 52 µs per bit.
  std::string frameCapture() {
    // 0x55 is the sync byte. The PID is 0x50 because identifier 0x10 has just ID4 set: P0 becomes
    // 1 (0x40) and the inverted P1 becomes 0. The enhanced checksum adds the PID and the data,
    // 0x50 + 0x01 + 0x02 = 0x53, and inverts the sum to 0xAC. Changing any byte means recomputing
    // the checksum.
    const std::vector<int64_t> edges = linEdges(52000, {{0x55, 0x50, 0x01, 0x02, 0xAC}});
    // Times are in nanoseconds, so the capture runs on for 5 ms, about 96 bit times, after the
    // last edge. The tail is needed: bytes go out lowest bit first, and 0xAC ends in a 1 that
    // merges with the stop bit, so the last edge comes before the byte is complete.
    return writeFile(dir_ / "frame.vcd", vcdText({{"LIN", 1, edges}}, edges.back() + 5000000));
  }

  std::filesystem::path dir_;
  std::string ldf_;
};

// Layers arrive one at a time; until the plug-in registers the ones a test needs, it is skipped.

TEST_F(RealPluginTest, LdfJsonShowsNoResponseErrorSignalWhereNoneWasGiven) {
  // Signal 0 is a real signal: a node without response_error must not seem to name it.
  const std::string ldf = writeFile(dir_ / "two.ldf", R"(LIN_description_file;
LIN_protocol_version = "2.1";
LIN_language_version = "2.1";
Nodes { Master: M, 5 ms, 0.1 ms; Slaves: A, B; }
Signals { Speed: 8, 0, A, M; Fault: 1, 0, B, M; }
Node_attributes {
  A { LIN_protocol = "2.1"; configured_NAD = 0x10; }
  B { LIN_protocol = "2.1"; configured_NAD = 0x11; response_error = Fault; }
}
)");
  const ToolResult r = runLindecode({"ldf", ldf, "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Nodes A and B arrive as entries 0 and 1. The master M is not among them, which is why three
  // declared nodes give a size of 2.
  const json db = json::parse(r.out);
  ASSERT_EQ(db["nodes"].size(), 2u);
  // A has to come out as null and not as "Speed", the name a signal index left at 0 would resolve
  // to.
  EXPECT_EQ(db["nodes"][0]["responseErrorSignal"], nullptr);
  EXPECT_EQ(db["nodes"][1]["responseErrorSignal"], "Fault");
}

TEST_F(RealPluginTest, LdfReportsAnErrorWithItsPositionAndWhereItResynchronised) {
  const std::string ldf = writeFile(dir_ / "third.ldf", "LIN_description_file;\n"
                                                        "LIN_protocol_version = \"2.1\";\n"
                                                        "LIN_language_version = 2.1 ;\n"
                                                        "LIN_speed = 19.2 kbps;\n");
  const ToolResult r = runLindecode({"ldf", ldf});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  // Compares the whole error output line by line, so an additional message or a different order
  // fails too, not just a missing text.
  EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                              "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]",
                              "(" + ldf +
                                  ",   3.24) ERROR: expected token 'string' in "
                                  "'GLOBAL_LIN_LANGUAGE_VERSION' context, but found 'float' '2.1'!",
                              "(" + ldf +
                                  ",   3.28) INFO: tokens skipped till token ';', context is now "
                                  "'GLOBAL'.",
                              "LDFParser: EOF reached ('" + ldf + "').",
                          }));
  const ToolResult withJson = runLindecode({"ldf", ldf, "--json"});
  ASSERT_EQ(withJson.exitStatus, 1) << withJson.err;
  // The speed stands on the line after the faulty one. Finding it in the JSON shows that parsing
  // resumed behind the semicolon and that a database is still printed although the exit status is
  // 1.
  EXPECT_EQ(json::parse(withJson.out)["speedKbps"], 19.2);
}

TEST_F(RealPluginTest, LdfJsonNamesWhatTheDatabaseHoldsAsIndexes) {
  const ToolResult r = runLindecode({"ldf", ldf_, "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The parser's messages go to the error output, which leaves the standard output as pure JSON
  // for the parse below.
  EXPECT_NE(r.err.find("LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("LDFParser: EOF reached ('" + ldf_ + "').\n"), std::string::npos) << r.err;
  const json db = json::parse(r.out);
  EXPECT_EQ(db["protocolVersion"], "2.1");
  EXPECT_EQ(db["languageVersion"], "2.1");
  EXPECT_DOUBLE_EQ(db["speedKbps"].get<double>(), 19.2);
  EXPECT_EQ(db["channelName"], "Body");
  EXPECT_EQ(db["master"], json::parse(R"({"name":"CEM","timeBaseMs":5.0,"jitterMs":0.1})"));
  EXPECT_EQ(db["status"], "EOF reached ('" + ldf_ + "').");

  // The array holds the slaves; the master has its own object, checked above. Door is thus the
  // first entry here even though its index is 1.
  ASSERT_EQ(db["nodes"].size(), 1u);
  const json &door = db["nodes"][0];
  EXPECT_EQ(door["index"], 1);
  EXPECT_EQ(door["name"], "Door");
  EXPECT_EQ(door["protocol"], "2.1");
  EXPECT_EQ(door["initialNad"], 0x22);
  // 34 is 0x22 in decimal, the configured NAD again, this time as a list entry with a validity
  // range.
  EXPECT_EQ(door["nads"], json::parse(R"([{"id":34,"validFrom":0,"validUntil":0}])"));
  EXPECT_EQ(door["supplierId"], 0x1234);
  EXPECT_EQ(door["functionId"], 0x5678);
  EXPECT_EQ(door["variant"], 3);
  EXPECT_EQ(door["responseErrorSignal"], "Temp");
  EXPECT_EQ(door["configurableFrames"], json::parse(R"([{"frame":"Motor1","messageId":0}])"));
  // Null marks a node that does not stem from a composite; CompositeConfigurationReachesTheLoader
  // checks the other case.
  EXPECT_EQ(door["compositeNode"], nullptr);

  ASSERT_EQ(db["signals"].size(), 2u);
  const json &speed = db["signals"][0];
  EXPECT_EQ(speed["name"], "Speed");
  EXPECT_EQ(speed["defined"], true);
  EXPECT_EQ(speed["size"], 8);
  EXPECT_EQ(speed["publisher"], "CEM");
  EXPECT_EQ(speed["subscribers"], json::parse(R"(["Door"])"));
  EXPECT_EQ(speed["encodingType"], "SpeedEnc");
  // Temp has no entry under Signal_representation, so its encoding type must be null and not the
  // first type in the table.
  EXPECT_EQ(db["signals"][1]["encodingType"], nullptr);

  ASSERT_EQ(db["frames"].size(), 1u);
  const json &frame = db["frames"][0];
  EXPECT_EQ(frame["name"], "Motor1");
  EXPECT_EQ(frame["type"], "unconditional");
  // 16 is the 0x10 of the network in decimal. It is the bare identifier without parity bits, not
  // the PID 0x50 seen on the bus.
  EXPECT_EQ(frame["ids"], json::parse(R"([{"id":16,"validFrom":0,"validUntil":0}])"));
  EXPECT_EQ(frame["length"], 2);
  EXPECT_EQ(frame["publisher"], "CEM");
  EXPECT_EQ(frame["signals"],
            json::parse(R"([{"signal":"Speed","offset":0},{"signal":"Temp","offset":8}])"));
  // A frame without associated frames gives an empty array, not null, so a consumer can loop over
  // it unconditionally.
  EXPECT_EQ(frame["associatedFrames"], json::array());

  ASSERT_EQ(db["encodingTypes"].size(), 1u);
  EXPECT_EQ(db["encodingTypes"][0]["name"], "SpeedEnc");
  EXPECT_EQ(
      db["encodingTypes"][0]["values"],
      json::parse(
          R"([{"kind":"physical","minimum":0,"maximum":255,"scale":0.5,"offset":-10.0,"unit":"km/h"},
                            {"kind":"logical","value":255,"text":"invalid"}])"));
}

TEST_F(RealPluginTest, LdfJsonKeysInTheirDocumentedOrder) {
  const ToolResult r = runLindecode({"ldf", ldf_, "--json"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // ordered_json keeps the keys as they stand in the text. The plain json type used by the other
  // tests sorts them by name and would hide a change of order.
  const nlohmann::ordered_json db = nlohmann::ordered_json::parse(r.out);
  // Collects an object's keys in document order; comparing whole vectors catches added and missing
  // keys as well as moved ones.
  const auto keys = [](const nlohmann::ordered_json &object) {
    std::vector<std::string> names;
    for (const auto &item : object.items()) {
      names.push_back(item.key());
    }
    return names;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(db), (Keys{"protocolVersion", "languageVersion", "speedKbps", "channelName",
                            "master", "nodes", "signals", "frames", "encodingTypes", "status",
                            "descriptionFile", "errors", "warnings", "messages"}));
  EXPECT_EQ(keys(db["master"]), (Keys{"name", "timeBaseMs", "jitterMs"}));
  const auto &node = db["nodes"][0];
  EXPECT_EQ(keys(node), (Keys{"index", "name", "kind", "protocol", "initialNad", "nads",
                              "supplierId", "functionId", "variant", "responseErrorSignal",
                              "configurableFrames", "compositeNode"}));
  EXPECT_EQ(keys(node["nads"][0]), (Keys{"id", "validFrom", "validUntil"}));
  EXPECT_EQ(keys(node["configurableFrames"][0]), (Keys{"frame", "messageId"}));
  EXPECT_EQ(keys(db["signals"][0]), (Keys{"index", "name", "defined", "size", "arrayInit",
                                          "publisher", "subscribers", "encodingType"}));
  const auto &frame = db["frames"][0];
  EXPECT_EQ(keys(frame), (Keys{"index", "name", "defined", "type", "ids", "checksum", "length",
                               "publisher", "signals", "associatedFrames"}));
  EXPECT_EQ(keys(frame["ids"][0]), (Keys{"id", "validFrom", "validUntil"}));
  EXPECT_EQ(keys(frame["signals"][0]), (Keys{"signal", "offset"}));
  EXPECT_EQ(keys(db["encodingTypes"][0]), (Keys{"index", "name", "defined", "values"}));
  // Just the first key is compared, since the rest depends on the kind: a physical value carries
  // minimum, maximum, scale, offset and unit, a logical one value and text.
  EXPECT_EQ(keys(db["encodingTypes"][0]["values"][0]).front(), "kind");
  EXPECT_EQ(keys(db["messages"][0]), (Keys{"severity", "line", "column", "text"}));
}

TEST_F(RealPluginTest, LdfLoadFailuresExitWith1) {
  // The first file does not exist; the second exists but starts with Nodes and lacks the
  // LIN_description_file header. Each message stops at its opening quote, and the check in the
  // loop appends the path and the closing quote.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {(dir_ / "missing.ldf").string(), "LDFParser: ERROR: Can't open file '"},
      {writeFile(dir_ / "other.ldf", "Nodes { Master: M, 1 ms, 0 ms ; }\n"),
       "LDFParser: ERROR: wrong input file '"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const ToolResult r = runLindecode({"ldf", c.file});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message + c.file + "'"), std::string::npos) << r.err;
  }
}

TEST_F(RealPluginTest, DecodingWithAMissingOrBrokenDescriptionFileFails) {
  // The first two cases repeat those of the ldf command. The third has the right header but ends
  // inside a quoted string, so here it is the tokeniser that gives up.
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {(dir_ / "missing.ldf").string(), "LDFParser: ERROR: Can't open file '"},
      {writeFile(dir_ / "other.ldf", "Nodes { Master: M, 1 ms, 0 ms ; }\n"),
       "LDFParser: ERROR: wrong input file '"},
      {writeFile(dir_ / "cut.ldf", "LIN_description_file ;\nLIN_protocol_version = \"2.1"),
       "LDFParser: ERROR: EOF while inside token ('"},
  };
  // One intact capture serves all the cases, which leaves the description file as the sole reason
  // for a failure.
  const std::string capture = frameCapture();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const ToolResult r = runLindecode({"decode", capture, "--ldf", c.file});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message + c.file + "'"), std::string::npos) << r.err;
    // The loader's own message is followed by one from the tool that names the failing layer and
    // the file, so both have to be in the error output.
    EXPECT_NE(r.err.find("lindecode: layer 1 failed: the description file '" + c.file +
                         "' could not be loaded"),
              std::string::npos)
        << r.err;
    // A failed load must not leave partial decoding results on the standard output.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Errors that are not fatal leave a database of what could be understood: decoding goes on.
  std::string network = kNetwork;
  network.replace(network.find("Slaves: Door ;"), 14, "Slaves: Door, ;");
  const std::string flawed = writeFile(dir_ / "flawed.ldf", network);
  const ToolResult r = runLindecode({"decode", capture, "--ldf", flawed, "--quiet"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("(" + flawed + ",   8.17) ERROR: expected token 'identifier'"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("LDFParser: EOF reached ('" + flawed + "')."), std::string::npos) << r.err;
  // The frame's name can only come from the description file, so finding it proves that the
  // database built despite the error was used for decoding.
  EXPECT_NE(r.out.find("[Motor1] Motor1"), std::string::npos) << r.out;
}

TEST_F(RealPluginTest, CompositeConfigurationReachesTheLoader) {
  // The composite section is appended to the valid network, so Door is still declared as an
  // ordinary slave and the section splits it into two logical nodes.
  const std::string network =
      std::string(kNetwork) +
      "composite {\n  configuration Pair {\n    Door { DoorLeft, DoorRight ; }\n  }\n}\n";
  const std::string path = writeFile(dir_ / "composite.ldf", network);
  const ToolResult with = runLindecode({"ldf", path, "--json", "--composite-config", "Pair"});
  // The same file without the option is the control run: the logical nodes must come from
  // selecting the configuration, not from the section being present.
  const ToolResult without = runLindecode({"ldf", path, "--json"});
  ASSERT_EQ(with.exitStatus, 0) << with.err;
  ASSERT_EQ(without.exitStatus, 0) << without.err;
  const json selected = json::parse(with.out);
  const json unselected = json::parse(without.out);
  // A set makes the comparison independent of the order in which the loader lists the logical
  // nodes.
  std::set<std::string> logical;
  for (const json &node : selected["nodes"]) {
    if (node["kind"] == "logical") {
      EXPECT_EQ(node["compositeNode"], "Door");
      logical.insert(node["name"].get<std::string>());
    }
  }
  EXPECT_EQ(logical, (std::set<std::string>{"DoorLeft", "DoorRight"}));
  for (const json &node : unselected["nodes"]) {
    EXPECT_NE(node["kind"], "logical") << "the configuration is not selected";
  }
}

// Checks what must hold for any description file, whatever its content: an exit status of 0 or 1,
// JSON that parses, and a status that agrees with the parser's last message. Files with errors are
// welcome in the corpus, because JSON is expected after a status of 1 too.
TEST(CorpusLdf, EveryFileLoadsToValidJsonOrFailsWith1) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "ldf")) {
    if (entry.path().extension() != ".ldf") {
      continue;
    }
    ++files;
    SCOPED_TRACE(entry.path().string());
    const ToolResult r = runLindecode({"ldf", entry.path().string(), "--json"});
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << r.exitStatus << r.err;
    // The search runs from the end, because the start message carries the same prefix and would be
    // found first.
    const size_t last = r.err.rfind("LDFParser: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    // The JSON parser rejects invalid UTF-8: names from Latin-1 files must have been converted.
    const json db = json::parse(r.out);
    // 11 is the length of "LDFParser: ". The length taken is the distance to the line end less
    // that prefix; without a line end the count is so large that substr stops at the end of the
    // text.
    const std::string statusLine = r.err.substr(last + 11, r.err.find('\n', last) - last - 11);
    EXPECT_EQ(db["status"], statusLine);
    // The implication goes one way: success requires the end of the file to have been reached, but
    // a file with recoverable errors reaches it as well and exits with 1.
    if (r.exitStatus == 0) {
      EXPECT_EQ(statusLine.rfind("EOF reached", 0), 0u) << statusLine;
    }
    // The keys are required after a failed load too, so a consumer finds the same structure
    // whether or not the values could be filled in.
    for (const char *key : {"protocolVersion", "languageVersion", "speedKbps", "channelName",
                            "master", "nodes", "signals", "frames", "encodingTypes"}) {
      EXPECT_TRUE(db.contains(key)) << key;
    }
  }
  // Guards against a pass without any checks when the directory is empty or the extension filter
  // matches nothing.
  EXPECT_GT(files, 10);
}

TEST(CorpusLdf, Latin1AndUtf8UnitsBothComeOutAsUtf8) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // The expected units are spelled as UTF-8 bytes, so the test does not depend on the encoding of
  // the source. The first literal is split before the C, since C is a hexadecimal digit and would
  // otherwise be read as part of the \xb0 escape.
  struct Case {
    const char *file;
    const char *unit;
  } cases[] = {
      {"wyfbw07-istars-latin1-2.0.ldf", "\xc2\xb0"
                                        "C"},      // written as the Latin-1 byte 0xB0
      {"ecubus-exv-utf8-2.1.ldf", "\xe2\x84\x83"}, // written as UTF-8
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const ToolResult r = runLindecode({"ldf", (corpus / "ldf" / c.file).string(), "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    bool found = false;
    const json db = json::parse(r.out);
    for (const json &type : db["encodingTypes"]) {
      for (const json &value : type["values"]) {
        // The kind has to be tested before the unit. Logical values have no unit, and operator[]
        // on a const json object must not be given a missing key; the && keeps it from being
        // evaluated for them.
        found = found || (value["kind"] == "physical" && value["unit"] == c.unit);
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(RealPluginTest, GeneratedFrameBitLayer) {
  const ToolResult r =
      runLindecode({"decode", frameCapture(), "--format", "jsonl", "--layers", "1"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<json> elements = jsonLines(r.out);
  ASSERT_EQ(elements.size(), 6u);
  // Kind 0 is the break, 1 the sync field and 2 a data byte. The PID and the checksum are plain
  // bytes on this layer, so one frame with two data bytes makes 1 + 1 + 4 = 6 elements.
  const int kinds[] = {0, 1, 2, 2, 2, 2};
  const int values[] = {0, 0, 0x50, 0x01, 0x02, 0xAC};
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(elements[i]["layer"], 1);
    EXPECT_EQ(elements[i]["fields"]["kind"], kinds[i]);
    EXPECT_EQ(elements[i]["fields"]["value"], values[i]);
    EXPECT_EQ(elements[i]["fields"]["flags"], 0);
  }
  EXPECT_EQ(elements[2]["text"], "databyte: 0x50");
  EXPECT_EQ(elements[0]["text"], "breakfield");
  // The rate follows from the 52 µs bit time: 1 / 0.000052 s = 19230.8, rounded to 19231.
  EXPECT_NE(r.err.find("bit rate: 19231 bit/s (from 1 sync field)\n"), std::string::npos) << r.err;
}

TEST_F(RealPluginTest, GeneratedFrameThroughAllLayers) {
  // Layer 1 is left out of the output by the option, although the upper layers are built from it.
  const ToolResult r = runLindecode(
      {"decode", frameCapture(), "--ldf", ldf_, "--layers", "2,3", "--format", "jsonl"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("LDFParser: EOF reached"), std::string::npos) << r.err;
  std::vector<json> frames, signals;
  // The conditional picks one of the two vectors by reference. With layers 2 and 3 requested,
  // everything that is not layer 2 goes to the signals.
  for (const json &e : jsonLines(r.out)) {
    (e["layer"] == 2 ? frames : signals).push_back(e);
  }
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["fields"]["frameId"], 0x10);
  EXPECT_EQ(frames[0]["fields"]["flags"], 0);
  EXPECT_EQ(frames[0]["fields"]["data"], json::parse("[1,2]"));
  EXPECT_EQ(frames[0]["fields"]["checksum"], 0xAC);
  ASSERT_EQ(signals.size(), 3u); // idle, the frame, idle
  EXPECT_EQ(signals[0]["label"], "IDLE");
  EXPECT_EQ(signals[1]["label"], "Motor1");
  // The signal layer has to date its element by the frame it came from, so the two start times
  // must be equal and not merely close.
  EXPECT_EQ(signals[1]["start"], frames[0]["start"]);
  EXPECT_EQ(signals[1]["text"].get<std::string>().rfind("Motor1", 0), 0u) << signals[1]["text"];
  // Nothing follows the last idle period, so its end is open and printed as null.
  EXPECT_EQ(signals[2]["end"], nullptr);
}

TEST(CorpusCapture, SingleFrameBytesAndTheSameFromVcdAndSigrok) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  const ToolResult vcd =
      runLindecode({"decode", (corpus / "captures" / "lin_generated_single_frame.vcd").string(),
                    "--format", "jsonl", "--layers", "1"});
  ASSERT_EQ(vcd.exitStatus, 0) << vcd.err;
  const std::vector<json> elements = jsonLines(vcd.out);
  ASSERT_EQ(elements.size(), 6u);
  // PID, two data bytes and the enhanced checksum: 0xC1 + 0x11 + 0x11 = 0xE3, inverted 0x1C.
  const int values[] = {0xC1, 0x11, 0x11, 0x1C};
  EXPECT_EQ(elements[0]["fields"]["kind"], 0);
  EXPECT_EQ(elements[1]["fields"]["kind"], 1);
  // The offset of 2 skips the break and the sync field.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(elements[i + 2]["fields"]["value"], values[i]) << i;
  }
  const ToolResult sr =
      runLindecode({"decode", (corpus / "captures" / "lin_generated_single_frame.sr").string(),
                    "--format", "jsonl", "--layers", "1"});
  ASSERT_EQ(sr.exitStatus, 0) << sr.err;
  // The complete output is compared, times and texts included, so the two readers have to deliver
  // identical edges for the same recording.
  EXPECT_EQ(sr.out, vcd.out);
}

TEST(CorpusCapture, EveryCaptureDecodesWithASummary) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // Header and byte counts as a peer decoder finds them. At 1 MHz the sync-field edges are
  // quantised to 1 µs, more than the default jitter allowance (1/200 of a 104 µs period), so
  // the captures are decoded with a divisor of 50.
  struct Case {
    const char *file;
    const char *counts;
  } cases[] = {
      {"lin_generated_single_frame.sr", "headers: 1, data bytes: 4\n"},
      {"lin_generated_burst.sr", "headers: 10, data bytes: 40\n"},
      {"lin_generated_malformed.sr", "headers: 10, data bytes: 19\n"},
      {"lin_generated_malformed2.sr", "headers: 197, data bytes: 330\n"},
      // 66 headers; the 67th break is cut off and becomes a byte with a stop-bit error.
      {"lin_generated_stress.sr", "headers: 66, data bytes: 517\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    // With a divisor of 50 the allowance is 104 µs / 50 = 2.08 µs, which covers the 1 µs
    // quantisation; 200 would allow 0.52 µs.
    const ToolResult r = runLindecode({"decode", (corpus / "captures" / c.file).string(), "--color",
                                       "never", "--jitter-div", "50"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The searches below start at this position, so a similar text among the decoded elements
    // cannot satisfy them.
    const size_t summary = r.out.find("-- summary --\n");
    ASSERT_NE(summary, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.counts, summary), std::string::npos) << r.out.substr(summary);
    // The prefix 192 accepts 19200 to 19299 bit/s, leaving room for the rate measured from
    // quantised edges.
    EXPECT_NE(r.out.find("bit rate: 192", summary), std::string::npos) << "about 19230 bit/s";
  }
}

// The protected identifier of a 6-bit frame identifier: P0 = ID0^ID1^ID2^ID4 in bit 6,
// P1 = !(ID1^ID3^ID4^ID5) in bit 7.
bool hasValidParity(int pid) {
  // Returns bit n of the PID, with bit 0 the lowest.
  const auto bit = [pid](int n) { return (pid >> n) & 1; };
  const int p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const int p1 = 1 ^ bit(1) ^ bit(3) ^ bit(4) ^ bit(5);
  // Rebuilds the PID from its lower six bits and compares all of it. For 0x50 the identifier is
  // 0x10, p0 is 1 and p1 is 0, so 0x10 + 0x40 = 0x50 holds.
  return (pid & 0x3F) + (p0 << 6) + (p1 << 7) == pid;
}

// The inverted sum with carry wrap-around of the bytes (the PID first for the enhanced model).
int linChecksum(const std::vector<int> &bytes) {
  int sum = 0;
  for (const int b : bytes) {
    sum += b;
    // Subtracting 0xFF equals dropping the carry out of the byte and adding it back as 1: 0xF0 +
    // 0x20 = 0x110 becomes 0x11. With inputs up to 0xFF one subtraction per step is enough. A sum
    // of exactly 0xFF stays and gives the checksum 0x00.
    if (sum > 0xFF) {
      sum -= 0xFF;
    }
  }
  // The inversion works on an int and sets its upper bits, so the mask has to bring the result
  // back to one byte.
  return ~sum & 0xFF;
}

TEST(CorpusCapture, EveryFrameHasAValidPidAndAMatchingChecksum) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // Frame shapes after the sync field as SOURCES.md lists them: complete frames (PID, data,
  // checksum), frames cut short after the PID (headers without response; in stress.sr also
  // the cut-off last break, which arrives as a byte with a stop-bit error) and sync fields
  // without a PID.
  struct Expected {
    // The three counts of a capture add up to its breaks, as each frame falls into exactly one
    // class: 66 + 66 + 65 = 197 for malformed2, the header count expected in
    // EveryCaptureDecodesWithASummary.
    int complete, cutShort, noPid;
  };
  const std::map<std::string, Expected> expected{
      {"lin_generated_single_frame.sr", {1, 0, 0}},  {"lin_generated_single_frame.vcd", {1, 0, 0}},
      {"lin_generated_burst.sr", {10, 0, 0}},        {"lin_generated_malformed.sr", {4, 3, 3}},
      {"lin_generated_malformed2.sr", {66, 66, 65}}, {"lin_generated_stress.sr", {58, 8, 0}},
  };
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "captures")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".sr" && extension != ".vcd") {
      continue;
    }
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // At 1 MHz the sync-field edges are quantised by more than the default jitter allows.
    const ToolResult r = runLindecode(
        {"decode", entry.path().string(), "--format", "jsonl", "--jitter-div", "50", "--no-infer"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Each frame: the bytes after its sync field up to the next break, ending at the first
    // byte with an error flag.
    struct Frame {
      bool synced = false;
      bool ended = false;
      std::vector<int> bytes;
    };
    std::vector<Frame> frames;
    for (const json &e : jsonLines(r.out)) {
      ASSERT_EQ(e["layer"], 1) << "without a description file only the bit layer exists";
      const int kind = e["fields"]["kind"];
      // A break opens a new frame and thereby closes the previous one, whatever that one had
      // received.
      if (kind == 0) {
        frames.emplace_back();
        continue;
      }
      ASSERT_FALSE(frames.empty()) << "every element follows a break: " << e.dump();
      Frame &frame = frames.back();
      if (kind == 1) {
        // The sync field has to be the first element after its break: a second one, or one behind
        // a data byte, is an error.
        EXPECT_FALSE(frame.synced || !frame.bytes.empty()) << e.dump();
        frame.synced = true;
        continue;
      }
      ASSERT_EQ(kind, 2) << e.dump();
      const int value = e["fields"]["value"];
      // No description file: the text shows the byte itself.
      EXPECT_NE(e["text"].get<std::string>().find(fmt::format("0x{:02x}", value)),
                std::string::npos)
          << e.dump();
      // The flag is evaluated before the byte is stored, so the faulty byte itself is left out
      // along with all that follow it. A PID, a flagged byte and another good byte leave the PID
      // alone, and the frame counts as cut short.
      frame.ended = frame.ended || e["fields"]["flags"] != 0;
      if (!frame.ended) {
        frame.bytes.push_back(value);
      }
    }
    Expected found{0, 0, 0};
    for (const Frame &frame : frames) {
      ASSERT_TRUE(frame.synced) << "every break of these captures has its sync field";
      if (frame.bytes.empty()) {
        ++found.noPid;
        continue;
      }
      const int pid = frame.bytes[0];
      EXPECT_TRUE(hasValidParity(pid)) << fmt::format("PID 0x{:02X}", pid);
      // A complete frame needs a PID, at least one data byte and a checksum. This limit also keeps
      // the data range below from being empty.
      if (frame.bytes.size() < 3) {
        ++found.cutShort;
        continue;
      }
      ++found.complete;
      const std::vector<int> data(frame.bytes.begin() + 1, frame.bytes.end() - 1);
      std::vector<int> enhanced = data;
      enhanced.insert(enhanced.begin(), pid);
      const int checksum = frame.bytes.back();
      // Either checksum model is accepted, because without a description file nothing tells which
      // one a frame uses: the enhanced sum includes the PID, the classic one covers the data
      // alone.
      EXPECT_TRUE(checksum == linChecksum(enhanced) || checksum == linChecksum(data))
          << fmt::format("PID 0x{:02X}: checksum 0x{:02X}, enhanced 0x{:02X}", pid, checksum,
                         linChecksum(enhanced));
    }
    const auto known = expected.find(name);
    // Captures that are not in the table still went through the parity and checksum tests above;
    // they merely have no known counts. A new corpus file therefore needs no entry here.
    if (known != expected.end()) {
      EXPECT_EQ(found.complete, known->second.complete);
      EXPECT_EQ(found.cutShort, known->second.cutShort);
      EXPECT_EQ(found.noPid, known->second.noPid);
    }
  }
  // Six is the number of captures in the table, so a missing file is noticed unless others make up
  // for it.
  EXPECT_GE(files, 6);
}

TEST(CorpusCapture, TheDivisorFitsTheSamplePeriodAndMissedBreaksAreCounted) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // burst.sr is sampled at 1 MHz: the plug-in's divisor of 200 loses three of its ten headers,
  // the fitted one none.
  const std::string burst = (corpus / "captures" / "lin_generated_burst.sr").string();
  // No --jitter-div here: the tool has to derive the divisor itself. 25 allows 104 µs / 25 = 4.16
  // µs, well above the 1 µs sample period.
  const ToolResult fitted = runLindecode({"decode", burst, "--color", "never"});
  ASSERT_EQ(fitted.exitStatus, 0) << fitted.err;
  EXPECT_NE(fitted.out.find("headers: 10, data bytes: 40\n"), std::string::npos) << fitted.out;
  EXPECT_NE(fitted.out.find("jitter divisor: 25 (fitted to the 1 µs sample period; "
                            "--jitter-div overrides)\n"),
            std::string::npos)
      << fitted.out;

  const ToolResult strict = runLindecode({"decode", burst, "--jitter-div", "200"});
  ASSERT_EQ(strict.exitStatus, 0) << strict.err;
  // The 7 headers and the 3 lost breaks add up to the 10 of the fitted run. The byte count stays
  // at 40, since the bytes after a missed header are still decoded.
  EXPECT_NE(strict.out.find("headers: 7 (3 breaks without a header), data bytes: 40\n"),
            std::string::npos)
      << strict.out;
  EXPECT_NE(strict.out.find("jitter divisor: 200 (--jitter-div)\n"), std::string::npos)
      << strict.out;

  // A capture whose last break is cut off has no break without a header; at 10 MHz the
  // plug-in's default stays.
  const ToolResult stress = runLindecode(
      {"decode", (corpus / "captures" / "lin_generated_stress.sr").string(), "--color", "never"});
  // The comma directly after 66 shows that no breaks without a header are reported.
  EXPECT_NE(stress.out.find("headers: 66, "), std::string::npos) << stress.out;
  EXPECT_NE(stress.out.find("jitter divisor: 50 (fitted to the 500 ns sample period"),
            std::string::npos)
      << stress.out;
  // Nothing needs fitting at a 100 ns sample period, as the default divisor's allowance of about
  // 0.52 µs is already several samples wide.
  const ToolResult single =
      runLindecode({"decode", (corpus / "captures" / "lin_generated_single_frame.vcd").string()});
  EXPECT_NE(single.out.find("jitter divisor: 200 (the plug-in's default, which the 100 ns "
                            "sample period allows)"),
            std::string::npos)
      << single.out;
}

} // namespace
} // namespace lindecodetest
