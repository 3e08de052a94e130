// Frame assembly: PID and checksum arithmetic, the transition table's edge cases, event-triggered
// statuses, long and headerless data, and the decoder's failure results.
#include <gtest/gtest.h>

#include "frame_fixture.h"

using namespace framelayertest;

namespace {

// The two parity bits sit above the six identifier bits. For 0x10, bit 6 is the even parity of
// bits 0, 1, 2 and 4, which is 1, and bit 7 is the inverted parity of bits 1, 3, 4 and 5, which is
// 0; together that gives 0x50.
TEST(ProtectedId, KnownIdentifiers) {
  struct Case {
    uint8_t id;
    uint8_t pid;
  };
  const Case cases[] = {{0x00, 0x80}, {0x01, 0xC1}, {0x10, 0x50}, {0x3C, 0x3C},
                        {0x3D, 0x7D}, {0x20, 0x20}, {0x3F, 0xBF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(c.id));
    EXPECT_EQ(protectedId(c.id), c.pid);
    // The two high bits of the argument play no part.
    EXPECT_EQ(protectedId(static_cast<uint8_t>(c.id | 0xC0)), c.pid);
    EXPECT_EQ(protectedId(static_cast<uint8_t>(c.id | 0x40)), c.pid);
  }
}

// Compares all 64 identifiers with the fixture's pidOf, which the tests below use to build their
// headers.
TEST(ProtectedId, AgreesWithTheParityDefinitionForEveryIdentifier) {
  for (int id = 0; id < 64; ++id) {
    EXPECT_EQ(protectedId(static_cast<uint8_t>(id)), pidOf(static_cast<uint8_t>(id))) << id;
  }
}

// The result is 1 for an odd number of ones: 0x7F has seven and gives 1, 0x17 has four and gives
// 0.
TEST(BitParity, OddNumberOfOnes) {
  struct Case {
    uint8_t byte;
    uint8_t parity;
  };
  const Case cases[] = {{0x00, 0}, {0x01, 1}, {0x03, 0}, {0x80, 1},
                        {0xFF, 0}, {0x7F, 1}, {0x17, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(bitParity(c.byte), c.parity) << int(c.byte);
  }
}

// The checksum examples, checked through the decoder: the given checksum byte is accepted and
// the same byte with one bit flipped is reported.
TEST(Checksum, Examples) {
  struct Case {
    const char *name;
    uint8_t model;
    uint8_t id;
    std::vector<uint8_t> data;
    uint8_t checksum;
  };
  // The checksum is the inverted sum with each carry added back in. For 4A 55 93 E5: 4A + 55 = 9F,
  // + 93 = 132 which becomes 33, + E5 = 118 which becomes 19, inverted E6. The enhanced sum starts
  // with the PID: 50 + 01 + 02 = 53, inverted AC. Without data the classic sum is 0, giving FF.
  const Case cases[] = {
      {"classic 4A 55 93 E5", kChecksumClassic, 0x05, {0x4A, 0x55, 0x93, 0xE5}, 0xE6},
      {"classic FF 01", kChecksumClassic, 0x05, {0xFF, 0x01}, 0xFE},
      {"enhanced id 0x10 with 01 02", kChecksumEnhanced, 0x10, {0x01, 0x02}, 0xAC},
      {"classic without data", kChecksumClassic, 0x05, {}, 0xFF},
      {"enhanced without data", kChecksumEnhanced, 0x10, {}, static_cast<uint8_t>(~0x50)},
      {"unset model counts as enhanced", kChecksumUnset, 0x10, {0x01, 0x02}, 0xAC},
  };
  for (const Case &c : cases) {
    for (const bool corrupt : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (corrupt ? ", corrupted" : ""));
      Bus bus;
      // The defined length equals the number of data bytes sent, so the byte after them is the one
      // taken as checksum.
      addFrame(bus.db, "F", c.id, kFrameUnconditional, c.model,
               static_cast<uint8_t>(c.data.size()));
      bus.header(protectedId(c.id));
      bus.bytes(c.data);
      bus.byte(corrupt ? static_cast<uint8_t>(c.checksum ^ 0x04) : c.checksum);
      ASSERT_EQ(bus.run(), 1);
      const FrameElement &e = bus.output[0];
      EXPECT_EQ(e.flags, corrupt ? checksumError : 0);
      // The element carries the checksum byte as received, not the value the decoder worked out,
      // so a corrupted one stays visible.
      EXPECT_EQ(e.checksum, corrupt ? c.checksum ^ 0x04 : c.checksum);
      EXPECT_EQ(bytesOf(e), c.data);
    }
  }
}

TEST(FrameAssembly, CompleteFrameRecordsTimesIdentifierAndData) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  ASSERT_EQ(bus.run(), 1);
  const FrameElement &e = bus.output[0];
  // A frame spans from the start of its break to the end of its checksum byte, here the first and
  // last elements of the input.
  EXPECT_EQ(e.startTime, bus.input.front().startTime);
  EXPECT_EQ(e.endTime, bus.input.back().endTime);
  EXPECT_EQ(e.frameId, kMotorId);
  EXPECT_EQ(e.flags, 0);
  EXPECT_EQ(e.diagClass, notDiagnostic);
  EXPECT_EQ(e.configGeneration, 0u);
  EXPECT_EQ(e.configText, nullptr);
  // 0xAC is the inverse of 0x53, which is the data sum 0x03 plus 0x50 from the PID, so this frame
  // uses the enhanced checksum.
  EXPECT_EQ(e.checksum, 0xAC);
  EXPECT_EQ(bytesOf(e), (std::vector<uint8_t>{0x01, 0x02}));
}

