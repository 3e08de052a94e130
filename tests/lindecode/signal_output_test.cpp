// lindecode's output of the example network, simulated by linsim and decoded with the real
// plug-in: the per-signal fields of jsonl and CSV, the text format's spacing and idle gaps,
// and the filters. The description given to the decoder is the example network with two
// signals stripped of their encoding, so that the remark texts show up among the others.
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output_parsing.h"
#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

// A file that can't be opened gives empty text, which replaced() then turns into an exception
// because the passage it looks for is missing.
std::string readText(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes the first match only. Throwing when there is none stops the suite at once if the example
// network is edited, instead of letting the tests run on a description that still has every
// encoding.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    throw std::runtime_error("the example network no longer holds: " + from);
  }
  return text.replace(at, from.size(), to);
}

// Simulates the network once for the whole suite. The tests share the capture and the changed
// description and only read them, so they can run in any order; a test that needs other input
// should write it to a directory of its own.
class ExampleNetworkOutput : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Set before the other steps, because TearDownTestSuite dereferences it without a check,
    // whereas deleting the other two pointers is harmless while they are null.
    dir_ = new std::filesystem::path(scratchDirectory());
    const std::string examples = LIN_EXAMPLES_DIR;
    const std::string original = readText(examples + "/example_network.ldf");
    // Taking a signal out of its encoding's list leaves the signal in its frame but without an
    // encoding. WindowPosition loses Position here and DisplayError loses ErrorFlag below, which
    // gives the "No encoding defined!" texts that the tests expect.
    std::string network =
        replaced(original, "Position: WindowPosition, WindowRequest;", "Position: WindowRequest;");
    network = replaced(network, "ErrorFlag: SeatHeaterError, WindowLiftError, DisplayError;",
                       "ErrorFlag: SeatHeaterError, WindowLiftError;");
    ldf_ = new std::string(writeFile(*dir_ / "network.ldf", network));
    capture_ = new std::string((*dir_ / "capture.vcd").string());
    // The simulator encodes the signal values through the full description.
    const ToolResult sim = runLinsim({examples + "/example_network.lin", "--ldf",
                                      examples + "/example_network.ldf", "-o", *capture_});
    ASSERT_EQ(sim.exitStatus, 0) << sim.err;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete ldf_;
    delete capture_;
  }

  // Returns the whole result without checking the exit status, so that tests of bad arguments can
  // use it as well. The extra arguments come after the fixed ones.
  static ToolResult decode(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"decode", *capture_, "--ldf", *ldf_, "--plugin", realPlugin()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runLindecode(args);
  }
  static std::vector<json> decodeJsonl(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"--format", "jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult r = decode(args);
    // This has to be EXPECT, since ASSERT can't be used in a function that returns a value. After
    // a failed run the tests therefore go on with whatever was printed.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return jsonLines(r.out);
  }
  // Keeps the order of the output, so found[0] is the first element with that label. Layer and
  // label are tested together because other layers may have no label to compare.
  static std::vector<json> layer3(const std::vector<json> &elements, const std::string &label) {
    std::vector<json> found;
    for (const json &e : elements) {
      if (e["layer"] == 3 && e["label"] == label) {
        found.push_back(e);
      }
    }
    return found;
  }

  static std::filesystem::path *dir_;
  static std::string *ldf_;
  static std::string *capture_;
};

std::filesystem::path *ExampleNetworkOutput::dir_ = nullptr;
std::string *ExampleNetworkOutput::ldf_ = nullptr;
std::string *ExampleNetworkOutput::capture_ = nullptr;

