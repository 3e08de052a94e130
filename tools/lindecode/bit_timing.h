// The bit layer's timing settings as lindecode chooses them for a capture: the sync-field
// jitter divisor fitted to the capture's sample period, and the check that the user's values
// can match a LIN signal at all.
//
// The bit layer accepts a sync field when each of its low-to-low periods differs from the
// first by less than first period / divisor. On a sampled line each edge may lie up to one
// sample late, so two periods differ by up to two samples even when the transmitter is exact.
// The fitted divisor keeps the tolerance at kToleranceSamples samples or more at the fastest
// LIN rate, where the period is shortest; slower rates get a wider tolerance still.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lindecode {

// The divisor lindecode writes is never larger than the plug-in's own default.
inline constexpr int32_t kMaxJitterDivisor = 200;
// Tolerance in samples at kFastestBitRate: twice the worst quantisation of two periods.
inline constexpr int32_t kToleranceSamples = 4;
inline constexpr int32_t kFastestBitRate = 20000; // bit/s
inline constexpr int32_t kSlowestBitRate = 1000;  // bit/s

enum class JitterSource {
  user,          // --jitter-div
  fitted,        // chosen for the sample period, written into the plug-in's setting
  pluginDefault, // the sample period is fine enough, or unknown: the plug-in's value stays
};

struct JitterChoice {
  JitterSource source = JitterSource::pluginDefault;
  std::optional<int32_t> write; // value to write into "<jitterSyncFieldDiv>", none: keep
  double samplePeriodNs = 0;    // what the choice was made for (0: exact times)
};

// The divisor for a capture whose edges lie on a grid of `samplePeriodNs` (0: exact times).
// An explicit user value always wins. Otherwise the largest divisor that keeps the tolerance
// at kToleranceSamples at kFastestBitRate, from 1 up; kMaxJitterDivisor or more keeps the
// plug-in's default.
JitterChoice chooseJitterDivisor(std::optional<int32_t> userValue, double samplePeriodNs);

// The summary's words for a choice: "25 (fitted to the 1 µs sample period; --jitter-div
// overrides)". `pluginDefault` is the value the plug-in registered (shown when it stays).
std::string describeJitterChoice(const JitterChoice &choice, std::optional<int32_t> pluginDefault);

// "1 µs", "500 ns", "333.333 ns", "2.5 ms": a sample period for people.
std::string formatPeriod(double ns);

// Why the settings reject every LIN signal at every rate from kSlowestBitRate to
// kFastestBitRate, or empty when they can match one. `jitterDivisor` and `maxSpikeNs` are the
// values in force (the user's or the plug-in's).
std::string impossibleSettings(int32_t jitterDivisor, int64_t maxSpikeNs);

} // namespace lindecode