// Sync, a correct PID, data and checksum are all there, yet without a break nothing is put out,
// not even a headerless element.
TEST(FrameAssembly, NoBreakFieldProducesNothing) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.sync();
  bus.bytes({pidOf(kMotorId), 0x01, 0x02, 0xAC});
  EXPECT_EQ(bus.run(), 0);
}

TEST(FrameAssembly, ElementsBeforeTheFirstBreakAreIgnored) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.bytes({0x11, 0x22});
  bus.sync();
  bus.byte(0x33);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].flags, 0);
  // Two bytes, a sync and another byte take up indexes 0 to 3, so the break that starts the frame
  // is element 4.
  EXPECT_EQ(bus.output[0].startTime, bus.input[4].startTime);
}

TEST(FrameAssembly, TrailingBreakOrHeaderAddsNothingAndKeepsTheTimes) {
  for (const bool withSync : {false, true}) {
    SCOPED_TRACE(withSync ? "break and sync" : "break");
    Bus bus;
    buildStandardDatabase(bus.db);
    bus.frame(kMotorId, {0x01, 0x02}, false);
    // Taken before the trailing break is added, since the frame must keep this end time whatever
    // follows.
    const int64_t end = bus.input.back().endTime;
    bus.brk();
    if (withSync) {
      bus.sync();
    }
    ASSERT_EQ(bus.run(), 1);
    EXPECT_EQ(bus.output[0].startTime, bus.input[0].startTime);
    EXPECT_EQ(bus.output[0].endTime, end);
    EXPECT_EQ(bus.output[0].flags, 0);
  }
}

TEST(FrameAssembly, TwoBreaksInARow) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  const int64_t firstEnd = bus.input.back().endTime;
  bus.brk();
  // Index of the break that bus.frame adds next. The lone break before it yields no element, and
  // the second frame's time must start here rather than at the lone one.
  const size_t secondBreak = bus.input.size();
  bus.frame(kMotorId, {0x03, 0x04}, false);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].endTime, firstEnd);
  EXPECT_EQ(bus.output[0].flags, 0);
  EXPECT_EQ(bus.output[1].startTime, bus.input[secondBreak].startTime);
  EXPECT_EQ(bus.output[1].flags, 0);
  EXPECT_EQ(bytesOf(bus.output[1]), (std::vector<uint8_t>{0x03, 0x04}));
}

