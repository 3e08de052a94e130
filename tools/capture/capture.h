// Capture model shared by lindecode and linsim: a recording of digital channels held as level
// transitions, and readers and writers for VCD, sigrok session (.sr), CSV and raw byte files.
//
// Invariants of a Capture that every reader establishes and every writer relies on:
// - times are integer nanoseconds; start <= every edge < ... <= end;
// - each channel's edges are strictly increasing and every edge flips the level, starting from
//   initialLevel (so the level after edge k is initialLevel ^ ((k + 1) & 1));
// - levels are 0 (low, dominant) and 1 (high, recessive);
// - end - start is at most kMaxTimeSpanNs (times themselves may be negative).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture {

// The longest capture the readers accept, about 18 years: the decoder is served times from 0
// up to this, so that its products of phase widths (up to 11 times a width) stay in 64 bits.
inline constexpr int64_t kMaxTimeSpanNs = int64_t{1} << 59;

struct Channel {
  // Channel name as the file gives it (VCD reference, sigrok probe name, CSV header).
  std::string name;
  int32_t initialLevel = 1;   // level at Capture::start
  std::vector<int64_t> edges; // ns times of level changes, strictly increasing
};

struct Capture {
  std::vector<Channel> channels;
  int64_t start = 0;         // ns, time of the first sample
  int64_t end = 0;           // ns, the capture's end (time of the last sample, or the VCD end mark)
  uint64_t sampleRateHz = 0; // 0 = not sampled (VCD whose timescale means no rate, CSV with times)
  // The grid the edge times lie on, in ns: the sample period of a sampled capture (.sr, raw,
  // sample-per-line CSV, a CSV or VCD with a stated rate), else the VCD timescale or, where it
  // is coarser, the common step of the edge times (also of a CSV time column). Each edge may lie
  // up to one step after the moment the line changed. 0 when nothing tells (a timed CSV whose
  // times share no step): the times are then taken as exact.
  double samplePeriodNs = 0;
  // Problems that still left a usable capture (a truncated file, a missing data chunk), each
  // naming the file and the problem; the reader goes on after them.
  std::vector<std::string> warnings;
};

enum class Format { Vcd, Sigrok, Csv, Raw };

struct ReadOptions {
  uint64_t sampleRateHz = 0; // needed for raw bytes and CSV without time column
  // Called now and then while a capture is read: the bytes read (for a sigrok session: the
  // sample bytes inflated) so far, and their total where it is known in advance (else 0).
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// A path of "-" or "/dev/stdin" reads standard input: VCD, CSV and raw bytes stream through,
// a sigrok session is held in memory (a zip archive is read from its end). Detection by
// content then needs no seeking either; content that is none of the others is taken as raw
// bytes there when a sample rate is given.
//
// Finds the format of a file from its content first (zip magic, $timescale/$var, CSV header),
// then from its extension (.vcd, .sr, .csv, .bin/.raw). Returns false with an error text naming
// the file when it cannot be opened or nothing matches.
bool detectFormat(const std::string &path, Format &out, std::string &error);

// Reads a capture of any supported format (detected with detectFormat). Returns false with an
// error text naming the file, the line or offset and the problem; `out` is then unspecified.
bool readCapture(const std::string &path, const ReadOptions &options, Capture &out,
                 std::string &error);

// Same, with the format given by the caller instead of detected.
bool readCaptureAs(const std::string &path, Format format, const ReadOptions &options, Capture &out,
                   std::string &error);

struct WriteOptions {
  // Sampled formats quantise edges to this rate (0: the capture's own rate).
  uint64_t sampleRateHz = 0;
};

// Writes a capture in the given format. With a sample rate (options first, then the capture's)
// every edge moves to the nearest sample and pulses shorter than half a sample vanish; sigrok
// and raw output need one. VCD is written with the sample period as timescale where it is a
// 1/10/100 unit (else 1 ns), CSV with a time column in seconds and a row per change. Returns
// false with an error text naming the file on failure.
bool writeCapture(const std::string &path, Format format, const Capture &capture,
                  const WriteOptions &options, std::string &error);

// Index of the channel whose name equals `nameOrIndex`; failing that, the first whose name
// equals it without regard to (ASCII) case; failing that, a decimal number is taken as the
// 0-based position in `channels`. Returns -1 when none matches.
int findChannel(const Capture &capture, const std::string &nameOrIndex);

// Format by the file name's extension alone; false when the extension is not one of ours.
bool formatFromExtension(const std::string &path, Format &out);

// Short lower-case name of a format: "vcd", "sigrok", "csv", "raw".
const char *formatName(Format format);

// Level of a channel at time t (the level after every edge at or before t).
int32_t levelAt(const Channel &channel, int64_t t);

// Parses a sample rate such as "19200", "1 MHz", "12.345 kHz", "2.5GHz" exactly into Hz.
// Returns false for anything else, and for rates that are not a whole number of Hz or are 0.
bool parseSampleRate(const std::string &text, uint64_t &hz);

// Time of sample `index` at `rateHz`, rounded to the nearest ns with integer arithmetic.
int64_t sampleTimeNs(uint64_t index, uint64_t rateHz);

} // namespace capture
