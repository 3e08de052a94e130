// The reader and tokenizer: token kinds, positions, texts, the end-of-input statuses, and the
// read buffer's compaction and growth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldf/ldf_parser_internal.h"
#include "ldf_load_harness.h"

namespace {

using ldftest::writeTempFile;

// The kind is a set of flags, since one text can be valid in several ways: "0" is a number, a
// hexadecimal number and a float at once. The text excludes quotes and comment markers, but line
// and column, both counted from 1, refer to the opening quote or marker.
struct Token {
  uint32_t kind;
  std::string text;
  uint64_t line;
  uint64_t column;
  // Compares all four members, which lets whole token lists be compared in one expectation.
  bool operator==(const Token &other) const = default;
};

// GoogleTest uses this to print tokens when a comparison fails. It has to be in the namespace of
// Token to be found.
std::ostream &operator<<(std::ostream &out, const Token &t) {
  return out << "{kind " << t.kind << ", '" << t.text << "', " << t.line << ":" << t.column << "}";
}

struct Scan {
  std::vector<Token> tokens;
  // Overwritten once the scan has finished; the initial value only marks a result that was not
  // filled in.
  int32_t status = -1;
  uint64_t finalCapacity = 0;
};

// Runs the reader over a temporary file until nextToken returns 0 and records what it delivered.
// The capacity is the initial size of the read buffer; the default holds the short inputs of these
// tests completely, while small values force refills.
Scan scan(const std::string &content, uint64_t capacity = 1000) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  std::string path = writeTempFile(content);
  LDFParser reader;
  Scan result;
  EXPECT_EQ(initReader(&reader, &state->log, path.c_str(), capacity), 1);
  while (nextToken(&reader) != 0) {
    // The text is copied by its length before the next call, because that call may move or refill
    // the buffer the text lies in.
    result.tokens.push_back({reader.tokenKind, std::string(tokenText(&reader), reader.tokenLength),
                             reader.tokenLine, reader.tokenColumn});
    EXPECT_LT(result.tokens.size(), 10000u) << "tokenizer does not advance";
    // Stops a tokenizer that keeps returning tokens without consuming input. Inputs must therefore
    // stay below 10000 tokens.
    if (result.tokens.size() >= 10000u) {
      break;
    }
  }
  // Status and capacity have to be read before the release, which sets the status to disabled.
  result.status = reader.status;
  result.finalCapacity = reader.buffer.capacity;
  releaseReader(&reader);
  return result;
}

// Delimiters such as ";" and "{" are delivered with the same kind as words; only their text tells
// them apart.
constexpr uint32_t kId = IDENTIFIER;

