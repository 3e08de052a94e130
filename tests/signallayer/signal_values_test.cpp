// formatSignalValues as seen through the element text: where a signal's bits come from (LIN
// packs them least significant bit first), the choice of encoding entry, the four renderings,
// broken signals and the noencChoice setting.
#include "signal_fixture.h"

namespace {

using namespace signaltest;

struct SignalValuesTest : SignalLayerTest {
  uint8_t nextId = 0;

  // Takes the next free ID, so a test that builds one frame per case gives each its own. The
  // event-triggered tests below call addFrame themselves because they need known IDs.
  uint64_t newFrame(const char *name, uint8_t length) {
    return addFrame(name, nextId++, kFrameUnconditional, length);
  }

  // The text of the element that one good frame (frame index `frame`) with `data` yields.
  std::vector<TextSpan> textOf(uint64_t frame, const std::vector<uint8_t> &data) {
    const IdAssignment *id =
        static_cast<const IdAssignment *>(elementAt(&frameAt(db, frame)->idHistory, 0));
    const int64_t count = decode({frameElement(0, id->id, data)});
    // A non-fatal check, as ASSERT_* cannot be used in a function that returns a value. The count
    // is therefore tested again before out[1], the middle one of the three elements, is read;
    // otherwise an empty vector goes back.
    EXPECT_EQ(count, 3);
    return count == 3 ? render(out[1]) : std::vector<TextSpan>{};
  }

  // The signals' part of the text (the frame name is the first span).
  std::string signalsOf(uint64_t frame, const std::vector<uint8_t> &data) {
    std::vector<TextSpan> spans = textOf(frame, data);
    if (spans.empty()) {
      return "";
    }
    EXPECT_EQ(spans.front(), (TextSpan{LIN_COLOR_HEADLINE, frameAt(db, frame)->name}));
    spans.erase(spans.begin());
    return TestHost::plain(spans);
  }
};

TEST_F(SignalValuesTest, SignalBitsAreTakenLeastSignificantFirst) {
  // With factor 1 and offset 0 the printed number is the raw value itself, and the range up to
  // 0xFFFF takes every value of a 16-bit signal, so only the bit extraction decides the outcome.
  const uint64_t raw = addEncoding("Raw", {physical(0, 0xFFFF, 1.0, 0.0, "raw")});
  struct Case {
    uint8_t size;
    uint8_t offset;
    std::vector<uint8_t> data;
    unsigned expected;
  };
  // Read the bytes as one little-endian number, shift right by the offset and keep `size` bits.
  // For {12, 4} the bytes 0x12 0x34 form 0x3412, and shifted by 4 that is 0x341; at offset 0 the
  // low 12 bits give 0x412. The last case starts at bit 3 and so spreads its 16 bits over three
  // bytes.
  const Case cases[] = {
      {1, 0, {0x01, 0, 0}, 1},
      {1, 0, {0xFE, 0, 0}, 0},
      {1, 7, {0x80, 0, 0}, 1},
      {1, 7, {0x7F, 0, 0}, 0},
      {4, 0, {0xA5, 0, 0}, 0x5},
      {4, 4, {0xA5, 0, 0}, 0xA},
      {3, 6, {0x40, 0x01, 0}, 0x5}, // bits 6 and 7 of byte 0, then bit 0 of byte 1
      {8, 0, {0x9C, 0, 0}, 0x9C},
      {8, 8, {0x00, 0x9C, 0}, 0x9C},
      {12, 0, {0x12, 0x34, 0}, 0x412},
      {12, 4, {0x12, 0x34, 0}, 0x341},
      {16, 8, {0x00, 0x34, 0x12}, 0x1234},
      {16, 3, {0x68, 0x5E, 0x05}, 0xABCD}, // 0xABCD << 3
  };
  int k = 0;
  for (const Case &c : cases) {
    const std::string frameName = "F" + std::to_string(k);
    const std::string signalName = "S" + std::to_string(k);
    ++k;
    SCOPED_TRACE(testing::Message() << int(c.size) << "-bit signal at offset " << int(c.offset));
    const uint64_t frame = newFrame(frameName.c_str(), 3);
    addSignal(frame, signalName.c_str(), c.size, c.offset, static_cast<int64_t>(raw));
    EXPECT_EQ(signalsOf(frame, c.data),
              signalName + ": " + std::to_string(c.expected) + ".000000 raw ");
  }
}

TEST_F(SignalValuesTest, WholeLineWithLogicalAndPhysicalValues) {
  const uint64_t speed = addEncoding("SpeedEnc", {logical(0, "Slow"), logical(2, "Fast")});
  // A physical value is raw * factor + offset: byte 1 holds 100, so 100 * 0.5 - 10 = 40.
  const uint64_t temp = addEncoding("TempEnc", {physical(0, 250, 0.5, -10.0, "degC")});
  const uint64_t frame = newFrame("Motor1", 2);
  addSignal(frame, "Speed", 2, 0, static_cast<int64_t>(speed));
  addSignal(frame, "Temp", 8, 8, static_cast<int64_t>(temp));
  EXPECT_EQ(textOf(frame, {0x02, 100}),
            (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "Motor1"},
                                   {LIN_COLOR_SIGNAL, "Speed: Fast Temp: 40.000000 degC "}}));
}

