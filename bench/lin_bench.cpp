// Speed and memory of the decoding layers, the growable buffer and the description-file load.
//
// The host is the shared adapter (hostkit): samples from an edge list, and memory it counts, so
// the alloc_bytes counter of a benchmark shows whether a run's memory grows with its input. Each
// benchmark checks its decoder's result once before timing: a broken decoder or wave is reported as
// an error rather than as a fast number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bitlayer/bitlayer.h"
#include "framelayer/framelayer.h"
#include "host/plugin_state.h"
#include "host_adapter.h"
#include "ldf/ldf_parser.h"
#include "signallayer/signallayer.h"
#include "test_host.h"

namespace {

constexpr int64_t kBitTime = 52083; // 19200 bit/s, in nanoseconds
constexpr int64_t kIdleBits = 20;
constexpr int64_t kBreakBits = 13;
constexpr int64_t kInterFrameBits = 10;
// Blocks of timed runs are handed back once this much is held; nothing the plug-in keeps
// across runs is allocated after the warm-up run, so releasing them is safe.
constexpr uint64_t kReleaseThreshold = uint64_t{256} << 20;

// ---- Host: samples from an edge list, counted memory, log lines counted and dropped ----

// The shared adapter as it is, but for the log: a timed run keeps no lines. The blocks are
// counted by the adapter, so the alloc_bytes counter of a benchmark shows whether a run's
// memory grows with its input.
struct BenchHost : hostkit::HostAdapter {
  uint64_t logLines = 0;

protected:
  void logLine(std::string_view) override { logLines += 1; }
};

// One benchmark's host and plug-in state.
struct Bench {
  BenchHost host;
  PluginState *state = nullptr;
  size_t mark = 0; // blocks before this index live for the whole benchmark
  uint64_t heldAtMark = 0;
  uint64_t startBytes = 0;
  int64_t startAllocations = 0;
  uint64_t startLines = 0;
  uint64_t requestedAtReuse = 0; // requestedBytes when the blocks were last handed out again

  Bench() { state = testhost::makePluginState(host); }
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  HostServices *services() { return host.services(); }

