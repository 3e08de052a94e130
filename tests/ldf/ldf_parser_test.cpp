// The parser driver: top level, blocks, recovery messages character for character, and the
// status a load ends with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldf_load_harness.h"

namespace {

using ldftest::LoadRun;
using Lines = std::vector<std::string>;

// Replaces every "{line.column}" in the expected lines by the run's position prefix.
Lines expand(const LoadRun &run, const Lines &lines) {
  Lines out;
  // Taken by value: the replacement changes the copy and leaves the template in the table as it
  // is.
  for (std::string line : lines) {
    size_t open = 0;
    while ((open = line.find('{', open)) != std::string::npos) {
      size_t close = line.find('}', open);
      size_t dot = line.find('.', open);
      // Only digits and dots may stand between the braces. Any other brace, such as one quoted in
      // a message about a found token, is literal text and is stepped over by one character, so
      // that a placeholder behind it is still found.
      if (close == std::string::npos || dot == std::string::npos || dot > close ||
          line.find_first_not_of("0123456789.", open + 1) != close) {
        open += 1;
        continue;
      }
      unsigned l = static_cast<unsigned>(std::stoul(line.substr(open + 1, dot - open - 1)));
      unsigned c = static_cast<unsigned>(std::stoul(line.substr(dot + 1, close - dot - 1)));
      std::string prefix = run.at(l, c);
      line.replace(open, close - open + 1, prefix);
      // Continues behind the inserted prefix, so that its own characters are not searched for
      // placeholders.
      open += prefix.size();
    }
    out.push_back(line);
  }
  return out;
}

std::string endOfFile(const LoadRun &run) { return "LDFParser: EOF reached ('" + run.path + "')."; }

// The defaults describe a load that succeeds and reaches the end of the file, so a case that only
// expects messages leaves out the last two members. Loads that fail set the result to 0 and give
// their status text.
struct RecoveryCase {
  const char *name;
  std::string text;
  Lines messages; // with {line.column} for the position prefix
  int result = 1;
  const char *status = "EOF"; // "EOF", or the status line without "LDFParser: " (%s = path)
};

// Messages are compared as a complete list, so an additional, missing or reordered one fails the
// case. The start line and the status line are not part of that list and are checked separately;
// this is why a case without messages still has a first and a last line.
void checkRecovery(const RecoveryCase &c) {
  SCOPED_TRACE(c.name);
  LoadRun run;
  EXPECT_EQ(run.loadText(c.text), c.result);
  EXPECT_EQ(run.messages(), expand(run, c.messages));
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ(run.lines().front(), "LDFParser: start parsing...  [version 0.1 (17. Sep 2007)]");
  std::string status = c.status;
  if (status == "EOF") {
    EXPECT_EQ(run.statusLine(), endOfFile(run));
  } else {
    // Only the first "%s" is replaced, which is enough as long as a status text names the path
    // once.
    size_t at = status.find("%s");
    if (at != std::string::npos) {
      status.replace(at, 2, run.path);
    }
    EXPECT_EQ(run.statusLine(), "LDFParser: " + status);
  }
}

TEST(LdfParserTest, TopLevelAndFileStatus) {
  const RecoveryCase cases[] = {
      {"empty file", "", {}},
      {"whitespace and comments only", "  // one\n/* two\n */\n\n", {}},
      {"header only", "LIN_description_file;\n", {}},
      {"comment before the header", "// banner\nLIN_description_file ;\nLIN_speed = 1 kbps;\n", {}},
      {"section before the header",
       "Nodes {\n}\n",
       {},
       0,
       "ERROR: wrong input file '%s'! (missing \"LIN_description_file;\"?)"},
      {"header value before the header",
       "LIN_speed = 19.2 kbps;\nLIN_description_file;\n",
       {},
       0,
       "ERROR: wrong input file '%s'! (missing \"LIN_description_file;\"?)"},
      {"unknown word before the header is only unexpected",
       "foo;\nLIN_description_file;\n",
       {"{1.1} ERROR: expected 'GLOBAL' context, but found 'identifier' 'foo'!",
        "{1.4} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"unknown word at top level",
       "LIN_description_file;\nfoo bar ;\nLIN_speed = 1 kbps;\n",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found 'identifier' 'foo'!",
        "{2.9} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"section keywords are case-sensitive",
       "LIN_description_file;\nnodes {\n Master: M, 1 ms, 0 ms;\n}\n",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found 'identifier' 'nodes'!",
        "{4.1} INFO: tokens skipped till token '}', context is now 'GLOBAL'."}},
      {"token without kind",
       "LIN_description_file;\n1abc;\n",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found 'UNKNOWN TOKEN' '1abc'!",
        "{2.5} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"closing brace at depth 0",
       "LIN_description_file;\n}\n",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found '}'!",
        "{2.1} INFO: tokens skipped till token '}', context is now 'GLOBAL'."}},
      {"ignored sections are skipped without a message",
       "LIN_description_file;\nSchedule_tables {\n T { A delay 10 ms ; { } }\n}\n"
       "Signal_groups { G : 8 { S , 0 ; } }\ndynamic_frames { 1 ; }\n",
       {}},
      {"composite section without a selected configuration",
       "LIN_description_file;\ncomposite { configuration C { N { L ; } } }\n",
       {}},
      {"unterminated string in a statement",
       "LIN_description_file;\nChannel_name = \"abc",
       {},
       0,
       "ERROR: EOF while inside token ('%s')!"},
      {"unterminated string while skipping",
       "LIN_description_file;\nfoo \"abc",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found 'identifier' 'foo'!"}},
      {"word at the end of the file",
       "LIN_description_file;\nLIN_speed",
       {},
       0,
       "ERROR: EOF while inside token ('%s')!"},
      // Saved by an editor without a final line feed: the load ends normally and the checks
      // run (their message shows it).
      {"line comment on the last line without line feed",
       "LIN_description_file;\nNodes { Slaves : A ; }\n// end of network",
       {"ERROR: slave node 'A' is not properly defined!"}},
      {"line comment after the last statement without line feed",
       "LIN_description_file;\nLIN_speed = 19.2 kbps;// kbps",
       {}},
      {"only a line comment without line feed", "// nothing yet", {}},
      {"block comment cut off by the end of the file",
       "LIN_description_file;\nNodes { Slaves : A ; }\n/* end // of network",
       {},
       0,
       "ERROR: EOF while inside token ('%s')!"},
  };
  for (const RecoveryCase &c : cases) {
    checkRecovery(c);
  }
}

// If the unexpected token is itself a semicolon or closing brace, recovery ends right there and
// both messages carry the same position, as in "LIN_speed = ;" with 2.13 twice. A closing brace
// also leaves the block, so the context in the second message is the one outside it. In the first
// case node A was recorded before the error; its missing definition is reported by the checks
// after parsing, in a message without a position.
TEST(LdfParserTest, UnexpectedTokenMessagesNameExpectedAndFoundClasses) {
  // Longer than an excerpt may be: the message shows 47 characters and three dots, 50 in total.
  // The word fills columns 1 to 60, so the semicolon after the blank is at column 62.
  const std::string longWord(60, 'w');
  // A line feed inside an excerpt is printed as the byte 3, which keeps the message on one line.
  // The expected literal is split behind that escape because the following "b" is a hexadecimal
  // digit and would otherwise become part of it.
  const RecoveryCase cases[] = {
      {"several expected classes",
       "LIN_description_file;\nNodes { Slaves : A B ; }\n",
       {"{2.20} ERROR: expected token ';', ',' in 'NODES_SLAVESDEF' context, but found "
        "'identifier' 'B'!",
        "{2.22} INFO: tokens skipped till token ';', context is now 'NODES definition'.",
        "ERROR: slave node 'A' is not properly defined!"}},
      {"found token of several classes",
       "LIN_description_file;\nChannel_name = 0 ;\n",
       {"{2.16} ERROR: expected token 'string' in 'GLOBAL_CHANNEL_NAME' context, but found "
        "'number', 'hexnumber', 'float' '0'!",
        "{2.18} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"delimiter found where a value belongs",
       "LIN_description_file;\nLIN_speed = ;\n",
       {"{2.13} ERROR: expected token 'float' in 'GLOBAL_LIN_SPEED' context, but found ';'!",
        "{2.13} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"unit word",
       "LIN_description_file;\nLIN_speed = 19.2 ms ;\n",
       {"{2.18} ERROR: expected token 'kbps' in 'GLOBAL_LIN_SPEED' context, but found 'ms'!",
        "{2.21} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"long token excerpt",
       "LIN_description_file;\n" + longWord + " ;\n",
       {"{2.1} ERROR: expected 'GLOBAL' context, but found 'identifier' '" + std::string(47, 'w') +
            "...'!",
        "{2.62} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"line feed in an excerpt",
       "LIN_description_file;\nLIN_speed = \"a\nb\" kbps ;\n",
       {"{2.13} ERROR: expected token 'float' in 'GLOBAL_LIN_SPEED' context, but found "
        "'string' 'a\x03"
        "b'!",
        "{3.9} INFO: tokens skipped till token ';', context is now 'GLOBAL'."}},
      {"statement inside a block",
       "LIN_description_file;\nNodes {\n  Boss : M ;\n}\n",
       {"{3.3} ERROR: expected 'NODES definition' context, but found 'identifier' 'Boss'!",
        "{3.12} INFO: tokens skipped till token ';', context is now 'NODES definition'."}},
      {"block closed while skipping",
       "LIN_description_file;\nNodes {\n  Master : M , }\nLIN_speed = 2 kbps ;\n",
       {"{3.16} ERROR: expected token 'float' in 'NODES_MASTERDEF' context, but found '}'!",
        "{3.16} INFO: tokens skipped till token '}', context is now 'GLOBAL'."}},
  };
  for (const RecoveryCase &c : cases) {
    checkRecovery(c);
  }
}

TEST(LdfParserTest, RecoveryKeepsWhatWasParsed) {
  // After the block closed during recovery the next statement is parsed normally.
  LoadRun run;
  ASSERT_EQ(
      run.loadText("LIN_description_file;\nNodes {\n  Master : M , }\nLIN_speed = 2 kbps ;\n"), 1);
  // The name is stored as soon as it is read and is not taken back when the rest of the statement
  // fails.
  EXPECT_STREQ(run.db()->masterName, "M");
  EXPECT_EQ(run.db()->linSpeed, 2.0);
}

// Without its semicolon, S1 runs on into the next line, where S2 is neither a comma nor a
// semicolon. Recovery then skips to the next semicolon, which is the one that ends S2. One missing
// character therefore leaves S1 undefined and loses S2 completely, while S3 is parsed normally.
TEST(LdfParserTest, SignalWithoutSemicolonCostsTheNextDefinition) {
  LoadRun run;
  ASSERT_EQ(run.loadText(std::string(ldftest::kHeader21) +
                         "Nodes { Master : M , 5 ms , 0 ms ; Slaves : A ; }\n"
                         "Signals {\n"
                         "  S1 : 8 , 0 , A , M\n"
                         "  S2 : 8 , 0 , A , M ;\n"
                         "  S3 : 8 , 0 , A , M ;\n"
                         "}\n"),
            1);
  Lines messages = run.messages();
  // Only the first two messages are pinned down; others may follow them. The check is an assertion
  // because both elements are accessed next.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], run.at(7, 3) +
                             " ERROR: expected token ';', ',' in 'SIGNALDEF' context, but found "
                             "'identifier' 'S2'!");
  EXPECT_EQ(messages[1],
            run.at(7, 22) + " INFO: tokens skipped till token ';', context is now 'SIGNALS'.");
  uint64_t i = 0;
  ASSERT_EQ(findSignal(run.db(), "S1", &i), 1);
  // S1 was entered in the table when its name was read, but the flag is set only for a completed
  // definition. Finding a signal is therefore not enough to treat it as defined.
  EXPECT_EQ(signalAt(run.db(), i)->flags & kSignalDefined, 0);
  ASSERT_EQ(findSignal(run.db(), "S3", &i), 1);
  EXPECT_EQ(signalAt(run.db(), i)->flags & kSignalDefined, kSignalDefined);
  // S2 was passed over as a skipped token, so it never got an entry. The index must not be used
  // after this result.
  EXPECT_EQ(findSignal(run.db(), "S2", &i), 0);
}

// After the comma an offset is expected, but the brace that closes the signal list of F follows.
// Recovery accepts this brace as the end of the list and returns to the frame section, so G is
// parsed as usual. F keeps its entry without being defined, which the checks after parsing report.
TEST(LdfParserTest, TrailingCommaClosesTheFrameBlockWithoutDefiningIt) {
  LoadRun run;
  ASSERT_EQ(run.loadText(std::string(ldftest::kHeader21) + "Nodes { Master : M , 5 ms , 0 ms ; }\n"
                                                           "Signals { S : 8 , 0 , M ; }\n"
                                                           "Frames {\n"
                                                           "  F : 0x10 , M , 1 { S , }\n"
                                                           "  G : 0x11 , M , 1 { S , 0 ; }\n"
                                                           "}\n"),
            1);
  Lines messages = run.messages();
  Lines expected = {
      run.at(7, 26) + " ERROR: expected token 'number', 'hexnumber' in 'FRAMEDEF_INCLUDEDSIGNALS' "
                      "context, but found '}'!",
      run.at(7, 26) + " INFO: tokens skipped till token '}', context is now 'FRAMES'.",
      "ERROR: frame 'F' is not properly defined!"};
  EXPECT_EQ(messages, expected);
  uint64_t g = 0;
  ASSERT_EQ(findFrame(run.db(), "G", &g), 1);
  EXPECT_EQ(frameAt(run.db(), g)->defined, 1);
}

// Each part is read as a number, so leading zeros do not count: "2.01" and "2.1" both give 2 and
// 1. A string that is refused leaves both fields at 0, and "0.0" is itself refused, so a stored
// 0.0 cannot come from an accepted string.
TEST(LdfParserTest, VersionStrings) {
  struct Case {
    const char *text;
    bool valid;
    uint8_t major;
    uint8_t minor;
  };
  const Case cases[] = {
      {"1.3", true, 1, 3},     {"2.0", true, 2, 0},     {"2.1", true, 2, 1},
      {"00.01", true, 0, 1},   {"99.99", true, 99, 99}, {"2.01", true, 2, 1},
      {"0.0", false, 0, 0},    {"100.1", false, 0, 0},  {"2", false, 0, 0},
      {"2.1.0a", false, 0, 0}, {"", false, 0, 0},       {"a.b", false, 0, 0},
      {"J2602", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    LoadRun run;
    std::string text = std::string("LIN_description_file;\nLIN_protocol_version = \"") + c.text +
                       "\";\nLIN_language_version = \"" + c.text + "\";\n";
    // A malformed version is a recoverable error: the load still returns 1, and the statement in
    // the next line is parsed and reported on its own.
    ASSERT_EQ(run.loadText(text), 1);
    EXPECT_EQ(run.db()->protocolMajor, c.major);
    EXPECT_EQ(run.db()->protocolMinor, c.minor);
    EXPECT_EQ(run.db()->languageMajor, c.major);
    EXPECT_EQ(run.db()->languageMinor, c.minor);
    if (c.valid) {
      EXPECT_EQ(run.messages(), Lines{});
    } else {
      // Both keywords have 20 characters, so the opening quote is at column 24. Two quotes and the
      // text follow, which puts the semicolon at 24 + 2 + length: column 32 for "2.1.0a" and 26
      // for the empty string.
      unsigned end = static_cast<unsigned>(26 + std::string(c.text).size());
      Lines expected = {"{2.24} ERROR: string '" + std::string(c.text) +
                            "' has wrong format! \"00.01\" to \"99.99\" expected.",
                        "{2." + std::to_string(end) +
                            "} INFO: tokens skipped till token ';', context is now 'GLOBAL'.",
                        "{3.24} ERROR: string '" + std::string(c.text) +
                            "' has wrong format! \"00.01\" to \"99.99\" expected.",
                        "{3." + std::to_string(end) +
                            "} INFO: tokens skipped till token ';', context is now 'GLOBAL'."};
      EXPECT_EQ(run.messages(), expand(run, expected));
    }
  }
}

// A second statement of the same kind overwrites the first: 1.3 is replaced by 2.2 in both parts.
TEST(LdfParserTest, RepeatedVersionKeepsTheLastValue) {
  LoadRun run;
  ASSERT_EQ(run.loadText("LIN_description_file;\nLIN_protocol_version = \"1.3\";\n"
                         "LIN_protocol_version = \"2.2\";\n"),
            1);
  EXPECT_EQ(run.db()->protocolMajor, 2);
  EXPECT_EQ(run.db()->protocolMinor, 2);
}

} // namespace
