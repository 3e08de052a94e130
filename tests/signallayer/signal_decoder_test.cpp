// decodeSignalLayer: idle elements, ordinary and erroneous frames, the transport-layer PDU
// rules, node lookup by NAD and generation, and the results -1 and -2.
#include "signal_fixture.h"

namespace {

using namespace signaltest;

// The base SetUp creates the database the frames go into, so it has to run first. Motor1 must stay
// the first frame added: it then has index 0, which the test of lookups by identifier passes to
// assignFrameId as a bare 0.
struct SignalDecoderTest : SignalLayerTest {
  void SetUp() override {
    SignalLayerTest::SetUp();
    addFrame("Motor1", 0x10, kFrameUnconditional, 2);
    addFrame("Motor2", 0x11, kFrameUnconditional, 2);
    addDiagnosticFrames();
  }
};

constexpr uint8_t kReadById = 0xB2;

TEST_F(SignalDecoderTest, NoInputGivesOneIdleElement) {
  ASSERT_EQ(decode({}, 2), 1);
  EXPECT_EQ(shapes(1), (std::vector<Shape>{idle(0)}));
}

// n separate frames give 2n + 1 elements, here five. Each later idle element starts where the
// frame before it ended: frame 0 runs from 1000 to 1500, so idle time starts at 1500 and frame 1
// at 2000.
TEST_F(SignalDecoderTest, OrdinaryFramesAreSeparatedByIdleElements) {
  const std::vector<FrameElement> input = {frameElement(0, 0x10, {1, 2}),
                                           frameElement(1, 0x11, {3, 4})};
  ASSERT_EQ(decode(input, 6), 5);
  EXPECT_EQ(shapes(5), (std::vector<Shape>{idle(0),
                                           {startOf(0), 0, 1, "Motor1", "", 0},
                                           idle(endOf(0)),
                                           {startOf(1), 0, 1, "Motor2", "", 0},
                                           idle(endOf(1))}));
  // Compared by address: an element's list points into the array given to the decoder, which is
  // the fixture's copy `inputs` and not the local `input`.
  EXPECT_EQ(framesOf(out[1]), (std::vector<const FrameElement *>{&inputs[0]}));
  EXPECT_EQ(framesOf(out[3]), (std::vector<const FrameElement *>{&inputs[1]}));
}

TEST_F(SignalDecoderTest, OutputArrayMustHoldOneSlotMoreThanReported) {
  struct Case {
    int frames;
    int64_t capacity;
    int64_t expected;
  };
  // The decoder also prepares the slot after the last element, so n frames need 2n + 2 slots.
  // Three frames report 7 elements and fail with capacity 7, although the elements themselves
  // would fit.
  const Case cases[] = {{0, 0, -1}, {0, 1, -1}, {0, 2, 1}, {1, 3, -1},
                        {1, 4, 3},  {3, 7, -1}, {3, 8, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, capacity " << c.capacity);
    std::vector<FrameElement> input;
    for (int i = 0; i < c.frames; ++i) {
      input.push_back(frameElement(i, 0x10, {1, 2}));
    }
    EXPECT_EQ(decode(input, c.capacity), c.expected);
  }
}

TEST_F(SignalDecoderTest, ErroneousFramesAndHeaderlessBytes) {
  struct Case {
    const char *what;
    uint8_t frameId;
    uint8_t flags;
    unsigned elementFlags;
    const char *frame;
  };
  // Whatever error bit is set, the element carries frameError; headerless bytes add unusedTraffic.
  // A damaged frame with a known identifier keeps its name, while 0x95 and 0x2A belong to no frame
  // of SetUp and leave it empty.
  const Case cases[] = {
      {"headerless bytes", 0x00, headerless, frameError | unusedTraffic, ""},
      {"parity error", 0x95, pidError, frameError, ""},
      {"undefined identifier", 0x2A, idNotDefined, frameError, ""},
      {"checksum error", 0x10, checksumError, frameError, "Motor1"},
      {"incomplete frame", 0x11, frameIncomplete, frameError, "Motor2"},
      {"bit error", 0x10, physicalBitError, frameError, "Motor1"},
      {"event-triggered status", 0x10, 0x40, frameError, "Motor1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(decode({frameElement(0, c.frameId, {1, 2}, c.flags)}), 3);
    EXPECT_EQ(shapes(3),
              (std::vector<Shape>{
                  idle(0), {startOf(0), c.elementFlags, 1, c.frame, "", 0}, idle(endOf(0))}));
  }
}

TEST_F(SignalDecoderTest, BadPciIsAnErroneousFrameNeverAPdu) {
  // Door holds NAD 0x22, so the empty node name in the first element shows that an erroneous frame
  // gets no node. Its flags are 0: the error comes from the class transportBadPci alone. No PDU
  // was opened, which makes the consecutive frame a stray one.
  addNode("Door", 0x22);
  const std::vector<FrameElement> input = {
      frameElement(0, kMasterRequestId, {0x22, 0x35, 0xB2, 0, 0, 0, 0, 0}, 0, transportBadPci),
      consecutiveFrame(1, 0x22, 1)};
  ASSERT_EQ(decode(input), 5);
  EXPECT_EQ(shapes(5),
            (std::vector<Shape>{idle(0),
                                {startOf(0), frameError, 1, "MasterReq", "", 0},
                                idle(endOf(0)),
                                {startOf(1), pduSequenceError, 1, "MasterReq", "Door", 0},
                                idle(endOf(1))}));
}

TEST_F(SignalDecoderTest, ShortFirstFrameIsACompletePdu) {
  // Three of the eight data bytes are NAD, PCI and length, which leaves five for payload. A length
  // of 5 is complete at once, and the ordinary frame after it interrupts nothing.
  ASSERT_EQ(decode({firstFrame(0, 0x22, 5, kReadById), frameElement(1, 0x10, {1, 2})}), 5);
  EXPECT_EQ(shapes(5), (std::vector<Shape>{idle(0),
                                           {startOf(0), 0, 1, "MasterReq", "", 0},
                                           idle(endOf(0)),
                                           {startOf(1), 0, 1, "Motor1", "", 0},
                                           idle(endOf(1))}));
}

TEST_F(SignalDecoderTest, PduOfTwentyBytesEndsWithItsThirdConsecutiveFrame) {
  addNode("Door", 0x22);
  // The first frame brings 5 bytes and each consecutive frame 6: after two of them 17 of 20 bytes
  // are there, after the third 23. The fourth has the next number in order but no open PDU left to
  // join.
  const std::vector<FrameElement> input = {
      firstFrame(0, 0x22, 20, kReadById), consecutiveFrame(1, 0x22, 1),
      consecutiveFrame(2, 0x22, 2), consecutiveFrame(3, 0x22, 3), consecutiveFrame(4, 0x22, 4)};
  ASSERT_EQ(decode(input), 5);
  EXPECT_EQ(shapes(5),
            (std::vector<Shape>{idle(0),
                                {startOf(0), 0, 4, "MasterReq", "Door", 0},
                                idle(endOf(3)),
                                {startOf(4), pduSequenceError, 1, "MasterReq", "Door", 0},
                                idle(endOf(4))}));
  EXPECT_EQ(framesOf(out[1]),
            (std::vector<const FrameElement *>{&inputs[0], &inputs[1], &inputs[2], &inputs[3]}));
}

TEST_F(SignalDecoderTest, SequenceNumbersRunModuloSixteen) {
  // 5 + 16 * 6 bytes: the sixteenth consecutive frame completes the PDU and carries 0.
  std::vector<FrameElement> input = {firstFrame(0, 0x22, 101, kReadById)};
  for (int k = 1; k <= 16; ++k) {
    input.push_back(consecutiveFrame(k, 0x22, static_cast<uint8_t>(k % 16)));
  }
  ASSERT_EQ(decode(input), 3);
  EXPECT_EQ(shapes(3), (std::vector<Shape>{
                           idle(0), {startOf(0), 0, 17, "MasterReq", "", 0}, idle(endOf(16))}));

  input.back() = consecutiveFrame(16, 0x22, 15); // the sixteenth frame must not carry 16 & 15
  ASSERT_EQ(decode(input), 3);
  // The number is checked even on the frame whose bytes complete the PDU. The count starts with
  // the first frame as 1, so the sixteenth consecutive frame is reported as 17.
  EXPECT_EQ(shapes(3),
            (std::vector<Shape>{
                idle(0), {startOf(0), pduCounterError, 17, "MasterReq", "", 17}, idle(endOf(16))}));
}

TEST_F(SignalDecoderTest, WrongSequenceNumberClosesThePdu) {
  addNode("Door", 0x22);
  const std::vector<FrameElement> input = {firstFrame(0, 0x22, 20, kReadById),
                                           consecutiveFrame(1, 0x22, 2),
                                           consecutiveFrame(2, 0x22, 3)};
  // Number 1 is due and 2 arrives. The wrong frame still belongs to the PDU and ends it, hence two
  // frames and errorFrame 2. The following 3 would continue from 2, but nothing is open any more.
  ASSERT_EQ(decode(input), 5);
  EXPECT_EQ(shapes(5),
            (std::vector<Shape>{idle(0),
                                {startOf(0), pduCounterError, 2, "MasterReq", "Door", 2},
                                idle(endOf(1)),
                                {startOf(2), pduSequenceError, 1, "MasterReq", "Door", 0},
                                idle(endOf(2))}));
}

TEST_F(SignalDecoderTest, InterruptedPduIsClosedAtTheFrameBeforeTheInterruption) {
  addNode("Door", 0x22);
  struct Case {
    const char *what;
    FrameElement interruption;
    Shape element;
  };
  const Case cases[] = {
      {"ordinary frame", frameElement(2, 0x11, {1, 2}), {startOf(2), 0, 1, "Motor2", "", 0}},
      {"erroneous frame",
       frameElement(2, 0x10, {1, 2}, checksumError),
       {startOf(2), frameError, 1, "Motor1", "", 0}},
      {"single frame",
       singleFrame(2, 0x22, 3, kReadById),
       {startOf(2), 0, 1, "MasterReq", "Door", 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FrameElement> input = {firstFrame(0, 0x22, 20, kReadById),
                                             consecutiveFrame(1, 0x22, 1), c.interruption,
                                             consecutiveFrame(3, 0x22, 2)};
    // The last frame carries 2, the number the PDU was waiting for, and still does not resume it.
    // errorFrame stays 0 in the closed PDU because no wrong number was the cause.
    ASSERT_EQ(decode(input), 7);
    EXPECT_EQ(shapes(7),
              (std::vector<Shape>{idle(0),
                                  {startOf(0), pduSequenceError, 2, "MasterReq", "Door", 0},
                                  idle(endOf(1)),
                                  c.element,
                                  idle(endOf(2)),
                                  {startOf(3), pduSequenceError, 1, "MasterReq", "Door", 0},
                                  idle(endOf(3))}));
  }
}

TEST_F(SignalDecoderTest, InputEndingInsideAPduFlagsIt) {
  const std::vector<FrameElement> input = {firstFrame(0, 0x22, 20, kReadById),
                                           consecutiveFrame(1, 0x22, 1)};
  // Two frames bring 11 of the 20 bytes. The open PDU is reported rather than dropped, and it ends
  // with the last frame seen.
  ASSERT_EQ(decode(input), 3);
  EXPECT_EQ(shapes(3),
            (std::vector<Shape>{
                idle(0), {startOf(0), pduSequenceError, 2, "MasterReq", "", 0}, idle(endOf(1))}));
  // A later call starts afresh: the same first frame alone is again an unfinished PDU.
  ASSERT_EQ(decode({firstFrame(0, 0x22, 20, kReadById)}), 3);
  EXPECT_EQ(shapes(3),
            (std::vector<Shape>{
                idle(0), {startOf(0), pduSequenceError, 1, "MasterReq", "", 0}, idle(endOf(0))}));
}

TEST_F(SignalDecoderTest, NodesAreFoundByNadAtTheFramesGeneration) {
  // Added before the others and holding a NAD, so the broadcast case, which expects SlaveA, also
  // shows that a node of this kind is passed over.
  addNode("Declared", 0x10, kNodeDeclared);
  const uint64_t slaveA = addNode("SlaveA", 0x0A);
  addNode("SlaveB", 0x0B);
  ASSERT_EQ(assignNad(db, slaveA, 0x20, 1), 1); // SlaveA answers to 0x20 from generation 1

  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    uint8_t diagClass;
    uint32_t generation;
    const char *node;
  };
  // At generation 1, 0x0A is only SlaveA's initial NAD. Service 0xB2 finds no node there, whereas
  // the Assign NAD services 0xB0 and 0xF0 match the initial NAD. The last case uses 0x0B, which
  // SlaveB does hold, so its empty name comes from the class notDiagnostic.
  const Case cases[] = {
      {"by NAD at generation 0", {0x0A, 0x06, 0xB2, 0, 0, 0, 0, 0}, configRequest, 0, "SlaveA"},
      {"old NAD after the change", {0x0A, 0x06, 0xB2, 0, 0, 0, 0, 0}, configRequest, 1, ""},
      {"new NAD after the change", {0x20, 0x06, 0xB2, 0, 0, 0, 0, 0}, configRequest, 1, "SlaveA"},
      {"Assign NAD by initial NAD",
       {0x0A, 0x06, 0xB0, 0, 0, 0, 0, 0x30},
       configRequest,
       1,
       "SlaveA"},
      {"Assign NAD response",
       {0x0A, 0x01, 0xF0, 0, 0, 0, 0, 0},
       configResponseMatched,
       1,
       "SlaveA"},
      {"broadcast to the first node holding a NAD",
       {0x7F, 0x03, 0x22, 0, 0, 0, 0, 0},
       transportSingleFrame,
       0,
       "SlaveA"},
      {"declared-only node is never addressed",
       {0x10, 0x03, 0x22, 0, 0, 0, 0, 0},
       transportSingleFrame,
       0,
       ""},
      {"unknown NAD", {0x33, 0x03, 0x22, 0, 0, 0, 0, 0}, transportSingleFrame, 0, ""},
      {"not diagnostic: no lookup", {0x0B, 0x03, 0x22, 0, 0, 0, 0, 0}, notDiagnostic, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(decode({frameElement(0, kMasterRequestId, c.data, 0, c.diagClass, c.generation)}), 3);
    EXPECT_EQ(shapes(3), (std::vector<Shape>{
                             idle(0), {startOf(0), 0, 1, "MasterReq", c.node, 0}, idle(endOf(0))}));
  }
}

TEST_F(SignalDecoderTest, BroadcastWithoutAnyNodeHoldingANadFindsNone) {
  addNode("Declared", 0x10, kNodeDeclared);
  ASSERT_EQ(decode({singleFrame(0, 0x7F, 3, 0x22)}), 3);
  EXPECT_EQ(out[1].node, nullptr);
}

TEST_F(SignalDecoderTest, FramesAreFoundByIdentifierAtTheFramesGeneration) {
  ASSERT_EQ(assignFrameId(db, 0, 0x15, 2), 1); // Motor1 moves from 0x10 to 0x15 at generation 2
  // An assignment holds from its generation until a later one replaces it: Motor1 is still at 0x10
  // in generation 1 and at 0x15 in both 2 and 3. The third frame shows the same lookup for an
  // erroneous frame.
  ASSERT_EQ(decode({frameElement(0, 0x10, {1, 2}, 0, notDiagnostic, 1),
                    frameElement(1, 0x15, {1, 2}, 0, notDiagnostic, 2),
                    frameElement(2, 0x15, {1, 2}, checksumError, notDiagnostic, 3)}),
            7);
  EXPECT_STREQ(out[1].frame->name, "Motor1");
  EXPECT_STREQ(out[3].frame->name, "Motor1");
  EXPECT_STREQ(out[5].frame->name, "Motor1");
}

TEST_F(SignalDecoderTest, AbortIsPolledEvery255InputElements) {
  std::vector<FrameElement> input;
  for (int i = 0; i < 255; ++i) {
    input.push_back(frameElement(i, 0x10, {1, 2}));
  }
  ASSERT_EQ(decode(input, 1024), 511);
  EXPECT_EQ(host.pollCount(), 0);
  input.push_back(frameElement(255, 0x10, {1, 2}));
  ASSERT_EQ(decode(input, 1024), 513);
  EXPECT_EQ(host.pollCount(), 1);
  // The host's poll count runs on from call to call: the poll in this third decode is number 2.
  host.abortAtPoll(2);
  EXPECT_EQ(decode(input, 1024), -2);
  EXPECT_EQ(host.pollCount(), 2);
}

TEST_F(SignalDecoderTest, ExhaustedMemoryGivesMinusTwo) {
  const std::vector<FrameElement> input = {frameElement(0, 0x10, {1, 2}),
                                           frameElement(1, 0x11, {1, 2})};
  // Each slot takes one allocation for its frame list, idle elements included. With 0 to 5
  // allowed, one of the six fails and the whole call gives -2, not a shorter result.
  for (int64_t allowed = 0; allowed < 6; ++allowed) { // 5 elements and the fresh slot
    SCOPED_TRACE(testing::Message() << allowed << " allocations succeed");
    host.failAllocationsAfter(allowed);
    EXPECT_EQ(decode(input), -2);
  }
  host.failAllocationsAfter(-1);
  EXPECT_EQ(decode(input), 5);
}

TEST_F(SignalDecoderTest, FailedReservationAtAFirstFrameIsIgnored) {
  // Two lists are created before the first frame; the reservation is the third allocation.
  // With room for no further slot, the call then ends for want of room, not of memory.
  host.failAllocationsAfter(2);
  // Slot 0 is the idle element and slot 1 the first frame, whose 5 bytes complete the PDU. A third
  // slot is then wanted. Had the failed reservation counted, the result would be -2.
  EXPECT_EQ(decode({firstFrame(0, 0x22, 5, kReadById)}, 2), -1);
  // The first frame's list still holds one entry only: the next append needs storage.
  host.failAllocationsAfter(2);
  EXPECT_EQ(decode({firstFrame(0, 0x22, 20, kReadById), consecutiveFrame(1, 0x22, 1)}), -2);
  host.failAllocationsAfter(-1);
  ASSERT_EQ(decode({firstFrame(0, 0x22, 20, kReadById), consecutiveFrame(1, 0x22, 1)}), 3);
  EXPECT_GE(out[1].frameElements.capacity, 10u);
}

} // namespace
