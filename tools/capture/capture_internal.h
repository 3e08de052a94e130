// Helpers shared by the format readers and writers of the capture library; not part of its
// public interface.
#pragma once

#include "capture.h"
#include "zip_archive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace capture::detail {

// A capture file read once, front to back: a named file, or standard input for "-" and
// "/dev/stdin". Nothing is read twice and nothing seeks, so pipes work: the first bytes are
// read ahead for format detection (peek) and served again by read().
struct InputFile {
  std::string path;          // as the user gave it, for messages
  std::FILE *file = nullptr; // the open file, or stdin
  bool ownsFile = false;     // false for standard input
  std::string head;          // bytes read ahead, served before the file's
  size_t headPosition = 0;   // of head, already served
  uint64_t bytesRead = 0;    // served so far
  bool readFailed = false;
  // Told of bytesRead after every read, with the file's size (0 for a pipe); may be empty.
  std::function<void(uint64_t done, uint64_t total)> progress;
  uint64_t totalBytes = 0;

  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile();

  // Up to `size` bytes into `data`; fewer only at the end of the file or on a read error
  // (readFailed).
  size_t read(char *data, size_t size);
  // Reads ahead until `head` holds `size` bytes or the file ends; returns the bytes held.
  std::string_view peek(size_t size);
  // True when the input is a regular file that can be opened again by its path.
  bool isRegularFile() const;
};

// True for the names that stand for standard input: "-" and "/dev/stdin".
bool isStandardInput(const std::string &path);
// Opens `path` (or standard input); false with "PATH: cannot open: reason".
bool openInput(const std::string &path, InputFile &in, std::string &error);
// The rest of the input, appended to `data`; false with "PATH: read error" on failure.
bool readRest(InputFile &in, std::string &data, std::string &error);

// The text of an InputFile as lines, read in blocks: only the line being looked at (and the
// rest of its block) is held, so a text capture of any length streams through.
struct LineReader {
  InputFile *in = nullptr;
  std::unique_ptr<char[]> buffer; // bytes [0, size) read, of capacity
  size_t size = 0;
  size_t capacity = 0;
  size_t position = 0; // start of the next line in buffer
  bool ended = false;  // the input has no more bytes beyond buffer
  size_t lineNumber = 0;

  // The next line, without its line end (LF, or CR LF); `terminated` is false for a last line
  // that the file ends in the middle of. The view lives until the next call. False at the end.
  bool next(std::string_view &line, bool &terminated);
};

// When the VCD reader hands a regular file's value changes to its parallel parser: files below
// minBytes, standard input and pipes are read line by line alone. The body is read in chunks of
// chunkBytes, cut into windows of about windowBytes at line starts, parsed on up to maxThreads
// threads and joined in order. Tests lower the limits, or switch the parser off, to hold it
// against the line-by-line reader on small texts.
struct VcdParallelLimits {
  bool enabled = true;
  uint64_t minBytes = uint64_t{1} << 20;
  size_t chunkBytes = size_t{1} << 20;
  size_t windowBytes = size_t{64} << 10;
  size_t maxThreads = 8;
};
VcdParallelLimits &vcdParallelLimits();
// The lines the parallel parser took in this thread's reads, added up (for tests).
uint64_t &vcdParallelLinesTaken();

// Per-format entry points, called by readCapture / writeCapture.
bool readVcd(InputFile &in, const ReadOptions &options, Capture &out, std::string &error);
bool readSigrok(InputFile &in, const ReadOptions &options, Capture &out, std::string &error);
bool readCsv(InputFile &in, const ReadOptions &options, Capture &out, std::string &error);
bool readRaw(InputFile &in, const ReadOptions &options, Capture &out, std::string &error);
bool writeVcd(const std::string &path, const Capture &capture, uint64_t rateHz, std::string &error);
bool writeSigrok(const std::string &path, const Capture &capture, uint64_t rateHz,
                 std::string &error);
bool writeCsv(const std::string &path, const Capture &capture, uint64_t rateHz, std::string &error);
bool writeRaw(const std::string &path, const Capture &capture, uint64_t rateHz, std::string &error);

