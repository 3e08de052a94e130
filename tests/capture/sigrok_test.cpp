// sigrok session reader: metadata, sparse probes, masking, chunk order, and broken sessions.
#include "capture_test_support.h"

#include <random>

namespace {

using capture_test::read;
using capture_test::readFile;
using capture_test::scratchDir;
using capture_test::words16;
using capture_test::writeFile;
using capture_test::writeZip;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a metadata entry with a single device whose capturefile is logic-1, the prefix of the
// chunk names logic-1-N used below. The device lines are appended as they are, so they land in the
// [device 1] section and each must bring its own line end.
std::string metadata(const std::string &deviceLines) {
  return "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n" + deviceLines;
}

TEST(SigrokReader, SparseProbesMaskedBitsAndNumericChunkOrder) {
  const auto dir = scratchDir();
  // Probes 1, 4 and 7 are bits 0, 3 and 6; the other bits carry junk that must not show.
  const unsigned char samples[12] = {0x4B, 0xC9, 0x48, 0x4A, 0x40, 0x01,
                                     0x01, 0x03, 0x09, 0x09, 0x49, 0xFF};
  Entries entries = {{"version", "2"},
                     {"metadata", metadata("total probes=8\nsamplerate=12.345 kHz\ntotal analog=0\n"
                                           "probe1=D0\nprobe4=D3\nprobe7=D6\nunitsize=1\n")}};
  // One sample per chunk, stored in name order: logic-1-10 comes before logic-1-2 there.
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) {
    names.push_back("logic-1-" + std::to_string(i));
  }
  // Name order runs 1, 10, 11, 12, 2 and so on, so a reader that took the chunks in archive order
  // would see the tenth sample right after the first.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    // The number follows the 8 characters of the prefix, so logic-1-10 gives index 9. Each chunk
    // thus carries the sample of its own number, wherever the sort put it.
    const int index = std::stoi(name.substr(8)) - 1;
    entries.push_back({name, std::string(1, static_cast<char>(samples[index]))});
  }
  const auto r = read(writeZip(dir / "sparse.sr", entries));
  ASSERT_TRUE(r.ok) << r.error;
  const auto &c = r.capture;
  EXPECT_EQ(c.sampleRateHz, 12345u);
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.end, 972053); // 12 samples of 81004.46 ns
  ASSERT_EQ(c.channels.size(), 3u);
  EXPECT_EQ(c.channels[0].name, "D0");
  EXPECT_EQ(c.channels[1].name, "D3");
  EXPECT_EQ(c.channels[2].name, "D6");
  // The first sample, 0x4B, has bits 0, 3 and 6 set, so all three channels start high without an
  // edge at time 0.
  for (const auto &ch : c.channels) {
    EXPECT_EQ(ch.initialLevel, 1) << ch.name;
  }
  // Bit 0 falls at sample 2 (0xC9 to 0x48) and rises at sample 5 (0x40 to 0x01). A time is the
  // sample index times the unrounded period, rounded once: 2 * 81004.455 = 162008.91 gives 162009,
  // where a period cut to 81004 would give 162008.
  EXPECT_EQ(c.channels[0].edges, (std::vector<int64_t>{162009, 405022}));
  // Bit 3 falls at sample 4 and rises at sample 8; bit 6 falls at sample 5 and rises at sample 10.
  EXPECT_EQ(c.channels[1].edges, (std::vector<int64_t>{324018, 648036}));
  EXPECT_EQ(c.channels[2].edges, (std::vector<int64_t>{405022, 810045}));
}

