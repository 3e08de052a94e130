// A look at the LIN line apart from the plug-in, so that lindecode can say what the decoder
// could not: where the line shows a break followed by a sync field (whether or not the bit
// layer took it as a header), whether it was held dominant for long, and whether it carries
// LIN traffic at all.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin_host.h"

namespace lindecode {

// Longer than this a dominant line is a fault, not traffic: the longest LIN break at the
// slowest rate lasts a few tens of ms.
inline constexpr int64_t kStuckDominantNs = 100'000'000;

struct LowSpan {
  int64_t start = 0; // falling edge (or the capture's start)
  int64_t end = 0;   // rising edge (or the capture's end)
};

struct LineSurvey {
  int64_t edges = 0;
  // Low phases that look like a break followed by a sync field: more than 11 of the bit times
  // the next five low phases give, each of those shorter than an eighth of it, at roughly even
  // periods. The bit layer's tighter tests decide which become headers.
  std::vector<LowSpan> breakCandidates;
  // Low phases longer than kStuckDominantNs, the capture's ends included.
  std::vector<LowSpan> stuckDominant;
};

// Surveys one channel. Pulses, high or low, no longer than `spikeLimitNs` are ignored, as the
// bit layer ignores them before its first header.
LineSurvey surveyLine(const SampleSource &line, int64_t spikeLimitNs);

// Break candidates that no break field element of the bit layer overlaps. `breakFields` are
// the [start, end] spans of the layer's break field elements, in time order.
int64_t countBreaksWithoutHeader(const std::vector<LowSpan> &candidates,
                                 const std::vector<LowSpan> &breakFields);

} // namespace lindecode