// The bytes of a raw zip entry, inflated where it is deflated, into `out` (entry.size bytes);
// false when they do not inflate to exactly the entry's size or do not have its CRC-32.
bool expandRawEntry(const ZipRawEntry &entry, unsigned char *out);

// Receives an entry's bytes piece by piece, in order; every piece holds whole samples.
using SamplePieces = std::function<void(const unsigned char *data, size_t length)>;

// True where entries can be inflated piece by piece into a small buffer (ISA-L's inflater,
// loaded when first asked for): the samples are then scanned while they are still in the
// cache, and no chunk-sized buffer is needed.
bool canInflateInPieces();

// What inflating in pieces needs besides the entry: the inflater's state and the buffer the
// pieces come out in, kept from entry to entry by a thread that inflates several (their pages
// are then touched once). Opaque here: the inflater's own types stay in raw_inflate.cpp.
struct PieceInflater {
  void *state = nullptr;
  unsigned char *buffer = nullptr;

  PieceInflater() = default;
  PieceInflater(const PieceInflater &) = delete;
  PieceInflater &operator=(const PieceInflater &) = delete;
  ~PieceInflater();
};

// Allocates what `inflater` needs, so that the thread that prepares it does the allocating
// (see sigrok_format.cpp); false when there is no memory, or nothing to do without ISA-L.
bool preparePieceInflater(PieceInflater &inflater);

// The bytes of a raw zip entry of whole `unitSize`-byte samples, inflated where it is
// deflated, handed to `take` in pieces of whole samples; false when they do not inflate to
// exactly the entry's size or do not have its CRC-32 (`take` may have seen some by then), or
// when canInflateInPieces() is false or there is no memory for `inflater`.
bool expandRawEntryInPieces(const ZipRawEntry &entry, unsigned unitSize, const SamplePieces &take,
                            PieceInflater &inflater);

// Memory for one chunk's samples, kept from chunk to chunk (its contents are not cleared).
struct ChunkBuffer {
  unsigned char *data = nullptr;
  size_t capacity = 0;

  ChunkBuffer() = default;
  ChunkBuffer(const ChunkBuffer &) = delete;
  ChunkBuffer &operator=(const ChunkBuffer &) = delete;
  ~ChunkBuffer();
  // Room for at least `size` bytes; false when there is no memory for it.
  bool reserve(size_t size);
};

// A large buffer of scratch bytes. On Linux it is mapped whole and asked for huge pages, so that
// its first touch costs a fault for every 2 MiB rather than for every 4 KiB (on a virtual
// machine each fresh page is slow to fault in, slower than reading the bytes put there);
// elsewhere it comes from the heap. Its contents start undefined.
struct ScratchMemory {
  char *data = nullptr;
  size_t size = 0;
  bool mapped = false;

  ScratchMemory() = default;
  ScratchMemory(const ScratchMemory &) = delete;
  ScratchMemory &operator=(const ScratchMemory &) = delete;
  ~ScratchMemory();
  // At least `bytes` bytes (what it held is lost); false when there is no memory for them.
  bool allocate(size_t bytes);
};

// Asks for huge pages for the whole 2 MiB blocks inside [data, data + bytes), memory the
// caller owns and has not touched there yet (a large reserved edge list): its first touch
// then faults once a block instead of once a page. Nothing on other systems; the contents
// are never changed.
void adviseHugePages(const void *data, size_t bytes);

// True when a capture starting at `start` may reach time `t` (t >= start): the span is at most
// kMaxTimeSpanNs. Otherwise `problem` says so, for the caller to put the file and line before.
bool checkTimeSpan(int64_t start, int64_t t, std::string &problem);

// Writes `data` to a file (replacing it); false with a message naming the file on failure.
bool writeWholeFile(const std::string &path, std::string_view data, std::string &error);