TEST(SigrokReader, LongRunsAndChunksThatSplitSamples) {
  const auto dir = scratchDir();
  // 16-bit samples, probes 1 and 12; runs of random length, junk in bit 5; chunks of an odd
  // number of bytes, so samples straddle chunk boundaries.
  std::mt19937_64 random(7);
  std::vector<uint16_t> words;
  std::vector<int64_t> expected0, expected11;
  int level0 = 1, level11 = 0;
  // 3.125 MHz: 320 ns per sample
  while (words.size() < 300000) {
    // A run has at least one sample, so two edges of one channel never share a time.
    const size_t run = 1 + random() % 200;
    for (size_t i = 0; i < run; ++i) {
      const auto junk = static_cast<uint16_t>((random() & 1u) << 5);
      words.push_back(static_cast<uint16_t>(level0 | (level11 << 11) | junk));
    }
    // 0 toggles the first channel only, 1 the second only and 2 both, so every run border is an
    // edge on at least one of them. The time is that of the next sample to be pushed, the first
    // with the new level.
    const int which = static_cast<int>(random() % 3);
    const auto t = static_cast<int64_t>(words.size()) * 320;
    if (which != 1) {
      level0 ^= 1;
      expected0.push_back(t);
    }
    if (which != 0) {
      level11 ^= 1;
      expected11.push_back(t);
    }
  }
  // A change after the last sample never shows.
  const auto end = static_cast<int64_t>(words.size()) * 320;
  // The last toggle was noted at the time of a sample that was never written. Only the last entry
  // of a list can lie there, and both lists have one when both channels toggled.
  for (auto *list : {&expected0, &expected11}) {
    if (!list->empty() && list->back() == end) {
      list->pop_back();
    }
  }
  const std::string data = words16(words);
  Entries entries = {{"version", "2"},
                     {"metadata", metadata("total probes=16\nsamplerate=3.125 MHz\nprobe1=LIN\n"
                                           "probe12=aux\nunitsize=2\n")}};
  int chunk = 1;
  // 40001 bytes are 20000 samples and one byte of the next, so that byte must be joined with the
  // first byte of the following chunk. The data has at least 600000 bytes, which makes 15 chunks
  // or more.
  for (size_t offset = 0; offset < data.size(); offset += 40001) {
    entries.push_back({"logic-1-" + std::to_string(chunk++), data.substr(offset, 40001)});
  }
  const auto r = read(writeZip(dir / "long.sr", entries));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.capture.channels.size(), 2u);
  EXPECT_EQ(r.capture.end, static_cast<int64_t>(words.size()) * 320);
  EXPECT_EQ(r.capture.channels[0].initialLevel, 1);
  EXPECT_EQ(r.capture.channels[1].initialLevel, 0);
  EXPECT_EQ(r.capture.channels[0].edges, expected0);
  EXPECT_EQ(r.capture.channels[1].edges, expected11);
}

