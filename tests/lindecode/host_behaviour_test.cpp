// lindecode as a host, run against the fake plug-in: command line, capture and channel
// errors, settings, sample serving, layer runs, output formats, capacity retries, Ctrl-C.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "output_parsing.h"
#include "run_tool.h"

namespace lindecodetest {
namespace {

// Order-keeping, so that the key order of the output shows.
using json = nlohmann::ordered_json;

// Two wires: "clk" with six edges, "LIN_RX" with four; the capture ends at 10 µs.
class HostTest : public ::testing::Test {
protected:
  // Each test gets its own directory and a fresh capture. In vcdText a wire is given by name,
  // starting level and edge times, so LIN_RX starts high, falls at 1500 and 4500 and rises at 2500
  // and 7500.
  void SetUp() override {
    dir_ = scratchDirectory();
    capture_ =
        writeFile(dir_ / "two.vcd", vcdText({{"clk", 1, {1000, 2000, 3000, 4000, 5000, 6000}},
                                             {"LIN_RX", 1, {1500, 2500, 4500, 7500}}},
                                            10000));
  }
  // Also removes the extra captures that tests write into the directory.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the tool on the fixture's capture with the fake plug-in and puts the caller's options
  // last. It reads capture_ at the time of the call, so a derived fixture that replaces the
  // capture is decoded instead.
  ToolResult decode(std::vector<std::string> extra) const {
    std::vector<std::string> args{"decode", capture_, "--plugin", fakePlugin()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runLindecode(args);
  }

  std::filesystem::path dir_;
  std::string capture_;
};

TEST(CommandLine, BadArgumentsExitWith2AndSayWhy) {
  // 300 characters are over both limits, 259 for paths and 299 for the composite configuration,
  // which are the sizes of the plug-in's buffers less the terminator.
  const std::string longPath(300, 'a');
  const std::string longName(300, 'c');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "subcommand"},
      {{"decode"}, "CAPTURE"},
      {{"frobnicate"}, "subcommand"},
      {{"decode", "x.vcd", "--layers", "4"}, "--layers"},
      {{"decode", "x.vcd", "--layers", "1,x"}, "--layers"},
      {{"decode", "x.vcd", "--format", "xml"}, "--format"},
      {{"decode", "x.vcd", "--color", "sometimes"}, "--color"},
      {{"decode", "x.vcd", "--jitter-div", "-1"}, "--jitter-div"},
      {{"decode", "x.vcd", "--max-spike-ns", "ten"}, "--max-spike-ns"},
      {{"decode", "x.vcd", "--no-such-option"}, "--no-such-option"},
      {{"decode", "x.vcd", "--ldf", longPath}, "at most 259"},
      {{"decode", "x.vcd", "--composite-config", longName}, "at most 299"},
      {{"decode", "x.vcd", "--samplerate", "fast"}, "fast"},
      {{"ldf"}, "FILE"},
      {{"ldf", longPath}, "at most 259"},
  };
  // The test creates no x.vcd, so the expected messages have to come from the argument checks and
  // not from opening the capture.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    const ToolResult r = runLindecode(c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing may reach standard output on an error, or a script reading it could take the message
    // for data.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(CommandLine, HelpExplainsEveryOption) {
  const ToolResult r = runLindecode({"decode", "--help"});
  EXPECT_EQ(r.exitStatus, 0);
  for (const char *option : {"CAPTURE", "--ldf", "--channel", "--composite-config", "--hide-noenc",
                             "--jitter-div", "--max-spike-ns", "--layers", "--format", "--color",
                             "--samplerate", "--plugin", "--quiet"}) {
    // Looks for the bare option name, so the help text can be reworded freely but an option cannot
    // drop out of it.
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  const ToolResult ldf = runLindecode({"ldf", "--help"});
  EXPECT_EQ(ldf.exitStatus, 0);
  for (const char *option : {"FILE", "--json", "--strict", "--quiet", "--composite-config"}) {
    EXPECT_NE(ldf.out.find(option), std::string::npos) << option;
  }
  const ToolResult info = runLindecode({"info", "--help"});
  EXPECT_EQ(info.exitStatus, 0);
  for (const char *option : {"CAPTURE", "--samplerate", "--json"}) {
    EXPECT_NE(info.out.find(option), std::string::npos) << option;
  }
  const ToolResult top = runLindecode({"--help"});
  EXPECT_EQ(top.exitStatus, 0);
  EXPECT_NE(top.out.find("130"), std::string::npos) << "exit statuses are documented";
}

TEST(CaptureInput, UnreadableCaptureExitsWith2NamingTheFile) {
  const std::filesystem::path dir = scratchDirectory();
  const std::string vcdHeader =
      "$timescale 1 ns $end $var wire 1 ! LIN $end $enddefinitions $end\n";
  struct Case {
    std::string path;
    std::string problem;
  } cases[] = {
      {(dir / "missing.vcd").string(), "cannot open"},
      {dir.string(), "is a directory"},
      {writeFile(dir / "empty.vcd", ""), "empty file"},
      {writeFile(dir / "cut.vcd", "$timescale 1 ns $end\n$var wire 1 ! a"),
       ":2: truncated file: $var has no $end"},
      {writeFile(dir / "garbage.vcd", vcdHeader + "#0 1!\n#10 q!\n"), ":3: bad value change 'q!'"},
      {writeFile(dir / "cut.sr", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10)),
       "not a readable sigrok session"},
      {writeFile(dir / "garbage.sr", "this is no session\n"), "not a readable sigrok session"},
      {writeFile(dir / "cut.csv", "Time [s],LIN\n0.0,1\n0.001,"), ":3: bad value '' for channel"},
      {writeFile(dir / "garbage.csv", "Time [s],LIN\n0.0,1\n0.001,banana\n"),
       ":3: bad value 'banana' for channel"},
      {writeFile(dir / "empty.bin", ""), "empty file"},
      {writeFile(dir / "what.dat", "hello"), "unknown capture format"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The sample rate is given for every file so that the empty .bin fails for being empty and not
    // for lacking a rate.
    const ToolResult r =
        runLindecode({"decode", c.path, "--samplerate", "1MHz", "--plugin", fakePlugin()});
    EXPECT_EQ(r.exitStatus, 2);
    // The path must follow the program name directly, so the message starts with the file at
    // fault.
    EXPECT_NE(r.err.find("lindecode: " + c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The fake logs its settings as soon as it is set up, so the missing word shows that it was
    // not run.
    EXPECT_EQ(r.err.find("settings"), std::string::npos)
        << "the plug-in is not loaded for a bad capture";
  }
  std::filesystem::remove_all(dir);
}

TEST(CaptureInput, RawBytesNeedTheSampleRate) {
  // Bit 0 of each byte is channel 0: levels 1 1 0 0 1 1 0 1, so four edges.
  const std::filesystem::path dir = scratchDirectory();
  // The length of 8 is needed because the data contains zero bytes, at which a plain literal would
  // end.
  const std::string raw =
      writeFile(dir / "samples.bin", std::string("\x01\x01\x00\x00\x01\x01\x00\x01", 8));
  const ToolResult without = runLindecode({"decode", raw, "--plugin", fakePlugin()});
  EXPECT_EQ(without.exitStatus, 2);
  EXPECT_NE(without.err.find(raw), std::string::npos) << without.err;
  EXPECT_NE(without.err.find("sample rate"), std::string::npos) << without.err;
  // The rate is written with a space here and without one in the test above; both forms have to be
  // accepted.
  const ToolResult with =
      runLindecode({"decode", raw, "--samplerate", "1 MHz", "--plugin", fakePlugin()});
  EXPECT_EQ(with.exitStatus, 0) << with.err;
  // Four edges plus the first and the last sample make 6. The match stops before the last time,
  // which is left open.
  EXPECT_NE(with.err.find("samples count 6 first 0/1 last "), std::string::npos) << with.err;
  std::filesystem::remove_all(dir);
}

TEST_F(HostTest, ChannelChosenByNameIndexOrLinLikeName) {
  // The fake plug-in reports the number of samples it was served: edges + 2.
  struct Case {
    std::vector<std::string> args;
    std::string samples;
  } cases[] = {
      {{}, "samples count 6 "}, // LIN_RX, named like a LIN bus
      {{"--channel", "clk"}, "samples count 8 "},
      {{"--channel", "LIN_RX"}, "samples count 6 "},
      {{"--channel", "0"}, "samples count 8 "},
      {{"--channel", "1"}, "samples count 6 "},
  };
  // With no option the tool has to pick LIN_RX although clk comes first, so a count of 6 and not 8
  // shows that the choice went by name.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args.back());
    const ToolResult r = decode(c.args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find(c.samples), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, UnknownChannelListsTheChannels) {
  // "LIN" is only the beginning of LIN_RX, so names must match in full, and "2" is one past the
  // last index.
  for (const std::string &channel : {std::string("LIN"), std::string("2")}) {
    SCOPED_TRACE(channel);
    const ToolResult r = decode({"--channel", channel});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("no channel '" + channel + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 'clk', 1 'LIN_RX'"), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, SamplesAreFirstSampleTransitionsAndLastSample) {
  // Starts low, so the first edge is a rising one: 0 until 100, then 1, 0 from 300 and 1 from 900
  // to the end. Three edges plus two samples make 5.
  const std::string lowStart =
      writeFile(dir_ / "low.vcd", vcdText({{"lin", 0, {100, 300, 900}}}, 5000));
  struct Case {
    std::string capture;
    std::string expected;
  } cases[] = {
      {capture_, "samples count 6 first 0/1 last 10000/1 transitions"},
      {lowStart, "samples count 5 first 0/0 last 5000/1 transitions"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capture);
    const ToolResult r = runLindecode({"decode", c.capture, "--plugin", fakePlugin()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The expected text has the level directly followed by " transitions", so the fake's
    // "not-transitions" does not match although it contains the word.
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, SettingsGetTheUserValuesAndKeepDefaultsOtherwise) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{}, "settings ldf '' composite '' noenc 0 jitter 200 spike 12800"},
      {{"--ldf", "net.ldf", "--hide-noenc"},
       "settings ldf 'net.ldf' composite '' noenc 1 jitter 200 spike 12800"},
      {{"--composite-config", "cfg A", "--jitter-div", "0", "--max-spike-ns", "99999999999"},
       "settings ldf '' composite 'cfg A' noenc 0 jitter 0 spike 99999999999"},
      {{"--jitter-div", "2147483647", "--max-spike-ns", "0"},
       "settings ldf '' composite '' noenc 0 jitter 2147483647 spike 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    const ToolResult r = decode(c.args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The newline ends the match, so that 12800 is not found inside a longer number.
    EXPECT_NE(r.err.find(c.expected + "\n"), std::string::npos) << r.err;
  }
}

TEST_F(HostTest, PluginAndLayerFailuresExitWith1) {
  struct Case {
    std::string plugin;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {(dir_ / "nothing.so").string(), {}, "cannot load the plug-in"},
      {capture_, {}, "cannot load the plug-in"},
      {NOT_A_PLUGIN_PATH, {}, NOT_A_PLUGIN_NAME "' does not export PROTO_Interface"},
      {fakePlugin(),
       {"--composite-config", "fail-register"},
       "the plug-in '" + fakePlugin() + "' could not set itself up"},
      {fakePlugin(),
       {"--composite-config", "none"},
       "the plug-in '" + fakePlugin() + "' registered no decoding layer"},
      {fakePlugin(), {"--composite-config", "fail1"}, "layer 1 failed"},
      {fakePlugin(),
       {"--composite-config", "fail1", "--ldf", "net.ldf"},
       "the description file 'net.ldf' could not be loaded"},
  };
  // The two fail1 cases differ only in --ldf. The same -2 from layer 1 is reported as a layer
  // failure without a description file and as a file that could not be loaded with one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The arguments are put together here because decode() always names the fake plug-in.
    std::vector<std::string> args{"decode", capture_, "--plugin", c.plugin};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = runLindecode(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST_F(HostTest, UpperLayersNeedTheDescriptionFile) {
  const ToolResult r = decode({"--layers", "1,2"});
  // Status 2 and not 1: the fake registers layer 1 alone when no path is given, and asking for
  // layer 2 then counts as a usage error.
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_NE(r.err.find("layer 2 is not available"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--ldf"), std::string::npos) << r.err;
}

TEST_F(HostTest, LayersRunInOrderEachSizedFromTheLayerBelow) {
  // LIN_RX has two falling edges: layer 1 gets room for 2, layer 2 for layer 1's count (2),
  // layer 3 for twice layer 2's count plus 2.
  const ToolResult r = decode({"--ldf", "net.ldf", "--format", "jsonl"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The newline after the number keeps "capacity 2" from matching 20 or more.
  const size_t l1 = r.err.find("layer 1 run 1 capacity 2\n");
  const size_t l2 = r.err.find("layer 2 run 1 capacity 2 input 2\n");
  const size_t l3 = r.err.find("layer 3 run 1 capacity 2 input 0\n");
  ASSERT_NE(l1, std::string::npos) << r.err;
  ASSERT_NE(l2, std::string::npos) << r.err;
  ASSERT_NE(l3, std::string::npos) << r.err;
  // The log is written as the layers run, so the positions of the lines in it show the order of
  // the runs.
  EXPECT_LT(l1, l2);
  EXPECT_LT(l2, l3);
  // Default output: the highest layer only (one idle element for no frames).
  const std::vector<json> elements = jsonLines<json>(r.out);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0]["layer"], 3);
  EXPECT_EQ(elements[0]["label"], "IDLE");
}

// A capture whose channel has six falling edges: the fake layer 1 makes a break, a sync field
// and four data bytes of them (the third byte with a stop-bit error), layer 2 one frame per byte.
class SixEdges : public HostTest {
protected:
  // The base SetUp has to run first because it makes dir_; the capture it wrote is then left
  // aside. The line starts high, so it falls at 1000, 3000 and on to 11000 and rises at 2000, 4000
  // and on to 12000.
  void SetUp() override {
    HostTest::SetUp();
    std::vector<int64_t> edges;
    for (int64_t k = 1; k <= 12; ++k) {
      edges.push_back(1000 * k);
    }
    capture_ = writeFile(dir_ / "six.vcd", vcdText({{"LIN", 1, edges}}, 20000));
  }
};

TEST_F(SixEdges, JsonLinesCarryTimesTextSpansFieldsAndLabels) {
  const ToolResult r = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "jsonl"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<json> elements = jsonLines<json>(r.out);
  // Six bit elements, four frames and 2 * 4 + 1 signal elements.
  ASSERT_EQ(elements.size(), 6u + 4u + 9u);
  // Indexed by layer number, with slot 0 unused.
  std::vector<json> layer[4];
  for (const json &e : elements) {
    ASSERT_TRUE(e.is_object());
    const std::vector<std::string> common{"layer", "index", "start", "end", "text", "spans"};
    std::vector<std::string> keys;
    for (const auto &item : e.items()) {
      keys.push_back(item.key());
    }
    // Must stop the test when keys are missing, since the next line takes the first six without
    // checking.
    ASSERT_GE(keys.size(), common.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6), common);
    // The six common keys and one more, which is the label for layer 3 and the fields for the
    // layers below it.
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys.back(), e["layer"] == 3 ? "label" : "fields");
    std::string joined;
    for (const json &span : e["spans"]) {
      ASSERT_EQ(span.size(), 2u);
      joined += span[1].get<std::string>();
    }
    // Each span is a pair of colour and text. Joined together, the spans must give the whole text,
    // so none of it is lost or repeated when the colour changes.
    EXPECT_EQ(joined, e["text"]);
    layer[e["layer"].get<int>()].push_back(e);
  }
  // Layer 1: the records' own fields; the stop-bit error in colour 19.
  ASSERT_EQ(layer[1].size(), 6u);
  EXPECT_EQ(layer[1][0]["text"], "breakfield");
  // The fifth falling edge is at 9000 and the line rises at 10000; being the fifth, it has value 5
  // and the stop-bit error.
  EXPECT_EQ(layer[1][4]["start"], 9000);
  EXPECT_EQ(layer[1][4]["end"], 10000);
  EXPECT_EQ(layer[1][4]["fields"], json::parse(R"({"kind":2,"flags":1,"value":5})"));
  EXPECT_EQ(layer[1][4]["spans"],
            json::parse(R"([[17,"databyte: "],[1,"0x05"],[19,"   ERROR: stopbit!"]])"));
  // Layer 2: more than 8 data bytes come from host memory; texts are UTF-8 whatever the bytes.
  ASSERT_EQ(layer[2].size(), 4u);
  // The bytes 0xA0 to 0xAB are 160 to 171. A host that read them from inside the record would show
  // other numbers.
  EXPECT_EQ(layer[2][0]["fields"]["dataCount"], 12);
  EXPECT_EQ(layer[2][0]["fields"]["data"],
            json::parse("[160,161,162,163,164,165,166,167,168,169,170,171]"));
  EXPECT_EQ(layer[2][0]["fields"]["configText"], nullptr);
  EXPECT_EQ(layer[2][1]["fields"]["configText"], "a,\"b\"\nc");
  // The single byte 0xE9 is read as the Latin-1 letter and comes out as its two UTF-8 bytes, C3
  // A9.
  EXPECT_EQ(layer[2][2]["fields"]["configText"], "caf\xc3\xa9");
  EXPECT_EQ(layer[2][2]["fields"]["flags"], 16);
  EXPECT_EQ(layer[2][2]["fields"]["checksum"], 90);
  // Frame 1 comes from the fourth falling edge, hence the ID 0x04.
  EXPECT_EQ(layer[2][1]["text"], "ID: 0x04, 0x01, 0x01");
  // Layer 3: "end" is the next element's start, null for the last; labels from the names.
  ASSERT_EQ(layer[3].size(), 9u);
  // The fake stores no end for this layer, so the host has to work it out from the element that
  // follows.
  for (size_t i = 0; i + 1 < layer[3].size(); ++i) {
    EXPECT_EQ(layer[3][i]["end"], layer[3][i + 1]["start"]) << i;
  }
  EXPECT_EQ(layer[3].back()["end"], nullptr);
  EXPECT_EQ(layer[3][0]["label"], "IDLE");
  EXPECT_EQ(layer[3][1]["label"], "FrameOk");
  // Frame k stands at index 2k + 1, so the frame with the checksum error, number 2, is at 5.
  EXPECT_EQ(layer[3][5]["label"], "ERROR");
  // A character split between two colours stays one character, in the span it starts in.
  EXPECT_EQ(layer[3][1]["text"], "FrameOk speed: 1.500000 \xc2\xb0"
                                 "C");
  // The second byte of the degree sign was written in colour 20, yet it belongs to the span of
  // colour 30, where the character began.
  EXPECT_EQ(layer[3][1]["spans"],
            json::parse("[[18,\"FrameOk\"],[30,\" speed: 1.500000 \xc2\xb0\"],[20,\"C\"]]"));
  EXPECT_EQ(layer[3][0]["text"], "");
}

TEST_F(SixEdges, ElementsInTimeOrderHigherLayerFirstAtEqualTimes) {
  const ToolResult r = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "jsonl"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<json> elements = jsonLines<json>(r.out);
  // Without this an empty output would pass, as the loop below would have nothing to compare.
  ASSERT_FALSE(elements.empty());
  for (size_t i = 1; i < elements.size(); ++i) {
    const json &a = elements[i - 1];
    const json &b = elements[i];
    ASSERT_LE(a["start"].get<int64_t>(), b["start"].get<int64_t>()) << i;
    // The capture has such ties: the data byte at 5000 starts together with its frame in layer 2
    // and its element in layer 3.
    if (a["start"] == b["start"]) {
      EXPECT_GE(a["layer"].get<int>(), b["layer"].get<int>()) << i;
    }
  }
}

TEST_F(SixEdges, CsvQuotesAsRfc4180AndHoldsWhatJsonLinesHold) {
  const ToolResult csv = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "csv"});
  // The same run in the other format serves as the reference, so every row is checked without
  // writing the values out again.
  const ToolResult jsonl = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "jsonl"});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  ASSERT_EQ(jsonl.exitStatus, 0) << jsonl.err;
  const auto records = parseCsv(csv.out);
  const std::vector<json> elements = jsonLines<json>(jsonl.out);
  // One record more than there are elements, for the header row.
  ASSERT_EQ(records.size(), elements.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"layer", "index", "start", "end", "label", "text",
                                                  "signal", "raw", "value"}));
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    const auto &row = records[i + 1];
    const json &e = elements[i];
    // The fake's elements have no signals: the signal columns stay empty.
    ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 6, row.end()),
              (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(row[0], std::to_string(e["layer"].get<int>()));
    EXPECT_EQ(row[1], std::to_string(e["index"].get<int64_t>()));
    EXPECT_EQ(row[2], std::to_string(e["start"].get<int64_t>()));
    // An end that is null in JSON is an empty column here, as for the last element of layer 3.
    EXPECT_EQ(row[3], e["end"].is_null() ? "" : std::to_string(e["end"].get<int64_t>()));
    EXPECT_EQ(row[4], e.contains("label") ? e["label"].get<std::string>() : "");
    EXPECT_EQ(row[5], e["text"].get<std::string>());
  }
  // The frame text with a quote is written quoted, its quotes doubled.
  EXPECT_NE(csv.out.find(",\"ID: 0x05, 0x01, 0x02 \"\"checksum\"\" error\",,,\r\n"),
            std::string::npos)
      << csv.out;
}

TEST_F(SixEdges, TextLinesShowTimeLayerLabelAndTextThenTheSummary) {
  // --show-idle is given because the expected lines include the idle elements, and --color never
  // keeps escape codes out of the comparison.
  const ToolResult r =
      decode({"--ldf", "net.ldf", "--layers", "1,3", "--color", "never", "--show-idle"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  // The fake writes "C" in a colour of its own right after "°": a new part, set apart.
  const std::vector<std::string> expected{
      "       0 ns  L3  [IDLE] ",
      "   1.000 µs  L1  breakfield",
      "   3.000 µs  L1  syncfield",
      "   5.000 µs  L3  [FrameOk] FrameOk speed: 1.500000 ° C",
      "   5.000 µs  L1  databyte: 0x03",
      "   6.000 µs  L3  [IDLE] ",
      "   7.000 µs  L3  [FrameOk] FrameOk speed: 1.500000 ° C",
      "   7.000 µs  L1  databyte: 0x04",
  };
  ASSERT_GE(out.size(), expected.size());
  // Compares the lines up to the second data byte; those after it are covered only through the
  // summary.
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 8), expected);
  EXPECT_NE(r.out.find("-- summary --\n"), std::string::npos);
  // Of the six falling edges the break and the sync field make one header and the other four are
  // data bytes.
  EXPECT_NE(r.out.find("headers: 1, data bytes: 4\n"), std::string::npos) << r.out;
  // The frame with errors is number 2, which carries the checksum flag. The stop-bit error is in a
  // byte of layer 1 and does not add a second one here.
  EXPECT_NE(r.out.find("frames: 4 (1 with errors), headerless byte runs: 0\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("errors: stop bit 1, checksum 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colours with --color never";
}

TEST_F(SixEdges, ColoursOnlyWhenAskedOrOnATerminal) {
  struct Case {
    std::vector<std::string> args;
    bool coloured;
  } cases[] = {
      {{}, false}, // auto, and standard output is a file
      {{"--color", "never"}, false},
      {{"--color", "always"}, true},
      {{"--color", "always", "--format", "jsonl"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size());
    // Layer 1 needs no description file, and its elements show both the normal colour and the
    // error colour.
    std::vector<std::string> args{"--layers", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = decode(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Compares the presence of the escape codes with the expected value, so colours that appear
    // unasked fail just as missing ones do.
    EXPECT_EQ(r.out.find("\x1b[0;36mbreakfield\x1b[0m") != std::string::npos, c.coloured) << r.out;
    EXPECT_EQ(r.out.find("\x1b[0;1;31m   ERROR: stopbit!") != std::string::npos, c.coloured)
        << r.out;
  }
}

TEST_F(SixEdges, QuietLeavesOutTheSummaryButNotTheLog) {
  // The two runs show two ways to keep the summary off standard output: --quiet drops it
  // altogether, while jsonl moves it to standard error.
  const ToolResult text = decode({"--quiet"});
  const ToolResult jsonl = decode({"--format", "jsonl"});
  ASSERT_EQ(text.exitStatus, 0) << text.err;
  ASSERT_EQ(jsonl.exitStatus, 0) << jsonl.err;
  EXPECT_EQ(text.out.find("summary"), std::string::npos);
  EXPECT_EQ(text.err.find("summary"), std::string::npos);
  EXPECT_NE(text.err.find("settings ldf"), std::string::npos) << "the plug-in's log stays";
  // Machine-readable output keeps standard output to the elements; the summary goes to stderr.
  EXPECT_EQ(jsonl.out.find("summary"), std::string::npos);
  EXPECT_NE(jsonl.err.find("-- summary --"), std::string::npos);
}

TEST_F(SixEdges, ArrayTooSmallIsDoubledAndTheRunRepeatedQuietly) {
  // A run without any retry gives the output that the runs with retries must match byte for byte.
  const ToolResult plain = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "jsonl"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.err;
  // Both layers start with room for 6. grow1 wants 6 + 3 and grow2 wants 4 + 3, so each is refused
  // once and passes with 12. The last case makes both layers repeat in one decoding.
  struct Case {
    std::string mode;
  } cases[] = {{"grow1"}, {"grow2"}, {"grow1 grow2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    const ToolResult r = decode({"--ldf", "net.ldf", "--layers", "1,2,3", "--format", "jsonl",
                                 "--composite-config", c.mode});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Equal output shows that nothing from the refused run is left over and that no element
    // appears twice.
    EXPECT_EQ(r.out, plain.out);
    // The log of the repeated runs repeats the first one's and is held back.
    EXPECT_NE(r.err.find("layer 1 run 1 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("layer 1 run 2 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("layer 2 run 2 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("layer 3 run 1 "), std::string::npos) << "a first run is not held back";
  }
}

TEST_F(HostTest, CtrlCAsksThePluginToStopAndExitsWith130) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows sends Ctrl-C to every process of a console, not to one child; "
                  "the program handles it with the same SIGINT handler as here";
#else
  // The function runs while the tool is still working and gets its process id and the file that
  // collects its standard error.
  const ToolResult r = runLindecodeWith(
      {"decode", capture_, "--plugin", fakePlugin(), "--composite-config", "abort"},
      [](int pid, const std::filesystem::path &err) {
        // Wait for the decoder to be polling, then interrupt it.
        for (int i = 0; i < 3000; ++i) {
          // The file is opened and read anew each round, since the tool is still adding to it.
          std::ifstream in(err);
          std::stringstream text;
          text << in.rdbuf();
          if (text.str().find("waiting for abort") != std::string::npos) {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Sent even if the text never showed up, so that the run is ended and the checks below can
        // report the failure.
        kill(pid, SIGINT);
      });
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
#endif
}

} // namespace
} // namespace lindecodetest
