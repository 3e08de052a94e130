// Writers: what each format writes reads back as the same capture (after quantisation to the
// sample rate for sampled output), and impossible writes fail with a message.
#include "capture_test_support.h"

namespace {

using capture_test::read;
using capture_test::scratchDir;
using Edges = std::vector<int64_t>;

// Writes captures built in memory to a scratch directory, reads them back and compares the fields
// that the format can carry. sampleCapture supplies regular multi-channel signals, while tests
// about rounding or exact times build their own edges. The write helper passes the sample rate on,
// where 0 asks for unsampled output. Sampled output equals the original only if the edges already
// lie on the sample grid, so signal and rate have to be chosen together.
capture::Capture sampleCapture(size_t channels) {
  capture::Capture c;
  c.start = 0;
  c.end = 10000000;
  for (size_t k = 0; k < channels; ++k) {
    capture::Channel ch;
    ch.name = "ch" + std::to_string(k);
    // Odd channels start high, so swapped channels or a lost initial level show up in the
    // comparison.
    ch.initialLevel = static_cast<int32_t>(k % 2);
    // Channel 0 has edges at 1000, 8000, 15000 and so on, channel 1 at 2000, 16000, 30000. All are
    // multiples of 1000 ns, so sampling at 1 or 2 MHz moves none of them.
    for (int64_t t = 1000 * static_cast<int64_t>(k + 1); t < c.end;
         t += 7000 * static_cast<int64_t>(k + 1)) {
      ch.edges.push_back(t);
    }
    c.channels.push_back(ch);
  }
  return c;
}

bool write(const std::string &path, capture::Format format, const capture::Capture &c,
           uint64_t rate, std::string &error) {
  capture::WriteOptions options;
  options.sampleRateHz = rate;
  return capture::writeCapture(path, format, c, options, error);
}

TEST(RoundTrip, EveryFormatReadsBackTheSameEdges) {
  const auto dir = scratchDir();
  const capture::Capture original = sampleCapture(3);
  struct Case {
    const char *file;
    capture::Format format;
    uint64_t rate;
    bool namesKept;
  };
  // A new sampled row needs a rate whose period divides 1000 ns, or the edges would be rounded and
  // the comparison would fail.
  const Case cases[] = {
      {"exact.vcd", capture::Format::Vcd, 0, true},
      {"sampled.vcd", capture::Format::Vcd, 1000000, true},
      {"slow.vcd", capture::Format::Vcd, 2000000, true},
      {"session.sr", capture::Format::Sigrok, 1000000, true},
      {"exact.csv", capture::Format::Csv, 0, true},
      {"sampled.csv", capture::Format::Csv, 1000000, true},
      {"samples.bin", capture::Format::Raw, 1000000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    std::string error;
    ASSERT_TRUE(write(path, c.format, original, c.rate, error)) << error;
    // Raw samples carry no rate, so the reader is told it; the other formats are read without that
    // help.
    const auto r = read(path, c.format == capture::Format::Raw ? c.rate : 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.capture.start, original.start);
    EXPECT_EQ(r.capture.end, original.end);
    // Raw input can come back with more channels than were written, so only a lower bound holds
    // here.
    ASSERT_GE(r.capture.channels.size(), original.channels.size());
    for (size_t k = 0; k < original.channels.size(); ++k) {
      SCOPED_TRACE(k);
      if (c.namesKept) {
        EXPECT_EQ(r.capture.channels[k].name, original.channels[k].name);
      }
      EXPECT_EQ(r.capture.channels[k].initialLevel, original.channels[k].initialLevel);
      EXPECT_EQ(r.capture.channels[k].edges, original.channels[k].edges);
    }
    // The additional channels have no original to compare with, but they must stay constant.
    for (size_t k = original.channels.size(); k < r.capture.channels.size(); ++k) {
      EXPECT_TRUE(r.capture.channels[k].edges.empty()) << "unused raw bit " << k;
    }
  }
}

TEST(RoundTrip, SampledFormatsMoveEdgesToTheNearestSample) {
  const auto dir = scratchDir();
  capture::Capture c;
  c.end = 20000;
  // At 1 MHz: 1499 -> 1000, 2500 -> 3000 (halves round up), the 300 ns pulse 5100..5400
  // vanishes, 7600 -> 8000, an edge within half a sample of the start sets the initial level.
  c.channels.push_back({"LIN", 1, {300, 1499, 2500, 5100, 5400, 7600}});
  // Both ends of the short pulse round to 5000, where two toggles cancel out, so neither time
  // appears in the list.
  const Edges expected{1000, 3000, 8000};
  const std::pair<const char *, capture::Format> formats[] = {{"q.sr", capture::Format::Sigrok},
                                                              {"q.bin", capture::Format::Raw},
                                                              {"q.vcd", capture::Format::Vcd},
                                                              {"q.csv", capture::Format::Csv}};
  for (const auto &[file, format] : formats) {
    SCOPED_TRACE(file);
    const std::string path = (dir / file).string();
    std::string error;
    ASSERT_TRUE(write(path, format, c, 1000000, error)) << error;
    const auto r = read(path, 1000000);
    ASSERT_TRUE(r.ok) << r.error;
    // The written level is 1, but the edge at 300 rounds to time 0, so the first sample is already
    // low.
    EXPECT_EQ(r.capture.channels[0].initialLevel, 0);
    EXPECT_EQ(r.capture.channels[0].edges, expected);
    EXPECT_EQ(r.capture.end, 20000);
  }
}

TEST(RoundTrip, UnsampledTextFormatsKeepEveryNanosecond) {
  const auto dir = scratchDir();
  capture::Capture c;
  // A start other than 0 shows that the time origin is kept; the first edge comes just 1 ns after
  // it.
  c.start = 123;
  c.end = 987654321;
  c.channels.push_back({"LIN", 0, {124, 52207, 104290, 900000001}});
  // One edge shares its time with the other channel and one falls exactly on the end, which is
  // still inside the capture.
  c.channels.push_back({"other", 1, {52207, 987654321}});
  for (const auto &[file, format] :
       {std::pair{"e.vcd", capture::Format::Vcd}, std::pair{"e.csv", capture::Format::Csv}}) {
    SCOPED_TRACE(file);
    const std::string path = (dir / file).string();
    std::string error;
    ASSERT_TRUE(write(path, format, c, 0, error)) << error;
    const auto r = read(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.capture.start, c.start);
    EXPECT_EQ(r.capture.end, c.end);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(r.capture.channels[k].initialLevel, c.channels[k].initialLevel);
      EXPECT_EQ(r.capture.channels[k].edges, c.channels[k].edges);
    }
  }
}

TEST(RoundTrip, RateSurvivesVcdAndSigrok) {
  const auto dir = scratchDir();
  capture::Capture c = sampleCapture(1);
  // 19200 and 12345 do not divide a second into whole nanoseconds (12345 Hz gives about 81004.46
  // ns), so a rate recovered from a rounded period could be off. Edges are not compared, because
  // these two rates move them.
  for (uint64_t rate : {19200u, 2000000u, 12345u}) {
    SCOPED_TRACE(rate);
    for (const char *file : {"r.vcd", "r.sr"}) {
      const std::string path = (dir / file).string();
      std::string error;
      capture::Format format;
      ASSERT_TRUE(capture::formatFromExtension(path, format));
      ASSERT_TRUE(write(path, format, c, rate, error)) << error;
      const auto r = read(path);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.capture.sampleRateHz, rate) << file;
    }
  }
}

