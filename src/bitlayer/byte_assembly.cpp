// Byte assembly: cuts the low phases handed over by the header detector into UART-style LIN
// bytes (low start bit, eight data bits least significant first, high stop bit).
//
// Cells are laid from the falling edge of each byte's start bit in whole bit times and are
// re-anchored only at the next byte's start bit. A cell takes the level at 5/8 of it; an
// edge after 4/8 and not after 5/8 makes the bit undefined (counted as 0). The cell in
// which a phase ends is decided by that phase when the level is known at 4/8, otherwise it
// is left to the following phase, which covers the rest of the cell.
#include <cstring>

#include "bitlayer/bitlayer.h"

namespace {

constexpr int32_t kStopBitCell = 9;

int32_t nextSlot(int32_t slot) { return (slot + 1) % kRingSize; }

// Writes the finished byte: kContinue, or kOutputFull when the output array is full.
Step emitByte(BitDecoder *d, int64_t capacity, int64_t byteEnd) {
  if (d->produced >= capacity) {
    return Step::kOutputFull;
  }
  BitElement *element = &d->output[d->produced];
  std::memset(element, 0, sizeof *element);
  element->startTime = d->byteStart;
  element->endTime = byteEnd;
  element->kind = d->elementKind;
  element->flags = d->byteFlags;
  element->value = d->byteValue;
  d->produced += 1;
  return Step::kContinue;
}

void setDataBit(BitDecoder *d) {
  // Cell 0 is the start bit and carries no data.
  if (d->bitIndex >= 1 && d->bitIndex <= 8) {
    d->byteValue = static_cast<uint8_t>(d->byteValue | (1u << (d->bitIndex - 1)));
  }
}

// The low phase [start, bound): every cell that ends inside it is a 0 bit, and the cell in
// which it ends is decided here when the level at 4/8 of it is still low. A low stop-bit
// cell ends the byte with stopBitError: the result is then true and byteEnd holds the end of
// that cell.
bool assembleLowPhase(BitDecoder *d, int64_t start, int64_t bound, int64_t *byteEnd) {
  if (d->bitIndex == 0) {
    d->cellStart = start;
    d->byteStart = start;
    d->byteValue = 0;
    d->byteFlags = 0;
  }
  d->previousCellStart = d->cellStart;
  d->cellStart += d->bitTime;
  while (d->cellStart < bound) {
    if (d->bitIndex == kStopBitCell) {
      d->byteFlags |= stopBitError;
      *byteEnd = d->cellStart;
      d->cellStart = d->previousCellStart;
      return true;
    }
    d->bitIndex += 1;
    d->previousCellStart = d->cellStart;
    d->cellStart += d->bitTime;
  }
  d->cellStart = d->previousCellStart;
  const bool lowAtLate = d->cellStart + d->lateThreshold < bound;
  const bool lowAtMid = d->cellStart + d->midThreshold < bound;
  if (!lowAtLate && !lowAtMid) {
    return false; // the high phase decides this cell
  }
  d->cellStart += d->bitTime;
  if (!lowAtLate) {
    d->byteFlags |= undefinedBitValue;
  }
  if (d->bitIndex == kStopBitCell) {
    d->byteFlags |= stopBitError;
    *byteEnd = d->cellStart;
    return true;
  }
  d->bitIndex += 1;
  return false;
}

// The high phase [cellStart, bound) after a low phase: every cell that ends inside it is a
// 1 bit, and the cell in which it ends is decided here when the level at 4/8 of it is
// still high. Returns true when the stop-bit cell completed the byte (byteEnd is then the
// end of that cell); the rest of the high phase is idle time before the next byte.
bool assembleHighPhase(BitDecoder *d, int64_t bound, int64_t *byteEnd) {
  bool completed = false;
  d->previousCellStart = d->cellStart;
  d->cellStart += d->bitTime;
  while (d->cellStart < bound) {
    if (d->bitIndex == kStopBitCell) {
      d->bitIndex = 0;
      *byteEnd = d->cellStart;
      completed = true;
      break;
    }
    setDataBit(d);
    d->bitIndex += 1;
    d->previousCellStart = d->cellStart;
    d->cellStart += d->bitTime;
  }
  d->cellStart = d->previousCellStart;
  if (d->bitIndex == 0) {
    // Either the byte is complete, or its start bit ended before the middle of its cell and
    // the high phase did not last a whole cell: no stop bit, no byte.
    return completed;
  }
  const bool highAtLate = d->cellStart + d->lateThreshold < bound;
  const bool highAtMid = d->cellStart + d->midThreshold < bound;
  if (!highAtLate && !highAtMid) {
    return false; // the next low phase decides this cell
  }
  d->cellStart += d->bitTime;
  if (highAtLate) {
    if (d->bitIndex == kStopBitCell) {
      d->bitIndex = 0;
      *byteEnd = d->cellStart;
      return true;
    }
    setDataBit(d);
    d->bitIndex += 1;
    return false;
  }
  d->byteFlags |= undefinedBitValue;
  if (d->bitIndex == kStopBitCell) {
    d->byteFlags |= stopBitError;
    d->bitIndex = 0;
    *byteEnd = d->cellStart;
    return true;
  }
  d->bitIndex += 1; // an undefined bit counts as 0
  return false;
}

} // namespace

Step drainRing(BitDecoder *d, int64_t capacity) {
  if (d->synced != 1) {
    // Nothing before the first header becomes a byte: without a sync field there is no bit
    // time to cut it with.
    d->ringHead = (d->ringHead + d->ringCount) % kRingSize;
    d->ringCount = 0;
    return Step::kContinue;
  }
  int32_t idx = d->ringHead;
  int64_t byteEnd = 0;
  while (d->ringCount > 0) {
    const LowPhase *low = &d->lowPhases[idx];
    if (assembleLowPhase(d, low->start, low->end, &byteEnd)) {
      // A stop-bit cell found low ends the byte; the rest of this low phase and the high
      // phase after it are not used, the next byte begins at the next falling edge.
      const Step step = emitByte(d, capacity, byteEnd);
      if (step != Step::kContinue) {
        return step;
      }
      d->bitIndex = 0;
    } else if (assembleHighPhase(d, d->lowPhases[nextSlot(idx)].start, &byteEnd)) {
      const Step step = emitByte(d, capacity, byteEnd);
      if (step != Step::kContinue) {
        return step;
      }
    }
    d->ringCount -= 1;
    idx = nextSlot(idx);
  }
  d->ringHead = idx;
  return Step::kContinue;
}
