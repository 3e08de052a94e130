// The timing analysis of a finished decoding run: the host's element arrays handed to the
// analysis, and the frames' names taken from the signal layer's labels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_host.h"
#include "timing_analysis.h"

namespace lindecode {

// The frames of the run (from the frame layer when it ran, else cut from the bit layer) and
// their analysis, measuring bus load over time in `loadBuckets` parts.
struct RunTiming {
  std::vector<BusFrame> frames;
  BusTiming bus;
};
RunTiming timingOfRun(PluginHost &host, int loadBuckets);

// Each identifier's name: the label of the signal layer's first good element of a frame with
// that identifier. Empty without layer 3.
std::map<uint8_t, std::string> frameNames(PluginHost &host);

// The analysis as the JSON of `lindecode stats --json`, in camelCase: bitRate {min, mean,
// max, samples}, busLoad, longestIdleMs, frames [{id, name, count, periodMs, responseSpaceUs,
// durationOverMax, ...}]; a quantity nothing was measured of is null. Times of day are ms since
// `captureStart`. `withSeries` adds the plots' data: loadOverTime [[ms, share]] and each
// frame's periods [[ms, period ms]].
nlohmann::ordered_json timingJson(const BusTiming &bus, int64_t captureStart, bool withSeries);

} // namespace lindecode