TEST_F(SignalValuesTest, EncodingEntryChoiceAndRendering) {
  struct Case {
    const char *what;
    std::vector<EncodingValue> values;
    uint8_t size;
    std::vector<uint8_t> data;
    const char *expected;
  };
  // Entries are tried in order and the first that can take the value wins: raw 3 lies in 0 to 10,
  // so the later logical "Three" is not reached. Physical output is number, blank, unit, blank,
  // hence two blanks for an empty unit; ASCII adds none. BCD prints two digits per byte: for 12
  // bits, 0x12 gives "12" and the low four bits of 0x34 give "04". At 24 bits logical and physical
  // entries are passed over, even where the value 0 would match.
  const Case cases[] = {
      {"logical text", {logical(7, "Seven")}, 8, {7, 0, 0}, "Seven "},
      {"logical without text shows the raw value", {logical(7, "")}, 8, {7, 0, 0}, "7 "},
      {"first matching entry wins",
       {logical(1, "One"), physical(0, 10, 1.0, 0.0, "x"), logical(3, "Three")},
       8,
       {3, 0, 0},
       "3.000000 x "},
      {"physical range bounds are inclusive",
       {physical(3, 3, 2.0, 1.0, "u")},
       8,
       {3, 0, 0},
       "7.000000 u "},
      {"physical with empty unit ends in two blanks",
       {physical(0, 255, 0.5, -10.0, "")},
       8,
       {100, 0, 0},
       "40.000000  "},
      {"raw value outside every entry",
       {logical(1, "One"), physical(10, 20, 1.0, 0.0, "x")},
       8,
       {5, 0, 0},
       "No encoding found which can handle a 8-bit value! "},
      {"BCD, digits above 9 as ?", {bcd()}, 8, {0x4A, 0, 0}, "4? (BCD) "},
      {"BCD of 16 bits from the first byte on", {bcd()}, 16, {0x12, 0x34, 0}, "1234 (BCD) "},
      {"BCD of 12 bits: the last byte holds 4 bits", {bcd()}, 12, {0x12, 0x34, 0}, "1204 (BCD) "},
      {"BCD byte array", {logical(0, "Zero"), bcd()}, 24, {0x12, 0x34, 0x56}, "123456 (BCD) "},
      {"ASCII taken before a later logical match",
       {ascii(), logical(0x41, "A")},
       8,
       {0x41, 0, 0},
       "A"},
      {"24 bits with logical and physical entries only",
       {logical(0, "Zero"), physical(0, 0xFFFF, 1.0, 0.0, "x")},
       24,
       {0, 0, 0},
       "No encoding found which can handle a 24-bit value! "},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string suffix = std::to_string(k++);
    const uint64_t type = addEncoding(("E" + suffix).c_str(), c.values);
    const uint64_t frame = newFrame(("F" + suffix).c_str(), 3);
    addSignal(frame, ("S" + suffix).c_str(), c.size, 0, static_cast<int64_t>(type));
    EXPECT_EQ(signalsOf(frame, c.data), "S" + suffix + ": " + c.expected);
  }
}

