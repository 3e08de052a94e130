// Layer 3: frames grouped into signal, configuration and transport-layer elements
// (SignalElement), with their text and labels.
#pragma once

#include <cstdarg>

#include "host/plugin_state.h"

struct LdfFrame;

int64_t decodeSignalLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                          int64_t inputCount, PluginState *state);
void signalLayerText(HostServices *host, const void *element, PluginState *state);
const char *signalLayerName(HostServices *host, const void *element, PluginState *state);

// Writes every signal of `frame` through the state's host: name, colon and the value rendered
// through the signal's encoding type. `data` holds `available` readable bytes; a signal that
// lies beyond the frame's length or beyond those bytes is shown as broken, never read.
void formatSignalValues(PluginState *state, const LdfFrame *frame, const uint8_t *data,
                        uint64_t available);

// The error texts of an element (frame error, PDU sequence and counter errors).
void appendErrorText(PluginState *state, const SignalElement *element);

// The name of a node-configuration or diagnostic service identifier, or null when unknown.
const char *serviceName(uint8_t identifier);

// Element text output through the state's host (setTextColor, putText, printText).
void signalTextColor(PluginState *state, int32_t color);
void signalTextPut(PluginState *state, const char *text);
void signalTextPrint(PluginState *state, const char *format, ...) LIN_PRINTF_FORMAT(2, 3);