// The level of a channel being built changes to `level` at time t (t never before the last
// change). Keeps the Capture invariants: a change at the capture's start becomes the initial
// level, a change back at the time of the previous edge removes that edge, no edge repeats a level.
struct ChannelBuilder {
  Channel *channel = nullptr;
  int32_t level = 1; // level after the last edge

  void begin(Channel &target, int32_t initial) {
    channel = &target;
    target.initialLevel = initial;
    target.edges.clear();
    level = initial;
  }
  void set(int64_t t, int32_t newLevel, int64_t start) {
    if (newLevel == level) {
      return;
    }
    level = newLevel;
    if (channel->edges.empty() && t <= start) {
      channel->initialLevel = newLevel;
      return;
    }
    if (!channel->edges.empty() && channel->edges.back() == t) {
      channel->edges.pop_back();
      return;
    }
    channel->edges.push_back(t);
  }
};

// A sample whose masked word differs from the one before it: its index (within the block
// scanned) and the word from it on.
struct SampleChange {
  uint64_t sample;
  uint64_t word;
};

// Scans `count` whole samples of `unitSize` bytes at `data` and appends to `changes` each one
// whose masked word differs from the sample before it (`previous` for the first). Runs without
// a change are skipped 64 bytes at a time where the unit size divides 8. Returns the masked
// word of the last sample (`previous` when count is 0).
uint64_t scanChanges(const unsigned char *data, uint64_t count, unsigned unitSize, uint64_t mask,
                     uint64_t previous, std::vector<SampleChange> &changes);

// The masked word of the sample at `data`.
uint64_t sampleWord(const unsigned char *data, unsigned unitSize, uint64_t mask);

// scanChanges for a capture of one channel, `mask` its one bit: every change is an edge, so
// only where they are is written down, as `first` plus the index of the changed sample, to
// `offsets` (appended; each must fit 32 bits). Returns the masked word of the last sample.
uint64_t scanEdgeOffsets(const unsigned char *data, uint64_t count, unsigned unitSize,
                         uint64_t mask, uint64_t previous, uint32_t first,
                         std::vector<uint32_t> &offsets);

// Whether scanEdgeOffsets compares 32 bytes at a time (where the processor has AVX2, found when
// first asked); tests switch it off to hold the 16-byte comparison against the same results.
bool &wideScan();

// Turns a stream of little-endian sample words (unitSize bytes each) into channel edges:
// channel k of `out` is bit bits[k] of the word. Only changes of the masked word cost time,
// so long runs of equal samples are skipped (see scanChanges).
struct SampleScanner {
  Capture *out = nullptr;
  std::vector<unsigned> bits;           // bit number of each channel of `out`
  std::vector<ChannelBuilder> builders; // one per channel
  unsigned unitSize = 1;
  uint64_t mask = 0; // enabled bits
  uint64_t rateHz = 0;
  // ns per sample when the rate divides 1 GHz (else 0), and the last index whose time that
  // gives without overflow: sampleTimeNs without its divisions, once per edge.
  uint64_t periodNs = 0;
  uint64_t lastWholeIndex = 0;
  uint64_t sampleCount = 0; // complete samples seen so far
  uint64_t previous = 0;    // masked word of the last sample
  unsigned char partial[8] = {};
  unsigned partialLength = 0;        // bytes of an incomplete sample carried between feed() calls
  std::vector<SampleChange> changes; // scratch of feed()