TEST_F(SignalValuesTest, EncodingTypeNeverCompletedRendersNothing) {
  // The trailing 0 leaves the type uncompleted. Raw value 1 would match "One", so the fallback
  // text shows that the entries are not consulted.
  const uint64_t type = addEncoding("Half", {logical(1, "One"), bcd()}, 0);
  const uint64_t frame = newFrame("F", 1);
  addSignal(frame, "S", 8, 0, static_cast<int64_t>(type));
  EXPECT_EQ(signalsOf(frame, {1}), "S: No encoding found which can handle a 8-bit value! ");
}

TEST_F(SignalValuesTest, AsciiZeroBytesAreMarkedByAColourChange) {
  const uint64_t type = addEncoding("Text", {ascii()});
  const uint64_t frame = newFrame("Name", 4);
  addSignal(frame, "Label", 24, 0, static_cast<int64_t>(type));
  addSignal(frame, "Tail", 8, 24, static_cast<int64_t>(type));
  // The zero in byte 1 yields no character, but the text after it changes to LIN_COLOR_ASCII_GAP,
  // which tells this value from a plain "AB". The next signal starts with LIN_COLOR_ASCII again.
  EXPECT_EQ(textOf(frame, {0x41, 0x00, 0x42, 0x43}),
            (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "Name"},
                                   {LIN_COLOR_SIGNAL, "Label: "},
                                   {LIN_COLOR_ASCII, "A"},
                                   {LIN_COLOR_ASCII_GAP, "B"},
                                   {LIN_COLOR_SIGNAL, "Tail: "},
                                   {LIN_COLOR_ASCII, "C"}}));
}

TEST_F(SignalValuesTest, SignalsBeyondTheFrameLengthAreBroken) {
  const uint64_t raw = addEncoding("Raw", {physical(0, 0xFFFF, 1.0, 0.0, "raw")});
  const uint64_t frame = newFrame("F", 2);
  addSignal(frame, "Fits", 8, 8, static_cast<int64_t>(raw));
  // The frame has 16 bits. "Fits" ends at 8 + 8 = 16 and is whole; this one ends at 9 + 8 = 17. A
  // broken signal does not end the line, so "After" still shows the low four bits of 0x03.
  addSignal(frame, "OneBitTooFar", 8, 9, static_cast<int64_t>(raw));
  addSignal(frame, "After", 4, 0, static_cast<int64_t>(raw));
  EXPECT_EQ(signalsOf(frame, {0x03, 0x07}),
            "Fits: 7.000000 raw OneBitTooFar: Signal broken! After: 3.000000 raw ");
}

TEST_F(SignalValuesTest, SignalsWithoutEncodingFollowTheChoiceSetting) {
  const uint64_t raw = addEncoding("Raw", {physical(0, 0xFFFF, 1.0, 0.0, "raw")});
  const uint64_t frame = newFrame("F", 2);
  addSignal(frame, "Plain", 8, 0, -1);
  // Has an encoding index, but the last argument marks it as not parsed, and it is left out under
  // both settings. The -1 of "Plain" means no encoding at all, and only that signal follows
  // noencChoice.
  addSignal(frame, "Unparsed", 8, 0, static_cast<int64_t>(raw), false);
  addSignal(frame, "Coded", 8, 8, static_cast<int64_t>(raw));

  state->noencChoice = kShowNoenc;
  EXPECT_EQ(textOf(frame, {1, 2}),
            (std::vector<TextSpan>{
                {LIN_COLOR_HEADLINE, "F"},
                {LIN_COLOR_SIGNAL, "Plain: No encoding defined!Coded: 2.000000 raw "}}));
  state->noencChoice = kHideNoenc;
  EXPECT_EQ(signalsOf(frame, {1, 2}), "Coded: 2.000000 raw ");
}