TEST(LdfReaderTest, TokensPositionsAndEndStatus) {
  struct Case {
    const char *name;
    std::string input;
    std::vector<Token> tokens;
    int32_t status;
  };
  const Case cases[] = {
      {"header line",
       "LIN_description_file;\n",
       {{kId, "LIN_description_file", 1, 1}, {kId, ";", 1, 21}},
       kReaderEndOfFile},
      {"only whitespace", " \t\r\n\v\f \n", {}, kReaderEndOfFile},
      {"empty file", "", {}, kReaderEndOfFile},
      {"string keeps delimiters and blanks",
       "\"a;b c\" ",
       {{STRING, "a;b c", 1, 1}},
       kReaderEndOfFile},
      {"empty string", "\"\"\n", {{STRING, "", 1, 1}}, kReaderEndOfFile},
      {"string across lines",
       "\"a\nb\" x ",
       {{STRING, "a\nb", 1, 1}, {kId, "x", 2, 4}},
       kReaderEndOfFile},
      {"line comment after a word",
       "abc//x\ny ",
       {{kId, "abc", 1, 1}, {COMMENT, "x", 1, 4}, {kId, "y", 2, 1}},
       kReaderEndOfFile},
      {"block comment over three lines",
       "/* a\nb\nc */ z ",
       {{COMMENT, " a\nb\nc ", 1, 1}, {kId, "z", 3, 6}},
       kReaderEndOfFile},
      {"empty block comment", "/**/ ", {{COMMENT, "", 1, 1}}, kReaderEndOfFile},
      {"slash star slash is not the end", "/*/ x */ ", {{COMMENT, "/ x ", 1, 1}}, kReaderEndOfFile},
      {"block comment between words",
       "a/*c*/b ",
       {{kId, "a", 1, 1}, {COMMENT, "c", 1, 2}, {kId, "b", 1, 7}},
       kReaderEndOfFile},
      {"zero before a delimiter and a comment",
       "0;0//c\n",
       {{NUMBER | HEXNUMBER | FLOAT, "0", 1, 1},
        {kId, ";", 1, 2},
        {NUMBER | HEXNUMBER | FLOAT, "0", 1, 3},
        {COMMENT, "c", 1, 4}},
       kReaderEndOfFile},
      {"numbers directly before a comment",
       "12//c\n0x1F/*c*/1.5/**/",
       {{NUMBER | FLOAT, "12", 1, 1},
        {COMMENT, "c", 1, 3},
        {HEXNUMBER, "0x1F", 2, 1},
        {COMMENT, "c", 2, 5},
        {FLOAT, "1.5", 2, 10},
        {COMMENT, "", 2, 13}},
       kReaderEndOfFile},
      {"lone slash word", "/x a/b ", {{kId, "/x", 1, 1}, {kId, "a/b", 1, 4}}, kReaderEndOfFile},
      {"delimiters end words",
       "a{b}c:d;e,f=g ",
       {{kId, "a", 1, 1},
        {kId, "{", 1, 2},
        {kId, "b", 1, 3},
        {kId, "}", 1, 4},
        {kId, "c", 1, 5},
        {kId, ":", 1, 6},
        {kId, "d", 1, 7},
        {kId, ";", 1, 8},
        {kId, "e", 1, 9},
        {kId, ",", 1, 10},
        {kId, "f", 1, 11},
        {kId, "=", 1, 12},
        {kId, "g", 1, 13}},
       kReaderEndOfFile},
      {"tab is one column", "\tx ;", {{kId, "x", 1, 2}, {kId, ";", 1, 4}}, kReaderEndOfFile},
      {"carriage return is whitespace",
       "a\r\nb ",
       {{kId, "a", 1, 1}, {kId, "b", 2, 1}},
       kReaderEndOfFile},
      {"high bytes are ordinary characters",
       "\"\xFF\xE4\" /*\xFF*/ \xE4x ",
       {{STRING, "\xFF\xE4", 1, 1}, {COMMENT, "\xFF", 1, 6}, {kId, "\xE4x", 1, 12}},
       kReaderEndOfFile},
      {"closing brace at the very end",
       "a }",
       {{kId, "a", 1, 1}, {kId, "}", 1, 3}},
       kReaderEndOfFile},
      {"word at the very end", "a b", {{kId, "a", 1, 1}}, kReaderEofInToken},
      {"unterminated string", "a \"bc", {{kId, "a", 1, 1}}, kReaderEofInToken},
      {"unterminated block comment", "/* a */ /* b", {{COMMENT, " a ", 1, 1}}, kReaderEofInToken},
      {"line comment on the last line without line feed",
       "a\n// x",
       {{kId, "a", 1, 1}, {COMMENT, " x", 2, 1}},
       kReaderEndOfFile},
      {"empty line comment at the very end",
       "a //",
       {{kId, "a", 1, 1}, {COMMENT, "", 1, 3}},
       kReaderEndOfFile},
      {"line comment right after a word at the very end",
       "a;b//c",
       {{kId, "a", 1, 1}, {kId, ";", 1, 2}, {kId, "b", 1, 3}, {COMMENT, "c", 1, 4}},
       kReaderEndOfFile},
      {"only a line comment", "// only", {{COMMENT, " only", 1, 1}}, kReaderEndOfFile},
      {"lone slash at the very end", "a /", {{kId, "a", 1, 1}}, kReaderEofInToken},
      {"number at the very end", "a 12", {{kId, "a", 1, 1}}, kReaderEofInToken},
      {"line comment marks inside an unterminated block comment",
       "a /* // x",
       {{kId, "a", 1, 1}},
       kReaderEofInToken},
      {"line comment marks inside an unterminated string",
       "a \"// x",
       {{kId, "a", 1, 1}},
       kReaderEofInToken},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scan result = scan(c.input);
    EXPECT_EQ(result.tokens, c.tokens);
    EXPECT_EQ(result.status, c.status);
  }
}

