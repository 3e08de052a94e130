// The progress line of a long run: one line on standard error, rewritten in place, that says
// what lindecode is doing (reading the capture, decoding a layer) and how far it got. It
// appears only once the run has taken kProgressDelayNs, is refreshed a few times a second, and
// is erased before anything else is written, so that it never mixes with real output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace lindecode {

inline constexpr int64_t kProgressDelayNs = 500'000'000;
inline constexpr int64_t kProgressIntervalNs = 100'000'000;

struct ProgressLine {
  std::FILE *stream = stderr;
  bool enabled = false; // a terminal, and not --quiet
  int64_t delayNs = kProgressDelayNs;
  int64_t startNs = 0; // when the run began
  int64_t lastNs = 0;  // when the line was last written
  bool shown = false;  // the line is on screen
  std::string text;    // what it shows while shown
  int64_t updates = 0; // lines written, for tests of the host
};

// A monotonic clock in ns.
int64_t progressClockNs();

// Starts the clock of a run (the delay counts from here).
void progressStart(ProgressLine &progress);
// Shows `text` in place of the line, when enabled, the delay has passed and the last refresh
// is an interval old; otherwise does nothing.
void progressUpdate(ProgressLine &progress, const std::string &text);
// Erases the line if it is shown; call before writing anything else to either stream.
void progressClear(ProgressLine &progress);

// "12.3 MB", "512 kB", "900 B": a byte count for the line.
std::string progressBytes(uint64_t bytes);

} // namespace lindecode