// A new break closes the open frame with what it has: one of two data bytes, the end time of that
// byte, and a checksum of 0 because none arrived. The frame that the break starts is not affected.
TEST(FrameAssembly, BreakCutsAFrameShort) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kMotorId));
  bus.byte(0x01);
  const int64_t byteEnd = bus.input.back().endTime;
  bus.frame(kMotorId, {0x01, 0x02}, false);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].dataCount, 1);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
  EXPECT_EQ(bus.output[0].endTime, byteEnd);
  EXPECT_EQ(bus.output[0].checksum, 0);
  EXPECT_EQ(bus.output[1].flags, 0);
}

// The end of the input closes an open frame just as a break does. All data bytes are present here,
// but the missing checksum alone is enough for the incomplete flag.
TEST(FrameAssembly, MissingChecksumIsIncomplete) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kMotorId));
  bus.bytes({0x01, 0x02});
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].dataCount, 2);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
}

// A header that nobody answers still gives an element, and its end time is that of the PID because
// no later byte belongs to it.
TEST(FrameAssembly, HeaderOnlyEndsAtThePid) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kMotorId));
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].dataCount, 0);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
  EXPECT_EQ(bus.output[0].endTime, bus.input.back().endTime);
}

TEST(FrameAssembly, LengthZeroTakesTheChecksumRightAfterThePid) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kEmptyId, {}, false);
  bus.byte(0x42); // after the checksum: headerless
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].dataCount, 0);
  EXPECT_EQ(bus.output[0].flags, 0);
  // With no data the enhanced sum is the PID alone, so the checksum is its plain inverse.
  EXPECT_EQ(bus.output[0].checksum, static_cast<uint8_t>(~pidOf(kEmptyId)));
  EXPECT_EQ(bus.output[1].flags, headerless);
  EXPECT_EQ(bytesOf(bus.output[1]), (std::vector<uint8_t>{0x42}));
}

TEST(FrameAssembly, PidErrorFollowedByNineBytes) {
  Bus bus;
  buildStandardDatabase(bus.db);
  // Flips one parity bit and leaves the identifier bits as they are, so the identifier is a
  // defined one and the parity alone is wrong.
  const uint8_t badPid = pidOf(kMotorId) ^ 0x40;
  bus.header(badPid);
  const int64_t pidEnd = bus.input.back().endTime;
  const size_t first = bus.input.size();
  const std::vector<uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  bus.bytes(nine);
  ASSERT_EQ(bus.run(), 2);
  const FrameElement &bad = bus.output[0];
  EXPECT_EQ(bad.flags, pidError);
  // With a parity error the element keeps the whole received byte; a PID that passes is reduced to
  // its six identifier bits.
  EXPECT_EQ(bad.frameId, badPid);
  EXPECT_EQ(bad.dataCount, 0);
  EXPECT_EQ(bad.endTime, pidEnd);
  const FrameElement &rest = bus.output[1];
  EXPECT_EQ(rest.flags, headerless);
  EXPECT_EQ(rest.dataCount, 9);
  EXPECT_EQ(rest.startTime, bus.input[first].startTime);
  EXPECT_EQ(rest.endTime, bus.input.back().endTime);
  // Nine bytes do not fit inline: they live in host memory.
  EXPECT_NE(frameData(&rest), rest.data.bytes);
  EXPECT_EQ(bytesOf(rest), nine);
}

// Without a definition the data length is unknown, so the frame closes at the PID and the bytes
// that follow form a headerless element. The element still reports the identifier, without parity
// bits.
TEST(FrameAssembly, UndefinedIdentifierEndsTheFrame) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(0x2A));
  bus.bytes({0x01, 0x02});
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, idNotDefined);
  EXPECT_EQ(bus.output[0].frameId, 0x2A);
  EXPECT_EQ(bus.output[1].flags, headerless);
  EXPECT_EQ(bus.output[1].dataCount, 2);
}

TEST(FrameAssembly, NoDatabaseMeansNoIdentifierIsDefined) {
  Bus bus;
  // A null database is accepted and behaves like an empty one: the frame ends at its PID, and its
  // data and checksum bytes turn up as a headerless element.
  bus.state->database = nullptr;
  bus.frame(kMotorId, {0x01, 0x02}, false);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, idNotDefined);
  EXPECT_EQ(bus.output[1].flags, headerless);
}