// A plain decimal integer is also a float, but only the single "0" is a hexadecimal number without
// the prefix; "07" is not. The prefix alone, "0x", already counts as hexadecimal. Text that starts
// like a number and does not continue as one, such as "1abc" or "5.6e-04", has no usable kind,
// while "a-b" and "a.b" remain identifiers.
TEST(LdfReaderTest, KindFlagsOfNumbersAndWords) {
  struct Case {
    const char *input;
    uint32_t kind;
  };
  const Case cases[] = {
      {"12", NUMBER | FLOAT},
      {"0", NUMBER | HEXNUMBER | FLOAT},
      {"07", NUMBER | FLOAT},
      {"0x1F", HEXNUMBER},
      {"0X1f", HEXNUMBER},
      {"0x", HEXNUMBER},
      {"0x1G", UNKNOWN_TOKENTYPE},
      {"19.2", FLOAT},
      {"-0.5", FLOAT},
      {"5.", FLOAT},
      {".5", NUMBER | FLOAT},
      {"-", NUMBER | FLOAT},
      {"-5", NUMBER | FLOAT},
      {"kbps", IDENTIFIER},
      {"Master", IDENTIFIER},
      {"a-b", IDENTIFIER},
      {"a.b", IDENTIFIER},
      {"1abc", UNKNOWN_TOKENTYPE},
      {"1.2.3", UNKNOWN_TOKENTYPE},
      {"5.6e-04", UNKNOWN_TOKENTYPE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    // The blank ends the word. Without it the input would end inside the token and nothing would
    // be delivered.
    Scan result = scan(std::string(c.input) + " ");
    ASSERT_EQ(result.tokens.size(), 1u);
    EXPECT_EQ(result.tokens[0].kind, c.kind);
    EXPECT_EQ(result.tokens[0].text, c.input);
  }
}

// Growth depends on the longest stretch that has to stay in the buffer, not on the length of the
// file: 17 bytes of short tokens pass through a buffer of 4. The string "abcdef" with its quotes
// takes exactly 8 bytes and fits a buffer of 8, whereas a word of that length would need one more
// byte to find its end.
TEST(LdfReaderTest, SmallBufferCompactsAndGrowsOnlyForLongTokens) {
  struct Case {
    const char *name;
    std::string input;
    uint64_t capacity;
    uint64_t finalCapacity;
  };
  const Case cases[] = {
      // Short tokens: consumed bytes are dropped and the rest moves to the front.
      {"short tokens", "a bb c dd e ff g ;", 4, 4},
      // A token of 9 bytes plus its delimiter needs 16 bytes.
      {"long token", "x abcdefghi ;", 4, 16},
      // Whitespace in front of a token stays in the buffer until the token is found.
      {"long whitespace run", "x          y ;", 4, 16},
      // Quotes and comment markers stay with their token across refills; a string ends at
      // its quote, so it needs no byte after it in the buffer.
      {"string and comment spanning refills", "ab \"cdefg\" /* h\ni */ j ;", 4, 16},
      {"string that fills the buffer exactly", "\"abcdef\" ;", 8, 8},
      // The end of the file ends a line comment that needed the buffer to grow.
      {"line comment at the end without line feed", "ab // cdefghij", 4, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scan small = scan(c.input, c.capacity);
    // The same input in a buffer that holds all of it serves as the reference, so the table needs
    // no token lists.
    Scan large = scan(c.input, 1000);
    EXPECT_EQ(small.tokens, large.tokens);
    EXPECT_EQ(small.status, kReaderEndOfFile);
    EXPECT_EQ(small.finalCapacity, c.finalCapacity);
  }
}

// The scanner runs through the bytes already in the buffer and refills only at their end;
// wherever that end falls inside a token, the tokens, their positions and the end status are
// those of a buffer that holds the whole file.
TEST(LdfReaderTest, EveryBufferSizeGivesTheSameTokens) {
  // The inputs put two-character markers, quotes, number prefixes and line feeds at many different
  // offsets. The first three end normally, the last two inside a token, so both end statuses are
  // compared.
  const std::string inputs[] = {
      "Sig_A: 10, 0x0, -5, .5, 1.2.3, 12//c\n\"two\nlines\" ;",
      "/*/ still open */x/*\n*/y \"\" {a}b/c/*d*/e //end",
      "0x1F 07 0 - a-b a.b 1abc \"s;{}\" ab*/ /x //\n;",
      "/**/ /***/ /* a\n\n b */ \"unterminated",
      "word",
  };
  for (const std::string &input : inputs) {
    SCOPED_TRACE(input);
    const Scan whole = scan(input, 1000);
    // From a capacity of 1, where nearly every token needs growth, up to 12, the end of the buffer
    // falls at different places in the same tokens. The final capacity is not compared, as it
    // depends on the initial one.
    for (uint64_t capacity = 1; capacity <= 12; ++capacity) {
      SCOPED_TRACE(testing::Message() << "buffer capacity " << capacity);
      const Scan small = scan(input, capacity);
      EXPECT_EQ(small.tokens, whole.tokens);
      EXPECT_EQ(small.status, whole.status);
    }
  }
}

TEST(LdfReaderTest, CopyTokenCutsAtTheLimit) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  std::string path = writeTempFile("\"abcdefgh\" ");
  LDFParser reader;
  ASSERT_EQ(initReader(&reader, &state->log, path.c_str(), 100), 1);
  ASSERT_EQ(nextToken(&reader), 1);
  // The start lies behind the opening quote at offset 0, and the length leaves out both quotes.
  EXPECT_EQ(reader.tokenStart, 1u);
  EXPECT_EQ(reader.tokenLength, 8u);
  // The limit counts characters without the terminator, so the target needs one byte more than the
  // limit: 5 characters and the terminator take 6 of these 8 bytes.
  char text[8];
  EXPECT_EQ(copyToken(&reader, text, 5), 5u);
  EXPECT_STREQ(text, "abcde");
  char whole[20];
  // With a limit above the token length the whole token is copied, and the result is the number of
  // characters copied, not the limit.
  EXPECT_EQ(copyToken(&reader, whole, 19), 8u);
  EXPECT_STREQ(whole, "abcdefgh");
  releaseReader(&reader);
  // A released reader is recognisable by its status and its null file pointer.
  EXPECT_EQ(reader.status, kReaderDisabled);
  EXPECT_EQ(reader.file, nullptr);
}

// The status is set by hand on a reader that was set up successfully. For the buffer and stack
// codes the line then reads "ok", while the same buffer code after a real allocation failure gives
// "memory exhausted" in the next test. The text for these codes therefore does not depend on the
// status alone.
TEST(LdfReaderTest, StatusReportLines) {
  struct Case {
    const char *name;
    int32_t status;
    std::string expected; // %s = path
  };
  const Case cases[] = {
      {"ok", kReaderOk, "LDFParser: everything ok."},
      {"disabled", kReaderDisabled, "LDFParser: disabled."},
      {"wrong file", kReaderWrongFile,
       "LDFParser: ERROR: wrong input file '%s'! (missing \"LIN_description_file;\"?)"},
      {"cannot open", kReaderCannotOpen, "LDFParser: ERROR: Can't open file '%s'!"},
      {"read failed", kReaderReadFailed, "LDFParser: ERROR: reading file '%s' failed!"},
      {"end of file", kReaderEndOfFile, "LDFParser: EOF reached ('%s')."},
      {"end inside token", kReaderEofInToken, "LDFParser: ERROR: EOF while inside token ('%s')!"},
      {"buffer", kReaderBufferFailed, "LDFParser: ok"},
      {"stack", kReaderStackFailed, "LDFParser: ok"},
      {"memory", kReaderMemoryExhausted,
       "LDFParser: ERROR: memory exhausted! Building LDF data failed!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testhost::TestHost host;
    PluginState *state = testhost::makePluginState(host);
    std::string path = writeTempFile("");
    LDFParser reader;
    ASSERT_EQ(initReader(&reader, &state->log, path.c_str(), 10), 1);
    // Has to follow the initialisation, which sets a status of its own.
    reader.status = c.status;
    reportReaderStatus(&reader);
    std::string expected = c.expected;
    size_t at = expected.find("%s");
    if (at != std::string::npos) {
      expected.replace(at, 2, path);
    }
    // Comparing the whole log also shows that the report writes exactly one line.
    EXPECT_EQ(host.logLines(), std::vector<std::string>{expected});
    releaseReader(&reader);
  }
}

TEST(LdfReaderTest, BufferAndStackFailuresAreReportedWithTheirStatusText) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  std::string path = writeTempFile("LIN_description_file;\n");
  // The reader allocates the context stack first, then the read buffer; the host fails every
  // allocation from the given one on.
  struct Case {
    const char *name;
    int64_t allocationsBeforeFailure;
    int32_t status;
  };
  // Both cases end with the buffer status: if the stack allocation fails as well, the later buffer
  // failure is the one that remains visible.
  const Case cases[] = {{"stack and buffer", 0, kReaderBufferFailed},
                        {"buffer only", 1, kReaderBufferFailed}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by both cases, so the line of the previous one has to be removed first.
    host.clearLog();
    host.failAllocationsAfter(c.allocationsBeforeFailure);
    LDFParser reader;
    EXPECT_EQ(initReader(&reader, &state->log, path.c_str(), 100), 0);
    EXPECT_EQ(reader.status, c.status);
    // A negative value lifts the limit, so that the report runs with working allocations.
    host.failAllocationsAfter(-1);
    reportReaderStatus(&reader);
    EXPECT_EQ(host.logLines(), std::vector<std::string>{"LDFParser: memory exhausted"});
    // Releasing is also done after a failed initialisation, here with a reader whose buffer was
    // never allocated.
    releaseReader(&reader);
  }
}

TEST(LdfReaderTest, MissingFileCannotBeOpened) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  LDFParser reader;
  EXPECT_EQ(initReader(&reader, &state->log, "/nonexistent/dir/file.ldf", 100), 0);
  // The status separates this failure from the allocation failures, which return 0 as well.
  EXPECT_EQ(reader.status, kReaderCannotOpen);
  releaseReader(&reader);
}

TEST(LdfReaderTest, LongPathIsCutTo260Characters) {
  testhost::TestHost host;
  PluginState *state = testhost::makePluginState(host);
  // The name is longer than the 260 characters the reader keeps and also longer than a file name
  // may be on Linux, so opening fails. The stored path is set nevertheless and is cut, not
  // rejected.
  std::string path(300, 'p');
  LDFParser reader;
  EXPECT_EQ(initReader(&reader, &state->log, path.c_str(), 100), 0);
  EXPECT_EQ(std::string(reader.path), std::string(260, 'p'));
  releaseReader(&reader);
}

} // namespace
