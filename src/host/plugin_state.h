// The plug-in's only long-lived record, handed to every function it registers with the host,
// and the entry point's registration of settings and layers.
#pragma once

#include <cstdint>

#include "support/support.h"

struct LdfDatabase;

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
