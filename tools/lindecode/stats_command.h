// `lindecode stats`: the timing of a capture's traffic, per identifier and of the bus, from a
// decoding run with the description decode would use (given, or inferred from the traffic).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lindecode {

struct StatsOptions {
  std::string capturePath;
  std::optional<std::string> ldfPath;
  std::optional<std::string> channel; // name or 0-based index
  std::optional<std::string> compositeConfig;
  std::optional<std::string> sampleRate;
  std::optional<std::string> pluginPath;
  bool json = false; // one JSON object instead of the table
};

// Runs the subcommand; the result is the process exit status (those of decode).
int runStats(const StatsOptions &options);

// The table `stats` prints: the bus's bit rate, load and longest idle, then one aligned row per
// identifier. Each line ends in a newline.
struct BusTiming;
std::string formatTimingTable(const BusTiming &bus, int64_t captureStart);

} // namespace lindecode
