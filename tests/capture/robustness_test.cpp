// Damaged captures: random byte changes to good files of every format give a capture or an
// error message, never a crash (run under the sanitizers to make that mean something).
#include "capture_test_support.h"

#include <random>

namespace {

using capture_test::readFile;
using capture_test::scratchDir;
using capture_test::writeFile;

// Writes one small two-channel capture in each of four formats, then damages the bytes of each
// file over 150 rounds and reads the result back. Every round starts from the intact bytes, so
// damage does not pile up. A successful read must still give strictly increasing edges, and a
// failed one must leave a message naming the file.
TEST(Robustness, MutatedFilesReadOrFailWithAMessage) {
  const auto dir = scratchDir();
  capture::Capture c;
  c.end = 2000000;
  c.channels.push_back({"LIN", 1, {100000, 152083, 204167, 700000, 1300000}});
  c.channels.push_back({"aux", 0, {500000}});
  // The fixed seed makes each run produce the same damage, so a failing round can be repeated.
  std::mt19937_64 random(11);
  const std::pair<const char *, capture::Format> formats[] = {{"m.vcd", capture::Format::Vcd},
                                                              {"m.sr", capture::Format::Sigrok},
                                                              {"m.csv", capture::Format::Csv},
                                                              {"m.bin", capture::Format::Raw}};
  for (const auto &[file, format] : formats) {
    SCOPED_TRACE(file);
    capture::WriteOptions options;
    // One sample lasts 10000 ns at this rate, so the 2000000 ns capture stays around 200 samples
    // and the rounds are quick.
    options.sampleRateHz = 100000;
    std::string error;
    ASSERT_TRUE(capture::writeCapture((dir / file).string(), format, c, options, error)) << error;
    const std::string good = readFile(dir / file);
    for (int round = 0; round < 150; ++round) {
      std::string bad = good;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < changes; ++k) {
        bad[random() % bad.size()] = static_cast<char>(random() & 0xFF);
      }
      if (random() % 5 == 0) {
        // The remainder is below the current size, so this always shortens the file and can leave
        // it empty.
        bad.resize(random() % bad.size());
      }
      const std::string path = writeFile(dir / (std::string("bad_") + file), bad);
      capture::Capture out;
      capture::ReadOptions read;
      read.sampleRateHz = 100000;
      // The format is passed explicitly, so it does not have to be worked out from the damaged
      // file.
      if (capture::readCaptureAs(path, format, read, out, error)) {
        for (const auto &ch : out.channels) {
          // Starting at 1 compares neighbours and skips channels with no edge or a single one.
          for (size_t i = 1; i < ch.edges.size(); ++i) {
            ASSERT_LT(ch.edges[i - 1], ch.edges[i]) << "edges stay strictly increasing";
          }
        }
      } else {
        EXPECT_NE(error.find("bad_"), std::string::npos) << error;
      }
    }
  }
}

} // namespace
