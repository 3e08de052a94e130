/*
 * Picks a jitter divisor from the capture's sample period, words that choice for the summary, and
 * tests the settings in force against the slowest LIN rate. The period travels inside
 * JitterChoice, so describeJitterChoice can tell unknown, exact and merely fine timing apart
 * later. Both message builders print times through formatPeriod. Nothing here keeps state between
 * calls.
 */
#include "bit_timing.h"

#include <cmath>

#include <fmt/format.h>

namespace lindecode {
namespace {

// A sync field's low-to-low period is two bit times.
constexpr double kNsPerSecond = 1e9;
constexpr double kFastestPeriodNs = 2 * kNsPerSecond / kFastestBitRate;
constexpr double kSlowestPeriodNs = 2 * kNsPerSecond / kSlowestBitRate;
constexpr double kSlowestBitNs = kNsPerSecond / kSlowestBitRate;

} // namespace

JitterChoice chooseJitterDivisor(std::optional<int32_t> userValue, double samplePeriodNs) {
  JitterChoice choice;
  choice.samplePeriodNs = samplePeriodNs;
  if (userValue) {
    choice.source = JitterSource::user;
    choice.write = userValue;
    return choice;
  }
  if (samplePeriodNs <= 0) {
    return choice;
  }
  // The fastest period is 100000 ns, so 1000 ns samples give 100000 / 4000 = 25. Rounding down
  // keeps the tolerance from falling below four samples. At 125 ns the result reaches 200 and the
  // plug-in's value stays.
  const double fit = std::floor(kFastestPeriodNs / (kToleranceSamples * samplePeriodNs));
  if (fit >= kMaxJitterDivisor) {
    return choice;
  }
  choice.source = JitterSource::fitted;
  // Sample periods above 25000 ns floor to 0, which is no usable divisor, so 1 is written.
  choice.write = fit < 1 ? 1 : static_cast<int32_t>(fit);
  return choice;
}

std::string formatPeriod(double ns) {
  struct Unit {
    double scale;
    const char *name;
  };
  static constexpr Unit kUnits[] = {{1e9, "s"}, {1e6, "ms"}, {1e3, "µs"}, {1, "ns"}};
  for (const Unit &unit : kUnits) {
    // The scale test lets ns take whatever is left, including zero and fractions below 1 ns.
    if (ns >= unit.scale || unit.scale == 1) {
      std::string number = fmt::format("{:.3f}", ns / unit.scale);
      // The decimal point stops this loop, so 500 ns goes from "500.000" to "500." and keeps its
      // own zeros.
      while (number.back() == '0') {
        number.pop_back();
      }
      if (number.back() == '.') {
        number.pop_back();
      }
      return number + " " + unit.name;
    }
  }
  return {};
}

std::string describeJitterChoice(const JitterChoice &choice, std::optional<int32_t> pluginDefault) {
  switch (choice.source) {
  case JitterSource::user:
    return fmt::format("{} (--jitter-div)", choice.write.value_or(0));
  case JitterSource::fitted:
    return fmt::format("{} (fitted to the {} sample period; --jitter-div overrides)",
                       choice.write.value_or(0), formatPeriod(choice.samplePeriodNs));
  case JitterSource::pluginDefault:
    break;
  }
  const std::string value = pluginDefault ? fmt::format("{}", *pluginDefault) : "unchanged";
  if (choice.samplePeriodNs <= 0) {
    return value + " (the plug-in's default; the capture's times share no sample period)";
  }
  if (choice.samplePeriodNs <= 1) {
    return value + " (the plug-in's default; the capture's times are exact to the ns)";
  }
  return fmt::format("{} (the plug-in's default, which the {} sample period allows)", value,
                     formatPeriod(choice.samplePeriodNs));
}

std::string impossibleSettings(int32_t jitterDivisor, int64_t maxSpikeNs) {
  if (static_cast<double>(maxSpikeNs) >= kSlowestBitNs) {
    return fmt::format("a spike limit of {} ns takes every pulse up to {} for a spike, while a "
                       "bit at {} bit/s, the slowest LIN rate, lasts {}: no sync field can be "
                       "recognised",
                       maxSpikeNs, formatPeriod(static_cast<double>(maxSpikeNs)), kSlowestBitRate,
                       formatPeriod(kSlowestBitNs));
  }
  // The slowest period is 2000000 ns; a larger divisor pushes period / divisor below 1 ns, and
  // faster rates leave even less.
  if (static_cast<double>(jitterDivisor) > kSlowestPeriodNs) {
    return fmt::format("a jitter divisor of {} leaves no tolerance (under 1 ns) even for the "
                       "{} sync-field period at {} bit/s, the slowest LIN rate: no sync field can "
                       "be recognised",
                       jitterDivisor, formatPeriod(kSlowestPeriodNs), kSlowestBitRate);
  }
  return {};
}

} // namespace lindecode
