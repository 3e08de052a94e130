#include "line_survey.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace lindecode {
namespace {

// A sync byte 0x55 has five low phases: its start bit and data bits 1, 3, 5 and 7.
constexpr size_t kSyncLows = 5;

struct Low {
  int64_t start = 0;
  int64_t end = 0;
  bool leading = false; // began before the capture did: no falling edge was seen
};

// Collects completed low phases in a window of a break candidate and its five sync lows.
struct Survey {
  LineSurvey result;
  std::array<Low, kSyncLows + 1> window{};
  size_t filled = 0;

  void checkStuck(const Low &low) {
    if (low.end - low.start > kStuckDominantNs) {
      result.stuckDominant.push_back(LowSpan{low.start, low.end});
    }
  }

  // The oldest low of a full window against the five after it.
  bool isBreakCandidate() const {
    const Low &brk = window[0];
    if (brk.leading) {
      return false;
    }
    const int64_t width = brk.end - brk.start;
    for (size_t i = 1; i <= kSyncLows; ++i) {
      if (window[i].end - window[i].start >= width / 8) {
        return false;
      }
    }
    const int64_t span = window[kSyncLows].start - window[1].start; // eight bit times
    if (span <= 0 || span * 11 >= width * 8) {
      return false;
    }
    // Two bit times between the starts of consecutive sync lows, within a quarter.
    const int64_t period = span / 4;
    for (size_t i = 1; i < kSyncLows; ++i) {
      const int64_t p = window[i + 1].start - window[i].start;
      if (std::llabs(p - period) > period / 4) {
        return false;
      }
    }
    return true;
  }

  void complete(const Low &low) {
    checkStuck(low);
    if (filled == window.size()) {
      std::move(window.begin() + 1, window.end(), window.begin());
      --filled;
    }
    window[filled++] = low;
    if (filled == window.size() && isBreakCandidate()) {
      result.breakCandidates.push_back(LowSpan{window[0].start, window[0].end});
    }
  }
};

} // namespace

LineSurvey surveyLine(const SampleSource &line, int64_t spikeLimitNs) {
  Survey survey;
  survey.result.edges = line.edgeCount();
  int32_t level = line.initialLevel;
  Low open{line.start, line.start, line.initialLevel == 0}; // the low phase in progress
  Low last{};                                               // the newest completed low phase
  bool haveLast = false;
  for (int64_t i = 0; i < survey.result.edges; ++i) {
    const int64_t t = line.edgeTime(i);
    if (level == 1) {
      if (haveLast && t - last.end <= spikeLimitNs) {
        // The high phase was a spike: the last low phase goes on.
        open = last;
      } else {
        if (haveLast) {
          survey.complete(last);
        }
        open = Low{t, t, false};
      }
      haveLast = false;
    } else if (open.leading || t - open.start > spikeLimitNs) {
      last = Low{open.start, t, open.leading};
      haveLast = true;
    }
    // A low spike is ignored: the high phase before it goes on.
    level = 1 - level;
  }
  if (haveLast) {
    survey.complete(last);
  }
  if (level == 0) {
    survey.checkStuck(Low{open.start, line.end, open.leading});
  }
  return survey.result;
}

int64_t countBreaksWithoutHeader(const std::vector<LowSpan> &candidates,
                                 const std::vector<LowSpan> &breakFields) {
  int64_t count = 0;
  for (const LowSpan &candidate : candidates) {
    // The first break field that does not end before the candidate starts.
    const auto it =
        std::lower_bound(breakFields.begin(), breakFields.end(), candidate.start,
                         [](const LowSpan &field, int64_t start) { return field.end < start; });
    if (it == breakFields.end() || it->start > candidate.end) {
      ++count;
    }
  }
  return count;
}

} // namespace lindecode