TEST(FrameAssembly, BytesAfterTheChecksumAreHeaderlessAndUnchecked) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  const size_t first = bus.input.size();
  bus.bytes({0xAA, 0xBB, 0xCC});
  ASSERT_EQ(bus.run(), 2);
  const FrameElement &e = bus.output[1];
  EXPECT_EQ(e.flags, headerless);
  // A headerless element has no PID and no checksum byte of its own, so both fields stay 0 and its
  // bytes are all data.
  EXPECT_EQ(e.frameId, 0);
  EXPECT_EQ(e.checksum, 0);
  EXPECT_EQ(e.startTime, bus.input[first].startTime);
  EXPECT_EQ(bytesOf(e), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
}

// The sync closes nothing by itself, but it ends the collecting of data: the next byte completes
// the frame as incomplete and starts a headerless element instead of being added as the second
// data byte.
TEST(FrameAssembly, SyncInsideAFrameLeavesItOpenUntilTheNextByte) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kMotorId));
  bus.byte(0x01);
  const int64_t byteEnd = bus.input.back().endTime;
  bus.sync();
  bus.bytes({0x02, 0x03});
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
  EXPECT_EQ(bus.output[0].dataCount, 1);
  EXPECT_EQ(bus.output[0].endTime, byteEnd);
  EXPECT_EQ(bus.output[1].flags, headerless);
  EXPECT_EQ(bytesOf(bus.output[1]), (std::vector<uint8_t>{0x02, 0x03}));
}

// The byte after the break neither becomes the PID nor spoils the frame; the decoder keeps waiting
// for the sync.
TEST(FrameAssembly, ByteBetweenBreakAndSyncIsIgnored) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.brk();
  bus.byte(0x00);
  bus.sync();
  bus.bytes({pidOf(kMotorId), 0x01, 0x02, 0xAC});
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].flags, 0);
  EXPECT_EQ(bus.output[0].frameId, kMotorId);
}

TEST(FrameAssembly, UnknownElementKindsAreIgnored) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kMotorId));
  // Had either stray value been taken as data, the bytes would shift by one and the checksum would
  // no longer match, so flags of 0 show that both were skipped.
  bus.add(7, 10, 0x99);
  bus.add(-1, 10, 0x98);
  bus.bytes({0x01, 0x02, 0xAC});
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].flags, 0);
}

// The error is placed on one byte at a time. The byte keeps its value and its place in the frame,
// so the data and checksum still match and the bit error is the sole flag.
TEST(FrameAssembly, BitLayerErrorsMarkTheElement) {
  struct Case {
    const char *name;
    int errorAt; // 0 PID, 1 data byte, 3 checksum byte
  };
  const Case cases[] = {{"PID", 0}, {"data byte", 1}, {"checksum byte", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    buildStandardDatabase(bus.db);
    const std::vector<uint8_t> bytes = {pidOf(kMotorId), 0x01, 0x02, 0xAC};
    bus.brk();
    bus.sync();
    for (int i = 0; i < 4; ++i) {
      bus.byte(bytes[static_cast<size_t>(i)], i == c.errorAt ? stopBitError : 0);
    }
    ASSERT_EQ(bus.run(), 1);
    EXPECT_EQ(bus.output[0].flags, physicalBitError);
    EXPECT_EQ(bytesOf(bus.output[0]), (std::vector<uint8_t>{0x01, 0x02}));
  }
}

TEST(FrameAssembly, FrameLongerThanEightBytesKeepsItsDataInHostMemory) {
  Bus bus;
  buildStandardDatabase(bus.db);
  const std::vector<uint8_t> twelve = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                       0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0};
  bus.frame(kLongId, twelve, true);
  // A second long frame in the same run shows that each element has its own data array: the first
  // one's bytes are compared after the second has been decoded.
  bus.frame(kLongId, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, 0);
  EXPECT_EQ(bytesOf(bus.output[0]), twelve);
  EXPECT_EQ(bus.output[1].flags, 0);
  EXPECT_EQ(bytesOf(bus.output[1]), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(FrameAssembly, HeaderlessRunBeyondTheCountLimitContinuesInANewElement) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  const size_t first = bus.input.size();
  const size_t total = 65535 + 65535 + 10;
  std::vector<uint8_t> run(total);
  for (size_t i = 0; i < total; ++i) {
    // The added i / 256 keeps the pattern from repeating every 256 bytes, so data taken from the
    // wrong offset differs from what is expected.
    run[i] = static_cast<uint8_t>(i * 7 + i / 256);
  }
  bus.bytes(run);
  // The complete frame plus three headerless elements. The count limit is 65535, so 131080 bytes
  // split into 65535, 65535 and 10.
  ASSERT_EQ(bus.run(), 4);
  const size_t counts[3] = {65535, 65535, 10};
  size_t offset = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const FrameElement &e = bus.output[static_cast<size_t>(k + 1)];
    EXPECT_EQ(e.flags, headerless);
    ASSERT_EQ(e.dataCount, counts[k]);
    // Each continuation takes its times from its own first and last byte, not from the start of
    // the whole run.
    EXPECT_EQ(e.startTime, bus.input[first + offset].startTime);
    EXPECT_EQ(e.endTime, bus.input[first + offset + counts[k] - 1].endTime);
    const std::vector<uint8_t> expected(run.begin() + static_cast<ptrdiff_t>(offset),
                                        run.begin() + static_cast<ptrdiff_t>(offset + counts[k]));
    EXPECT_EQ(bytesOf(e), expected);
    offset += counts[k];
  }
}

