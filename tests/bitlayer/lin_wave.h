// Builds the level changes of a LIN channel from protocol pieces (break, delimiter, sync
// byte, data bytes with start and stop bits, inter-byte space) at a given bit time, and
// decodes them through decodeBitLayer with a test host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "host/plugin_state.h"
#include "test_host.h"

namespace bittest {

// 19200 baud in nanoseconds, rounded so that 5/8, 4/8 and 1/32 of it are whole numbers.
inline constexpr int64_t kBitTime = 52000;

class LinWave {
public:
  explicit LinWave(int64_t bitTime = kBitTime, int64_t idleBits = 20) : bitTime_(bitTime) {
    high(idleBits * bitTime);
  }

  int64_t bitTime() const { return bitTime_; }
  // Pieces added from now on use this bit time.
  LinWave &setBitTime(int64_t bitTime) {
    bitTime_ = bitTime;
    return *this;
  }
  // Time at which the next piece starts.
  int64_t now() const { return now_; }

  LinWave &low(int64_t duration) { return phase(0, duration); }
  LinWave &high(int64_t duration) { return phase(1, duration); }
  LinWave &breakField(int64_t bits) { return low(bits * bitTime_); }
  LinWave &space(int64_t bits) { return high(bits * bitTime_); }
  // Start bit, eight data bits least significant first, stop-bit cell at stopLevel.
  LinWave &byte(uint8_t value, int32_t stopLevel = 1) {
    low(bitTime_);
    for (int bit = 0; bit < 8; ++bit) {
      phase((value >> bit) & 1, bitTime_);
    }
    return phase(stopLevel, bitTime_);
  }
  LinWave &bytes(const std::vector<uint8_t> &values, int64_t spaceBits = 0) {
    for (uint8_t value : values) {
      byte(value).space(spaceBits);
    }
    return *this;
  }
  // Break, a one-bit delimiter and the sync byte 0x55.
  LinWave &header(int64_t breakBits = 13) { return breakField(breakBits).space(1).byte(0x55); }

  // Times of the level changes so far; the wave starts at level 1 at time 0.
  const std::vector<int64_t> &edges() const { return edges_; }

  // Serves the wave from time 0 and closes it `tail` after the last piece. A wave built with
  // no leading idle time starts at level 0 when its first piece is low.
  void load(testhost::TestHost &host, int64_t tail = 0) const {
    if (!edges_.empty() && edges_.front() == 0) {
      host.setEdges(0, 0, std::vector<int64_t>(edges_.begin() + 1, edges_.end()), now_ + tail);
    } else {
      host.setEdges(1, 0, edges_, now_ + tail);
    }
  }

private:
  LinWave &phase(int32_t level, int64_t duration) {
    if (duration <= 0) {
      return *this;
    }
    if (level != level_) {
      edges_.push_back(now_);
      level_ = level;
    }
    now_ += duration;
    return *this;
  }

  int64_t bitTime_;
  int64_t now_ = 0;
  int32_t level_ = 1;
  std::vector<int64_t> edges_;
};

inline BitElement element(int64_t start, int64_t end, int32_t kind, int32_t flags = 0,
                          uint8_t value = 0) {
  BitElement e{};
  e.startTime = start;
  e.endTime = end;
  e.kind = kind;
  e.flags = flags;
  e.value = value;
  return e;
}
inline BitElement breakAt(int64_t start, int64_t bits, int64_t bitTime = kBitTime) {
  return element(start, start + bits * bitTime, breakField);
}
inline BitElement syncAt(int64_t start, int64_t bitTime = kBitTime) {
  return element(start, start + bitTime, syncField);
}
inline BitElement byteAt(int64_t start, uint8_t value, int32_t flags = 0,
                         int64_t bitTime = kBitTime) {
  return element(start, start + 10 * bitTime, dataByte, flags, value);
}

struct Decoded {
  int64_t result = 0;
  std::vector<BitElement> elements; // the elements written (none unless result > 0)
};

// Runs decodeBitLayer over the host's samples into an array of `capacity` elements, and
// checks that nothing was written past it.
inline Decoded decode(testhost::TestHost &host, PluginState *state, int64_t capacity = 64) {
  constexpr size_t kGuard = 4;
  constexpr unsigned char kPattern = 0xC3;
  const size_t room = static_cast<size_t>(capacity > 0 ? capacity : 0);
  std::vector<BitElement> output(room + kGuard);
  std::memset(static_cast<void *>(output.data()), kPattern, output.size() * sizeof(BitElement));
  Decoded decoded;
  decoded.result =
      decodeBitLayer(host.services(), output.data(), capacity, nullptr, host.sampleCount(), state);
  const auto *guard = reinterpret_cast<const unsigned char *>(output.data() + room);
  for (size_t i = 0; i < kGuard * sizeof(BitElement); ++i) {
    if (guard[i] != kPattern) {
      ADD_FAILURE() << "element written past the capacity of " << capacity;
      break;
    }
  }
  EXPECT_LE(decoded.result, capacity);
  if (decoded.result > 0) {
    output.resize(static_cast<size_t>(decoded.result));
    decoded.elements = output;
  }
  return decoded;
}

inline std::vector<BitElement> ofKind(const std::vector<BitElement> &elements, int32_t kind) {
  std::vector<BitElement> found;
  for (const BitElement &e : elements) {
    if (e.kind == kind) {
      found.push_back(e);
    }
  }
  return found;
}

} // namespace bittest

inline bool operator==(const BitElement &a, const BitElement &b) {
  return a.startTime == b.startTime && a.endTime == b.endTime && a.kind == b.kind &&
         a.flags == b.flags && a.value == b.value;
}

inline void PrintTo(const BitElement &e, std::ostream *os) {
  *os << "{kind " << e.kind << ", " << e.startTime << ".." << e.endTime << ", value 0x" << std::hex
      << static_cast<unsigned>(e.value) << std::dec << ", flags " << e.flags << "}";
}
