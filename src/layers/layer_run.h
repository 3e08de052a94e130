// What the three layer decoders share. Each is the same loop: set up, then for every input item
// poll for an abort and take one step, then finish. A step that cannot go on ends the call with
// the result it maps to; otherwise the call returns the number of elements written.
#pragma once

#include <cstdint>

#include "lin_decoder/lin_decoder.h"

// The results of a decoder call besides the element count, as the host interface defines them.
inline constexpr int64_t kDecodeOutputFull = -1; // the host's array is too small: the host
                                                 // enlarges it and runs again from layer 1
inline constexpr int64_t kDecodeStopped = -2;    // the host asked to stop, or host memory or
                                                 // the description file failed

// The outcome of one step inside a decoder (a level change, an input element, an output
// element begun or completed).
enum class Step : int32_t {
  kContinue,   // go on
  kOutputFull, // the host's array has no room for the next element
  kFailed,     // host memory ran out
};

// The result of the call that a step other than kContinue ends.
constexpr int64_t decodeResult(Step step) {
  return step == Step::kOutputFull ? kDecodeOutputFull : kDecodeStopped;
}

// The host's capacity as a decoder counts its elements: a negative capacity holds nothing, and
// one above `limit` is taken as `limit` rather than cut to its low bits, which could turn a huge
// array into a tiny one.
constexpr int64_t clampCapacity(int64_t capacity, int64_t limit) {
  return capacity < 0 ? 0 : capacity > limit ? limit : capacity;
}

// The abort poll of a decoder's main loop.
struct AbortPoll {
  HostServices *host;    // asked through isAbortRequested
  int32_t sinceLastPoll; // items begun since the last poll, or since the loop began
};

// Called before each item of the main loop. The host is asked once every
// LIN_ABORT_POLL_INTERVAL items, first before item number LIN_ABORT_POLL_INTERVAL (counted from
// 0); asking for every item would cost more than the items themselves. True when the host asked
// to stop: the call then returns kDecodeStopped.
inline bool abortRequested(AbortPoll *poll) {
  if (poll->sinceLastPoll == LIN_ABORT_POLL_INTERVAL) {
    if (poll->host->isAbortRequested(poll->host) != 0) {
      return true;
    }
    poll->sinceLastPoll = 0;
  }
  poll->sinceLastPoll += 1;
  return false;
}
