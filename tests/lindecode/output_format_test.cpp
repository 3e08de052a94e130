// The formatting helpers of lindecode's output: times, CSV fields, UTF-8 repair, terminal
// safety, the colour map, the spacing of text parts, the filters' arguments, and signals taken
// out of frames.
#include <gtest/gtest.h>

#include "element_output.h"
#include "frame_signals.h"
#include "output_filter.h"
#include "signal_layout.h"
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

std::string joined(const std::vector<TextSpan> &spans) {
  std::string text;
  for (const TextSpan &span : spans) {
    text += span.text;
  }
  return text;
}

TEST(SpacedSpans, PartsThatTouchGetABlankUnlessSpaceOrPunctuationIsThere) {
  struct Case {
    std::vector<TextSpan> spans;
    std::vector<size_t> roleStarts;
    std::string text;
  } cases[] = {
      // A frame name and its first signal, in two colours.
      {{{18, "Door_Status"}, {30, "WindowState: up "}}, {11}, "Door_Status WindowState: up "},
      // Two signals in one colour, the first a remark without a trailing blank.
      {{{18, "F"}, {30, "E4: No encoding defined!E5: on "}},
       {1, 25},
       "F E4: No encoding defined! E5: on "},
      // Already apart: nothing added.
      {{{18, "PID: 0xD0"}, {19, " Error!"}}, {}, "PID: 0xD0 Error!"},
      {{{30, "A: on "}, {30, "B: off "}}, {6}, "A: on B: off "},
      // A comma or a colon closes what stands before it.
      {{{2, "ID: 0x10 (UF)"}, {17, ", 0xF2"}}, {}, "ID: 0x10 (UF), 0xF2"},
      {{{18, "0xB4"}, {17, ", not defined"}}, {}, "0xB4, not defined"},
      // An ASCII text cut by a zero byte, shown in another colour after it.
      {{{20, "HE"}, {33, "LO"}}, {}, "HE LO"},
      // Empty spans and role starts at span boundaries add nothing of their own.
      {{{18, "A"}, {30, ""}, {30, "B"}}, {1}, "A B"},
      {{}, {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<TextSpan> spaced = spacedSpans(c.spans, c.roleStarts);
    EXPECT_EQ(joined(spaced), c.text);
    // Colours stay with their text.
    if (!c.spans.empty() && !spaced.empty()) {
      EXPECT_EQ(spaced.front().color, c.spans.front().color);
      EXPECT_EQ(spaced.back().color, c.spans.back().color);
    }
  }
}

TEST(ParseIdList, HexAndDecimalIdentifiersCommaSeparated) {
  struct Case {
    const char *text;
    bool ok;
    std::set<uint8_t> ids;
  } cases[] = {
      {"0x10,0x3C", true, {0x10, 0x3C}},
      {"0X3f", true, {0x3F}},
      {"17, 0x11 ,60", true, {17, 60}},
      {"0", true, {0}},
      {"63", true, {63}},
      {"64", false, {}},
      {"0x40", false, {}},
      {"", false, {}},
      {"0x", false, {}},
      {"1,,2", false, {}},
      {"1,", false, {}},
      {"-1", false, {}},
      {"1 2", false, {}},
      {"ten", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::set<uint8_t> ids;
    std::string error;
    EXPECT_EQ(parseIdList(c.text, ids, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(ids, c.ids);
    } else {
      EXPECT_NE(error.find("is not a frame identifier"), std::string::npos) << error;
    }
  }
}

TEST(ParseTime, EngineeringUnitsToWholeNanoseconds) {
  struct Case {
    const char *text;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"12ms", true, 12'000'000},
      {"1.5s", true, 1'500'000'000},
      {"200us", true, 200'000},
      {"200\xc2\xb5s", true, 200'000}, // micro sign
      {"200\xce\xbcs", true, 200'000}, // Greek mu
      {"250ns", true, 250},
      {"250", true, 250},
      {"12 ms", true, 12'000'000},
      {".5ms", true, 500'000},
      {"0.000000001s", true, 1},
      {"1.0000000019s", true, 1'000'000'001}, // below 1 ns: cut off
      {"9223372036s", true, 9'223'372'036'000'000'000},
      {"9223372037s", false, 0},
      {"", false, 0},
      {"ms", false, 0},
      {"-5ms", false, 0},
      {"5min", false, 0},
      {"1e3", false, 0},
      {"1.2.3s", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int64_t ns = -1;
    std::string error;
    EXPECT_EQ(parseTime(c.text, ns, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(ns, c.ns);
    } else {
      EXPECT_NE(error.find("is not a time"), std::string::npos) << error;
    }
  }
}

FrameElement frameWith(const std::vector<uint8_t> &data, std::vector<uint8_t> &external) {
  FrameElement f{};
  f.dataCount = static_cast<uint16_t>(data.size());
  if (data.size() <= 8) {
    std::copy(data.begin(), data.end(), f.data.bytes);
  } else {
    external = data;
    f.data.external = external.data();
  }
  return f;
}

TEST(SignalValues, BitsLeastSignificantFirstAtTheSignalsOffset) {
  struct Case {
    uint32_t offset;
    uint32_t size;
    std::vector<uint8_t> data;
    uint32_t length;
    bool inFrame;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, 8, {0xA5, 0x01}, 2, true, {0xA5}},
      {8, 16, {0x00, 0x34, 0x12}, 3, true, {0x34, 0x12}},
      {0, 1, {0x01}, 1, true, {0x01}}, // bit 0 of byte 0
      {7, 1, {0x80}, 1, true, {0x01}}, // bit 7 of byte 0
      {4, 4, {0xC3}, 1, true, {0x0C}}, // the high nibble
      {0, 12, {0x12, 0x34}, 2, true, {0x12, 0x04}},
      {4, 8, {0x21, 0x43}, 2, true, {0x32}}, // across a byte boundary
      {0, 24, {0x12, 0x34, 0x56}, 3, true, {0x12, 0x34, 0x56}},
      {8, 8, {0x01, 0x02}, 1, false, {}}, // beyond the frame's length
      // The description's frame is longer than the bytes received (an event-triggered slot
      // carrying a longer frame): up to 8 bytes, the missing ones read as 0.
      {24, 8, {0x11, 0x22, 0x33}, 4, true, {0x00}},
      // A frame of more than 8 bytes is read as received, and no further.
      {72, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, true, {10}},
      {80, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 12, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "/" << c.size);
    FrameLayout frame;
    frame.name = "F";
    frame.kind = FrameKind::signals;
    frame.length = c.length;
    frame.signals.push_back(SignalSlot{"S", c.offset, c.size, false, true});
    std::vector<uint8_t> external;
    const std::vector<SignalValue> values = signalValues(frame, frameWith(c.data, external), false);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].inFrame, c.inFrame);
    EXPECT_EQ(values[0].bytes, c.bytes);
  }
}

TEST(SignalValues, RawNumberIsTheBytesLowFirst) {
  SignalValue v;
  v.bytes = {0x34, 0x12};
  EXPECT_EQ(rawNumber(v), 0x1234u);
  v.bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(rawNumber(v), 0x0807060504030201u);
  v.bytes = {};
  EXPECT_EQ(rawNumber(v), 0u);
}

TEST(SignalValues, SignalsWithoutEncodingLeftOutWhenHidden) {
  FrameLayout frame;
  frame.kind = FrameKind::signals;
  frame.length = 2;
  frame.signals = {SignalSlot{"A", 0, 8, false, false}, SignalSlot{"B", 8, 8, false, true}};
  std::vector<uint8_t> external;
  const FrameElement f = frameWith({1, 2}, external);
  ASSERT_EQ(signalValues(frame, f, false).size(), 2u);
  const std::vector<SignalValue> hidden = signalValues(frame, f, true);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].name, "B");
}

TEST(CutSignalTexts, EachSignalsTextRunsToTheNextSignalsName) {
  struct Case {
    std::string text;
    size_t from;
    std::vector<std::pair<std::string, bool>> signals; // name, has an encoding
    bool ok;
    std::vector<std::string> texts;
  } cases[] = {
      {"FA: on B: 40.000000 degC ", 1, {{"A", true}, {"B", true}}, true, {"on", "40.000000 degC"}},
      // A remark is a fixed text that the next name follows at once.
      {"FA: No encoding defined!B: off ",
       1,
       {{"A", false}, {"B", true}},
       true,
       {"No encoding defined!", "off"}},
      // An ASCII text ends without a blank.
      {"FT: HELLO!E: ok ", 1, {{"T", true}, {"E", true}}, true, {"HELLO!", "ok"}},
      // A value may hold a colon and another word before the next name.
      {"FA: x: y B: 1 ", 1, {{"A", true}, {"B", true}}, true, {"x: y", "1"}},
      {"FA: Signal broken! B: Signal broken! ",
       1,
       {{"A", true}, {"B", true}},
       true,
       {"Signal broken!", "Signal broken!"}},
      {"F", 1, {}, true, {}},
      // Not the frame the layout describes.
      {"FX: 1 ", 1, {{"A", true}}, false, {}},
      {"FA: 1 ", 1, {{"A", true}, {"B", true}}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<SignalValue> signals;
    for (const auto &[name, encoded] : c.signals) {
      SignalValue v;
      v.name = name;
      v.hasEncoding = encoded;
      signals.push_back(v);
    }
    EXPECT_EQ(cutSignalTexts(signals, c.text, c.from), c.ok);
    for (size_t i = 0; i < signals.size(); ++i) {
      if (c.ok) {
        ASSERT_TRUE(signals[i].text.has_value());
        EXPECT_EQ(*signals[i].text, c.texts[i]);
        EXPECT_EQ(c.text.substr(signals[i].textStart, signals[i].name.size() + 2),
                  signals[i].name + ": ");
      } else {
        EXPECT_FALSE(signals[i].text.has_value());
      }
    }
  }
}

TEST(SignalLayout, ExampleNetworkFramesWithTheirSignals) {
  SignalLayout layout;
  std::string error;
  ASSERT_TRUE(
      loadSignalLayout(LIN_EXAMPLES_DIR "/example_network.ldf", std::nullopt, layout, error))
      << error;
  ASSERT_EQ(layout.frames.count("Display_Text"), 1u);
  const FrameLayout &text = layout.frames.at("Display_Text");
  EXPECT_EQ(text.kind, FrameKind::signals);
  EXPECT_EQ(text.length, 7u);
  ASSERT_EQ(text.signals.size(), 2u);
  EXPECT_EQ(text.signals[0].name, "DisplayText");
  EXPECT_EQ(text.signals[0].offset, 0u);
  EXPECT_EQ(text.signals[0].size, 48u);
  EXPECT_TRUE(text.signals[0].byteArray);
  EXPECT_EQ(text.signals[1].name, "DisplayError");
  EXPECT_EQ(text.signals[1].offset, 48u);
  EXPECT_FALSE(text.signals[1].byteArray);
  EXPECT_EQ(layout.frames.at("BCM_Light").kind, FrameKind::signals); // carried by a sporadic slot
  EXPECT_EQ(layout.frames.at("Status_Event").kind, FrameKind::eventTriggered);
  EXPECT_EQ(layout.frames.at("MasterReq").kind, FrameKind::other);
  EXPECT_EQ(layout.frames.count("Light_Sporadic"), 0u);
}

TEST(SignalLayout, AFileThatDoesNotLoadIsNamed) {
  SignalLayout layout;
  std::string error;
  EXPECT_FALSE(loadSignalLayout("/nonexistent/net.ldf", std::nullopt, layout, error));
  EXPECT_NE(error.find("/nonexistent/net.ldf"), std::string::npos) << error;
  EXPECT_TRUE(layout.frames.empty());
}

} // namespace
} // namespace lindecode
