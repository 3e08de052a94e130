// Layer-1 decoder: follows the level changes of the LIN channel, recognises each header
// (break field and sync byte 0x55), measures the bit time from the sync byte and hands
// everything else to byte assembly.
//
// Only low (dominant) phases are tracked. They go into a ring of seven: the break
// candidate, the five low phases of the sync byte (start bit and data bits 1, 3, 5, 7) and
// the phase in progress. A low phase at least one eighth as long as the oldest entry, or a
// high phase that long inside the sync field, breaks the pattern and drains the ring; the
// long phase becomes the next break candidate.
#include <cstring>

#include "bitlayer/bitlayer.h"
#include "ldf/ldf_parser.h"

namespace {

// Samples of the main loop between two abort polls.
constexpr int32_t kAbortPollInterval = LIN_ABORT_POLL_INTERVAL;

int32_t slotAfter(int32_t slot, int32_t steps) { return (slot + steps) % kRingSize; }
int32_t slotBefore(int32_t slot) { return (slot + kRingSize - 1) % kRingSize; }

// One eighth of the oldest low phase. The phase widths are compared on 32 bits.
int64_t eighthOfOldest(const BitDecoder *d) {
  const auto width = static_cast<int32_t>(d->lowPhases[d->ringHead].width);
  return width >> 3;
}

// Divisor of the sync period that gives the allowed jitter. A divisor that is not positive
// would divide by zero or reject every sync field; the setting's default stands in for it.
int32_t jitterDivisor(const PluginState *state) {
  return state->jitterSyncFieldDiv > 0 ? state->jitterSyncFieldDiv : kDefaultJitterSyncFieldDiv;
}

void writeField(BitElement *element, const LowPhase *phase, int32_t kind) {
  std::memset(element, 0, sizeof *element);
  element->startTime = phase->start;
  element->endTime = phase->end;
  element->kind = kind;
}

enum class EdgeResult { kContinue, kOutputFull };

// The ring holds a break candidate and the five sync lows; the falling edge that starts the
// next byte has just been seen in `slot`. The span from the sync byte's start bit to the
// falling edge of its data bit 7 is eight bit times; the break must last more than 11 of them.
// Returns kOutputFull when the break and sync elements, or a byte the failed test drains,
// do not fit.
EdgeResult testHeader(BitDecoder *d, int32_t slot, int64_t capacity) {
  const LowPhase *breakPhase = &d->lowPhases[d->ringHead];
  const LowPhase *startBit = &d->lowPhases[slotAfter(d->ringHead, 1)];
  const LowPhase *bit7 = &d->lowPhases[slotAfter(d->ringHead, 5)];
  const int64_t span = bit7->start - startBit->start;
  if (span * 11 >= breakPhase->width * 8) {
    return drainRing(d, capacity) != 0 ? EdgeResult::kOutputFull : EdgeResult::kContinue;
  }
  if (d->produced + 1 >= capacity) {
    return EdgeResult::kOutputFull;
  }
  d->produced += 2;
  d->bitTime = span >> 3;
  const int64_t bitTime32 = static_cast<int32_t>(d->bitTime);
  d->lateThreshold = (bitTime32 * 5) >> 3;
  d->midThreshold = (bitTime32 * 4) >> 3;
  d->spikeLimit = bitTime32 >> 5;
  writeField(&d->output[d->produced - 2], breakPhase, breakField);
  writeField(&d->output[d->produced - 1], startBit, syncField);
  // The low phase starting now is the start bit of the first byte after the sync field; a
  // byte that was being assembled is dropped.
  d->ringHead = slot;
  d->ringCount = 0;
  d->synced = 1;
  d->bitIndex = 0;
  d->elementKind = dataByte;
  return EdgeResult::kContinue;
}

// A low phase starts at t; the high phase before it ends.
EdgeResult fallingEdge(BitDecoder *d, int64_t t, int32_t *lastSlot, int64_t capacity) {
  const int32_t slot = slotAfter(d->ringHead, d->ringCount);
  d->lowPhases[slot].start = t;
  if (d->ringCount == 0) {
    return EdgeResult::kContinue;
  }
  const int64_t high = t - d->lowPhases[*lastSlot].end;
  if (high <= d->spikeLimit) {
    // A high spike: the newest low phase is open again and goes on from its old start.
    d->ringCount -= 1;
    *lastSlot = slotBefore(*lastSlot);
    return EdgeResult::kContinue;
  }
  if (d->ringCount == 1) {
    return EdgeResult::kContinue; // the break delimiter may be of any length
  }
  if (d->ringCount == kRingSize - 1) {
    return testHeader(d, slot, capacity);
  }
  bool patternHolds = high < eighthOfOldest(d);
  if (patternHolds) {
    // One low and the high after it: two bit times of the sync byte.
    const int64_t period = t - d->lowPhases[*lastSlot].start;
    if (d->ringCount == 2) {
      d->syncPeriod = period;
      d->syncTolerance = static_cast<int32_t>(period) / jitterDivisor(d->pluginState);
    } else {
      const int64_t deviation = d->syncPeriod - period;
      patternHolds = (deviation < 0 ? -deviation : deviation) < d->syncTolerance;
    }
  }
  if (!patternHolds && drainRing(d, capacity) != 0) {
    return EdgeResult::kOutputFull;
  }
  return EdgeResult::kContinue;
}

// The low phase in the open slot ends at t.
EdgeResult risingEdge(BitDecoder *d, int64_t t, int32_t *lastSlot, int64_t capacity) {
  const int32_t slot = slotAfter(d->ringHead, d->ringCount);
  LowPhase *phase = &d->lowPhases[slot];
  const int64_t width = t - phase->start;
  if (width <= d->spikeLimit) {
    // A low spike never becomes an entry; the high phase before it goes on.
    return EdgeResult::kContinue;
  }
  phase->end = t;
  phase->width = width;
  if (d->ringCount >= 1 && width >= eighthOfOldest(d)) {
    // Too long for a sync bit: flush the ring; this phase becomes the new break candidate.
    if (drainRing(d, capacity) != 0) {
      return EdgeResult::kOutputFull;
    }
  }
  d->ringCount += 1;
  *lastSlot = slot;
  return EdgeResult::kContinue;
}

} // namespace