  // Call after the warm-up run: what is allocated from now on belongs to single runs.
  void startTimedRuns() {
    mark = host.blockCount();
    heldAtMark = host.heldBytes();
    restartCounters();
  }
  // The counters start again; the blocks from the mark on still belong to single runs.
  void restartCounters() {
    startBytes = host.requestedBytes();
    startAllocations = host.allocationCount();
    startLines = host.logLines;
  }
  void releaseIfFull(benchmark::State &st) {
    if (host.heldBytes() - heldAtMark > kReleaseThreshold) {
      st.PauseTiming();
      host.releaseBlocksFrom(mark);
      st.ResumeTiming();
    }
  }
  // The same for bulk requests, whose blocks are handed out again rather than freed, once the
  // runs since the last reuse have asked for `threshold` bytes: a run then writes memory that
  // earlier runs have touched, as a long-running host's would be.
  void reuse() {
    host.reuseBlocksFrom(mark);
    requestedAtReuse = host.requestedBytes();
  }
  bool reuseDue(uint64_t threshold) const {
    return host.requestedBytes() - requestedAtReuse > threshold;
  }
  void reuseIfFull(benchmark::State &st, uint64_t threshold) {
    if (reuseDue(threshold)) {
      st.PauseTiming();
      reuse();
      st.ResumeTiming();
    }
  }
  // Memory per run, averaged over the timed runs.
  void reportMemory(benchmark::State &st) const {
    using benchmark::Counter;
    st.counters["alloc_bytes"] =
        Counter(static_cast<double>(host.requestedBytes() - startBytes), Counter::kAvgIterations);
    st.counters["allocs"] = Counter(static_cast<double>(host.allocationCount() - startAllocations),
                                    Counter::kAvgIterations);
  }
  double logLinesPerRun(const benchmark::State &st) const {
    return st.iterations() > 0 ? static_cast<double>(host.logLines - startLines) /
                                     static_cast<double>(st.iterations())
                               : 0.0;
  }
};

void setRate(benchmark::State &st, const char *name, double perRun) {
  st.counters[name] = benchmark::Counter(perRun, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Synthetic LIN traffic ----

struct FrameShape {
  uint8_t id;
  uint8_t length;
};

// Level changes of a channel that starts high at time 0.
struct Wave {
  std::vector<int64_t> edges;
  int64_t now = 0;
  int32_t level = 1;

  void phase(int32_t to, int64_t bits) {
    if (to != level) {
      edges.push_back(now);
      level = to;
    }
    now += bits * kBitTime;
  }
  // Start bit, eight data bits least significant first, stop bit.
  void byte(uint8_t value) {
    phase(0, 1);
    for (int bit = 0; bit < 8; ++bit) {
      phase((value >> bit) & 1, 1);
    }
    phase(1, 1);
  }
};

// LIN 2.x: the enhanced checksum covers the PID too, except for the diagnostic frames
// 0x3C to 0x3F, which keep the classic one.
uint8_t checksumOf(uint8_t id, uint8_t pid, const uint8_t *data, int length) {
  unsigned sum = id < 0x3C ? pid : 0u;
  for (int i = 0; i < length; ++i) {
    sum += data[i];
    if (sum > 0xFF) {
      sum -= 0xFF;
    }
  }
  return static_cast<uint8_t>(~sum);
}

// `frames` frames cycling through `schedule`, after an idle line: break, delimiter, sync
// 0x55, PID, data bytes, checksum and inter-frame space each.
Wave linTraffic(int64_t frames, const std::vector<FrameShape> &schedule) {
  Wave wave;
  wave.phase(1, kIdleBits);
  uint8_t data[8];
  for (int64_t n = 0; n < frames; ++n) {
    const FrameShape &shape = schedule[static_cast<size_t>(n) % schedule.size()];
    const uint8_t pid = protectedId(shape.id);
    wave.phase(0, kBreakBits);
    wave.phase(1, 1);
    wave.byte(0x55);
    wave.byte(pid);
    for (int i = 0; i < shape.length; ++i) {
      data[i] = static_cast<uint8_t>(n * 37 + i * 11);
      wave.byte(data[i]);
    }
    wave.byte(checksumOf(shape.id, pid, data, shape.length));
    wave.phase(1, kInterFrameBits);
  }
  return wave;
}

std::vector<FrameShape> eightByteFrames() {
  std::vector<FrameShape> shapes;
  for (uint8_t id = 0; id < 0x3C; ++id) {
    shapes.push_back({id, 8});
  }
  return shapes;
}

// The unconditional frames of examples/example_network.ldf with their lengths.
const std::vector<FrameShape> kExampleSchedule = {{0x10, 2}, {0x11, 3}, {0x12, 3},
                                                  {0x13, 7}, {0x14, 3}, {0x15, 1}};

int64_t bitElementCount(int64_t frames, const std::vector<FrameShape> &schedule) {
  int64_t count = 0;
  for (int64_t n = 0; n < frames; ++n) {
    count += 4 + schedule[static_cast<size_t>(n) % schedule.size()].length;
  }
  return count;
}

bool setLdfPath(PluginState *state, const std::string &path) {
  if (path.size() >= kLdfPathSize) {
    return false;
  }
  std::memcpy(state->ldfPath, path.c_str(), path.size() + 1);
  return true;
}

int64_t runBitLayer(Bench &b, std::vector<BitElement> &out) {
  return decodeBitLayer(b.services(), out.data(), static_cast<int64_t>(out.size()), nullptr,
                        b.host.sampleCount(), b.state);
}

// ---- Benchmarks ----

// Layer 1 over N frames of 8 data bytes: one getSample call per sample, and memory that
// does not depend on N.
void BM_BitLayer(benchmark::State &st) {
  const int64_t frames = st.range(0);
  const std::vector<FrameShape> schedule = eightByteFrames();
  Bench b;
  const Wave wave = linTraffic(frames, schedule);
  b.host.setTransitions(1, 0, wave.edges, wave.now);
  const int64_t expected = bitElementCount(frames, schedule);
  std::vector<BitElement> out(static_cast<size_t>(expected + 1));
  const int64_t result = runBitLayer(b, out);
  if (result != expected) {
    st.SkipWithError(("decodeBitLayer gave " + std::to_string(result) + " elements, expected " +
                      std::to_string(expected))
                         .c_str());
    return;
  }
  b.startTimedRuns();
  for (auto _ : st) {
    benchmark::DoNotOptimize(runBitLayer(b, out));
    benchmark::ClobberMemory();
    b.releaseIfFull(st);
  }
  setRate(st, "edges/s", static_cast<double>(wave.edges.size()));
  setRate(st, "frames/s", static_cast<double>(frames));
  b.reportMemory(st);
}
BENCHMARK(BM_BitLayer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Traffic of the example network through layer 1, and layer 2 once, with every result checked.
struct Pipeline {
  Bench b;
  int64_t frames = 0;
  std::vector<BitElement> bits;
  std::vector<FrameElement> frameElements; // room for one more than `frames`
  std::string error;

  explicit Pipeline(int64_t frameCount) : frames(frameCount) {
    const std::string ldf = LIN_EXAMPLES_DIR "/example_network.ldf";
    if (!setLdfPath(b.state, ldf)) {
      error = "path too long: " + ldf;
      return;
    }
    const Wave wave = linTraffic(frames, kExampleSchedule);
    b.host.setTransitions(1, 0, wave.edges, wave.now);
    const int64_t expected = bitElementCount(frames, kExampleSchedule);
    bits.resize(static_cast<size_t>(expected + 1));
    const int64_t bitCount = runBitLayer(b, bits);
    if (bitCount != expected) {
      error = "decodeBitLayer gave " + std::to_string(bitCount) + ", expected " +
              std::to_string(expected);
      return;
    }
    bits.resize(static_cast<size_t>(bitCount));
    frameElements.resize(static_cast<size_t>(frames + 1));
    const int64_t assembled = runFrameLayer();
    if (assembled != frames) {
      error = "decodeFrameLayer gave " + std::to_string(assembled) + ", expected " +
              std::to_string(frames);
      return;
    }
    for (int64_t i = 0; i < frames; ++i) {
      if (frameElements[static_cast<size_t>(i)].flags != 0) {
        error = "frame " + std::to_string(i) + " has error flags " +
                std::to_string(frameElements[static_cast<size_t>(i)].flags);
        return;
      }
    }
  }

  int64_t runFrameLayer() {
    return decodeFrameLayer(b.services(), frameElements.data(),
                            static_cast<int64_t>(frameElements.size()), bits.data(),
                            static_cast<int64_t>(bits.size()), b.state);
  }
};

// Layer 2: frames assembled in place, one identifier lookup per frame; memory does not
// depend on N (one reused buffer for long frames).
void BM_FrameLayer(benchmark::State &st) {
  Pipeline p(st.range(0));
  if (!p.error.empty()) {
    st.SkipWithError(p.error.c_str());
    return;
  }
  p.b.startTimedRuns();
  for (auto _ : st) {
    benchmark::DoNotOptimize(p.runFrameLayer());
    benchmark::ClobberMemory();
    p.b.releaseIfFull(st);
  }
  setRate(st, "frames/s", static_cast<double>(p.frames));
  p.b.reportMemory(st);
}
BENCHMARK(BM_FrameLayer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Layer 3: one or two database searches and one list allocation per element; k ordinary
// frames give 2k + 1 elements (frames and the idle gaps around them).
void BM_SignalLayer(benchmark::State &st) {
  Pipeline p(st.range(0));
  if (!p.error.empty()) {
    st.SkipWithError(p.error.c_str());
    return;
  }
  const int64_t expected = 2 * p.frames + 1;
  std::vector<SignalElement> out(static_cast<size_t>(expected + 1));
  auto run = [&] {
    return decodeSignalLayer(p.b.services(), out.data(), static_cast<int64_t>(out.size()),
                             p.frameElements.data(), p.frames, p.b.state);
  };
  const int64_t result = run();
  if (result != expected) {
    st.SkipWithError(("decodeSignalLayer gave " + std::to_string(result) + ", expected " +
                      std::to_string(expected))
                         .c_str());
    return;
  }
  p.b.startTimedRuns();
  for (auto _ : st) {
    benchmark::DoNotOptimize(run());
    benchmark::ClobberMemory();
    p.b.releaseIfFull(st);
  }
  setRate(st, "frames/s", static_cast<double>(p.frames));
  p.b.reportMemory(st);
}
BENCHMARK(BM_SignalLayer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// DynBuffer appends one element at a time: growth by doubling keeps the cost per append
// constant and the memory below twice the final size.
void BM_BufferAppend(benchmark::State &st) {
  const auto count = static_cast<uint64_t>(st.range(0));
  Bench b;
  b.startTimedRuns();
  for (auto _ : st) {
    DynBuffer buffer;
    if (initBuffer(&buffer, sizeof(uint64_t), 1, &b.state->log) == 0) {
      st.SkipWithError("initBuffer failed");
      return;
    }
    for (uint64_t i = 0; i < count; ++i) {
      void *slot = appendElements(&buffer, 1);
      if (slot == nullptr) {
        st.SkipWithError("appendElements failed");
        return;
      }
      std::memcpy(slot, &i, sizeof i);
    }
    benchmark::DoNotOptimize(buffer.data);
    b.releaseIfFull(st);
  }
  setRate(st, "appends/s", static_cast<double>(count));
  b.reportMemory(st);
}
BENCHMARK(BM_BufferAppend)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond);

// A load's memory is handed out again once the loads since the last time have asked for this
// much: more than the processor's caches, so that every load writes memory that is not in
// them, as a first load would.
constexpr uint64_t kLoadReuseThreshold = uint64_t{64} << 20;

// One load of a description file: read, tokenized, parsed and checked into a fresh database,
// through the loader's own entry point on the bench host's table. The memory comes in bulk
// blocks, as lindecode's loads take it, and is reused from load to load: what is timed is the
// load, not the kernel providing fresh pages for its tables.
void BM_LoadLdf(benchmark::State &st, const std::string &path) {
  Bench b;
  b.host.bulkRequests(true);
  std::error_code sizeError;
  const auto bytes = std::filesystem::file_size(path, sizeError);
  if (sizeError) {
    st.SkipWithError(("cannot read " + path).c_str());
    return;
  }
  PluginLog log;
  if (initLog(&log, b.services()) == 0) {
    st.SkipWithError("no memory for the log");
    return;
  }
  const int32_t loaded = loadLdf(&log, path.c_str(), nullptr).success;
  b.startTimedRuns();
  // Untimed loads until the memory is handed out again once, so that no timed load meets a
  // fresh page: the first touches of a page cost more than a load's work on it.
  b.requestedAtReuse = b.host.requestedBytes();
  while (!b.reuseDue(kLoadReuseThreshold)) {
    loadLdf(&log, path.c_str(), nullptr);
  }
  b.reuse();
  b.restartCounters();
  for (auto _ : st) {
    benchmark::DoNotOptimize(loadLdf(&log, path.c_str(), nullptr));
    b.reuseIfFull(st, kLoadReuseThreshold);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(bytes));
  st.counters["file_bytes"] = static_cast<double>(bytes);
  st.counters["loaded"] = loaded;
  st.counters["log_lines"] = b.logLinesPerRun(st);
  b.reportMemory(st);
}

std::filesystem::path corpusDir() {
  const char *configured = std::getenv("LIN_CORPUS_DIR");
  return configured != nullptr && configured[0] != '\0' ? configured : LIN_DEFAULT_CORPUS_DIR;
}

void registerLoadBenchmarks() {
  const auto add = [](const std::string &name, const std::filesystem::path &path) {
    benchmark::RegisterBenchmark(("BM_LoadLdf/" + name).c_str(), BM_LoadLdf, path.string())
        ->Unit(benchmark::kMicrosecond);
  };
  add("example_network", std::filesystem::path(LIN_EXAMPLES_DIR) / "example_network.ldf");

  const std::filesystem::path dir = corpusDir() / "ldf";
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".ldf") {
      files.push_back(entry.path());
    }
  }
  if (error) {
    std::fprintf(stderr,
                 "LDF corpus not found at %s (set LIN_CORPUS_DIR): its load benchmarks "
                 "are skipped\n",
                 dir.string().c_str());
    return;
  }
  std::sort(files.begin(), files.end());
  for (const auto &file : files) {
    add(file.stem().string(), file.lexically_normal());
  }
}

} // namespace

int main(int argc, char **argv) {
  registerLoadBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
