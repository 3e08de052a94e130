// The played waveform, read back by the tests' own sampling decoder: frame layout and timing
// at integer nanoseconds, every injected fault, jitter, spikes, repeats.
#include "sim_test_support.h"

#include <filesystem>

namespace {

using sim_test::decode;
using sim_test::kBit19200;
using sim_test::play;
using Bytes = std::vector<uint8_t>;

// Plays short scripts through sim_test::play and checks the waveform, either edge by edge in
// nanoseconds or as the bytes that sim_test::decode samples from it. Expected times are mostly
// counted in bits from the start of the capture, by default 10 of lead-in, 13 of break and 1 of
// delimiter. atBits turns them into nanoseconds and rounds once, at the end, so that rounding
// errors do not add up. The last test sends a capture through a file and compares what comes back.
int64_t atBits(double bits, double bitNs = kBit19200) { return std::llround(bits * bitNs); }

TEST(Waveform, FrameLayoutAtIntegerNanoseconds) {
  const auto run = play("bitrate 19200\nframe 0x01 11 11\n");
  ASSERT_TRUE(run.ok) << run.error;
  const auto &c = run.capture;
  ASSERT_EQ(c.channels.size(), 1u);
  EXPECT_EQ(c.channels[0].name, "LIN");
  EXPECT_EQ(c.channels[0].initialLevel, 1);
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.sampleRateHz, 0u);
  // Lead-in of 10 bits, break of 13, delimiter of 1; the sync field 0x55 then changes level at
  // every bit from bit 24 to bit 33, each edge rounded on its own (no drift).
  const auto &edges = c.channels[0].edges;
  ASSERT_GE(edges.size(), 12u);
  EXPECT_EQ(edges[0], atBits(10));
  EXPECT_EQ(edges[1], atBits(23));
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(edges[2 + static_cast<size_t>(k)], atBits(24 + k)) << k;
  }
  // Five characters back to back, then a trail of 10 bits.
  EXPECT_EQ(c.end, atBits(24 + 50 + 10));

  const auto frames = decode(c, kBit19200);
  ASSERT_EQ(frames.size(), 1u);
  // Both ends of a phase are rounded to whole nanoseconds, so its length can be 1 ns off, about
  // 2e-5 of a bit; the tolerance of 1e-4 allows for that.
  EXPECT_NEAR(frames[0].breakBits, 13, 1e-4);
  EXPECT_NEAR(frames[0].delimiterBits, 1, 1e-4);
  // Identifier 0x01 with its parity bits is 0xC1. The enhanced checksum adds it to the data, 0xC1
  // + 0x11 + 0x11 = 0xE3, and inverts the sum to 0x1C.
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, 0xC1, 0x11, 0x11, 0x1C}));
  for (size_t k = 0; k < frames[0].characters.size(); ++k) {
    EXPECT_TRUE(frames[0].characters[k].stopBitOk) << k;
    EXPECT_EQ(frames[0].characters[k].start, atBits(24 + 10 * static_cast<double>(k))) << k;
  }
}

