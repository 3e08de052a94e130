// `lindecode info`: what a capture holds before anything is decoded: its format, sample rate,
// duration and channels, and for each channel whether it carries LIN traffic, judged from
// the breaks and sync fields found in its edges, with the bit rate they give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"

namespace lindecode {

struct InfoOptions {
  std::string capturePath;
  std::optional<std::string> sampleRate; // for raw bytes and CSV without times
  bool json = false;
};

// LIN headers found in one channel's edges: a low phase of at least ten bit times (the
// break), a high phase of at least half a bit (its delimiter), then the ten edges of the sync
// byte 0x55, each one bit time from the last within a quarter. The bit time is the sync
// field's, measured between its first and last falling edge.
struct LinActivity {
  uint64_t headers = 0;
  double rateMin = 0; // bit/s, from the sync fields' lengths
  double rateMedian = 0;
  double rateMax = 0;
};

// Scans a channel for LIN headers. A channel without any has headers 0 and rates 0.
LinActivity findLinHeaders(const capture::Channel &channel);

// Runs the subcommand; the result is the process exit status (0, or 2 for a capture that
// cannot be read or a bad --samplerate). Messages go to standard error.
int runInfo(const InfoOptions &options);

} // namespace lindecode
