// The LIN traffic simulator: a line-based traffic script (bit rate, frames by identifier or by
// description-file name, diagnostic frames, gaps, repeats and injected faults) is parsed into
// statements, which are then played out as the edges of one LIN channel at integer
// nanoseconds. The LIN frame format is encoded here on its own terms (break, sync 0x55,
// protected identifier, 8N1 characters LSB first, classic or enhanced checksum), so captures
// made here are an independent check of the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"

namespace linsim {

// ---- LIN frame format ----

// The protected identifier of a 6-bit frame identifier: P0 = ID0^ID1^ID2^ID4 in bit 6,
// P1 = !(ID1^ID3^ID4^ID5) in bit 7.
uint8_t protectedId(uint8_t id);
// The inverted 8-bit sum with carry wrap-around over the data bytes, and over the protected
// identifier first when `enhanced`.
uint8_t linChecksum(uint8_t pid, const uint8_t *data, size_t length, bool enhanced);

// ---- the network from a description file ----

struct EncodingEntry {
  enum class Kind { Logical, Physical, Bcd, Ascii } kind = Kind::Logical;
  uint64_t minimum = 0; // logical: the value; physical: smallest raw value of the range
  uint64_t maximum = 0; // physical: largest raw value of the range
  double scale = 1.0;
  double offset = 0.0;
  std::string text; // logical text
};

struct SignalInfo {
  std::string name;
  unsigned offset = 0; // bit offset in the frame
  unsigned size = 0;   // bits
  std::vector<EncodingEntry> encoding;
};

struct FrameInfo {
  std::string name;
  bool hasId = false;
  uint8_t id = 0;
  unsigned length = 0;
  bool enhanced = true;
  bool unconditional = true; // false: sporadic or event-triggered (no signals of its own)
  std::vector<SignalInfo> signals;
};

struct Network {
  std::vector<FrameInfo> frames;
};

// Loads a description file with the plug-in's own LDF loader. `log` receives the loader's
// lines. Returns false with `error` when the load fails.
bool loadNetwork(const std::string &ldfPath, const std::string &compositeConfig, Network &out,
                 std::vector<std::string> &log, std::string &error);

// ---- traffic scripts ----

// A duration as written: nanoseconds, or bit times resolved at the bit rate in force when the
// statement runs.
struct Duration {
  double value = 0;
  bool inBits = false;
};

// Which character of a frame an option refers to: index 0 is the sync field, 1 the protected
// identifier, then the data bytes and the checksum; for `bytes` statements index 0 is the first
// byte. kBreakField is the break (and its delimiter), for spikes.
inline constexpr int kBreakField = -1;

struct SpikeOption {
  int character = 0; // character index or kBreakField
  double bit = 0;    // bit times from the start bit's (or the break's) beginning
  Duration width;
  int level = -1; // 0, 1, or -1 for the opposite of the level the spike lands on
};

struct FrameOptions {
  int checksumModel = -1;         // -1 default, 0 classic, 1 enhanced
  bool badParity = false;         // flip P1 of the protected identifier
  int pid = -1;                   // explicit protected identifier byte, -1 none
  bool badChecksum = false;       // send the checksum inverted
  int checksum = -1;              // explicit checksum byte, -1 none
  std::vector<int> stopBitErrors; // characters whose stop bit is sent dominant
  unsigned drop = 0;              // characters left out at the end
  double breakBits = -1;          // -1: the script's setting
  double delimiterBits = -1;
  bool hasSpace = false;
  Duration space; // between characters
  bool hasResponseSpace = false;
  Duration responseSpace; // between the header and the response
  bool hasOffset = false;
  double offsetPercent = 0; // bit-rate deviation of the whole frame
  bool hasResponseOffset = false;
  double responseOffsetPercent = 0; // bit-rate deviation of the response alone
  bool hasJitter = false;
  Duration jitter; // edges moved by up to +-jitter
  std::vector<SpikeOption> spikes;
};

struct Statement {
  enum class Kind {
    Bitrate,       // number: bits per second
    Checksum,      // number: 0 classic, 1 enhanced (default for frames by identifier)
    Interbyte,     // duration
    ResponseSpace, // duration
    Offset,        // number: percent
    Jitter,        // duration
    BreakBits,     // number
    DelimiterBits, // number
    Lead,          // duration: idle before the first output
    Trail,         // duration: idle after the last output
    Channel,       // text: channel name
    Gap,           // duration of idle line
    Spike,         // duration (width), level, optional absolute time
    Frame,         // header (and response when bytes are given)
    Bytes,         // characters without header
    Repeat,        // count, body
  };
  Kind kind = Kind::Gap;
  size_t line = 0;
  double number = 0;
  Duration duration;
  std::string text;
  int level = 0;
  bool hasAt = false;
  Duration at;
  // Frame and Bytes
  uint8_t id = 0;
  bool response = false; // frame: data bytes and checksum follow the header
  std::vector<uint8_t> data;
  bool diagnostic = false; // identifiers 0x3C/0x3D: classic checksum unless told otherwise
  int ldfChecksum = -1;    // frames by name: the description file's checksum model
  FrameOptions options;
  // Repeat
  uint64_t count = 0;
  std::vector<Statement> body;
};

struct Script {
  std::string path;
  std::vector<Statement> statements;
};

// Parses a script. `network` may be null (frames by name are then an error). Returns false
// with "PATH:LINE: problem" in `error`.
bool parseScript(const std::string &path, const std::string &text, const Network *network,
                 Script &out, std::string &error);

struct SimulationOptions {
  uint64_t seed = 1; // edge jitter: std::mt19937_64 seeded with this
  // The rate the capture will be sampled at, 0 for exact times. Every frame and every run of
  // bytes must get at least kMinSamplesPerBit samples per bit at the bit rate in force.
  uint64_t sampleRateHz = 0;
};

// Fewer samples per bit leave the edges too coarse to time a sync field or to sample a bit in
// its middle reliably.
inline constexpr double kMinSamplesPerBit = 8;

// Plays a script out as a one-channel capture (times in ns from 0, no sample rate). Returns
// false with "PATH:LINE: problem" for errors that show only while running, among them a
// sample rate too low for the bit rate in force.
bool simulate(const Script &script, const SimulationOptions &options, capture::Capture &out,
              std::string &error);

} // namespace linsim