TEST(EventTriggered, Statuses) {
  struct Case {
    const char *name;
    uint8_t id;
    std::vector<uint8_t> data;
    int status;
  };
  // The first data byte of an event-triggered frame is the PID of the frame that answers. 0x00
  // fails because identifier 0 needs the PID 0x80. A defined frame that is not associated and an
  // identifier of no frame at all give the same status.
  const Case cases[] = {
      {"answer by an associated frame",
       kEventId,
       {pidOf(kEventAId), 0x01, 0x02},
       eventTriggeredValid},
      {"no associated frames",
       kBareEventId,
       {pidOf(kEventAId), 0x01, 0x02},
       eventTriggeredNoAssociatedFrames},
      {"first byte 0x00 fails the parity",
       kEventId,
       {0x00, 0x01, 0x02},
       eventTriggeredBadPidParity},
      {"frame not associated",
       kEventId,
       {pidOf(kEventBId), 0x01, 0x02},
       eventTriggeredUnknownFrame},
      {"identifier of no frame", kEventId, {pidOf(0x2B), 0x01, 0x02}, eventTriggeredUnknownFrame},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    buildStandardDatabase(bus.db);
    bus.frame(c.id, c.data, false);
    ASSERT_EQ(bus.run(), 1);
    // The status is a number, not a set of flags: it is stored from bit 5 upwards, above the
    // single-bit error flags.
    EXPECT_EQ(bus.output[0].flags, c.status * 0x20);
  }
}

TEST(EventTriggered, IncompleteFrameIsNotChecked) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kEventId));
  // The first byte 0x00 would fail the PID parity in a complete frame; with data missing, the
  // incomplete flag must stand alone.
  bus.bytes({0x00, 0x01});
  ASSERT_EQ(bus.run(), 1);
  EXPECT_EQ(bus.output[0].flags, frameIncomplete);
}

TEST(EventTriggered, ChecksumErrorDoesNotPreventTheCheck) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.header(pidOf(kEventId));
  bus.bytes({0x00, 0x01, 0x02, 0x00});
  ASSERT_EQ(bus.run(), 1);
  // The last byte sent is a wrong checksum. The error flag and the status occupy different bits,
  // so both can be read from the same field.
  EXPECT_EQ(bus.output[0].flags, checksumError | eventTriggeredBadPidParity * 0x20);
}

TEST(DecoderResult, CapacityExactlyEnoughAndOneShort) {
  for (const int frames : {1, 3}) {
    SCOPED_TRACE(frames);
    Bus bus;
    buildStandardDatabase(bus.db);
    for (int i = 0; i < frames; ++i) {
      bus.frame(kMotorId, {0x01, 0x02}, false);
    }
    EXPECT_EQ(bus.run(frames), frames);
    // The same input is decoded again with room for one element less; for a single frame that is a
    // capacity of 0. Too little room gives -1, not a shortened count.
    EXPECT_EQ(bus.run(frames - 1), -1);
  }
}

