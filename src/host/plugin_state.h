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

// The run's load of the description file named by the settings: the fresh database becomes
// state->database (the previous run's is abandoned). 1 on success, 0 when the load failed.
inline int loadDescriptionFile(PluginState *state) {
  const LdfLoadResult load = loadLdf(&state->log, state->ldfPath, state->compositeConfig);
  state->database = load.database;
  return load.success;
}

// The state's containers and messages belong to its log.
inline void *ownerAlloc(PluginState *state, uint64_t size) { return ownerAlloc(&state->log, size); }
inline int initBuffer(DynBuffer *buf, uint64_t elementSize, uint64_t capacity, PluginState *state) {
  return initBuffer(buf, elementSize, capacity, &state->log);
}
inline int initStack(IntStack *stack, uint64_t capacity, PluginState *state) {
  return initStack(stack, capacity, &state->log);
}
inline int32_t logPrintf(PluginState *state, const char *format, ...) LIN_PRINTF_FORMAT(2, 3);
inline int32_t logPrintf(PluginState *state, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int32_t length = logPrintfV(&state->log, format, arguments);
  va_end(arguments);
  return length;
}
inline void flushLog(PluginState *state) { flushLog(&state->log); }
