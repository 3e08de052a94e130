// Layer 3: frames grouped into signal, configuration and transport-layer elements
// (SignalElement), with their text and labels.
#pragma once

#include "host/plugin_state.h"

int64_t decodeSignalLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                          int64_t inputCount, PluginState *state);
void signalLayerText(HostServices *host, const void *element, PluginState *state);
const char *signalLayerName(HostServices *host, const void *element, PluginState *state);