// An event-triggered frame carries the frame named by its first byte; where that frame is
// longer than the bytes received, nothing past the element's data is read.
struct EventTriggeredValuesTest : SignalValuesTest {
  uint64_t raw = 0;
  void SetUp() override {
    // Googletest calls just the final override, so the base set-up has to be invoked here.
    SignalValuesTest::SetUp();
    raw = addEncoding("Raw", {physical(0, 0xFFFF, 1.0, 0.0, "raw")});
  }
};

TEST_F(EventTriggeredValuesTest, CarriedFrameIsNamedAndRendered) {
  const uint64_t motor = addFrame("Motor1", 0x10, kFrameUnconditional, 3);
  // Offsets count from the start of the carried frame, whose byte 0 is the PID, so the signal
  // begins at bit 8: bytes 0x34 0x12 give 0x1234 = 4660.
  addSignal(motor, "Speed", 16, 8, static_cast<int64_t>(raw));
  const uint64_t event = addFrame("ETF1", 0x3A, kFrameEventTriggered, 3);
  associate(event, motor);
  ASSERT_EQ(decode({frameElement(0, 0x3A, {0x50, 0x34, 0x12})}), 3); // 0x50: PID of 0x10
  EXPECT_EQ(render(out[1]), (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "ETF1: Motor1"},
                                                   {LIN_COLOR_SIGNAL, "Speed: 4660.000000 raw "}}));
}

TEST_F(EventTriggeredValuesTest, MissingInlineBytesReadAsZero) {
  const uint64_t motor = addFrame("Motor1", 0x10, kFrameUnconditional, 5);
  addSignal(motor, "Low", 8, 8, static_cast<int64_t>(raw));
  // Bits 24 to 39 are bytes 3 and 4, within Motor1's five bytes but past the three received. If
  // the stale bytes were read, the text would show 0xEEEE = 61166 instead of 0.
  addSignal(motor, "Missing", 16, 24, static_cast<int64_t>(raw));
  const uint64_t event = addFrame("ETF1", 0x3A, kFrameEventTriggered, 3);
  associate(event, motor);
  FrameElement f = frameElement(0, 0x3A, {0x50, 0x07, 0x00});
  f.data.bytes[3] = 0xEE; // stale bytes past dataCount must not show
  f.data.bytes[4] = 0xEE;
  ASSERT_EQ(decode({f}), 3);
  EXPECT_EQ(plainText(out[1]), "ETF1: Motor1Low: 7.000000 raw Missing: 0.000000 raw ");
}

TEST_F(EventTriggeredValuesTest, SignalsPastLongDataAreBroken) {
  // Declared with 12 bytes while ten are received, PID included. "Outside" fits the declared
  // length and is still reported as broken, whereas the three-byte element above lets a missing
  // signal read as 0.
  const uint64_t big = addFrame("Big", 0x10, kFrameUnconditional, 12);
  addSignal(big, "Inside", 8, 72, static_cast<int64_t>(raw));  // byte 9, the last received
  addSignal(big, "Outside", 8, 80, static_cast<int64_t>(raw)); // byte 10, never received
  const uint64_t event = addFrame("ETF1", 0x3A, kFrameEventTriggered, 10);
  associate(event, big);
  ASSERT_EQ(decode({frameElement(0, 0x3A, {0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0x2A})}), 3);
  EXPECT_EQ(plainText(out[1]), "ETF1: BigInside: 42.000000 raw Outside: Signal broken! ");
}

} // namespace
