// How the fuzz targets read their input bytes, in one place: the targets decode with these
// functions and the seed maker encodes with them, so that seeds stay valid inputs when an
// encoding changes. Every decoder accepts any byte sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzinput {

// Times served to the plug-in stay below this bound (about 18 years in ns), as the host
// guarantees: the bit layer's products of widths then cannot overflow.
inline constexpr int64_t kTimeBound = int64_t{1} << 59;

// Reads from the front of the input; past the end every read gives zeros.
struct Reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;

  bool atEnd() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint32_t u16() {
    const uint32_t low = byte();
    return low | static_cast<uint32_t>(byte()) << 8;
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | u16() << 16;
  }
  // An unsigned LEB128 number of up to nine bytes (63 bits).
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 63 && !atEnd(); shift += 7) {
      const uint8_t b = byte();
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        break;
      }
    }
    return value;
  }
  // The next `n` bytes (fewer at the end).
  std::string_view take(size_t n) {
    const size_t available = pos < size ? size - pos : 0;
    const size_t length = n < available ? n : available;
    std::string_view piece(reinterpret_cast<const char *>(data) + pos, length);
    pos += length;
    return piece;
  }
  std::string_view rest() { return take(size); }
};

inline void putVarint(std::string &out, uint64_t value) {
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    if (value != 0) {
      b |= 0x80;
    }
    out.push_back(static_cast<char>(b));
  } while (value != 0);
}

inline void putU16(std::string &out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void putU32(std::string &out, uint32_t value) {
  putU16(out, value & 0xFFFF);
  putU16(out, value >> 16);
}

// ---- one channel for the plug-in targets ----

// Flag bits of the first byte.
enum ChannelFlag : uint8_t {
  kStartLow = 0x01,     // the channel starts low (dominant)
  kHideNoenc = 0x02,    // "HIDEnoenc"
  kSetJitterDiv = 0x04, // the jitter divisor byte is given to the plug-in
  kSetMaxSpike = 0x08,  // the spike limit word is given to the plug-in
  kSmallArrays = 0x10,  // one layer starts with a small array (chosen by the abort byte)
  kAbortAtPoll = 0x20,  // the host asks to stop at the poll the abort byte names
  kComposite = 0x40,    // the composite configuration "Cfg" is selected
};

struct ChannelInput {
  uint8_t flags = 0;
  int8_t jitterDiv = 0;       // with kSetJitterDiv
  int64_t maxSpike = 0;       // with kSetMaxSpike: the word times 16 ns, sign-extended
  uint8_t abortPoll = 0;      // with kAbortAtPoll the poll answered 1; with kSmallArrays, layer
                              // abortPoll / 8 % 3 + 1 gets abortPoll % 8 elements of room first
  int64_t end = 0;            // the capture's end
  std::vector<int64_t> edges; // strictly increasing, from 1 ns on, below kTimeBound
};

// flags, jitter divisor, spike limit (16 bits), abort poll, then one varint per edge: the gap
// to the previous edge minus one ns. Decoding stops at the time bound; the capture ends a
// millisecond after its last edge (or at the bound).
inline ChannelInput decodeChannel(Reader &in) {
  ChannelInput c;
  c.flags = in.byte();
  c.jitterDiv = static_cast<int8_t>(in.byte());
  c.maxSpike = static_cast<int16_t>(in.u16()) * int64_t{16};
  c.abortPoll = in.byte();
  int64_t t = 0;
  while (!in.atEnd()) {
    const uint64_t gap = in.varint();
    if (gap >= static_cast<uint64_t>(kTimeBound - 1 - t)) {
      break;
    }
    t += static_cast<int64_t>(gap) + 1;
    c.edges.push_back(t);
  }
  c.end = t < kTimeBound - 1'000'001 ? t + 1'000'000 : kTimeBound - 1;
  return c;
}

inline std::string encodeChannel(const ChannelInput &c) {
  std::string out;
  out.push_back(static_cast<char>(c.flags));
  out.push_back(static_cast<char>(c.jitterDiv));
  putU16(out, static_cast<uint32_t>(static_cast<uint16_t>(c.maxSpike / 16)));
  out.push_back(static_cast<char>(c.abortPoll));
  int64_t t = 0;
  for (int64_t edge : c.edges) {
    putVarint(out, static_cast<uint64_t>(edge - t - 1));
    t = edge;
  }
  return out;
}

// plugin_ldf_fuzz: a 16-bit length, that many bytes of description file, then a channel.
struct LdfChannelInput {
  std::string_view ldf;
  ChannelInput channel;
};

inline LdfChannelInput decodeLdfChannel(Reader &in) {
  LdfChannelInput result;
  result.ldf = in.take(in.u16());
  result.channel = decodeChannel(in);
  return result;
}

inline std::string encodeLdfChannel(std::string_view ldf, const ChannelInput &channel) {
  std::string out;
  const size_t length = ldf.size() < 0xFFFF ? ldf.size() : 0xFFFF;
  putU16(out, static_cast<uint32_t>(length));
  out.append(ldf.substr(0, length));
  return out + encodeChannel(channel);
}

// ---- capture files ----

// Sample rates a one-byte selector chooses for the readers that take one: none, then rates
// that sampled LIN captures use.
inline constexpr uint64_t kRates[] = {0,      1'000'000, 153'600,    100'000,
                                      19'200, 1,         50'000'000, 4'000'000'000};

inline uint64_t rateOf(uint8_t selector) { return kRates[selector % std::size(kRates)]; }

// capture_fuzz's first byte: bits 0-1 the file name's extension, bits 2-4 the --samplerate
// selector, bit 5 without a description file (layer 1 alone); the rest is the file.
inline constexpr const char *kExtensions[] = {".vcd", ".sr", ".csv", ".bin"};

// sr_fuzz: the first byte's bit 0 chooses the mode. Clear: the archive is built from the input
// (a 16-bit length and that much metadata text, a chunk-count byte, then the logic data split
// into that many chunks "logic-1-1", ...), so that mutations reach the reader past the
// archive's CRC checks. Set: the rest of the input is the archive itself.
struct SessionParts {
  std::string_view metadata;
  std::vector<std::string_view> chunks;
};

inline SessionParts decodeSession(Reader &in) {
  SessionParts parts;
  parts.metadata = in.take(in.u16());
  const size_t count = in.byte() % 4 + 1;
  const std::string_view logic = in.rest();
  const size_t piece = (logic.size() + count - 1) / count;
  for (size_t k = 0; k < count; ++k) {
    const size_t from = k * piece < logic.size() ? k * piece : logic.size();
    parts.chunks.push_back(logic.substr(from, piece));
  }
  return parts;
}

inline std::string encodeSession(std::string_view metadata, std::string_view logic,
                                 uint8_t chunks) {
  std::string out(1, '\0');
  putU16(out, static_cast<uint32_t>(metadata.size()));
  out.append(metadata);
  out.push_back(static_cast<char>(chunks));
  out.append(logic);
  return out;
}

} // namespace fuzzinput
