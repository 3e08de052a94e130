// Layer 2: from bit-layer bytes to LIN frames (FrameElement), with node-configuration
// tracking that extends the database's NAD and identifier histories.
#pragma once

#include "layers/layer_run.h"
#include "support/support.h"

struct LdfDatabase;

// Assembles the `inputCount` bit-layer elements of `input` into `output`, which holds
// `capacity` elements. Allocates through `log` (whose host is the call's); node-configuration
// tracking adds to `database`, which may be null. Returns the number of elements written,
// kDecodeOutputFull or kDecodeStopped (the host asked to stop, or memory ran out).
int64_t decodeFrames(PluginLog *log, LdfDatabase *database, FrameElement *output, int64_t capacity,
                     const BitElement *input, int64_t inputCount);
// Writes the text of one element through `host`, with frame types from `database` (may be null).
void writeFrameText(HostServices *host, const LdfDatabase *database, const FrameElement *element);

// The LIN protected identifier of the identifier in the low six bits of `byte`.
uint8_t protectedId(uint8_t byte);
// Exclusive-or of the eight bits of `byte`.
uint8_t bitParity(uint8_t byte);
// The element's data bytes: inline when dataCount <= 8, else the host-memory array.
const uint8_t *frameData(const FrameElement *element);
