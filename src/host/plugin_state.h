// The plug-in's only long-lived record, handed to every function it registers with the host,
// and the entry point's registration of settings and layers.
#pragma once

#include <cstdint>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "support/support.h"

// The settings' storage sizes and defaults are part of the host interface: their home is the
// public header, which hosts compile against.
inline constexpr uint64_t kLdfPathSize = LIN_LDF_PATH_SIZE;
inline constexpr uint64_t kCompositeConfigSize = LIN_COMPOSITE_CONFIG_SIZE;
inline constexpr int64_t kDefaultMaxSpikeTime = LIN_DEFAULT_MAX_SPIKE_TIME;
inline constexpr int32_t kDefaultJitterSyncFieldDiv = LIN_DEFAULT_JITTER_SYNC_FIELD_DIV;

// noencChoice values of the "SHOWnoenc,HIDEnoenc" setting.
inline constexpr uint8_t kShowNoenc = LIN_NOENC_SHOW;
inline constexpr uint8_t kHideNoenc = LIN_NOENC_HIDE;

struct PluginState {
  PluginLog log;                              // message log; log.host is the current call's table
  LdfDatabase *database;                      // database of the latest run, or null
  char ldfPath[kLdfPathSize];                 // "<ldf>": description file path, empty = none
  char compositeConfig[kCompositeConfigSize]; // "<compositeConfig>": configuration name
  int64_t maxSpikeTime;                       // "<maxSpikeTime>", host time units
  int32_t jitterSyncFieldDiv;                 // "<jitterSyncFieldDiv>"
  uint8_t noencChoice;                        // "SHOWnoenc,HIDEnoenc": kShowNoenc or kHideNoenc
};

// The functions registered with the host for the three layers, in the shapes of its table.
int64_t decodeBitLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                       int64_t inputCount, PluginState *state);
void bitLayerText(HostServices *host, const void *element, PluginState *state);
int64_t decodeFrameLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                         int64_t inputCount, PluginState *state);
void frameLayerText(HostServices *host, const void *element, PluginState *state);
int64_t decodeSignalLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                          int64_t inputCount, PluginState *state);
void signalLayerText(HostServices *host, const void *element, PluginState *state);
const char *signalLayerName(HostServices *host, const void *element, PluginState *state);

// The run's load of the description file named by the settings: the fresh database becomes
// state->database (the previous run's is abandoned). 1 on success, 0 when the load failed.
inline int loadDescriptionFile(PluginState *state) {
  const LdfLoadResult load = loadLdf(&state->log, state->ldfPath, state->compositeConfig);
  state->database = load.database;
  return load.success;
}