// Compares the first element of each label with a fixed text and list of signals. The text is the
// plug-in's own, with its missing and trailing spaces, while the signals must come out separated.
// For Display_Serial the raw bytes 18, 52 and 86 are 0x12, 0x34 and 0x56, whose digits form the
// text 123456. Its literal needs the delimiter j because the text holds a parenthesis followed by
// a quote, which would end a plain raw string.
TEST_F(ExampleNetworkOutput, SignalsOfEachKindWithTheirRawValuesAndTexts) {
  const std::vector<json> elements = decodeJsonl({});
  struct Case {
    std::string label;
    std::string text; // the plug-in's, unchanged
    json signals;
  } cases[] = {
      {"BCM_Command",
       "BCM_CommandHeaterRequest: medium InteriorLight: on WindowRequest: 50.000000 % ",
       json::parse(R"([{"name":"HeaterRequest","raw":2,"text":"medium"},
                       {"name":"InteriorLight","raw":1,"text":"on"},
                       {"name":"WindowRequest","raw":100,"text":"50.000000 %"}])")},
      // A signal without an encoding, followed by others.
      {"Window_Status",
       "Window_StatusWindowPosition: No encoding defined!WindowState: opening "
       "WindowLiftError: ok ",
       json::parse(R"([{"name":"WindowPosition","raw":50,"text":"No encoding defined!"},
                       {"name":"WindowState","raw":1,"text":"opening"},
                       {"name":"WindowLiftError","raw":0,"text":"ok"}])")},
      // A byte array in ASCII, then a signal without an encoding.
      {"Display_Text", "Display_TextDisplayText: HELLO!DisplayError: No encoding defined!",
       json::parse(R"([{"name":"DisplayText","raw":[72,69,76,76,79,33],"text":"HELLO!"},
                       {"name":"DisplayError","raw":0,"text":"No encoding defined!"}])")},
      // A byte array in BCD: bytes in the order they were sent.
      {"Display_Serial", "Display_SerialDisplaySerial: 123456 (BCD) ",
       json::parse(R"j([{"name":"DisplaySerial","raw":[18,52,86],"text":"123456 (BCD)"}])j")},
      // The event-triggered slot: the signals of the frame that answered.
      {"Status_Event",
       "Status_Event: Seat_StatusSeatTemp: 21.500000 degC HeaterState: medium "
       "SeatHeaterError: ok ",
       json::parse(R"([{"name":"SeatTemp","raw":83,"text":"21.500000 degC"},
                       {"name":"HeaterState","raw":2,"text":"medium"},
                       {"name":"SeatHeaterError","raw":0,"text":"ok"}])")},
      // Carried by the sporadic slot.
      {"BCM_Light", "BCM_LightInteriorLight: off ",
       json::parse(R"([{"name":"InteriorLight","raw":0,"text":"off"}])")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<json> found = layer3(elements, c.label);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0]["text"], c.text);
    EXPECT_EQ(found[0]["signals"], c.signals);
  }
  // Diagnostic, erroneous and idle elements carry no signals.
  for (const char *label : {"MasterReq", "SlaveResp", "ERROR", "IDLE"}) {
    SCOPED_TRACE(label);
    const std::vector<json> found = layer3(elements, label);
    // Without this, a label that never occurs would pass, as the loop below would have nothing to
    // check.
    ASSERT_FALSE(found.empty());
    for (const json &e : found) {
      EXPECT_FALSE(e.contains("signals")) << e.dump();
    }
  }
}

