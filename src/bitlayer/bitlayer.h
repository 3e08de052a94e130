// Layer 1: from the sampled level of the LIN channel to break fields, sync fields and data
// bytes (BitElement).
#pragma once

#include "layers/layer_run.h"

// The two settings the bit layer reads.
struct BitTiming {
  int64_t maxSpikeTime;       // before the first header, a phase this short is a spike
  int32_t jitterSyncFieldDiv; // the sync periods may deviate by a this-th of the first one
};

// Decodes the `sampleCount` samples that `host` serves into `output`, which holds `capacity`
// elements. Returns the number of elements written, kDecodeOutputFull or kDecodeStopped (the
// host asked to stop).
int64_t decodeBits(HostServices *host, const BitTiming *timing, BitElement *output,
                   int64_t capacity, int64_t sampleCount);
// Writes the text of one element through `host`.
void writeBitText(HostServices *host, const BitElement *element);

// ---- Working record of one decodeBits call, shared by header detection and byte assembly.
// Nothing of it survives the call.

// Entries in the ring of low phases: a break candidate, the five low phases of a sync byte
// 0x55 and the low phase in progress.
inline constexpr int32_t kRingSize = 7;

// One low (dominant) phase between a falling and a rising edge.
struct LowPhase {
  int64_t start; // time of the falling edge
  int64_t end;   // time of the rising edge
  int64_t width; // end - start
};

struct BitDecoder {
  int32_t synced;            // 0 until the first header of the call, then 1
  int32_t elementKind;       // kind given to assembled bytes (dataByte from the first header on)
  int32_t bitIndex;          // cell of the byte in progress: 0 start bit, 1..8 data, 9 stop bit
  int64_t bitTime;           // bit time measured from the last sync field
  int64_t lateThreshold;     // 5/8 bitTime: where a cell's level is sampled
  int64_t midThreshold;      // 4/8 bitTime: an edge after this and not after 5/8 is undefined
  int64_t byteStart;         // falling edge of the start bit of the byte in progress
  int64_t cellStart;         // start of the current bit cell
  int64_t previousCellStart; // start of the cell before it
  uint8_t byteValue;         // data bits gathered so far, least significant first
  int32_t byteFlags;         // BitElementFlag bits of the byte in progress
  int64_t spikeLimit;        // a phase not longer than this is a spike
  int64_t syncPeriod;        // first low-to-low period of the sync field under test
  int64_t syncTolerance;     // allowed deviation of the later periods from syncPeriod
  int32_t jitterDivisor;     // the sync periods may deviate by a this-th of the first one
  BitElement *output;        // the host's output array
  int64_t produced;          // elements written to output so far
  LowPhase lowPhases[kRingSize];
  int32_t ringHead;  // slot of the oldest completed low phase
  int32_t ringCount; // completed low phases from ringHead on (at most 6); the slot
                     // after them is open and holds the start of the phase in progress
};

// Hands every completed low phase of the ring to byte assembly and leaves the ring empty
// (ringHead at the open slot, ringCount 0); the high phase after the last of them ends at the
// start of the open slot. Before the first header the phases are discarded. kContinue, or
// kOutputFull when a finished byte found the output array (capacity elements) full.
Step drainRing(BitDecoder *decoder, int64_t capacity);