TEST(RoundTrip, SigrokWithMoreThanEightChannels) {
  const auto dir = scratchDir();
  // Eleven channels do not fit in one byte per sample, so the last three check that the bits of a
  // second byte reach the right channels.
  const capture::Capture c = sampleCapture(11);
  const std::string path = (dir / "wide.sr").string();
  std::string error;
  ASSERT_TRUE(write(path, capture::Format::Sigrok, c, 1000000, error)) << error;
  const auto r = read(path);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.capture.channels.size(), 11u);
  for (size_t k = 0; k < 11; ++k) {
    EXPECT_EQ(r.capture.channels[k].edges, c.channels[k].edges) << k;
  }
}

TEST(Writers, RefuseWhatTheFormatCannotHold) {
  const auto dir = scratchDir();
  capture::Capture unordered = sampleCapture(1);
  unordered.channels[0].edges = {5000, 4000};
  capture::Capture outside = sampleCapture(1);
  // One nanosecond past the end is the smallest violation, since an edge on the end itself is
  // accepted.
  outside.channels[0].edges.push_back(outside.end + 1);
  capture::Capture empty;
  struct Case {
    const char *file;
    capture::Format format;
    capture::Capture capture;
    uint64_t rate;
    const char *problem;
  };
  // Each row breaks one rule. The last two name a directory that the fresh scratch directory does
  // not contain, so the file cannot be created.
  const Case cases[] = {
      {"nine.bin", capture::Format::Raw, sampleCapture(9), 1000, "at most 8 channels"},
      {"norate.sr", capture::Format::Sigrok, sampleCapture(1), 0, "needs a sample rate"},
      {"norate.bin", capture::Format::Raw, sampleCapture(1), 0, "need a sample rate"},
      {"unordered.vcd", capture::Format::Vcd, unordered, 0, "out of order"},
      {"outside.csv", capture::Format::Csv, outside, 0, "outside the capture"},
      {"empty.vcd", capture::Format::Vcd, empty, 0, "no channels"},
      {"missing/dir.vcd", capture::Format::Vcd, sampleCapture(1), 0, "cannot create"},
      {"missing/dir.sr", capture::Format::Sigrok, sampleCapture(1), 1000, "cannot"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_FALSE(write((dir / c.file).string(), c.format, c.capture, c.rate, error));
    // The message has to name the file as well as the problem, so the expected path is searched
    // for as a substring.
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

} // namespace