// Each signal's bits, read here from the layer-2 bytes and the loaded database's layout.
TEST_F(ExampleNetworkOutput, RawValuesAreTheFramesBitsAtEachSignalsOffset) {
  // Reads the layout from the same changed description that decode() uses, so names, offsets and
  // sizes belong to the decoded signals.
  const ToolResult ldf = runLindecode({"ldf", *ldf_, "--json"});
  ASSERT_EQ(ldf.exitStatus, 0) << ldf.err;
  const json db = json::parse(ldf.out);
  std::map<std::string, json> signalByName;
  for (const json &s : db["signals"]) {
    signalByName[s["name"]] = s;
  }
  std::map<std::string, json> frameByName;
  std::map<int, std::string> frameById;
  for (const json &f : db["frames"]) {
    frameByName[f["name"]] = f;
    // Only the first entry of ids becomes a key. The table serves to find the frame that answered
    // in an event-triggered slot.
    frameById[f["ids"][0]["id"].get<int>()] = f["name"];
  }
  const std::vector<json> elements = decodeJsonl({"--layers", "2,3"});
  std::map<int64_t, json> frameAt; // layer-2 elements by start
  for (const json &e : elements) {
    if (e["layer"] == 2) {
      // A layer-3 element starts at the same time as its frame, so the start time is enough to
      // find the bytes behind it.
      frameAt[e["start"].get<int64_t>()] = e;
    }
  }
  int checked = 0;
  for (const json &e : elements) {
    if (e["layer"] != 3 || !e.contains("signals")) {
      continue;
    }
    SCOPED_TRACE(e.dump());
    const json &frame = frameAt.at(e["start"].get<int64_t>());
    const std::vector<int> data = frame["fields"]["data"];
    std::string name = e["label"];
    if (frameByName.at(name)["type"] == "eventTriggered") {
      // An event-triggered slot has the label of the slot, but its layout is that of the frame
      // that answered. The first data byte is that frame's protected identifier; the mask drops
      // the two parity bits, so 0x92 becomes 0x12. The offsets are used unchanged below, so they
      // count this byte too.
      name = frameById.at(data[0] & 0x3F);
    }
    const json &layout = frameByName.at(name);
    // Checked before the loop, which pairs the printed signals with the layout by position.
    ASSERT_EQ(e["signals"].size(), layout["signals"].size());
    for (size_t k = 0; k < layout["signals"].size(); ++k) {
      const json &slot = layout["signals"][k];
      const json &signal = signalByName.at(slot["signal"]);
      const int offset = slot["offset"];
      const int size = signal["size"];
      // Bits are numbered from the lowest bit of the first byte: p = 10 is bit 2 of byte 1. The
      // call to at() throws if a layout reaches past the data, rather than reading beyond it.
      const auto bit = [&](int p) { return (data.at(static_cast<size_t>(p / 8)) >> (p % 8)) & 1; };
      json expected;
      // A signal with arrayInit set is expected as a list of bytes in the order sent, any other as
      // one number. The two forms differ in JSON, so a number printed as a list would fail.
      if (signal["arrayInit"]) {
        expected = json::array();
        for (int b = 0; b < size / 8; ++b) {
          int byte = 0;
          for (int i = 0; i < 8; ++i) {
            byte |= bit(offset + 8 * b + i) << i;
          }
          expected.push_back(byte);
        }
      } else {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
          // The first bit is the lowest. A signal of 4 bits at offset 6 takes its two low bits
          // from bits 6 and 7 of byte 0 and its two high bits from bits 0 and 1 of byte 1. The
          // cast comes first so that the shift is done in 64 bits.
          value |= static_cast<uint64_t>(bit(offset + i)) << i;
        }
        expected = value;
      }
      EXPECT_EQ(e["signals"][k]["name"], slot["signal"]);
      EXPECT_EQ(e["signals"][k]["raw"], expected) << k;
      ++checked;
    }
  }
  // Guards against a pass in which few or no signals were compared, for instance because the
  // signals field went missing from the output.
  EXPECT_GE(checked, 25);
}

// The option must drop such a signal from both the text and the signals list, and leave its
// neighbours in the same frame as they were.
TEST_F(ExampleNetworkOutput, HiddenSignalsWithoutEncodingAreLeftOut) {
  const std::vector<json> elements = decodeJsonl({"--hide-noenc"});
  const std::vector<json> window = layer3(elements, "Window_Status");
  ASSERT_FALSE(window.empty());
  EXPECT_EQ(window[0]["text"], "Window_StatusWindowState: opening WindowLiftError: ok ");
  EXPECT_EQ(window[0]["signals"], json::parse(R"([{"name":"WindowState","raw":1,"text":"opening"},
                                                  {"name":"WindowLiftError","raw":0,"text":"ok"}])"));
  const std::vector<json> display = layer3(elements, "Display_Text");
  ASSERT_FALSE(display.empty());
  EXPECT_EQ(display[0]["signals"],
            json::parse(R"([{"name":"DisplayText","raw":[72,69,76,76,79,33],"text":"HELLO!"}])"));
}

