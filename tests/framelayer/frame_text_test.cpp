// The frame-layer text: head, data bytes and error messages with their colours, for elements
// produced by the decoder and for hand-made elements that carry single error flags.
#include <gtest/gtest.h>

#include "frame_fixture.h"

using namespace framelayertest;
using testhost::TextSpan;

namespace {

using Spans = std::vector<TextSpan>;

constexpr int32_t kHead = LIN_COLOR_FRAME_HEADER; // 2
constexpr int32_t kRemark = LIN_COLOR_REMARK;     // 17
constexpr int32_t kGap = LIN_COLOR_SIGNAL;        // 30
constexpr int32_t kError = LIN_COLOR_ERROR;       // 19

// Returns the text as runs of one colour each, so a comparison checks where the colours change as
// well as the words.
Spans render(Bus &bus, const FrameElement &element) {
  return bus.host.renderText(frameLayerText, &element, bus.state);
}

TEST(FrameText, DecodedElements) {
  struct Case {
    const char *name;
    void (*traffic)(Bus &);
    size_t element;
    Spans spans;
  };
  const Case cases[] = {
      {"unconditional frame without error",
       [](Bus &b) {
         b.frame(kMotorId, {0x01, 0x02}, false);
       },
       0,
       {{kHead, "ID: 0x10 (UF), 0x01, 0x02"}}},
      {"headerless element",
       [](Bus &b) {
         b.frame(kMotorId, {0x01, 0x02}, false);
         // The frame is complete after its checksum and no break follows, so these bytes form an
         // element of their own, shown with a count in place of an identifier.
         b.bytes({0xAA, 0xBB, 0xCC});
       },
       1,
       {{kRemark, "3 data bytes, 0xAA, 0xBB, 0xCC"}}},
      {"frame stopped after its first data byte",
       [](Bus &b) {
         // Motor has 2 data bytes in the database and 1 arrives, so 2 - 1 = 1 is reported missing;
         // the checksum is named in addition.
         b.header(pidOf(kMotorId));
         b.byte(0x01);
       },
       0,
       {{kHead, "ID: 0x10 (UF), 0x01"},
        {kGap, "    "},
        {kError, "Frame incomplete, 1 data byte(s) + checksum are missing! "}}},
      {"all data bytes but no checksum",
       [](Bus &b) {
         // The third byte would have been the checksum. With both data bytes present the missing
         // count is 2 - 2 = 0, yet the frame is still incomplete.
         b.header(pidOf(kMotorId));
         b.bytes({0x01, 0x02});
       },
       0,
       {{kHead, "ID: 0x10 (UF), 0x01, 0x02"},
        {kGap, "    "},
        {kError, "Frame incomplete, 0 data byte(s) + checksum are missing! "}}},
      {"PID error on a raw byte below 0x40 shows the type of that identifier",
       [](Bus &b) { b.header(kMotorId); },
       0,
       {{kHead, "PID: 0x10 (UF)"}, {kGap, "    "}, {kError, "PID error! "}}},
      {"PID error on a raw byte of 0x40 or above shows NA",
       [](Bus &b) { b.header(0xD0); },
       0,
       {{kHead, "PID: 0xD0 (NA)"}, {kGap, "    "}, {kError, "PID error! "}}},
      {"identifier not defined",
       [](Bus &b) { b.header(pidOf(0x2A)); },
       0,
       {{kHead, "ID: 0x2A (NA)"}, {kGap, "    "}, {kError, "ID not defined! "}}},
      {"physical bit error and checksum error on one line",
       [](Bus &b) {
         b.header(pidOf(kMotorId));
         b.byte(0x01, stopBitError);
         // The enhanced checksum over PID 0x50, 0x01 and 0x02 is 0xAC, so the closing 0x00 adds a
         // checksum error to the bit error of the byte before.
         b.bytes({0x02, 0x00});
       },
       0,
       {{kHead, "ID: 0x10 (UF), 0x01, 0x02"},
        {kGap, "    "},
        {kError, "Physical bit error! Checksum eror! "}}},
      {"headerless element with a byte error",
       [](Bus &b) {
         b.frame(kMotorId, {0x01, 0x02}, false);
         b.byte(0x0F, undefinedBitValue);
       },
       1,
       {{kRemark, "1 data bytes, 0x0F"}, {kGap, "    "}, {kError, "Physical bit error! "}}},
      {"event-triggered frame without associated frames",
       [](Bus &b) {
         b.frame(kBareEventId, {pidOf(kEventAId), 0x01, 0x02}, false);
       },
       0,
       {{kHead, "ID: 0x31 (ET), 0x20, 0x01, 0x02"},
        {kGap, "    "},
        {kError, "Event triggered frame has no triggered frame defined! "}}},
      {"event-triggered frame whose first byte fails the parity",
       [](Bus &b) {
         // Identifier 0 has the PID 0x80, because p1 is an inverted parity. A first byte of 0x00
         // therefore fails, and the message shows the raw byte.
         b.frame(kEventId, {0x00, 0x01, 0x02}, false);
       },
       0,
       {{kHead, "ID: 0x30 (ET), 0x00, 0x01, 0x02"},
        {kGap, "    "},
        {kError, "Event triggered frame PID (0x00) error! "}}},
      {"event-triggered frame answered by a frame not associated",
       [](Bus &b) {
         // The PID of EventB is 0x61. The data part prints that byte, while the message prints
         // 0x21, the identifier without its parity bits.
         b.frame(kEventId, {pidOf(kEventBId), 0x01, 0x02}, false);
       },
       0,
       {{kHead, "ID: 0x30 (ET), 0x61, 0x01, 0x02"},
        {kGap, "    "},
        {kError, "Frame ID (0x21) not added to event triggered frame! "}}},
      {"diagnostic frame",
       [](Bus &b) {
         b.request({0x0A, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20});
       },
       0,
       {{kHead, "ID: 0x3C (DF), 0x0A, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20"}}},
      {"frame of twelve bytes",
       [](Bus &b) {
         b.frame(kLongId, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF}, true);
       },
       0,
       {{kHead, "ID: 0x13 (UF), 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, "
                "0x0B, 0xFF"}}},
      {"frame of length 0",
       [](Bus &b) { b.frame(kEmptyId, {}, false); },
       0,
       {{kHead, "ID: 0x12 (UF)"}}},
      {"element looked up at its own generation after an identifier change",
       [](Bus &b) {
         b.request({0x0B, 0x06, 0xB1, 0x11, 0x11, 0x01, 0x01, 0x95});
         b.response({0x0B, 0x01, 0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         // No frame of the standard database starts with identifier 0x15; B2 (message 0x0101)
         // receives it through the exchange above. The type UF is found only if the lookup uses
         // the generation stored in the element.
         b.frame(0x15, {0x03, 0x04}, false);
       },
       2,
       {{kHead, "ID: 0x15 (UF), 0x03, 0x04"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Configuration traffic changes the identifier history in the database, so each case needs its
    // own bench to keep its changes out of the next one.
    Bus bus;
    buildStandardDatabase(bus.db);
    c.traffic(bus);
    // A negative result or too few elements stops the test before output is indexed; element 2,
    // for example, needs at least 3 elements.
    ASSERT_GT(bus.run(), static_cast<int64_t>(c.element));
    EXPECT_EQ(render(bus, bus.output[c.element]), c.spans);
  }
}

TEST(FrameText, FrameTypeCodes) {
  struct Case {
    uint8_t frameType;
    const char *line;
  };
  const Case cases[] = {
      {kFrameTypeUnknown, "ID: 0x05 (NA)"},     {kFrameUnconditional, "ID: 0x05 (UF)"},
      {kFrameSporadicCarried, "ID: 0x05 (SF)"}, {kFrameEventTriggered, "ID: 0x05 (ET)"},
      {kFrameDiagnostic, "ID: 0x05 (DF)"},      {9, "ID: 0x05 (NA)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.frameType));
    Bus bus;
    addFrame(bus.db, "F", 0x05, c.frameType, kChecksumEnhanced, 1);
    // The zeroed element has generation 0, the one from which addFrame assigns the identifier, and
    // no data bytes, so only the head is rendered.
    FrameElement element{};
    element.frameId = 0x05;
    EXPECT_EQ(render(bus, element), (Spans{{kHead, c.line}}));
  }
}

TEST(FrameText, WithoutDatabaseTheTypeIsNA) {
  Bus bus;
  // With no database there is no declared length, so the missing count below is 0. With the
  // standard database the same element would give 2 - 1 = 1.
  bus.state->database = nullptr;
  FrameElement element{};
  element.frameId = 0x10;
  element.flags = frameIncomplete;
  element.dataCount = 1;
  element.data.bytes[0] = 0x07;
  EXPECT_EQ(render(bus, element),
            (Spans{{kHead, "ID: 0x10 (NA), 0x07"},
                   {kGap, "    "},
                   {kError, "Frame incomplete, 0 data byte(s) + checksum are missing! "}}));
}

// Every message at once, to show their order.
TEST(FrameText, ErrorMessagesInTableOrder) {
  Bus bus;
  buildStandardDatabase(bus.db);
  FrameElement element{};
  element.frameId = kMotorId;
  // The five flags are combined by OR, while the event-triggered result is a code placed from bit
  // 5 upwards, so an element holds one such code at a time. The pidError flag also turns the head
  // from ID to PID.
  element.flags = physicalBitError | pidError | frameIncomplete | idNotDefined | checksumError |
                  eventTriggeredUnknownFrame * 0x20;
  element.dataCount = 1;
  // The low six bits of 0xE1 are 0x21, the identifier named in the last message.
  element.data.bytes[0] = 0xE1;
  EXPECT_EQ(render(bus, element),
            (Spans{{kHead, "PID: 0x10 (UF), 0xE1"},
                   {kGap, "    "},
                   {kError, "Physical bit error! PID error! Frame incomplete, 1 data byte(s) + "
                            "checksum are missing! ID not defined! Checksum eror! Frame ID (0x21) "
                            "not added to event triggered frame! "}}));
}

TEST(FrameText, CompleteFrameHasNoGapOrErrorColour) {
  Bus bus;
  buildStandardDatabase(bus.db);
  // The classic sum leaves out the PID: 0x4A + 0x55 = 0x9F, adding 0x93 gives 0x132, folded to
  // 0x33, and adding 0xE5 gives 0x118, folded to 0x19. Inverted, the checksum sent is 0xE6.
  bus.frame(kClassicId, {0x4A, 0x55, 0x93, 0xE5}, true);
  ASSERT_EQ(bus.run(), 1);
  const Spans spans = render(bus, bus.output[0]);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0], (TextSpan{kHead, "ID: 0x11 (UF), 0x4A, 0x55, 0x93, 0xE5"}));
}

} // namespace
