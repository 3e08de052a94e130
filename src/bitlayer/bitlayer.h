// Layer 1: from the sampled level of the LIN channel to break fields, sync fields and data
// bytes (BitElement). Each run first loads the description file into a fresh database.
#pragma once

#include "host/plugin_state.h"

int64_t decodeBitLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                       int64_t inputCount, PluginState *state);
void bitLayerText(HostServices *host, const void *element, PluginState *state);
