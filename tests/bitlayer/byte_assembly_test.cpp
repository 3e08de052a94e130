// Byte assembly after a header: cells laid from each start bit's falling edge, decided at
// 5/8 of the cell, with the 4/8..5/8 band giving undefined bits, and the stop-bit cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lin_wave.h"

namespace {

using bittest::byteAt;
using bittest::decode;
using bittest::Decoded;
using bittest::kBitTime;
using bittest::LinWave;
using testhost::makePluginState;
using testhost::TestHost;

// Nanoseconds per bit for the tables below. At 52000, a hundredth of a bit is exactly 520 and 5/8
// is 32500, so the boundary cases land on the boundary without rounding.
constexpr int64_t T = kBitTime;

// Hundredths of a bit time.
constexpr int64_t bits(int64_t hundredths) { return T * hundredths / 100; }

// One stretch of constant level in nanoseconds. Level 0 is sent as low, any other value as high.
struct Phase {
  int32_t level;
  int64_t duration;
};

// One data byte the decoder must report. Its end is not listed, because byteAt places it ten bit
// times after the start.
struct Expected {
  int64_t offset; // start of the byte, from the end of the header
  uint8_t value;
  int32_t flags;
};

// The phases start with a low one, since the header ends high and the first byte needs a falling
// edge at offset 0.
struct Case {
  const char *name;
  std::vector<Phase> phases; // what follows the header's sync byte
  std::vector<Expected> bytes;
};

// The start bit covers 0 to 100 hundredths, data bit n starts at 100 * (n + 1), and the stop bit
// at 900. In the cell of data bit 2, a low ending at 350 gives a clean 1 (0xFC), while one ending
// at 355 or exactly at 362.5 gives an undefined bit. The band thus excludes 4/8 and includes 5/8.
// An undefined bit reads as 0 whichever way the level changes, so in the stop-bit cell it raises
// both flags.
TEST(ByteAssembly, CellsAreDecidedAtFiveEighthsWithAnUndefinedBand) {
  constexpr int32_t both = stopBitError | undefinedBitValue;
  const Case cases[] = {
      {"0x00: nine bit times low, then the stop bit",
       {{0, bits(900)}, {1, bits(300)}},
       {{0, 0x00, 0}}},
      {"stop-bit cell low throughout",
       {{0, bits(1000)}, {1, bits(300)}},
       {{0, 0x00, stopBitError}}},
      {"low past 5/8 of the stop-bit cell",
       {{0, bits(970)}, {1, bits(300)}},
       {{0, 0x00, stopBitError}}},
      {"low ends between 4/8 and 5/8 of the stop-bit cell",
       {{0, bits(955)}, {1, bits(300)}},
       {{0, 0x00, both}}},
      {"low ends before 4/8 of the stop-bit cell",
       {{0, bits(940)}, {1, bits(300)}},
       {{0, 0x00, 0}}},
      {"low ends between 4/8 and 5/8 of data bit 2",
       {{0, bits(355)}, {1, bits(800)}},
       {{0, 0xF8, undefinedBitValue}}},
      {"low ends exactly at 5/8 of data bit 2",
       {{0, 3 * T + T * 5 / 8}, {1, bits(800)}},
       {{0, 0xF8, undefinedBitValue}}},
      {"low ends exactly at 4/8 of data bit 2", {{0, bits(350)}, {1, bits(800)}}, {{0, 0xFC, 0}}},
      {"high ends exactly at 5/8 of data bit 1",
       {{0, bits(100)}, {1, T + T * 5 / 8}, {0, 2 * T + T * 3 / 8}, {1, bits(600)}},
       {{0, 0xF1, undefinedBitValue}}},
      {"high ends exactly at 4/8 of data bit 1",
       {{0, bits(100)}, {1, bits(150)}, {0, bits(250)}, {1, bits(600)}},
       {{0, 0xF1, 0}}},
      {"high ends between 4/8 and 5/8 of data bit 1",
       {{0, bits(100)}, {1, bits(155)}, {0, bits(245)}, {1, bits(600)}},
       {{0, 0xF1, undefinedBitValue}}},
      {"high ends between 4/8 and 5/8 of the stop-bit cell",
       {{0, bits(100)},
        {1, bits(700)},
        {0, bits(100)},
        {1, bits(55)},
        {0, bits(900)},
        {1, bits(300)}},
       {{0, 0x7F, both}, {bits(955), 0x00, 0}}},
      {"high ends after 5/8 of the stop-bit cell",
       {{0, bits(100)},
        {1, bits(700)},
        {0, bits(100)},
        {1, bits(70)},
        {0, bits(900)},
        {1, bits(300)}},
       {{0, 0x7F, 0}, {bits(970), 0x00, 0}}},
      {"start bit shorter than half a cell, then a long high",
       {{0, bits(40)}, {1, bits(1200)}},
       {{0, 0xFF, 0}}},
      {"start bit ends between 4/8 and 5/8 of its cell",
       {{0, bits(55)}, {1, bits(1200)}},
       {{0, 0xFF, undefinedBitValue}}},
      {"the rest of a low stop-bit cell is dropped; the next byte starts at its falling edge",
       {{0, bits(1200)},
        {1, bits(200)},
        {0, bits(300)},
        {1, bits(400)},
        {0, bits(200)},
        {1, bits(300)}},
       {{0, 0x00, stopBitError}, {bits(1400), 0x3C, 0}}},
      {"back-to-back bytes without a pause",
       {{0, bits(300)},
        {1, bits(400)},
        {0, bits(200)},
        {1, bits(100)}, // 0x3C
        {0, bits(100)},
        {1, bits(100)},
        {0, bits(100)},
        {1, bits(100)}, // 0xA5 from its start bit
        {0, bits(200)},
        {1, bits(100)},
        {0, bits(100)},
        {1, bits(300)}},
       {{0, 0x3C, 0}, {bits(1000), 0xA5, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    LinWave wave;
    wave.header();
    // The header's stop bit ends here, so the first low phase puts its falling edge exactly at
    // this time.
    const int64_t origin = wave.now();
    for (const Phase &phase : c.phases) {
      if (phase.level == 0) {
        wave.low(phase.duration);
      } else {
        wave.high(phase.duration);
      }
    }
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    // Break and sync must be present, otherwise begin() + 2 below would step past the end of the
    // vector.
    ASSERT_GE(d.result, 2);
    std::vector<BitElement> expected;
    for (const Expected &e : c.bytes) {
      expected.push_back(byteAt(origin + e.offset, e.value, e.flags));
    }
    // The whole remainder is compared, so a surplus or missing byte fails as well as a wrong one.
    EXPECT_EQ(std::vector<BitElement>(d.elements.begin() + 2, d.elements.end()), expected);
  }
}

TEST(ByteAssembly, ShortStartPulseWithoutAWholeHighCellGivesNoByte) {
  // A start bit that ends before the middle of its cell and a high phase that ends before
  // that cell does: no cell is ever decided, and the next falling edge starts a new byte.
  TestHost host;
  LinWave wave;
  wave.header();
  // 40 + 50 = 90 hundredths, so the next falling edge comes before the first cell is complete at
  // 100.
  wave.low(bits(40)).high(bits(50));
  const int64_t next = wave.now();
  wave.byte(0x3C).space(3);
  wave.load(host);
  const Decoded d = decode(host, makePluginState(host));
  // Break, sync and the 0x3C byte: the short pulse leaves no element of its own.
  ASSERT_EQ(d.result, 3);
  EXPECT_EQ(d.elements[2], byteAt(next, 0x3C));
}

// Sends all 256 values after one header, with gaps of 0, 1 and 2 bit times in rotation, so that
// back-to-back and spaced bytes are both covered.
TEST(ByteAssembly, EveryByteValueRoundTrips) {
  TestHost host;
  LinWave wave;
  wave.header();
  std::vector<BitElement> expected;
  for (int value = 0; value < 256; ++value) {
    // The start time must be taken before the byte is added, because byte() moves now() on.
    expected.push_back(byteAt(wave.now(), static_cast<uint8_t>(value)));
    wave.byte(static_cast<uint8_t>(value)).space(value % 3);
  }
  // The last value gets no gap of its own (255 % 3 is 0), so this adds high time before the
  // capture closes.
  wave.space(2);
  wave.load(host);
  // Two header elements and 256 bytes exceed decode's default capacity of 64.
  const Decoded d = decode(host, makePluginState(host), 300);
  ASSERT_EQ(d.result, 258);
  EXPECT_EQ(std::vector<BitElement>(d.elements.begin() + 2, d.elements.end()), expected);
}

// Only the wave is told the bit time, and decode is not, so each byte's length of ten bit times
// must be derived from the signal. At 20833, for example, 5/8 of a bit is 13020.625 and has no
// exact integer value.
TEST(ByteAssembly, BitTimeComesFromTheSyncFieldNotFromAFixedRate) {
  // The same frame at several rates, with an odd bit time whose fractions truncate.
  for (const int64_t bitTime : {int64_t{20833}, int64_t{52083}, int64_t{104167}, int64_t{400000}}) {
    SCOPED_TRACE("bit time " + std::to_string(bitTime));
    TestHost host;
    LinWave wave(bitTime);
    wave.header();
    const int64_t first = wave.now();
    wave.bytes({0x3C, 0xA5, 0x0F, 0xF0}, 1).space(3);
    wave.load(host);
    const Decoded d = decode(host, makePluginState(host));
    ASSERT_EQ(d.result, 6);
    const uint8_t values[] = {0x3C, 0xA5, 0x0F, 0xF0};
    for (int i = 0; i < 4; ++i) {
      // Each byte takes ten bit times plus one of space, hence the stride of 11. The bit time is
      // passed on explicitly because byteAt otherwise assumes kBitTime for the end.
      EXPECT_EQ(d.elements[static_cast<size_t>(2 + i)],
                byteAt(first + i * 11 * bitTime, values[i], 0, bitTime));
    }
  }
}

} // namespace
