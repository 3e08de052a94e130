// Layer 2: from bit-layer bytes to LIN frames (FrameElement), with node-configuration
// tracking that extends the database's NAD and identifier histories.
#pragma once

#include "host/plugin_state.h"

int64_t decodeFrameLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                         int64_t inputCount, PluginState *state);
void frameLayerText(HostServices *host, const void *element, PluginState *state);

// The LIN protected identifier of the identifier in the low six bits of `byte`.
uint8_t protectedId(uint8_t byte);
// Exclusive-or of the eight bits of `byte`.
uint8_t bitParity(uint8_t byte);
// The element's data bytes: inline when dataCount <= 8, else the host-memory array.
const uint8_t *frameData(const FrameElement *element);