TEST(Waveform, FaultsAndChecksumModels) {
  struct Case {
    const char *script;
    Bytes bytes;
    int badStopBit; // character index, -1 none
    double breakBits;
    double delimiterBits;
  };
  // The enhanced checksum follows the identifier actually sent: with badparity, 0x41 + 0x22 = 0x63
  // inverts to 0x9C. Identifier 0x3C defaults to the classic sum over the data alone: 0xC5 with
  // carries folded in, inverted to 0x3A. drop=2 removes the last two bytes, here the checksum and
  // a data byte. A low stop bit running straight into a start bit leaves no falling edge for
  // decode to find, so the rows for sync and byte 3 add space=1bit.
  const Case cases[] = {
      {"frame 0x01 11 11 badparity", {0x55, 0x41, 0x11, 0x11, 0x9C}, -1, 13, 1},
      {"frame 0x01 11 11 pid=0x12", {0x55, 0x12, 0x11, 0x11, 0xCB}, -1, 13, 1},
      {"frame 0x01 11 11 badchecksum", {0x55, 0xC1, 0x11, 0x11, 0xE3}, -1, 13, 1},
      {"frame 0x01 11 11 checksum=0x00", {0x55, 0xC1, 0x11, 0x11, 0x00}, -1, 13, 1},
      {"frame 0x01 11 11 classic", {0x55, 0xC1, 0x11, 0x11, 0xDD}, -1, 13, 1},
      {"checksum classic\nframe 0x01 11 11", {0x55, 0xC1, 0x11, 0x11, 0xDD}, -1, 13, 1},
      {"checksum classic\nframe 0x01 11 11 enhanced", {0x55, 0xC1, 0x11, 0x11, 0x1C}, -1, 13, 1},
      {"frame 0x3C 10 02 B2 01 FF FF FF FF",
       {0x55, 0x3C, 0x10, 0x02, 0xB2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x3A},
       -1,
       13,
       1},
      {"frame 0x3C 10 02 B2 01 FF FF FF FF enhanced",
       {0x55, 0x3C, 0x10, 0x02, 0xB2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD},
       -1,
       13,
       1},
      {"diag request 10 02 B2 01",
       {0x55, 0x3C, 0x10, 0x02, 0xB2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x3A},
       -1,
       13,
       1},
      {"diag response 10 02 F2 01",
       {0x55, 0x7D, 0x10, 0x02, 0xF2, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xF9},
       -1,
       13,
       1},
      {"frame 0x01 11 11 drop=2", {0x55, 0xC1, 0x11}, -1, 13, 1},
      {"frame 0x01 11 11 drop=4", {0x55}, -1, 13, 1},
      {"frame 0x01 drop=2", {}, -1, 13, 1},
      {"frame 0x10", {0x55, 0x50}, -1, 13, 1},
      {"frame 0x01 11 11 header", {0x55, 0xC1}, -1, 13, 1},
      {"frame 0x01 11 11 stopbit=checksum", {0x55, 0xC1, 0x11, 0x11, 0x1C}, 4, 13, 1},
      {"frame 0x01 11 11 stopbit=sync space=1bit", {0x55, 0xC1, 0x11, 0x11, 0x1C}, 0, 13, 1},
      {"frame 0x01 11 11 stopbit=3 space=1bit", {0x55, 0xC1, 0x11, 0x11, 0x1C}, 3, 13, 1},
      {"frame 0x01 11 11 delimiter=3", {0x55, 0xC1, 0x11, 0x11, 0x1C}, -1, 13, 3},
      {"breakbits 15.5\ndelimiterbits 2\nframe 0x01 11 11",
       {0x55, 0xC1, 0x11, 0x11, 0x1C},
       -1,
       15.5,
       2},
      {"frame 0x01 11 11 break=20", {0x55, 0xC1, 0x11, 0x11, 0x1C}, -1, 20, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = play(c.script);
    ASSERT_TRUE(run.ok) << run.error;
    const auto frames = decode(run.capture, kBit19200);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes(), c.bytes);
    EXPECT_NEAR(frames[0].breakBits, c.breakBits, 1e-4);
    // With all bytes dropped no edge follows the break, and decode measures the delimiter up to
    // the capture's end.
    if (!c.bytes.empty()) {
      EXPECT_NEAR(frames[0].delimiterBits, c.delimiterBits, 1e-4);
    }
    for (size_t k = 0; k < frames[0].characters.size(); ++k) {
      EXPECT_EQ(frames[0].characters[k].stopBitOk, static_cast<int>(k) != c.badStopBit) << k;
    }
  }
}

TEST(Waveform, ShortBreakIsTheFirstLowPhase) {
  const auto run = play("frame 0x01 11 11 break=9.5\n");
  ASSERT_TRUE(run.ok) << run.error;
  // Read from the raw edges because decode accepts only a low phase of at least 11 bits as a
  // break. The break ends at 10 + 9.5 = 19.5 bits.
  const auto &edges = run.capture.channels[0].edges;
  ASSERT_GE(edges.size(), 3u);
  EXPECT_EQ(edges[0], atBits(10));
  EXPECT_EQ(edges[1], atBits(19.5));
  EXPECT_EQ(edges[2], atBits(20.5)) << "sync start bit after a 1-bit delimiter";
}

