// The formatting helpers of lindecode's output: times, CSV fields, UTF-8 repair, terminal
// safety and the colour map.
#include <gtest/gtest.h>

#include "element_output.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

TEST(FormatTime, EngineeringUnitsInElevenColumns) {
  struct Case {
    int64_t ns;
    const char *text;
  } cases[] = {
      {0, "       0 ns"},          {999, "     999 ns"},       {1000, "   1.000 µs"},
      {999999, " 999.999 µs"},     {1000000, "   1.000 ms"},   {12345678, "  12.346 ms"},
      {999999499, " 999.999 ms"},  {999999500, "1.000000 s "}, // rounds up into the next unit
      {1234567890, "1.234568 s "}, {-52083, " -52.083 µs"},    {INT64_MIN, "-9223372036.854776 s "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(formatTime(c.ns), c.text);
  }
}

TEST(CsvField, QuotedOnlyWhenNeededWithQuotesDoubled) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"", ""},
      {"databyte: 0x3c", "databyte: 0x3c"},
      {"ID: 0x10, 0x01", "\"ID: 0x10, 0x01\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"'single' ; semicolon", "'single' ; semicolon"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(csvField(c.in), c.out);
  }
}

TEST(ToUtf8, WellFormedSequencesPassOtherBytesReadAsLatin1) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc2\xb0"
       "C",
       "\xc2\xb0"
       "C"}, // ° in UTF-8 stays
      {"\xb0"
       "C",
       "\xc2\xb0"
       "C"},                                                    // ° in Latin-1 becomes UTF-8
      {"\xe2\x84\x83", "\xe2\x84\x83"},                         // ℃, three bytes
      {"\xf0\x9f\x9a\x97", "\xf0\x9f\x9a\x97"},                 // four bytes
      {"caf\xe9!", "caf\xc3\xa9!"},                             // é as Latin-1
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                         // overlong form: two Latin-1 bytes
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},             // surrogate
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"}, // above U+10FFFF
      {"\xe2\x84", "\xc3\xa2\xc2\x84"},                         // cut short at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toUtf8(c.in), c.out);
  }
}

TEST(ToUtf8Pieces, CharactersSplitBetweenPiecesStayWhole) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{}, {}},
      {{"a", "", "b"}, {"a", "", "b"}},
      {{"x\xc2", "\xb0y"}, {"x\xc2\xb0", "y"}},               // ° split in two
      {{"\xe2", "\x84", "\x83!"}, {"\xe2\x84\x83", "", "!"}}, // ℃ split in three
      {{"\xb0", "C"}, {"\xc2\xb0", "C"}},                     // Latin-1 byte on its own
      {{"caf\xc3", "x"}, {"caf\xc3\x83", "x"}},               // no continuation follows
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in.size());
    const std::vector<std::string> out = toUtf8Pieces(c.in);
    EXPECT_EQ(out, c.out);
    std::string joinedIn, joinedOut;
    for (const std::string &piece : c.in) {
      joinedIn += piece;
    }
    for (const std::string &piece : out) {
      joinedOut += piece;
    }
    EXPECT_EQ(joinedOut, toUtf8(joinedIn));
  }
}

TEST(TerminalSafe, ControlCharactersAreShownNotObeyed) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ok text", "ok text"},
      {"\x1b[2J", "\\x1B[2J"},
      {"a\nb\tc", "a\\x0Ab\\x09c"},
      {"\x7f", "\\x7F"},
      {"\xc2\x9b"
       "1m",
       "\\x9B1m"},              // U+009B, a C1 control
      {"\xc2\xb0", "\xc2\xb0"}, // U+00B0 is printable
      {"\xe2\x84\x83", "\xe2\x84\x83"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(terminalSafe(c.in), c.out);
  }
}

TEST(AnsiStyle, EveryColourCodeHasAStyleOthersNone) {
  for (const int32_t code : {1, 2, 3, 17, 18, 19, 20, 30, 33}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(ansiStyle(code).empty());
  }
  for (const int32_t code : {0, 4, 16, 21, 31, 32, 34, -1}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(ansiStyle(code).empty());
  }
  EXPECT_NE(ansiStyle(LIN_COLOR_ERROR), ansiStyle(LIN_COLOR_CONTENT));
}

} // namespace
} // namespace lindecode