int64_t decodeBitLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                       int64_t inputCount, PluginState *state) {
  (void)input; // layer 1 reads the samples through the host
  BitDecoder decoder{};
  BitDecoder *d = &decoder;
  d->pluginState = state;
  d->output = static_cast<BitElement *>(output);
  d->spikeLimit = state->maxSpikeTime;
  state->log.host = host;

  // Layers 2 and 3 read the database of this run, so it is built before any sample.
  if (loadDescriptionFile(state) == 0) {
    return -2;
  }

  const int64_t sampleCount = inputCount;
  int64_t index = 0;
  int64_t time = 0;
  int32_t level = 0;
  // A capture that starts inside a low phase cannot tell how long it was: skip it.
  while (index < sampleCount) {
    host->getSample(host, index, &time, &level);
    index += 1;
    if (level != 0) {
      break;
    }
  }
  int32_t previousLevel = level != 0 ? 1 : 0;
  int32_t lastSlot = 0;
  int32_t pollCounter = 0;
  for (; index < sampleCount; ++index, ++pollCounter) {
    if (pollCounter == kAbortPollInterval) {
      if (host->isAbortRequested(host) != 0) {
        return -2;
      }
      pollCounter = 0;
    }
    host->getSample(host, index, &time, &level);
    const int32_t current = level != 0 ? 1 : 0;
    if (current == previousLevel) {
      continue;
    }
    const EdgeResult result = current == 0 ? fallingEdge(d, time, &lastSlot, capacity)
                                           : risingEdge(d, time, &lastSlot, capacity);
    if (result == EdgeResult::kOutputFull) {
      return -1;
    }
    previousLevel = current;
  }

  // A capture that ends high closes the last high phase at its last sample.
  if (sampleCount > 0 && previousLevel == 1) {
    d->lowPhases[slotAfter(d->ringHead, d->ringCount)].start = time;
  }
  if (drainRing(d, capacity) != 0) {
    return -1;
  }
  return d->produced;
}
