// Layer 3: frames grouped into signal, configuration and transport-layer elements
// (SignalElement), with their text and labels.
#pragma once

#include <cstdarg>

#include "layers/layer_run.h"
#include "support/support.h"

struct LdfDatabase;
struct LdfFrame;

// Groups the `inputCount` frame-layer elements of `input` into `output`, which holds `capacity`
// elements, looking frames and nodes up in `database` (may be null). The elements' frame lists
// are allocated through `log`, whose host is the call's. Returns the number of elements
// written, kDecodeOutputFull or kDecodeStopped (the host asked to stop, or memory ran out).
int64_t decodeSignals(PluginLog *log, const LdfDatabase *database, SignalElement *output,
                      int64_t capacity, const FrameElement *input, int64_t inputCount);

// What the text of a layer-3 element is written with.
struct SignalText {
  HostServices *host;          // receives the pieces of text
  const LdfDatabase *database; // the latest run's, or null
  uint8_t noencChoice;         // LIN_NOENC_SHOW: a signal without encoding type says so
};

// The text of one element, and its label.
void writeSignalText(const SignalText *out, const SignalElement *element);
const char *signalElementName(const SignalElement *element);

// Writes every signal of `frame`: name, colon and the value rendered through the signal's
// encoding type. `data` holds `available` readable bytes; a signal that lies beyond the frame's
// length or beyond those bytes is shown as broken, never read.
void formatSignalValues(const SignalText *out, const LdfFrame *frame, const uint8_t *data,
                        uint64_t available);

// The error texts of an element (frame error, PDU sequence and counter errors).
void appendErrorText(const SignalText *out, const SignalElement *element);

// The name of a node-configuration or diagnostic service identifier, or null when unknown.
const char *serviceName(uint8_t identifier);

// Element text output through the host (setTextColor, putText, printText).
void signalTextColor(const SignalText *out, int32_t color);
void signalTextPut(const SignalText *out, const char *text);
void signalTextPrint(const SignalText *out, const char *format, ...) LIN_PRINTF_FORMAT(2, 3);