TEST_F(ExampleNetworkOutput, TextSetsNamesAndSignalsApartAndHidesIdleGaps) {
  const ToolResult r = decode({"--color", "never"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // These lines have spaces that the plug-in's text lacks, such as the one between the frame name
  // and the first signal. An entry ending in a newline also proves that the trailing space is
  // gone; the Status_Event entry has none and matches only the beginning of its line.
  for (const char *line : {
           "  L3  [BCM_Command] BCM_Command HeaterRequest: medium InteriorLight: on "
           "WindowRequest: 50.000000 %\n",
           "  L3  [Window_Status] Window_Status WindowPosition: No encoding defined! "
           "WindowState: opening WindowLiftError: ok\n",
           "  L3  [Display_Text] Display_Text DisplayText: HELLO! DisplayError: No encoding "
           "defined!\n",
           "  L3  [Status_Event] Status_Event: Seat_Status SeatTemp: 21.500000 degC",
           "  L3  [ERROR] PID: 0xD0 Error!\n",
           "  L3  [SlaveResp] DiagFrame <-> WindowLift, SID: Assign NAD resp. 'WindowLift' <- "
           "0x2A (NAD)\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("[IDLE]"), std::string::npos) << r.out;

  // Shown when asked, one line for each idle element.
  const ToolResult idle = decode({"--color", "never", "--show-idle"});
  ASSERT_EQ(idle.exitStatus, 0) << idle.err;
  size_t idleLines = 0;
  for (const std::string &line : lines(idle.out)) {
    // Adds 1 for a line that holds the idle mark and 0 for any other.
    idleLines += line.find("  L3  [IDLE] ") != std::string::npos;
  }
  const std::vector<json> elements = decodeJsonl({});
  EXPECT_EQ(idleLines, layer3(elements, "IDLE").size());
  // Makes sure the comparison above did not merely find two small or empty counts equal.
  EXPECT_GT(idleLines, 20u);
  // The other lines are the same either way.
  std::string withoutIdle;
  // Taking the idle lines out must give back the default output exactly, so this also covers the
  // order of the lines and the summary at the end.
  for (const std::string &line : lines(idle.out)) {
    if (line.find("  L3  [IDLE] ") == std::string::npos) {
      withoutIdle += line + "\n";
    }
  }
  EXPECT_EQ(withoutIdle, r.out);
}

// Walks the jsonl elements of the same capture and layers and checks that the CSV rows follow them
// one by one. The jsonl output is the reference here; its raw values are checked against the frame
// bits in another test.
TEST_F(ExampleNetworkOutput, CsvHasOneRowPerSignalWithTheElementRepeated) {
  const ToolResult csv = decode({"--format", "csv", "--layers", "2,3"});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  const auto records = parseCsv(csv.out);
  const std::vector<json> elements = decodeJsonl({"--layers", "2,3"});
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (std::vector<std::string>{"layer", "index", "start", "end", "label", "text",
                                                  "signal", "raw", "value"}));
  // Starts behind the header and runs on across all elements, one step per expected row.
  size_t row = 1;
  for (const json &e : elements) {
    SCOPED_TRACE(e.dump());
    // The six columns that each row of an element repeats. A null end and a missing label become
    // empty fields.
    const std::vector<std::string> element{
        std::to_string(e["layer"].get<int>()),
        std::to_string(e["index"].get<int64_t>()),
        std::to_string(e["start"].get<int64_t>()),
        e["end"].is_null() ? "" : std::to_string(e["end"].get<int64_t>()),
        e.contains("label") ? e["label"].get<std::string>() : "",
        e["text"].get<std::string>()};
    const json signals = e.contains("signals") ? e["signals"] : json::array();
    // An element without signals still takes one row, with its last three columns empty.
    const size_t rows = signals.empty() ? 1 : signals.size();
    for (size_t k = 0; k < rows; ++k, ++row) {
      ASSERT_LT(row, records.size());
      const auto &r = records[row];
      ASSERT_EQ(r.size(), 9u);
      EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 6), element);
      if (signals.empty()) {
        EXPECT_EQ(std::vector<std::string>(r.begin() + 6, r.end()),
                  (std::vector<std::string>{"", "", ""}));
        // The loop header still advances row, so the next element starts on the following record.
        continue;
      }
      const json &s = signals[k];
      EXPECT_EQ(r[6], s["name"]);
      std::string raw;
      if (s["raw"].is_array()) {
        for (const json &b : s["raw"]) {
          // A byte array is one field with its bytes in decimal, separated by spaces: 72 69 76 for
          // the first three bytes of HELLO!.
          raw += (raw.empty() ? "" : " ") + std::to_string(b.get<int>());
        }
      } else {
        raw = std::to_string(s["raw"].get<uint64_t>());
      }
      EXPECT_EQ(r[7], raw);
      EXPECT_EQ(r[8], s["text"]);
    }
  }
  // Finds surplus rows after the last element, which the loop would not notice.
  EXPECT_EQ(row, records.size());
  // Looks at the unparsed output, since the parsed records don't show the "\r\n" that ends each
  // row.
  EXPECT_NE(csv.out.find(",DisplayText,72 69 76 76 79 33,HELLO!\r\n"), std::string::npos);
}

// Layer, index of the elements, and which of them a filter should keep, judged from the
// unfiltered output.
using Keys = std::vector<std::pair<int, int64_t>>;

// Layer and index together identify an element. Comparing these keys between a full and a filtered
// run works only because a filter leaves the index of an element as it was, so the tests fail if
// filtered output is numbered anew.
Keys keysOf(const std::vector<json> &elements, const std::function<bool(const json &)> &keep) {
  Keys keys;
  for (const json &e : elements) {
    if (keep(e)) {
      keys.emplace_back(e["layer"].get<int>(), e["index"].get<int64_t>());
    }
  }
  return keys;
}

// Decodes once without a filter, works out from that output which elements each filter should
// keep, and compares the keys with those of a filtered run.
TEST_F(ExampleNetworkOutput, FiltersPrintOnlyTheMatchingElementsOfEveryLayer) {
  const std::vector<json> all = decodeJsonl({"--layers", "1,2,3"});
  // Each element's frame identifier: a frame's own, its bytes' and its layer-3 element's.
  std::map<std::pair<int, int64_t>, int> idOf;
  for (const json &e : all) {
    // Frames with this flag bit set give no identifier, so neither they nor their bytes and
    // layer-3 element can match --id.
    if (e["layer"] == 2 && (e["fields"]["flags"].get<int>() & 0x80) == 0) {
      const int id = e["fields"]["frameId"].get<int>() & 0x3F;
      idOf[{2, e["index"]}] = id;
      for (const json &b : all) {
        // A byte belongs to the frame if it starts within it, with both ends included.
        if (b["layer"] == 1 && b["start"] >= e["start"] && b["start"] <= e["end"]) {
          idOf[{1, b["index"]}] = id;
        }
        // An idle element belongs to no frame, so it is left out even if its start is the same.
        if (b["layer"] == 3 && b["start"] == e["start"] && b["label"] != "IDLE") {
          idOf[{3, b["index"]}] = id;
        }
      }
    }
  }
  // An element without an entry matches no identifier, which is how idle elements drop out of
  // every --id case.
  const auto hasId = [&](const json &e, std::set<int> ids) {
    const auto found = idOf.find({e["layer"].get<int>(), e["index"].get<int64_t>()});
    return found != idOf.end() && ids.count(found->second) != 0;
  };
  // Layer 3 marks an error by its label; the other layers do so by flags that are not zero.
  const auto isError = [](const json &e) {
    return e["layer"] == 3 ? e["label"] == "ERROR" : e["fields"]["flags"].get<int>() != 0;
  };
  // Only the start counts: an element that begins before the window and ends inside it is not
  // kept.
  const auto startsIn = [](const json &e, int64_t from, int64_t to) {
    return e["start"].get<int64_t>() >= from && e["start"].get<int64_t>() <= to;
  };
  // The cases mix notations on purpose of coverage: 61 is decimal for 0x3D, a time without a unit
  // is in nanoseconds, and 225.833333 ms is the same instant as 225833333. Filters given together
  // must all match.
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const json &)> keep;
  } cases[] = {
      {{"--id", "0x12"}, [&](const json &e) { return hasId(e, {0x12}); }},
      {{"--id", "0x3C,61"},
       [&](const json &e) {
         return hasId(e, {0x3C, 0x3D});
       }},
      {{"--from", "100ms", "--to", "0.2s"},
       [&](const json &e) { return startsIn(e, 100'000'000, 200'000'000); }},
      // Both ends belong to the window: the PID error's frame starts at 225833333 ns.
      {{"--from", "225833333"}, [&](const json &e) { return startsIn(e, 225'833'333, INT64_MAX); }},
      {{"--to", "225.833333 ms"}, [&](const json &e) { return startsIn(e, 0, 225'833'333); }},
      {{"--errors-only"}, isError},
      {{"--errors-only", "--id", "0x10"},
       [&](const json &e) { return isError(e) && hasId(e, {0x10}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"--layers", "1,2,3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Keys expected = keysOf(all, c.keep);
    // Each filter must keep something and drop something; otherwise one that did nothing, or
    // removed everything, could pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), all.size());
    EXPECT_EQ(keysOf(decodeJsonl(args), [](const json &) { return true; }), expected);
  }
}

// Without a description there are no frames: a break, its sync field, the identifier byte and
// the bytes up to the next break make one frame.
TEST_F(ExampleNetworkOutput, BitLayerAloneFindsTheIdentifierAfterEachSyncField) {
  // Runs without --ldf, so the identifier has to be found from the bytes alone. The result must
  // equal the layer-1 output of a run that has the description, field by field.
  const ToolResult alone = runLindecode({"decode", *capture_, "--plugin", realPlugin(), "--layers",
                                         "1", "--id", "0x12", "--format", "jsonl"});
  ASSERT_EQ(alone.exitStatus, 0) << alone.err;
  const std::vector<json> withFrames = decodeJsonl({"--layers", "1", "--id", "0x12"});
  const std::vector<json> bytes = jsonLines(alone.out);
  EXPECT_EQ(bytes, withFrames);
  // Three frames of 0x12 (PID 0x92): break, sync field, PID and four bytes each.
  ASSERT_EQ(bytes.size(), 21u);
  EXPECT_EQ(bytes[0]["text"], "breakfield");
  EXPECT_EQ(bytes[2]["text"], "databyte: 0x92");
}

TEST_F(ExampleNetworkOutput, FiltersApplyToTextAndCsvAndTheSummaryCountsEverything) {
  const ToolResult all = decode({"--color", "never"});
  const ToolResult errors = decode({"--color", "never", "--errors-only"});
  ASSERT_EQ(all.exitStatus, 0) << all.err;
  ASSERT_EQ(errors.exitStatus, 0) << errors.err;
  const size_t summary = all.out.find("-- summary --");
  ASSERT_NE(summary, std::string::npos);
  // The summaries must be identical, so --errors-only may change which elements are printed but
  // not what is counted.
  EXPECT_EQ(errors.out.substr(errors.out.find("-- summary --")), all.out.substr(summary));
  const std::vector<std::string> printed =
      lines(errors.out.substr(0, errors.out.find("-- summary --")));
  // Exactly the error lines are left before the summary; a heading or blank line there would
  // change the count.
  ASSERT_EQ(printed.size(), 6u) << errors.out;
  for (const std::string &line : printed) {
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
  }

  const ToolResult csv = decode({"--format", "csv", "--id", "0x14"});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  const auto records = parseCsv(csv.out);
  ASSERT_EQ(records.size(), 2u) << csv.out; // the header and Display_Serial's one signal
  // Column 4 is the label and column 7 the raw value, in the order of the header checked in the
  // CSV test.
  EXPECT_EQ(records[1][4], "Display_Serial");
  EXPECT_EQ(records[1][7], "18 52 86");
  // The summary of a machine-readable format goes to standard error, counting everything.
  EXPECT_NE(csv.err.find("frames: 24 (5 with errors)"), std::string::npos) << csv.err;
}

// Each bad argument must end with status 2, name the option and the offending value on standard
// error, and print nothing on standard output. 0x40 is one above 0x3F, the largest six-bit
// identifier, and the empty item between two commas is refused rather than skipped.
TEST_F(ExampleNetworkOutput, BadFilterArgumentsAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--id", "0x40"}, "--id: '0x40' is not a frame identifier"},
      {{"--id", "0x10,,0x11"}, "--id: '' is not a frame identifier"},
      {{"--from", "5min"}, "--from: '5min' is not a time"},
      {{"--to", "-1ms"}, "--to: '-1ms' is not a time"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const ToolResult r = decode(c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // A list is one argument: the capture after it is not read as another identifier.
  const ToolResult r = runLindecode({"decode", "--id", "0x10,0x11", *capture_, "--format", "jsonl",
                                     "--ldf", *ldf_, "--plugin", realPlugin()});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
}

} // namespace
} // namespace lindecodetest
