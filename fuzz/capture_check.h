// The invariants every capture reader promises (capture.h), checked on what a fuzzed read
// returns; a broken one aborts so that libFuzzer records the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture.h"
#include "checking_host.h"
#include "fuzz_inputs.h"

namespace fuzzcapture {

[[noreturn]] inline void broken(const char *invariant) {
  std::fprintf(stderr, "capture reader broke an invariant: %s\n", invariant);
  std::abort();
}

// `boundedSpan`: the readers refuse longer captures; the simulator is not held to it.
inline void checkCapture(const capture::Capture &c, bool boundedSpan = true) {
  if (c.end < c.start) {
    broken("start <= end");
  }
  // Unsigned: the difference of two far-apart signed times does not fit a signed one.
  if (boundedSpan && static_cast<uint64_t>(c.end) - static_cast<uint64_t>(c.start) >
                         static_cast<uint64_t>(fuzzinput::kTimeBound)) {
    broken("the capture spans at most 2^59 ns");
  }
  for (const capture::Channel &channel : c.channels) {
    if (channel.initialLevel != 0 && channel.initialLevel != 1) {
      broken("levels are 0 and 1");
    }
    int64_t previous = c.start;
    bool first = true;
    for (int64_t edge : channel.edges) {
      if (edge < previous || (!first && edge == previous) || edge > c.end) {
        broken("edges strictly increase within [start, end]");
      }
      previous = edge;
      first = false;
    }
  }
}

// Reads `data` as a file of `format` (written with `suffix`), checking the result.
inline void readAndCheck(std::string_view data, capture::Format format, const char *suffix,
                         uint64_t rateHz) {
  const std::string &path = fuzzhost::writeScratchFile(data, suffix);
  capture::ReadOptions options;
  options.sampleRateHz = rateHz;
  capture::Capture result;
  std::string error;
  if (capture::readCaptureAs(path, format, options, result, error)) {
    checkCapture(result);
  } else if (error.rfind(path, 0) != 0) {
    broken("a read error names the file first");
  }
}

} // namespace fuzzcapture
