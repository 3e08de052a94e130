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

namespace {

int32_t slotAfter(int32_t slot, int32_t steps) { return (slot + steps) % kRingSize; }
int32_t slotBefore(int32_t slot) { return (slot + kRingSize - 1) % kRingSize; }

// One eighth of the oldest low phase. The phase widths are compared on 32 bits.
int64_t eighthOfOldest(const BitDecoder *d) {
  const auto width = static_cast<int32_t>(d->lowPhases[d->ringHead].width);
  return width >> 3;
}

// Divisor of the sync period that gives the allowed jitter. A divisor that is not positive
// would divide by zero or reject every sync field; the setting's default stands in for it.
int32_t jitterDivisor(const BitTiming *timing) {
  return timing->jitterSyncFieldDiv > 0 ? timing->jitterSyncFieldDiv
                                        : LIN_DEFAULT_JITTER_SYNC_FIELD_DIV;
}

void writeField(BitElement *element, const LowPhase *phase, int32_t kind) {
  std::memset(element, 0, sizeof *element);
  element->startTime = phase->start;
  element->endTime = phase->end;
  element->kind = kind;
}

// The ring holds a break candidate and the five sync lows; the falling edge that starts the
// next byte has just been seen in `slot`. The span from the sync byte's start bit to the
// falling edge of its data bit 7 is eight bit times; the break must last more than 11 of them.
// Returns kOutputFull when the break and sync elements, or a byte the failed test drains,
// do not fit.
Step testHeader(BitDecoder *d, int32_t slot, int64_t capacity) {
  const LowPhase *breakPhase = &d->lowPhases[d->ringHead];
  const LowPhase *startBit = &d->lowPhases[slotAfter(d->ringHead, 1)];
  const LowPhase *bit7 = &d->lowPhases[slotAfter(d->ringHead, 5)];
  const int64_t span = bit7->start - startBit->start;
  if (span * 11 >= breakPhase->width * 8) {
    return drainRing(d, capacity);
  }
  if (d->produced + 1 >= capacity) {
    return Step::kOutputFull;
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
  return Step::kContinue;
}

// A low phase starts at t; the high phase before it ends.
Step fallingEdge(BitDecoder *d, int64_t t, int32_t *lastSlot, int64_t capacity) {
  const int32_t slot = slotAfter(d->ringHead, d->ringCount);
  d->lowPhases[slot].start = t;
  if (d->ringCount == 0) {
    return Step::kContinue;
  }
  const int64_t high = t - d->lowPhases[*lastSlot].end;
  if (high <= d->spikeLimit) {
    // A high spike: the newest low phase is open again and goes on from its old start.
    d->ringCount -= 1;
    *lastSlot = slotBefore(*lastSlot);
    return Step::kContinue;
  }
  if (d->ringCount == 1) {
    return Step::kContinue; // the break delimiter may be of any length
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
      d->syncTolerance = static_cast<int32_t>(period) / d->jitterDivisor;
    } else {
      const int64_t deviation = d->syncPeriod - period;
      patternHolds = (deviation < 0 ? -deviation : deviation) < d->syncTolerance;
    }
  }
  if (!patternHolds) {
    return drainRing(d, capacity);
  }
  return Step::kContinue;
}

// The low phase in the open slot ends at t.
Step risingEdge(BitDecoder *d, int64_t t, int32_t *lastSlot, int64_t capacity) {
  const int32_t slot = slotAfter(d->ringHead, d->ringCount);
  LowPhase *phase = &d->lowPhases[slot];
  const int64_t width = t - phase->start;
  if (width <= d->spikeLimit) {
    // A low spike never becomes an entry; the high phase before it goes on.
    return Step::kContinue;
  }
  phase->end = t;
  phase->width = width;
  if (d->ringCount >= 1 && width >= eighthOfOldest(d)) {
    // Too long for a sync bit: flush the ring; this phase becomes the new break candidate.
    const Step step = drainRing(d, capacity);
    if (step != Step::kContinue) {
      return step;
    }
  }
  d->ringCount += 1;
  *lastSlot = slot;
  return Step::kContinue;
}

} // namespace

int64_t decodeBits(HostServices *host, const BitTiming *timing, BitElement *output,
                   int64_t capacity, int64_t sampleCount) {
  BitDecoder decoder{};
  BitDecoder *d = &decoder;
  d->jitterDivisor = jitterDivisor(timing);
  d->output = output;
  d->spikeLimit = timing->maxSpikeTime;
  // The element count is 64 bits wide: only a negative capacity needs clamping.
  const int64_t room = clampCapacity(capacity, INT64_MAX);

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
  AbortPoll poll{host, 0};
  for (; index < sampleCount; ++index) {
    if (abortRequested(&poll)) {
      return kDecodeStopped;
    }
    host->getSample(host, index, &time, &level);
    const int32_t current = level != 0 ? 1 : 0;
    if (current == previousLevel) {
      continue;
    }
    const Step step =
        current == 0 ? fallingEdge(d, time, &lastSlot, room) : risingEdge(d, time, &lastSlot, room);
    if (step != Step::kContinue) {
      return decodeResult(step);
    }
    previousLevel = current;
  }

  // A capture that ends high closes the last high phase at its last sample.
  if (sampleCount > 0 && previousLevel == 1) {
    d->lowPhases[slotAfter(d->ringHead, d->ringCount)].start = time;
  }
  const Step step = drainRing(d, room);
  if (step != Step::kContinue) {
    return decodeResult(step);
  }
  return d->produced;
}