TEST(Waveform, InterByteAndResponseSpaces) {
  struct Case {
    const char *script;
    std::vector<double> startsInBits; // character starts relative to the sync field's
  };
  // The response space replaces the inter-byte space before the first data byte and is not added
  // to it. In the first row the identifier starts at 10 + 2 = 12, the first data byte at 12 + 10 +
  // 5 = 27 and the next at 27 + 10 + 2 = 39. In the third row the frame's own space overrides the
  // interbyte statement.
  const Case cases[] = {
      {"frame 0x01 11 11 space=2bit response=5bit", {0, 12, 27, 39, 51}},
      {"interbyte 1bit\nresponsespace 3bit\nframe 0x01 11 11", {0, 11, 24, 35, 46}},
      {"interbyte 1bit\nframe 0x01 11 11 space=0bit", {0, 10, 20, 30, 40}},
      {"responsespace 104166.667ns\nframe 0x01 11 11", {0, 10, 22, 32, 42}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = play(c.script);
    ASSERT_TRUE(run.ok) << run.error;
    const auto frames = decode(run.capture, kBit19200);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, 0xC1, 0x11, 0x11, 0x1C}));
    const int64_t sync = frames[0].characters.at(0).start;
    ASSERT_EQ(frames[0].characters.size(), c.startsInBits.size());
    for (size_t k = 0; k < c.startsInBits.size(); ++k) {
      // Two separately rounded times are subtracted, each up to half a nanosecond off, hence the
      // tolerance of 1 ns.
      EXPECT_NEAR(static_cast<double>(frames[0].characters[k].start - sync),
                  c.startsInBits[k] * kBit19200, 1.0)
          << k;
    }
  }
}

TEST(Waveform, BitRateAndOffsets) {
  struct Case {
    const char *script;
    double headerBitNs;
    double responseBitNs;
  };
  // An offset changes the bit rate, so it divides the bit time: 4% gives 52083.3 / 1.04 = 50080.1
  // ns. In the last row respoffset replaces the general offset for the response, giving 1.03 and
  // not a combination of both.
  const Case cases[] = {
      {"bitrate 9600\nframe 0x01 11 11", 1e9 / 9600, 1e9 / 9600},
      {"frame 0x01 11 11 offset=4%", kBit19200 / 1.04, kBit19200 / 1.04},
      {"offset -2.5\nframe 0x01 11 11", kBit19200 / 0.975, kBit19200 / 0.975},
      {"frame 0x01 11 11 respoffset=-3%", kBit19200, kBit19200 / 0.97},
      {"offset 1%\nframe 0x01 11 11 respoffset=+3%", kBit19200 / 1.01, kBit19200 / 1.03},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = play(c.script);
    ASSERT_TRUE(run.ok) << run.error;
    // The header's bit time is used for the whole frame. A response 3% slower or 2% faster still
    // splits into five characters, because decode accepts a new start bit from 9.5 bits on; data
    // values are not compared here.
    const auto frames = decode(run.capture, c.headerBitNs);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].breakBits, 13, 1e-4);
    const auto &ch = frames[0].characters;
    ASSERT_EQ(ch.size(), 5u);
    EXPECT_EQ(ch[0].value, 0x55);
    EXPECT_EQ(ch[1].value, 0xC1);
    // The sync field's first and last falling edges are 8 bit times apart.
    const auto &edges = run.capture.channels[0].edges;
    const auto first = std::find(edges.begin(), edges.end(), ch[0].start);
    ASSERT_NE(first, edges.end());
    EXPECT_NEAR(static_cast<double>(*(first + 8) - *first), 8 * c.headerBitNs, 1.0);
    // Measured between response characters only; the step from ch[1] to ch[2] spans the
    // identifier, which runs at the header's rate.
    EXPECT_NEAR(static_cast<double>(ch[3].start - ch[2].start), 10 * c.responseBitNs, 1.0);
    EXPECT_NEAR(static_cast<double>(ch[4].start - ch[3].start), 10 * c.responseBitNs, 1.0);
  }
}

