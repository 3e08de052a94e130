// Helpers of the linsim tests: run a script text, and read the result back the way a UART
// would (sampling each bit in its middle), independently of the plug-in's decoder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"
#include "linsim.h"

namespace sim_test {

struct Run {
  bool ok = false;
  capture::Capture capture;
  std::string error;
};

inline Run play(const std::string &text, uint64_t seed = 1,
                const linsim::Network *network = nullptr) {
  Run run;
  linsim::Script script;
  if (!linsim::parseScript("test.lin", text, network, script, run.error)) {
    return run;
  }
  linsim::SimulationOptions options;
  options.seed = seed;
  run.ok = linsim::simulate(script, options, run.capture, run.error);
  return run;
}

struct Character {
  uint8_t value = 0;
  bool stopBitOk = true;
  int64_t start = 0; // falling edge of the start bit
};

struct Frame {
  int64_t breakStart = -1; // -1: characters without a break
  double breakBits = 0;
  double delimiterBits = 0;
  std::vector<Character> characters;
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (const Character &c : characters) {
      out.push_back(c.value);
    }
    return out;
  }
};

// Falling edges (times at which the level goes 1 -> 0) of a channel.
inline std::vector<int64_t> fallingEdges(const capture::Channel &ch) {
  std::vector<int64_t> out;
  int32_t level = ch.initialLevel;
  for (int64_t t : ch.edges) {
    if (level == 1) {
      out.push_back(t);
    }
    level ^= 1;
  }
  return out;
}

// Next change after time t (or the capture's end).
inline int64_t nextEdgeAfter(const capture::Channel &ch, int64_t t, int64_t end) {
  const auto it = std::upper_bound(ch.edges.begin(), ch.edges.end(), t);
  return it == ch.edges.end() ? end : *it;
}

// A low phase of at least 11 bit times starts a frame; every later falling edge that is not
// inside a character starts a character sampled at the middles of its ten bits.
inline std::vector<Frame> decode(const capture::Capture &c, double bitNs) {
  const capture::Channel &ch = c.channels.at(0);
  std::vector<Frame> frames;
  int64_t busyUntil = INT64_MIN;
  for (int64_t fall : fallingEdges(ch)) {
    if (fall < busyUntil) {
      continue;
    }
    const int64_t rise = nextEdgeAfter(ch, fall, c.end);
    if (static_cast<double>(rise - fall) >= 11 * bitNs) {
      Frame f;
      f.breakStart = fall;
      f.breakBits = static_cast<double>(rise - fall) / bitNs;
      f.delimiterBits = static_cast<double>(nextEdgeAfter(ch, rise, c.end) - rise) / bitNs;
      frames.push_back(f);
      busyUntil = rise;
      continue;
    }
    if (frames.empty()) {
      frames.push_back(Frame{});
    }
    Character character;
    character.start = fall;
    auto sample = [&](double bit) {
      return capture::levelAt(ch, fall + static_cast<int64_t>(std::llround((bit + 0.5) * bitNs)));
    };
    for (unsigned b = 0; b < 8; ++b) {
      character.value = static_cast<uint8_t>(character.value | (sample(1 + b) << b));
    }
    character.stopBitOk = sample(9) == 1;
    frames.back().characters.push_back(character);
    busyUntil = fall + static_cast<int64_t>(9.5 * bitNs);
  }
  return frames;
}

inline constexpr double kBit19200 = 1e9 / 19200;

} // namespace sim_test