  // Prepares `capture` (channels already named) for samples of `unitSize` bytes at `rate`.
  void begin(Capture &capture, std::vector<unsigned> channelBits, unsigned sampleBytes,
             uint64_t rate);
  void feed(const unsigned char *data, size_t length);
  // Takes the next `count` samples scanned elsewhere (with scanChanges, from the block's
  // first sample on): the masked word of their first sample and the changes after it, whose
  // indices count from that first sample. Only between whole samples (partialLength 0).
  void feedScanned(uint64_t firstWord, const std::vector<SampleChange> &blockChanges,
                   uint64_t count);
  // The edges of `count` samples scanned elsewhere (as for feedScanned), as each channel's
  // sample offsets from their first sample, into `offsets` (one list per channel): half the
  // memory of times, and no knowledge of where the block lies in the capture. False, leaving
  // `offsets` unspecified, for a block of more than 2^32 samples. Reads the scanner only, so
  // that worker threads can call it at once.
  bool edgeOffsets(uint64_t firstWord, const std::vector<SampleChange> &blockChanges,
                   uint64_t count, std::vector<std::vector<uint32_t>> &offsets) const;
  // Whether the `count` samples from sample `base` on have times that are whole multiples of
  // the sample period (index * periodNs): the times of their edges then rise strictly, and
  // appending them is all the channel builders would do, as feedOffsets does.
  bool wholeTimes(uint64_t base, uint64_t count) const {
    return periodNs != 0 && count > 0 && base <= lastWholeIndex &&
           count - 1 <= lastWholeIndex - base;
  }
  // Takes the next `count` samples as edgeOffsets gave them, with the masked words of their
  // first and last sample; only where wholeTimes(sampleCount, count).
  void feedOffsets(uint64_t firstWord, uint64_t lastWord,
                   const std::vector<std::vector<uint32_t>> &offsets, uint64_t count);
  // Makes room in channel k's edge list for more[k] edges beyond those it has, where it has
  // less (room not yet written to costs no memory).
  void reserveEdges(const std::vector<size_t> &more);
  // Completes the capture: start 0, end = time of sample count. Returns false when the data
  // stopped inside a sample (partialLength bytes left over).
  bool finish();

private:
  int64_t timeOf(uint64_t index) const {
    return periodNs != 0 && index <= lastWholeIndex ? static_cast<int64_t>(index * periodNs)
                                                    : sampleTimeNs(index, rateHz);
  }
  void firstSample(uint64_t word);
  void change(uint64_t index, uint64_t word);
};

// Sample index nearest to time t of a capture starting at `start` (negative offsets give 0).
uint64_t nearestSample(int64_t t, int64_t start, uint64_t rateHz);
// Number of samples a capture of [start, end] spans at rateHz (at least 1).
uint64_t sampleCountOf(const Capture &capture, uint64_t rateHz);

// One channel's edges as sample indices: each edge moved to the nearest sample, pairs that land
// on the same sample cancel (a pulse shorter than a sample period vanishes), edges at sample 0
// fold into the initial level and edges at or after `count` are dropped.
struct QuantisedChannel {
  int32_t initialLevel = 1;
  std::vector<uint64_t> samples; // strictly increasing, each in [1, count)
};
QuantisedChannel quantiseChannel(const Channel &channel, int64_t start, uint64_t rateHz,
                                 uint64_t count);

// Renders `capture` as `count` sample words of `unitSize` bytes (channel k = bit k).
std::vector<unsigned char> renderSamples(const std::vector<QuantisedChannel> &channels,
                                         unsigned unitSize, uint64_t count);

// "12.345 kHz", "1 MHz", "500 Hz": the form sigrok session files use.
std::string sampleRateText(uint64_t hz);

// Parses an unsigned decimal integer of the whole text; false on anything else or overflow.
bool parseUnsigned(std::string_view text, uint64_t &value);
// Parses a decimal number with optional sign, fraction and exponent ("1.5e-06", "-0.25") as an
// integer count of 10^-scaleDigits units, rounded to nearest. False on bad text or overflow.
bool parseScaledDecimal(std::string_view text, int scaleDigits, int64_t &value);

// The common step of a capture's edge times, `step` ns, counts as its sample period only when it
// is plainly finer than the signal: at most an eighth of the median time between a channel's
// consecutive edges, over at least kMinStepIntervals of them. Edges of an unsampled recording
// can share a step by chance (every edge on a whole bit time of 50 µs); that step is no grid.
// Returns `step`, or 0 when it does not count.
inline constexpr size_t kMinStepIntervals = 16;
double plausibleStepNs(const Capture &capture, double step);

// "D0", "D1", ...: the name of channel k where the file gives none.
std::string defaultChannelName(size_t k);

std::string_view trim(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace capture::detail
