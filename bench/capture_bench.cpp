// Speed of the capture readers lindecode uses, in MB/s of file and edges/s: a sigrok session
// and a VCD of the same LIN traffic, written once by the capture library's own writers.
//
// The process is reused from run to run, so the memory a read touches for the first time (page
// faults of fresh buffers, which bench/compare's whole-process runs pay) is mostly warm here:
// these numbers are the readers' own work. Before timing, every benchmark reads its file once
// and checks the edges against those written, so a broken reader shows as an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace {

constexpr uint64_t kRateHz = 1000000; // 1 MHz, as bench/compare's capture
constexpr int64_t kBitNs = 52083;     // 19200 bit/s

// A LIN bus's level changes for `seconds` of traffic: a 13-bit break, the 0x55 sync byte, a
// header byte and 1 to 8 data bytes with a checksum, each byte framed by start and stop bits,
// then 25 to 80 bit times of idle; on the 1 MHz sample grid.
capture::Capture linTraffic(int seconds) {
  capture::Capture c;
  c.channels.push_back(capture::Channel{"LIN", 1, {}});
  std::vector<int64_t> &edges = c.channels[0].edges;
  std::mt19937 random(14);
  int64_t t = 100 * kBitNs;
  int level = 1;
  const auto hold = [&](int bitLevel, int bits) {
    if (bitLevel != level) {
      edges.push_back(t / 1000 * 1000);
      level = bitLevel;
    }
    t += bits * kBitNs;
  };
  const auto byte = [&](unsigned value) {
    hold(0, 1);
    for (int b = 0; b < 8; ++b) {
      hold(static_cast<int>((value >> b) & 1u), 1);
    }
    hold(1, 1);
  };
  const int64_t end = int64_t{seconds} * 1000000000;
  while (t < end - 200 * kBitNs) {
    hold(0, 13);
    hold(1, 1);
    byte(0x55);
    byte(random() & 0xFFu);
    const unsigned length = 1 + random() % 8;
    for (unsigned i = 0; i <= length; ++i) {
      byte(random() & 0xFFu);
    }
    hold(1, 25 + static_cast<int>(random() % 56));
  }
  c.start = 0;
  c.end = end;
  c.sampleRateHz = kRateHz;
  c.samplePeriodNs = 1e9 / kRateHz;
  return c;
}

struct Files {
  std::string sigrok;
  std::string vcd;
  std::vector<int64_t> edges;
};

// The two files, written once into the temporary directory.
const Files &files() {
  static const Files written = [] {
    Files f;
    const capture::Capture traffic = linTraffic(50);
    const auto dir = std::filesystem::temp_directory_path() / "lin_capture_bench";
    std::filesystem::create_directories(dir);
    f.sigrok = (dir / "traffic.sr").string();
    f.vcd = (dir / "traffic.vcd").string();
    std::string error;
    capture::WriteOptions options;
    options.sampleRateHz = kRateHz;
    if (!capture::writeCapture(f.sigrok, capture::Format::Sigrok, traffic, options, error) ||
        !capture::writeCapture(f.vcd, capture::Format::Vcd, traffic, options, error)) {
      f.sigrok.clear();
      f.vcd.clear();
    }
    f.edges = traffic.channels[0].edges;
    return f;
  }();
  return written;
}

void readFile(benchmark::State &state, const std::string &path) {
  const Files &f = files();
  capture::Capture capture;
  std::string error;
  if (path.empty() || !capture::readCapture(path, {}, capture, error) ||
      capture.channels.size() != 1 || capture.channels[0].edges != f.edges) {
    state.SkipWithError(("the capture does not read back: " + error).c_str());
    return;
  }
  for (auto _ : state) {
    capture::Capture read;
    const bool ok = capture::readCapture(path, {}, read, error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(read.channels.data());
  }
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(f.edges.size()) *
                                                     static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_ReadSigrok(benchmark::State &state) { readFile(state, files().sigrok); }
void BM_ReadVcd(benchmark::State &state) { readFile(state, files().vcd); }

BENCHMARK(BM_ReadSigrok)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVcd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