TEST(SigrokReader, BrokenSessionsGiveAClearError) {
  const auto dir = scratchDir();
  // For the cases whose problem lies in the version or the chunks; the others spell out their own
  // metadata.
  const std::string goodMeta =
      metadata("total probes=8\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=1\n");
  struct Case {
    const char *name;
    Entries entries;
    const char *problem;
  };
  // Some values sit just past a limit: probe9 is bit 8 where only bits 0 to 7 exist, and 16 probes
  // need two bytes where unitsize gives one. The partial sample is 3 bytes at 2 per sample; its
  // length is passed explicitly because the literal holds a zero byte that would otherwise end it.
  const Case cases[] = {
      {"no_metadata", {{"version", "2"}, {"logic-1-1", "\x01\x01"}}, "no 'metadata' entry"},
      {"bad_version",
       {{"version", "3"}, {"metadata", goodMeta}, {"logic-1-1", "\x01"}},
       "unsupported session version '3'"},
      {"bad_rate",
       {{"metadata", metadata("total probes=8\nsamplerate=fast\nprobe1=LIN\nunitsize=1\n")},
        {"logic-1-1", "\x01"}},
       "bad samplerate 'fast'"},
      {"no_rate",
       {{"metadata", metadata("total probes=8\nprobe1=LIN\nunitsize=1\n")}, {"logic-1-1", "\x01"}},
       "no samplerate"},
      {"partial_sample",
       {{"metadata", metadata("total probes=16\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=2\n")},
        {"logic-1-1", std::string("\x01\x00\x01", 3)}},
       "ends inside a sample"},
      {"probe_out_of_range",
       {{"metadata", metadata("total probes=8\nsamplerate=1 MHz\nprobe9=LIN\nunitsize=1\n")},
        {"logic-1-1", "\x01"}},
       "probe9 is beyond total probes 8"},
      {"too_many_probes",
       {{"metadata", metadata("total probes=16\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=1\n")},
        {"logic-1-1", "\x01"}},
       "do not fit unitsize 1"},
      {"bad_unitsize",
       {{"metadata", metadata("total probes=8\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=9\n")},
        {"logic-1-1", "\x01"}},
       "bad unitsize '9'"},
      {"no_probes",
       {{"metadata", metadata("total probes=8\nsamplerate=1 MHz\nunitsize=1\n")},
        {"logic-1-1", "\x01"}},
       "no enabled logic probe"},
      {"no_chunks", {{"metadata", goodMeta}}, "no logic data entries 'logic-1-N'"},
      {"empty_chunk", {{"metadata", goodMeta}, {"logic-1-1", ""}}, "no samples"},
      {"bad_metadata_line",
       {{"metadata", "[device 1]\ncapturefile=logic-1\njunk line\n"}},
       "metadata line 3: expected key=value"},
      {"no_device", {{"metadata", "[global]\nsigrok version=0.5.2\n"}}, "no device section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".sr";
    const auto r = read(writeZip(dir / file, c.entries));
    EXPECT_FALSE(r.ok);
    // Both the file name and the specific problem must appear, so a session refused for some other
    // reason does not pass.
    EXPECT_NE(r.error.find(file + ":"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.problem), std::string::npos) << r.error;
  }
}

TEST(SigrokReader, NotAZipTruncatedAndCorruptArchives) {
  const auto dir = scratchDir();
  {
    const auto r = read(writeFile(dir / "text.sr", "this is no archive\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("text.sr: not a readable sigrok session"), std::string::npos) << r.error;
  }
  std::mt19937 random(3);
  // One random bit in each of 200000 bytes cannot shrink much below 25000 bytes, which leaves room
  // for the damage done further down.
  std::string noise(200000, '\0');
  for (char &c : noise) {
    c = static_cast<char>(random() & 1u); // bit 0 random: deflate cannot squeeze it to nothing
  }
  const std::string good = readFile(writeZip(
      dir / "good.sr",
      {{"version", "2"},
       {"metadata", metadata("total probes=8\nsamplerate=1 MHz\nprobe1=LIN\nunitsize=1\n")},
       {"logic-1-1", noise}}));
  // The intact archive must read well, or the failures below would prove nothing about the cuts
  // and the damage.
  ASSERT_TRUE(read((dir / "good.sr").string()).ok);
  // A zip keeps its directory at the end, so each cut harms it: half the file loses it, 10 bytes
  // less break the 22-byte end record, and 30 bytes are just the fixed part of one local header.
  for (size_t keep : {good.size() / 2, good.size() - 10, size_t{30}}) {
    SCOPED_TRACE(keep);
    const auto r = read(writeFile(dir / "cut.sr", good.substr(0, keep)));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cut.sr: "), std::string::npos) << r.error;
  }
  // Damage inside the compressed chunk: the archive opens, the chunk does not inflate or
  // fails its CRC.
  std::string damaged = good;
  // The first match is the name in the entry's local header, which its data follows; the directory
  // repeats the name only later. From 200 bytes on, the bytes belong to the compressed chunk.
  const size_t header = damaged.find("logic-1-1");
  ASSERT_NE(header, std::string::npos);
  for (size_t i = header + 200; i < header + 260; ++i) {
    // XOR with a nonzero value changes every byte it touches, whatever was there.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  }
  const auto r = read(writeFile(dir / "damaged.sr", damaged));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("damaged.sr: entry 'logic-1-1'"), std::string::npos) << r.error;
}

TEST(SigrokReader, RateOptionFillsOnlyAMissingRate) {
  const auto dir = scratchDir();
  const auto path = writeZip(dir / "norate.sr",
                             {{"metadata", metadata("total probes=8\nprobe1=LIN\nunitsize=1\n")},
                              {"logic-1-1", std::string("\x01\x01\x00\x00", 4)}});
  // At the given 1000 Hz a sample lasts 1000000 ns, and the level falls at sample 2. The session
  // has no version entry and still reads.
  const auto r = read(path, 1000);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.capture.channels[0].edges, (std::vector<int64_t>{2000000}));
  const auto withRate = writeZip(
      dir / "rate.sr", {{"metadata", metadata("total probes=8\nsamplerate=1 kHz\nprobe1=LIN\n")},
                        {"logic-1-1", std::string("\x01\x00", 2)}});
  // The fall at sample 1 comes at 1000000 ns by the file's 1 kHz; the option's 5000 Hz would put
  // it at 200000.
  const auto s = read(withRate, 5000);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_EQ(s.capture.sampleRateHz, 1000u) << "the file's own rate wins";
  EXPECT_EQ(s.capture.channels[0].edges, (std::vector<int64_t>{1000000}));
}

} // namespace
