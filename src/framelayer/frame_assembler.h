// Internal to the frame layer: the working record of one decodeFrames call, shared by
// frame assembly and node-configuration tracking. Nothing in it outlives the call; the
// database changes that tracking makes are the only lasting effect.
#pragma once

#include <cstdint>

#include "framelayer/framelayer.h"
#include "layers/layer_run.h"
#include "ldf/ldf_database.h"

// FrameAssembler.state
enum AssemblerState : int32_t {
  idle = 0,          // no frame header in progress
  breakSeen = 1,     // a break field was received
  syncSeen = 2,      // break and sync received; the next byte is the PID
  inFrame = 3,       // PID accepted; data bytes, then the checksum byte
  headerlessData = 4 // collecting bytes that arrived without a header
};

struct FrameAssembler {
  int32_t state;                 // AssemblerState
  int32_t produced;              // FrameElements begun in this call
  int32_t capacity;              // elements the output array holds
  const BitElement *input;       // the BitElement being handled
  FrameElement *element;         // the FrameElement being filled (null before the first)
  const LdfFrame *frame;         // database frame of the element being filled, or null
  uint32_t configGeneration;     // 0 at the start of the call; advanced by tracking only
  uint8_t checksum;              // checksum accumulator
  uint8_t checksumSeen;          // 1 once the element's checksum byte has arrived
  int64_t frameStart;            // start time of the element being filled
  int64_t frameEnd;              // end time of the last BitElement that belongs to it
  const uint8_t *pendingRequest; // data bytes of the last well-formed configuration request
  DynBuffer extraData;           // data bytes from the ninth on of the element being filled

  PluginLog *owner;       // allocates through its host
  LdfDatabase *database;  // the latest run's database, or null
  FrameElement *elements; // the host's output array
  uint8_t elementOpen;    // 1 while the element being filled awaits its completion
};

// Classifies a complete diagnostic frame (diagClass), keeps the pending configuration request
// and, for a positive response that confirms an assignment, records the new NAD or frame
// identifiers in the database from a new generation on and attaches configText. kContinue, or
// kFailed when host memory ran out.
Step trackNodeConfiguration(FrameAssembler *assembler, FrameElement *element);