TEST(Waveform, JitterIsSeededAndBounded) {
  const std::string script = "jitter 500ns\nrepeat 5 {\n  frame 0x01 11 11\n  gap 2ms\n}\n";
  const auto plain = play("repeat 5 {\n  frame 0x01 11 11\n  gap 2ms\n}\n");
  const auto a = play(script, 42);
  const auto b = play(script, 42);
  const auto other = play(script, 43);
  ASSERT_TRUE(plain.ok && a.ok && b.ok && other.ok);
  const auto &base = plain.capture.channels[0].edges;
  const auto &ja = a.capture.channels[0].edges;
  EXPECT_EQ(ja, b.capture.channels[0].edges) << "the same seed gives the same capture";
  EXPECT_NE(ja, other.capture.channels[0].edges) << "another seed moves the edges elsewhere";
  ASSERT_EQ(ja.size(), base.size());
  size_t moved = 0;
  for (size_t k = 0; k < base.size(); ++k) {
    EXPECT_LE(std::llabs(ja[k] - base[k]), 500) << k;
    moved += ja[k] != base[k] ? 1u : 0u;
  }
  // The 500 ns bound would also hold if jitter did nothing, so more than half of the edges must
  // have moved.
  EXPECT_GT(moved, base.size() / 2);
  // An edge and the start bit it is sampled from can shift by 500 ns each, 1 us together, far less
  // than the 26 us from a bit's middle to its ends, so the bytes survive.
  const auto frames = decode(a.capture, kBit19200);
  ASSERT_EQ(frames.size(), 5u);
  for (const auto &f : frames) {
    EXPECT_EQ(f.bytes(), (Bytes{0x55, 0xC1, 0x11, 0x11, 0x1C}));
  }
  // Jitter on one frame only.
  const auto single =
      play("frame 0x01 11 11\nframe 0x01 11 11 jitter=300ns\nframe 0x01 11 11\n", 5);
  ASSERT_TRUE(single.ok);
  const auto quiet = play("frame 0x01 11 11\nframe 0x01 11 11\nframe 0x01 11 11\n");
  const auto &js = single.capture.channels[0].edges;
  const auto &jq = quiet.capture.channels[0].edges;
  ASSERT_EQ(js.size(), jq.size());
  // The three frames are alike and have equally many edges. Comparing the last third as well as
  // the first shows that jitter on the middle frame does not delay what follows it.
  const size_t perFrame = js.size() / 3;
  EXPECT_TRUE(std::equal(js.begin(), js.begin() + static_cast<long>(perFrame), jq.begin()));
  EXPECT_TRUE(std::equal(js.end() - static_cast<long>(perFrame), js.end(),
                         jq.end() - static_cast<long>(perFrame)));
}

TEST(Waveform, Spikes) {
  {
    // The line is idle and high here, so the level=1 spike leaves no edges. 'at' counts from the
    // start of the capture, which puts the last spike first in the edge list, inside the lead-in.
    const auto run =
        play("gap 1ms\nspike 3us\ngap 1ms\nspike 2us level=1\nspike 2us level=0 at=100us\n");
    ASSERT_TRUE(run.ok) << run.error;
    const int64_t lead = atBits(10);
    EXPECT_EQ(run.capture.channels[0].edges,
              (std::vector<int64_t>{100000, 102000, lead + 1000000, lead + 1003000}));
  }
  struct Case {
    const char *script;
    Bytes bytes;
  };
  // Spike positions count from the start bit as 0, so data bit b is sampled at b + 1.5. Position
  // 4.5 hits bit 3 and turns 0xAA into 0xA2; 1.3 plus 20 us lasts until about 1.68 and covers bit
  // 0 at 1.5. Without a level the spike inverts the line. The checksum is still that of the
  // unspiked data, 0x6D, unless the spike hits the checksum itself.
  const Case cases[] = {
      {"frame 0x12 AA 55 spike=d0,4.5,3us",
       {0x55, 0x92, 0xA2, 0x55, 0x6D}}, // bit 3 of 0xAA cleared
      {"frame 0x12 AA 55 spike=d0,4.5,3us,1", {0x55, 0x92, 0xAA, 0x55, 0x6D}}, // already high
      {"frame 0x12 AA 55 spike=2,1.3,20us", {0x55, 0x92, 0xAB, 0x55, 0x6D}},   // bit 0 set
      {"frame 0x12 AA 55 spike=checksum,7.4,10us,0",
       {0x55, 0x92, 0xAA, 0x55, 0x2D}}, // bit 6 cleared
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = play(c.script);
    ASSERT_TRUE(run.ok) << run.error;
    const auto frames = decode(run.capture, kBit19200);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes(), c.bytes);
  }
  // A recessive spike inside the break splits it.
  const auto run = play("frame 0x01 11 11 spike=break,5,2us\n");
  ASSERT_TRUE(run.ok) << run.error;
  const auto &edges = run.capture.channels[0].edges;
  // The break still runs from bit 10 to 23, but in pieces of 5 and about 8 bits, both too short
  // for decode, so the raw edges are compared.
  ASSERT_GE(edges.size(), 4u);
  EXPECT_EQ(edges[0], atBits(10));
  EXPECT_EQ(edges[1], atBits(15));
  EXPECT_EQ(edges[2], atBits(15) + 2000);
  EXPECT_EQ(edges[3], atBits(23));
  // A spike after the traffic extends the capture.
  const auto late = play("frame 0x01\nspike 1us at=50ms\n");
  ASSERT_TRUE(late.ok) << late.error;
  // 50 ms plus 1 us: the capture ends with the spike, no trail is added, and the last rising edge
  // lies exactly on the end.
  EXPECT_EQ(late.capture.end, 50001000);
  EXPECT_EQ(late.capture.channels[0].edges.back(), 50001000);
}

