// The plug-in's only long-lived record, handed to every function it registers with the host,
// and the entry point's registration of settings and layers.
#pragma once

#include <cstdint>

#include "support/support.h"

struct LdfDatabase;

inline constexpr uint64_t kLdfPathSize = 260;
inline constexpr uint64_t kCompositeConfigSize = 300;
inline constexpr int64_t kDefaultMaxSpikeTime = 12800;
inline constexpr int32_t kDefaultJitterSyncFieldDiv = 200;

// noencChoice values of the "SHOWnoenc,HIDEnoenc" setting.
inline constexpr uint8_t kShowNoenc = 0;
inline constexpr uint8_t kHideNoenc = 1;

struct PluginState {
  PluginLog log;                              // message log; log.host is the current call's table
  LdfDatabase *database;                      // database of the latest run, or null
  char ldfPath[kLdfPathSize];                 // "<ldf>": description file path, empty = none
  char compositeConfig[kCompositeConfigSize]; // "<compositeConfig>": configuration name
  int64_t maxSpikeTime;                       // "<maxSpikeTime>", host time units
  int32_t jitterSyncFieldDiv;                 // "<jitterSyncFieldDiv>"
  uint8_t noencChoice;                        // "SHOWnoenc,HIDEnoenc": kShowNoenc or kHideNoenc
};