// The headerless byte becomes an element at the end of the input, so the capacity has to be
// checked on that path too.
TEST(DecoderResult, HeaderlessElementCountsAgainstTheCapacity) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  bus.byte(0x77);
  EXPECT_EQ(bus.run(1), -1);
  EXPECT_EQ(bus.run(2), 2);
}

TEST(DecoderResult, OutputBeyondTheCapacityIsNotWritten) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  std::vector<FrameElement> out(2);
  // Fills both elements with a known pattern. The capacity passed below is 1 although the array
  // holds 2, so a write past the limit lands in memory the test owns and changes the pattern.
  std::memset(static_cast<void *>(out.data()), 0x5A, sizeof(FrameElement) * 2);
  const int64_t result = decodeFrameLayer(bus.host.services(), out.data(), 1, bus.input.data(),
                                          static_cast<int64_t>(bus.input.size()), bus.state);
  EXPECT_EQ(result, -1);
  const auto *guard = reinterpret_cast<const uint8_t *>(&out[1]);
  for (size_t i = 0; i < sizeof(FrameElement); ++i) {
    ASSERT_EQ(guard[i], 0x5A) << i;
  }
}

TEST(DecoderResult, AbortIsPolledEvery255Elements) {
  struct Case {
    int elements;
    int64_t polls;
  };
  // The poll comes before element 256, 511, ... of the elements from the first break on.
  const Case cases[] = {{255, 0}, {256, 1}, {510, 1}, {511, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.elements);
    Bus bus;
    buildStandardDatabase(bus.db);
    bus.byte(0x00); // before the first break: not counted
    // The break is the first element counted, which is why the loop below starts at 1: for 256
    // elements it adds 255 bytes, and the poll before the 256th is the single one.
    bus.brk();
    for (int i = 1; i < c.elements; ++i) {
      bus.byte(0x55); // bytes between break and sync are ignored
    }
    // The break is never followed by a sync, so no frame opens and the poll count can be checked
    // without any output.
    EXPECT_EQ(bus.run(), 0);
    EXPECT_EQ(bus.host.pollCount(), c.polls);
  }
}

TEST(DecoderResult, AbortRequestReturnsMinusTwo) {
  Bus bus;
  buildStandardDatabase(bus.db);
  // A hundred frames give well over 256 elements, so the first poll is reached while the decoder
  // still has input left.
  for (int i = 0; i < 100; ++i) {
    bus.frame(kMotorId, {0x01, 0x02}, false);
  }
  bus.host.abortAtPoll(1);
  EXPECT_EQ(bus.run(), -2);
}

TEST(DecoderResult, MemoryExhaustionReturnsMinusTwo) {
  struct Case {
    const char *name;
    int64_t allowed; // allocations that still succeed
    std::vector<uint8_t> trailing;
  };
  // Allocation 0 is the working buffer for data bytes from the ninth on; a nine-byte
  // headerless element needs no further allocation until its completion.
  const Case cases[] = {
      {"working buffer", 0, {0x01}},
      {"data array of a long element", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bus bus;
    buildStandardDatabase(bus.db);
    bus.frame(kMotorId, {0x01, 0x02}, false);
    bus.bytes(c.trailing);
    bus.host.failAllocationsAfter(c.allowed);
    EXPECT_EQ(bus.run(), -2);
  }
}

// Both runs use the same state and input. The second must give the same two elements: neither an
// open headerless run nor the element count may carry over from the first.
TEST(DecoderResult, RunsAgainFromScratch) {
  Bus bus;
  buildStandardDatabase(bus.db);
  bus.frame(kMotorId, {0x01, 0x02}, false);
  bus.byte(0x10);
  ASSERT_EQ(bus.run(), 2);
  ASSERT_EQ(bus.run(), 2);
  EXPECT_EQ(bus.output[0].flags, 0);
  EXPECT_EQ(bus.output[1].flags, headerless);
  EXPECT_EQ(bus.output[1].dataCount, 1);
}

} // namespace