TEST(Waveform, RepeatsBytesLeadAndTrail) {
  const auto repeated = play("repeat 3 {\n  repeat 2 {\n    frame 0x10 01\n  }\n  gap "
                             "1ms\n}\nrepeat 0 {\n  frame 0x11\n}\n");
  ASSERT_TRUE(repeated.ok) << repeated.error;
  const auto frames = decode(repeated.capture, kBit19200);
  // 3 times 2 rounds give six frames; the block repeated 0 times adds none.
  ASSERT_EQ(frames.size(), 6u);
  for (const auto &f : frames) {
    EXPECT_EQ(f.bytes(), (Bytes{0x55, 0x50, 0x01, 0xAE}));
  }

  const auto bytes = play("bytes 11 22 33 space=2bit\n");
  ASSERT_TRUE(bytes.ok) << bytes.error;
  const auto raw = decode(bytes.capture, kBit19200);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].breakStart, -1);
  EXPECT_EQ(raw[0].bytes(), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_NEAR(static_cast<double>(raw[0].characters[1].start - raw[0].characters[0].start),
              12 * kBit19200, 1.0);

  const auto noLead = play("lead 0\ntrail 0\nframe 0x01 11 11\n");
  ASSERT_TRUE(noLead.ok) << noLead.error;
  EXPECT_EQ(noLead.capture.channels[0].initialLevel, 0) << "the capture starts inside the break";
  EXPECT_EQ(noLead.capture.channels[0].edges.front(), atBits(13));
  EXPECT_EQ(noLead.capture.end, atBits(14 + 50));

  const auto custom = play("lead 2ms\ntrail 3ms\nchannel \"LIN bus\"\nframe 0x01\n");
  ASSERT_TRUE(custom.ok) << custom.error;
  EXPECT_EQ(custom.capture.channels[0].name, "LIN bus");
  EXPECT_EQ(custom.capture.channels[0].edges.front(), 2000000);
  // Without data the frame is only a header: 13 + 1 + 2 * 10 = 34 bits between lead and trail.
  EXPECT_EQ(custom.capture.end, 2000000 + atBits(34) + 3000000);

  const auto empty = play("# nothing\n");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_TRUE(empty.capture.channels[0].edges.empty());
  EXPECT_EQ(empty.capture.end, atBits(20));
}

TEST(Waveform, SampledOutputDecodesTheSame) {
  const auto run = play("frame 0x01 11 11\ngap 1ms\nframe 0x23 11 22 offset=1.5%\n");
  ASSERT_TRUE(run.ok) << run.error;
  const auto dir = std::filesystem::temp_directory_path() / "lin_linsim_tests";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "sampled.sr").string();
  capture::WriteOptions options;
  // One sample lasts 1000 ns, so moving an edge to the nearest sample shifts it by at most 500 ns,
  // the limit checked below. Bits of about 51 us are long enough to keep all edges.
  options.sampleRateHz = 1000000;
  std::string error;
  ASSERT_TRUE(capture::writeCapture(path, capture::Format::Sigrok, run.capture, options, error))
      << error;
  capture::Capture back;
  ASSERT_TRUE(capture::readCapture(path, {}, back, error)) << error;
  ASSERT_EQ(back.channels[0].edges.size(), run.capture.channels[0].edges.size());
  for (size_t k = 0; k < back.channels[0].edges.size(); ++k) {
    EXPECT_LE(std::llabs(back.channels[0].edges[k] - run.capture.channels[0].edges[k]), 500) << k;
  }
  // The nominal bit time also fits the second frame: 1.5% over 9.5 bits shifts the last sample by
  // about 0.14 bit, well under half a bit.
  const auto frames = decode(back, kBit19200);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].bytes(), (Bytes{0x55, 0xC1, 0x11, 0x11, 0x1C}));
  EXPECT_EQ(frames[1].bytes(), (Bytes{0x55, 0xA3, 0x11, 0x22, 0x29}));
}

} // namespace
