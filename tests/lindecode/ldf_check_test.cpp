// `lindecode ldf` as a checker: its exit status over the corpus and over files that are no
// description file, the load's messages as JSON, the summary, --strict and --quiet.
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace lindecodetest {
namespace {

using nlohmann::json;

// A small network without any fault.
const char *const kCleanNetwork = R"(LIN_description_file ;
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
  }
}
Signal_encoding_types {
  SpeedEnc {
    physical_value, 0, 255, 0.5, -10, "km/h" ;
  }
}
Signal_representation {
  SpeedEnc: Speed ;
}
)";

// The clean network with one overflowing frame identifier: a warning and nothing else.
std::string withWarningOnly() {
  // Looking for "0x10, CEM" finds the identifier of the frame, and the length 4 replaces just its
  // digits. The new value 0x50 is 80, above the 63 that six bits can hold. If the network text
  // changes so that the search fails, replace throws std::out_of_range.
  std::string text = kCleanNetwork;
  text.replace(text.find("0x10, CEM"), 4, "0x50");
  return text;
}

// Gives a test its own directory and removes it with its contents afterwards, so a file written by
// one test cannot influence another.
class LdfCheckTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = scratchDirectory(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(LdfCheckTest, ExitStatusFollowsErrorsWarningsAndStrict) {
  std::string withError = kCleanNetwork;
  // "Slaves: Door ;" is 14 characters long. The comma put in promises another node name, and the
  // semicolon that follows instead is a syntax error.
  withError.replace(withError.find("Slaves: Door ;"), 14, "Slaves: Door, ;");
  // An error outweighs --strict: it gives 1 either way, while a warning changes the status from 0
  // to 1 only with the option.
  struct Case {
    const char *name;
    std::string text;
    int plain;  // exit status without --strict
    int strict; // with --strict
  } cases[] = {
      {"clean", kCleanNetwork, 0, 0},
      {"warning", withWarningOnly(), 0, 1},
      {"error", withError, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir_ / (std::string(c.name) + ".ldf"), c.text);
    const ToolResult plain = runLindecode({"ldf", path});
    EXPECT_EQ(plain.exitStatus, c.plain) << plain.err;
    const ToolResult strict = runLindecode({"ldf", path, "--strict"});
    EXPECT_EQ(strict.exitStatus, c.strict) << strict.err;
    // --json changes the form of the output and must leave the status as it is. The options stand
    // before the path here and after it above, so both orders are exercised.
    const ToolResult asJson = runLindecode({"ldf", "--json", "--strict", path});
    EXPECT_EQ(asJson.exitStatus, c.strict) << asJson.err;
  }
}

TEST_F(LdfCheckTest, FilesThatAreNoDescriptionFileFailWithTheReason) {
  // The fixed seed makes the noise the same in each run, so a failure can be repeated.
  std::mt19937 random(11);
  std::string noise(3000, '\0');
  for (char &byte : noise) {
    byte = static_cast<char>(random() & 0xFF);
  }
  noise[100] = '\0'; // whatever the seed gives, a NUL makes it binary
  // The first bytes of a zip archive, as a sigrok session starts.
  const char zipBytes[] = "PK\x03\x04\x14\x00\x00\x00\x08\x00"
                          "metadata";
  // The explicit length keeps the NUL bytes; built from the pointer alone, the string would end
  // after five bytes. Subtracting 1 leaves out the literal's own terminator, which gives 10 + 8 =
  // 18 bytes.
  const std::string zipHead(zipBytes, sizeof zipBytes - 1);
  struct Case {
    const char *name;
    std::string text;
    const char *reason; // after "not a LIN description file: "
  } cases[] = {
      {"empty.ldf", "", "it holds no statement (it is empty or only comments)"},
      {"comments.ldf", "/* a banner */\n// and a line\n  \n",
       "it holds no statement (it is empty or only comments)"},
      {"noise.bin", noise, "it is a binary file"},
      {"session.sr", zipHead, "it is a binary file"},
      {"capture.vcd", "$timescale 1 ns $end\n$var wire 1 ! LIN $end\n#0\n1!\n",
       "its first statement is not the header \"LIN_description_file;\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeFile(dir_ / c.name, c.text);
    const ToolResult r = runLindecode({"ldf", path});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // The line feed belongs to the searched text: it proves that the reason ends there and nothing
    // is appended to it.
    EXPECT_NE(r.err.find("lindecode: " + path + ": not a LIN description file: " + c.reason + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("result:           not a LIN description file\n"), std::string::npos)
        << r.out;
    const ToolResult withJson = runLindecode({"ldf", path, "--json", "--quiet"});
    EXPECT_EQ(withJson.exitStatus, 1);
    // The JSON is complete and parseable even though the check fails, so a caller can read the
    // verdict from it as well as from the status.
    EXPECT_EQ(json::parse(withJson.out)["descriptionFile"], false);
    // Nothing is wrong with the load itself, so --quiet would drop its lines; the file still
    // fails, and then they stay.
    EXPECT_NE(withJson.err.find("LDFParser: start parsing"), std::string::npos) << withJson.err;
  }
}

// The counterpart of the comments.ldf case above: comments alone are no description file, but
// comments before the header do no harm, neither the block form nor the line form.
TEST_F(LdfCheckTest, TheHeaderAfterCommentsIsADescriptionFile) {
  const std::string path =
      writeFile(dir_ / "banner.ldf", std::string("/* banner */\n// note\n") + kCleanNetwork);
  const ToolResult r = runLindecode({"ldf", path});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err.find("not a LIN description file"), std::string::npos) << r.err;
}

TEST_F(LdfCheckTest, AFatalLoadFailsWithoutAHeaderComplaint) {
  // On POSIX systems a directory opens but cannot be read; Windows refuses to open one. Either
  // way the load is fatal and the loader's status line says why.
  std::filesystem::create_directory(dir_ / "folder.ldf");
  const std::string folder = (dir_ / "folder.ldf").string();
#ifdef _WIN32
  const std::string failure = "LDFParser: ERROR: Can't open file '" + folder + "'!";
#else
  const std::string failure = "LDFParser: ERROR: reading file '" + folder + "' failed!";
#endif
  const ToolResult r = runLindecode({"ldf", folder, "--json"});
  EXPECT_EQ(r.exitStatus, 1);
  // A file that could not be read says nothing about its kind, so the verdict on the header must
  // not appear beside the real cause.
  EXPECT_EQ(r.err.find("not a LIN description file"), std::string::npos) << r.err;
  const json db = json::parse(r.out);
  // Stops the test here if the list is empty, because back() on an empty JSON array is undefined
  // behaviour.
  ASSERT_FALSE(db["messages"].empty());
  // The failure is the last thing the loader reports. It concerns the file as a whole, so line and
  // column are null and not 0.
  EXPECT_EQ(
      db["messages"].back(),
      (json{{"severity", "error"}, {"line", nullptr}, {"column", nullptr}, {"text", failure}}));
  EXPECT_EQ(db["errors"], 1);
}

TEST_F(LdfCheckTest, JsonIsWrittenInTheFormOfItsIndentedDump) {
  // The database is written piece by piece; it must read as the library's two-blank dump of
  // itself: bytes that are no UTF-8 (read as Latin-1), control characters, empty lists, values
  // without a kind, and numbers with a fractional part, a sign or an exponent among them.
  const std::string path = writeFile(
      dir_ / "odd.ldf",
      "LIN_description_file;\nLIN_protocol_version = \"2.1\";\nLIN_language_version = \"2.1\";\n"
      "LIN_speed = 19.2 kbps;\nChannel_name = \"a\x01\\\\\t\x7f\";\n"
      "Nodes { Master: M\xe4, 5 ms, 0.1 ms; Slaves: A\xc3\xa4, B; }\n"
      "Signals { S: 8, 0, M\xe4, A\xc3\xa4, B; T: 8, 0, B; }\n"
      "Frames { F: 0x10, M\xe4, 2 { S, 0; T, 8; } }\n"
      "Signal_encoding_types { E { logical_value, 1, \"x\x1f\"; "
      "physical_value, 0, 10, 123456789012345678901234567890.5, -0, \"\xff\"; "
      "logical_value; } }\nSignal_representation { E: S; }\n");
  // The exit status is not checked, since this test is about the form of the output and the input
  // is odd on purpose.
  const ToolResult r = runLindecode({"ldf", path, "--json"});
  ASSERT_FALSE(r.out.empty()) << r.err;
  // ordered_json keeps the keys in the order in which they were read. The plain json type sorts
  // them by name, and its dump would differ from the output for that reason alone.
  EXPECT_EQ(r.out, nlohmann::ordered_json::parse(r.out).dump(2) + "\n");
  const json db = json::parse(r.out);
  // The byte 0xE4 followed by a comma is no valid UTF-8, so it is taken as Latin-1 and comes out
  // as the two bytes C3 A4. The slave's name holds C3 A4 from the start and is valid already.
  EXPECT_EQ(db["master"]["name"], "M\xc3\xa4");
  // A backslash is no escape character in the file: the two written there come back as two.
  EXPECT_EQ(db["channelName"], "a\x01\\\\\t\x7f");
  // Both sides round to the same double, so the exact comparison holds although the literal has
  // more digits than a double can keep.
  EXPECT_EQ(db["encodingTypes"][0]["values"][1]["scale"], 123456789012345678901234567890.5);
  // The third value is the bare `logical_value;` of the file, which is kept with kind 0 and not
  // dropped.
  EXPECT_EQ(db["encodingTypes"][0]["values"][2]["kind"], 0);
}

TEST_F(LdfCheckTest, MessagesCarryTheirSeverityAndPosition) {
  // The directory's name holds the ", " and ")" of the position prefix: the position must
  // still be the one after the file's whole path.
  const std::filesystem::path odd = dir_ / "net, 1.02) x";
  std::filesystem::create_directory(odd);
  const std::string path = writeFile(odd / "flawed.ldf", "LIN_description_file;\n"
                                                         "LIN_protocol_version = \"2.1\";\n"
                                                         "LIN_language_version = 2.1 ;\n"
                                                         "Nodes { Master: M, 5 ms, 0 ms; }\n"
                                                         "Frames { F: 0x41, M, 1 { Lost, 0; } }\n");
  const ToolResult r = runLindecode({"ldf", path, "--json"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  const json db = json::parse(r.out);
  // `line` and `column` are of type json so that a call can pass a number or nullptr; a message
  // without a position has null in both.
  const auto message = [](const char *severity, json line, json column, const std::string &text) {
    return json{{"severity", severity}, {"line", line}, {"column", column}, {"text", text}};
  };
  const json expected = json::array({
      message("info", nullptr, nullptr,
              "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]"),
      message("error", 3, 24,
              "(" + path +
                  ",   3.24) ERROR: expected token 'string' in "
                  "'GLOBAL_LIN_LANGUAGE_VERSION' context, but found 'float' '2.1'!"),
      message("info", 3, 28,
              "(" + path +
                  ",   3.28) INFO: tokens skipped till token ';', context is now "
                  "'GLOBAL'."),
      message("warning", 5, 13,
              "(" + path +
                  ",   5.13) WARNING: token '0x41' overflows, only 6 bit values are "
                  "allowed!"),
      message("error", nullptr, nullptr, "ERROR: signal 'Lost' is not properly defined!"),
      message("info", nullptr, nullptr, "LDFParser: EOF reached ('" + path + "')."),
  });
  // Comparing the whole array also checks the order and rules out additional messages.
  EXPECT_EQ(db["messages"], expected) << db["messages"].dump(1);
  // The two errors are the unquoted version and the undefined signal; the info lines enter neither
  // count.
  EXPECT_EQ(db["errors"], 2);
  EXPECT_EQ(db["warnings"], 1);
  // Errors do not decide this: the file begins with the header, so it is a description file,
  // though a flawed one.
  EXPECT_EQ(db["descriptionFile"], true);
  // The texts are the lines of the log on standard error, one for one.
  std::vector<std::string> texts;
  for (const json &m : db["messages"]) {
    texts.push_back(m["text"].get<std::string>());
  }
  EXPECT_EQ(texts, lines(r.err));
}

TEST_F(LdfCheckTest, SummaryNamesTheNetworkAndTheCounts) {
  const std::string path = writeFile(dir_ / "body.ldf", kCleanNetwork);
  const ToolResult r = runLindecode({"ldf", path});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The complete output is compared, so a new summary line or a change in the column padding has
  // to be made here too.
  EXPECT_EQ(r.out, "description file: " + path +
                       "\n"
                       "protocol version: 2.1\n"
                       "language version: 2.1\n"
                       "speed:            19.2 kbit/s\n"
                       "channel:          Body\n"
                       "master:           CEM (time base 5 ms, jitter 0.1 ms)\n"
                       "slave nodes:      1\n"
                       "frames:           1\n"
                       "signals:          2\n"
                       "encoding types:   1\n"
                       "messages:         0 errors, 0 warnings\n"
                       "result:           ok\n");
  const std::string warned = writeFile(dir_ / "warned.ldf", withWarningOnly());
  const ToolResult w = runLindecode({"ldf", warned, "--strict"});
  EXPECT_EQ(w.exitStatus, 1);
  // One warning is written in the singular, while a count of zero takes the plural. The result
  // line also tells that the option, and not an error, made the check fail.
  EXPECT_NE(w.out.find("messages:         0 errors, 1 warning\n"
                       "result:           warnings (failed with --strict)\n"),
            std::string::npos)
      << w.out;
}

TEST_F(LdfCheckTest, QuietDropsTheLoaderLinesOnlyWhenNothingIsWrong) {
  // The same flaw as in the exit status test: a comma with no node name after it.
  std::string withError = kCleanNetwork;
  withError.replace(withError.find("Slaves: Door ;"), 14, "Slaves: Door, ;");
  const std::string clean = writeFile(dir_ / "clean.ldf", kCleanNetwork);
  const std::string warned = writeFile(dir_ / "warned.ldf", withWarningOnly());
  const std::string flawed = writeFile(dir_ / "flawed.ldf", withError);

  const ToolResult c = runLindecode({"ldf", clean, "--quiet"});
  EXPECT_EQ(c.exitStatus, 0);
  EXPECT_EQ(c.err, "");
  EXPECT_NE(c.out.find("result:           ok\n"), std::string::npos) << c.out;

  const ToolResult w = runLindecode({"ldf", warned, "--quiet"});
  EXPECT_EQ(w.exitStatus, 0);
  // The lines for the start and the end of the load are dropped, and the warning alone remains.
  ASSERT_EQ(lines(w.err).size(), 1u) << w.err;
  EXPECT_NE(w.err.find(") WARNING: token '0x50' overflows"), std::string::npos) << w.err;

  const ToolResult f = runLindecode({"ldf", flawed, "--quiet"});
  EXPECT_EQ(f.exitStatus, 1);
  const std::vector<std::string> logged = lines(f.err);
  // With an error the log stays whole: the start line, at least one message about the fault and
  // the end line make three. The assertion also protects front() and back() below from an empty
  // list.
  ASSERT_GE(logged.size(), 3u) << f.err;
  EXPECT_EQ(logged.front(), "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]");
  EXPECT_EQ(logged.back(), "LDFParser: EOF reached ('" + flawed + "').");

  // Without --quiet a clean load shows both lines.
  EXPECT_EQ(lines(runLindecode({"ldf", clean}).err).size(), 2u);
}

// Every corpus file: the files whose reviewed load logs hold ERROR lines fail, the one with
// only warnings fails with --strict alone, the banner without a statement is no description
// file, every other file passes.
TEST(CorpusLdfCheck, ExitStatusOfEveryFile) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // A corpus file that gains or loses its errors has to be moved in or out of these lists; a file
  // in none of them is expected to pass even with --strict.
  const std::set<std::string> withErrors = {
      "ahmadayedi-not-ldf.ldf",  "canmatrix-ibs-2.0.ldf",
      "ecubus-ddb-2.2.ldf",      "ecubus-fragrance-2.1.ldf",
      "ecubus-j2602-vector.ldf", "ldfparser-encoders-2.1.ldf",
      "ldfparser-iso17987.ldf",  "ldfparser-j2602.ldf",
      "ldfparser-lin13.ldf",     "ldfparser-lin21.ldf",
      "makreft-dummy-2.0.ldf",   "melexis-etf-2.0.ldf",
      "melexis-example-2.0.ldf", "melexis-lin13-19200.ldf",
      "melexis-sae-j2602.ldf",   "ptransport-internal-lights-2.2.ldf",
      "pythonlin-test-2.1.ldf",  "ucan-example-2.1.ldf",
      "ucan-sample-2.1.ldf",
  };
  const std::set<std::string> warningsOnly = {"ldfparser-schedules-2.1.ldf"};
  const std::set<std::string> noDescription = {"makreft-comments-only.ldf"};
  // Collects the names met in the directory. Without it, a listed file that disappears from the
  // corpus would go unnoticed, because the loop tests what it finds.
  std::set<std::string> seen;
  for (const auto &entry : std::filesystem::directory_iterator(corpus / "ldf")) {
    if (entry.path().extension() != ".ldf") {
      continue;
    }
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    seen.insert(name);
    // These files fail with and without --strict; the banner file does so although its load
    // reports no error.
    const bool fails = withErrors.count(name) > 0 || noDescription.count(name) > 0;
    const ToolResult plain = runLindecode({"ldf", entry.path().string(), "--json"});
    EXPECT_EQ(plain.exitStatus, fails ? 1 : 0) << plain.err;
    EXPECT_EQ(plain.out, nlohmann::ordered_json::parse(plain.out).dump(2) + "\n");
    const ToolResult strict = runLindecode({"ldf", entry.path().string(), "--strict"});
    // The conditional operator binds more loosely than ||, so the whole condition before the
    // question mark selects the 1.
    EXPECT_EQ(strict.exitStatus, fails || warningsOnly.count(name) > 0 ? 1 : 0) << strict.err;

    // The counts agree with the messages, and the messages with the log's words.
    const json db = json::parse(plain.out);
    EXPECT_EQ(db["descriptionFile"], noDescription.count(name) == 0);
    // Reading a severity that never occurred yields 0 from the map, which is what the comparisons
    // with the two counters need for a clean file.
    std::map<std::string, int> bySeverity;
    for (const json &m : db["messages"]) {
      ++bySeverity[m["severity"].get<std::string>()];
      const std::string text = m["text"].get<std::string>();
      if (m["severity"] == "error") {
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
      }
      // rfind with position 0 looks at the first character alone. A text that starts with '('
      // carries a position prefix and must have a line number; any other text must have null.
      EXPECT_EQ(m["line"].is_null(), text.rfind('(', 0) != 0) << text;
    }
    EXPECT_EQ(db["errors"], bySeverity["error"]);
    EXPECT_EQ(db["warnings"], bySeverity["warning"]);
    EXPECT_EQ(bySeverity["error"] > 0, withErrors.count(name) > 0);
    // A file with both errors and warnings counts as one with errors, so it must not be listed
    // under warningsOnly.
    EXPECT_EQ(bySeverity["warning"] > 0 && bySeverity["error"] == 0, warningsOnly.count(name) > 0);
  }
  for (const auto &name : withErrors) {
    EXPECT_EQ(seen.count(name), 1u) << name << " is missing from the corpus";
  }
  // Guards against a corpus directory that is nearly empty, where the loop would pass after
  // checking very little.
  EXPECT_GT(seen.size(), 40u);
}

TEST(CorpusLdfCheck, ACaptureIsNoDescriptionFile) {
  const std::filesystem::path corpus = corpusDirectory();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus: set LIN_CORPUS_DIR or provide ../shared/corpus";
  }
  // A real session file, where the earlier test uses 18 bytes made up to look like the start of
  // one.
  const std::string session = (corpus / "captures" / "lin_generated_burst.sr").string();
  const ToolResult r = runLindecode({"ldf", session});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("lindecode: " + session +
                       ": not a LIN description file: it is a binary "
                       "file\n"),
            std::string::npos)
      << r.err;
}

} // namespace
} // namespace lindecodetest
