// signalLayerText and signalLayerName for every kind of element, with colours; the
// service-name table and the error texts.
#include <string>
#include <string_view>
#include <vector>

#include "signal_fixture.h"

namespace {

using namespace signaltest;

// Motor1 has no signals, so its text ends after the name. The two nodes have different NADs, and
// the tests choose between them by the first data byte.
struct SignalTextTest : SignalLayerTest {
  void SetUp() override {
    SignalLayerTest::SetUp();
    addFrame("Motor1", 0x10, kFrameUnconditional, 2);
    addDiagnosticFrames();
    addNode("Door", 0x22);
    addNode("SlaveA", 0x0A);
  }

  // Decodes `input` and returns the element at `index`.
  const SignalElement &decoded(const std::vector<FrameElement> &input, size_t index) {
    // The result refers into `out` and is good only until the next decode. Index 1 is the first
    // element after the leading idle time.
    const int64_t count = decode(input);
    EXPECT_GT(count, static_cast<int64_t>(index));
    return out[index];
  }
};

// Idle time is drawn without any text but still has a name, so the two functions are checked
// separately for the elements before and after the frame.
TEST_F(SignalTextTest, IdleElementsHaveNoText) {
  ASSERT_EQ(decode({frameElement(0, 0x10, {1, 2})}), 3);
  for (size_t i : {0u, 2u}) {
    EXPECT_TRUE(render(out[i]).empty());
    EXPECT_EQ(name(out[i]), "IDLE");
  }
}

TEST_F(SignalTextTest, ErroneousElements) {
  struct Case {
    const char *what;
    uint8_t frameId;
    uint8_t flags;
    std::vector<TextSpan> text;
  };
  // What identifies the element depends on how much of the header is usable: nothing for
  // headerless bytes, the raw byte after a parity error, the identifier if no frame has it,
  // otherwise the frame's name. The short name is ERROR for all four.
  const Case cases[] = {
      {"headerless bytes",
       0x00,
       headerless,
       {{LIN_COLOR_REMARK, "unused bus traffic"}, {LIN_COLOR_ERROR, " Error!"}}},
      {"parity error shows the raw byte",
       0x95,
       pidError,
       {{LIN_COLOR_HEADLINE, "PID: 0x95"}, {LIN_COLOR_ERROR, " Error!"}}},
      {"undefined identifier",
       0x2A,
       idNotDefined,
       {{LIN_COLOR_HEADLINE, "ID: 0x2A"}, {LIN_COLOR_ERROR, " Error!"}}},
      {"checksum error names the frame",
       0x10,
       checksumError,
       {{LIN_COLOR_HEADLINE, "Motor1"}, {LIN_COLOR_ERROR, " Error!"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SignalElement &e = decoded({frameElement(0, c.frameId, {1, 2}, c.flags)}, 1);
    EXPECT_EQ(render(e), c.text);
    EXPECT_EQ(name(e), "ERROR");
  }
}

// Without an error the short name is that of the frame, the same string as the headline.
TEST_F(SignalTextTest, OrdinaryFrameIsNamedAfterItsFrame) {
  const SignalElement &e = decoded({frameElement(0, 0x10, {1, 2})}, 1);
  EXPECT_EQ(render(e), (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "Motor1"}}));
  EXPECT_EQ(name(e), "Motor1");
}

TEST_F(SignalTextTest, DiagnosticFrames) {
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    uint8_t diagClass;
    std::vector<TextSpan> text;
  };
  // The target is shown as a node's name, as broadcast, or as the NAD in hexadecimal. The
  // broadcast case finds no node although two exist: it is an Assign NAD request, matched by
  // initial NAD, and 0x7F is nobody's. A SID without a service name is shown as a number. The
  // remark after it follows from the class; a plain configRequest and a matched response have
  // none.
  const Case cases[] = {
      {"single frame to an unknown NAD, unknown SID",
       {0x33, 0x03, 0x22, 0, 0, 0, 0, 0},
       transportSingleFrame,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> 0x33 (unknown NAD), SID: 0x22"},
        {LIN_COLOR_REMARK, " (SF, 3 bytes) "}}},
      {"Assign NAD request to a node found by its initial NAD",
       {0x0A, 0x06, 0xB0, 0xFF, 0x7F, 0xFF, 0xFF, 0x20},
       configRequest,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> SlaveA, SID: Assign NAD req. "}}},
      {"broadcast that no node holds",
       {0x7F, 0x06, 0xB0, 0, 0, 0, 0, 0x20},
       configRequest,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> broadcast, SID: Assign NAD req. "}}},
      {"SID 0x7F",
       {0x22, 0x03, 0x7F, 0xB2, 0x12, 0, 0, 0},
       transportSingleFrame,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Read by Identifier resp. "},
        {LIN_COLOR_REMARK, " (SF, 3 bytes) "}}},
      {"request of another form",
       {0x22, 0x02, 0xB2, 0, 0, 0, 0, 0},
       configRequestOther,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Read by Identifier req. "},
        {LIN_COLOR_REMARK, ", not defined"}}},
      {"matched response",
       {0x22, 0x06, 0xF2, 0, 0, 0, 0, 0},
       configResponseMatched,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Read by Identifier resp. "}}},
      {"negative response",
       {0x22, 0x03, 0x7F, 0xB2, 0x12, 0, 0, 0},
       negativeResponse,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Read by Identifier resp. "},
        {LIN_COLOR_REMARK, ", negative response"}}},
      {"response without target",
       {0x22, 0x01, 0xF5, 0, 0, 0, 0, 0},
       configResponseNoTarget,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Assign NAD via SNPD resp. "},
        {LIN_COLOR_REMARK, ", unknown side effect"}}},
      {"response without request",
       {0x22, 0x01, 0xF6, 0, 0, 0, 0, 0},
       responseWithoutRequest,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Save Config resp. "},
        {LIN_COLOR_REMARK, ", unexpected response (no request detected)"}}},
      {"response of another form",
       {0x22, 0x06, 0xF6, 0, 0, 0, 0, 0},
       configResponseOther,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Save Config resp. "},
        {LIN_COLOR_REMARK, ", not defined"}}},
      {"go to sleep",
       {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       notDiagnostic,
       {{LIN_COLOR_HEADLINE, "DiagFrame <-> GOTO SLEEP"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SignalElement &e =
        decoded({frameElement(0, kMasterRequestId, c.data, 0, c.diagClass)}, 1);
    EXPECT_EQ(render(e), c.text);
    // The short name stays that of the frame for every class, negative and unexpected responses
    // included, because none of these sets an error flag.
    EXPECT_EQ(name(e), "MasterReq");
  }
}

TEST_F(SignalTextTest, ConfigurationChangeFollowsTheServiceText) {
  char change[] = "'SlaveA' <- 0x20 (NAD)";
  FrameElement f =
      frameElement(0, kSlaveResponseId, {0x0A, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0,
                   configResponseMatched);
  // Only the pointer is stored, so `change` has to live until the element has been rendered.
  f.configText = change;
  const SignalElement &e = decoded({f}, 1);
  // The node is found although the response comes from the initial NAD, and the change then takes
  // the place of a remark, in the content colour.
  EXPECT_EQ(render(e), (std::vector<TextSpan>{
                           {LIN_COLOR_HEADLINE, "DiagFrame <-> SlaveA, SID: Assign NAD resp. "},
                           {LIN_COLOR_CONTENT, "'SlaveA' <- 0x20 (NAD)"}}));
  EXPECT_EQ(name(e), "SlaveResp");
}

TEST_F(SignalTextTest, PduWithWrongSequenceNumberShowsItsFirstFrame) {
  const std::vector<FrameElement> input = {firstFrame(0, 0x22, 20, 0xB2),
                                           consecutiveFrame(1, 0x22, 2)};
  const SignalElement &e = decoded(input, 1);
  // Service and length come from the first frame, the position from errorFrameNumber: number 1 was
  // due, and the second frame of the PDU carries 2.
  EXPECT_EQ(render(e),
            (std::vector<TextSpan>{
                {LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Read by Identifier req. "},
                {LIN_COLOR_REMARK, " (FF, 20 bytes) "},
                {LIN_COLOR_ERROR, " PDU sequence error at frame 2 of PDU!"}}));
  // The double spaces are expected: the service text and the length remark each end in a space,
  // and the piece after each begins with one.
  EXPECT_EQ(plainText(e), "DiagFrame <-> Door, SID: Read by Identifier req.  (FF, 20 bytes)  "
                          "PDU sequence error at frame 2 of PDU!");
  EXPECT_EQ(name(e), "ERROR");
}

TEST_F(SignalTextTest, InterruptedPduAndStrayConsecutiveFrame) {
  const std::vector<FrameElement> input = {firstFrame(0, 0x22, 0x123, 0xB4),
                                           frameElement(1, 0x10, {1, 2}),
                                           consecutiveFrame(2, 0x22, 3)};
  ASSERT_EQ(decode(input), 7);
  // The length 0x123 is put together from the low nibble of the PCI byte and the byte after it:
  // 0x11 and 0x23 give 291. The ordinary frame cuts the PDU off after its first frame, so the
  // error text names no position.
  EXPECT_EQ(render(out[1]),
            (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: Data Dump req. "},
                                   {LIN_COLOR_REMARK, " (FF, 291 bytes) "},
                                   {LIN_COLOR_ERROR, " PDU sequence error!"}}));
  EXPECT_EQ(name(out[1]), "ERROR");
  EXPECT_EQ(name(out[3]), "Motor1");
  // A stray consecutive frame shows its first payload byte as the SID.
  EXPECT_EQ(render(out[5]),
            (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "DiagFrame <-> Door, SID: 0x11"},
                                   {LIN_COLOR_REMARK, " (CF, no. 03) "},
                                   {LIN_COLOR_ERROR, " PDU sequence error!"}}));
  EXPECT_EQ(name(out[5]), "ERROR");
}

// A master request whose first byte is 0x00 is shown as go to sleep before anything else is looked
// at. The PCI byte 0x21, the service 0xB2 and the configuration text are all ignored.
TEST_F(SignalTextTest, GoToSleepShowsNothingMoreEvenWithErrorBits) {
  char change[] = "never shown";
  FrameElement f = frameElement(0, kMasterRequestId, {0x00, 0x21, 0xB2, 0, 0, 0, 0, 0});
  f.configText = change;
  ASSERT_EQ(decode({f}), 3);
  // A copy with flags set by hand, since this input decodes without an error. The short name does
  // follow the flags and turns to ERROR, unlike the text.
  SignalElement e = out[1];
  e.flags = pduSequenceError | pduCounterError;
  e.errorFrameNumber = 3;
  EXPECT_EQ(render(e), (std::vector<TextSpan>{{LIN_COLOR_HEADLINE, "DiagFrame <-> GOTO SLEEP"}}));
  EXPECT_EQ(name(e), "ERROR");
}

TEST_F(SignalTextTest, ErrorTextsInOrder) {
  ASSERT_EQ(decode({frameElement(0, 0x10, {1, 2})}), 3);
  SignalElement e = out[1];
  e.flags = frameError | pduSequenceError | pduCounterError;
  e.errorFrameNumber = 12;
  // Calls appendErrorText alone, so no headline precedes the errors. Each set flag adds its own
  // text, and the three share one colour, which makes them a single span. The 12 comes from
  // errorFrameNumber.
  const std::vector<TextSpan> spans = host.renderText(
      [](HostServices *services, const void *element, PluginState *s) {
        const SignalText sink{services, s->database, s->noencChoice};
        appendErrorText(&sink, static_cast<const SignalElement *>(element));
      },
      &e, state);
  EXPECT_EQ(spans, (std::vector<TextSpan>{
                       {LIN_COLOR_ERROR,
                        " Error! PDU sequence error! PDU sequence error at frame 12 of PDU!"}}));
}

// A host that records every text call as it is made, colour changes included, so that
// colours with no text after them (the closing colour 3, the 30 before a configuration text)
// show. The span view of TestHost merges those away.
struct CallRecorder : hostkit::HostAdapter {
  // Colour changes and texts share one list, so their order relative to each other is kept.
  std::vector<std::string> calls;

protected:
  // The prefix keeps the two text slots of the host apart, so a text sent through the other slot
  // fails the comparison even if its characters are right.
  void text(hostkit::TextSlot slot, std::string_view piece) override {
    calls.push_back((slot == hostkit::TextSlot::putText ? "put " : "print ") + std::string(piece));
  }
  void colorChanged(int32_t color) override { calls.push_back("color " + std::to_string(color)); }
};

TEST_F(SignalTextTest, ColourAndTextCallsInOrder) {
  // The encoding type has to exist before the signal that refers to its index.
  const uint64_t text = addEncoding("Text", {ascii()});
  const uint64_t label = addFrame("Label", 0x12, kFrameUnconditional, 3);
  // 24 bits from offset 0 cover all three data bytes. 0x41 and 0x42 are written as A and B, and
  // the 0x00 between them gives no text, only the change to colour 33. The second signal has no
  // encoding and gets the notice instead of a value.
  addSignal(label, "Name", 24, 0, static_cast<int64_t>(text));
  addSignal(label, "Plain", 8, 0, -1);
  char change[] = "'SlaveA' <- 0x20 (NAD)";
  FrameElement response =
      frameElement(0, kSlaveResponseId, {0x0A, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0,
                   configResponseMatched);
  response.configText = change;

  struct Case {
    const char *what;
    std::vector<FrameElement> input;
    std::vector<std::string> calls;
  };
  // Colour 18 goes with the headline, 17 with remarks, 19 with errors and 3 with content. In the
  // configuration case 17 and 30 are overridden before any text is written, so only 3 colours the
  // change.
  const Case cases[] = {
      {"signals: content colour first, ASCII gap marker, content colour last",
       {frameElement(0, 0x12, {0x41, 0x00, 0x42})},
       {"color 18", "put Label", "color 3", "color 30", "print Name: ", "color 20", "put A",
        "color 33", "put B", "color 3", "color 30", "print Plain: No encoding defined!"}},
      {"configuration change after the service",
       {response},
       {"color 18", "put DiagFrame <-> ", "print SlaveA", "put , SID: ", "print Assign NAD resp. ",
        "color 17", "color 30", "color 3", "put 'SlaveA' <- 0x20 (NAD)"}},
      {"go to sleep ends in the content colour",
       {frameElement(0, kMasterRequestId, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
       {"color 18", "put DiagFrame <-> ", "put GOTO SLEEP", "color 3"}},
      {"PDU with a wrong sequence number",
       {firstFrame(0, 0x22, 20, 0xB2), consecutiveFrame(1, 0x22, 2)},
       {"color 18", "put DiagFrame <-> ", "print Door",
        "put , SID: ", "print Read by Identifier req. ", "color 17", "print  (FF, 20 bytes) ",
        "color 19", "print  PDU sequence error at frame 2 of PDU!"}},
      {"headerless bytes",
       {frameElement(0, 0x00, {0x55, 0x66}, headerless)},
       {"color 17", "put unused bus traffic", "color 19", "put  Error!"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The inputs have one or two frames, but each gives exactly one element between two idle ones.
    // The wrong number closes the two-frame PDU, so index 1 is right for every case.
    ASSERT_GE(decode(c.input), 3);
    CallRecorder recorder;
    signalLayerText(recorder.services(), &out[1], state);
    EXPECT_EQ(recorder.calls, c.calls);
    // The text went to the table of this call, which the state now holds.
    EXPECT_EQ(state->log.host, recorder.services());
    // The recorder is destroyed at the end of this round. Without this line the state would keep a
    // pointer to its table, and the next decode would run with it.
    state->log.host = host.services();
  }
}

// The element itself is decoded with a valid state; only the text function is given null, and it
// must return before it writes anything.
TEST_F(SignalTextTest, WithoutAStateNothingIsWritten) {
  ASSERT_EQ(decode({frameElement(0, 0x10, {1, 2})}), 3);
  EXPECT_TRUE(host.renderText(signalLayerText, &out[1], nullptr).empty());
}

TEST(ServiceName, TableIsSearchedInOrder) {
  struct Case {
    uint8_t identifier;
    const char *name;
  };
  // A response has its request's identifier plus 0x40: 0xB2 becomes 0xF2. 0x7F stands outside both
  // runs with an entry of its own. 0xAF, 0xB8, 0xF8 and 0x7E lie right beside entries and pin down
  // where the table ends.
  const Case cases[] = {
      {0xB0, "Assign NAD req."},
      {0xB1, "Assign Frame ID req."},
      {0xB2, "Read by Identifier req."},
      {0xB3, "Conditional Change NAD req."},
      {0xB4, "Data Dump req."},
      {0xB5, "Assign NAD via SNPD req."},
      {0xB6, "Save Config req."},
      {0xB7, "Assign Frame ID by Range req."},
      {0xF0, "Assign NAD resp."},
      {0xF1, "Assign Frame ID resp."},
      {0xF2, "Read by Identifier resp."},
      {0xF3, "Conditional Change NAD resp."},
      {0xF4, "Data Dump resp."},
      {0xF5, "Assign NAD via SNPD resp."},
      {0xF6, "Save Config resp."},
      {0xF7, "Assign Frame ID by Range resp."},
      {0x7F, "Read by Identifier resp."},
      {0x00, nullptr},
      {0x22, nullptr},
      {0xAF, nullptr},
      {0xB8, nullptr},
      {0xF8, nullptr},
      {0x7E, nullptr},
  };
  for (const Case &c : cases) {
    // Without the conversion to int a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "identifier " << int(c.identifier));
    const char *found = serviceName(c.identifier);
    // Null is the answer for an identifier without a name; the text functions then show the
    // number, as with SID 0x22 above.
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found, c.name);
    }
  }
}

} // namespace
