// PROTO_Interface: creates the plug-in state, registers the six settings and the decoding
// layers. Layers 2 and 3 exist only when the host holds a description-file path at
// registration time, because both read the database that layer 1 loads from it.
#include "host/plugin_state.h"

namespace {

constexpr int32_t kPluginInterfaceVersion = 2;
constexpr int32_t kLayerCount = 3;
constexpr uint64_t kBitElementSize = sizeof(BitElement);
constexpr uint64_t kFrameElementSize = sizeof(FrameElement);
constexpr uint64_t kSignalElementSize = sizeof(SignalElement);

// Each default is stored before its setting is registered, because registration may already put
// the host's value into that storage: the entry point tests ldfPath right afterwards. Storing a
// default after the call would wipe that value.
void registerSettings(HostServices *host, PluginState *state) {
  // The channel setting has no storage in PluginState, hence the null pointer.
  host->registerSetting(host, nullptr, LIN_SETTING_TEXT_CHANNEL, LIN_SETTING_CHANNEL);
  state->ldfPath[0] = '\0';
  host->registerSetting(host, state->ldfPath, LIN_SETTING_TEXT_LDF_PATH, LIN_SETTING_LDF_PATH);
  state->noencChoice = kShowNoenc;
  host->registerSetting(host, &state->noencChoice, LIN_SETTING_TEXT_NOENC_CHOICE,
                        LIN_SETTING_NOENC_CHOICE);
  state->compositeConfig[0] = '\0';
  host->registerSetting(host, state->compositeConfig, LIN_SETTING_TEXT_COMPOSITE_CONFIG,
                        LIN_SETTING_COMPOSITE_CONFIG);
  state->jitterSyncFieldDiv = kDefaultJitterSyncFieldDiv;
  host->registerSetting(host, &state->jitterSyncFieldDiv, LIN_SETTING_TEXT_JITTER_DIV,
                        LIN_SETTING_JITTER_DIV);
  state->maxSpikeTime = kDefaultMaxSpikeTime;
  host->registerSetting(host, &state->maxSpikeTime, LIN_SETTING_TEXT_MAX_SPIKE_TIME,
                        LIN_SETTING_MAX_SPIKE_TIME);
}

} // namespace

extern "C" LIN_DECODER_EXPORT int32_t PROTO_Interface(HostServices *host, int32_t) {
  // A host reporting an interface version below 2 gets no plug-in version written into its table.
  if (host->interfaceVersion >= 2) {
    host->pluginVersion = kPluginInterfaceVersion;
  }
  auto *state = static_cast<PluginState *>(host->allocMemory(host, sizeof(PluginState)));
  if (state == nullptr) {
    return -1;
  }
  // The result is held back until the fields below have values, since host memory is not zeroed.
  // The zeros are provisional: registerSettings replaces those of the three numeric settings with
  // their defaults.
  const int logReady = initLog(&state->log, host);
  state->database = nullptr;
  state->ldfPath[0] = '\0';
  state->compositeConfig[0] = '\0';
  state->maxSpikeTime = 0;
  state->jitterSyncFieldDiv = 0;
  state->noencChoice = 0;
  if (logReady == 0) {
    return -1;
  }
  registerSettings(host, state);

  // Every callback gets the same state pointer, which is how the layers share the settings and the
  // database.
  host->registerLayerDecoder(host, decodeBitLayer, state, kBitElementSize, 1);
  host->registerLayerText(host, bitLayerText, state, 1);
  // Only emptiness is tested, so a path to an unreadable file still registers all three layers.
  // Without a path the call still succeeds, with the bit layer alone and setLayerCount never
  // called.
  if (state->ldfPath[0] == '\0') {
    return 1;
  }
  host->registerLayerDecoder(host, decodeFrameLayer, state, kFrameElementSize, 2);
  host->registerLayerText(host, frameLayerText, state, 2);
  host->registerLayerDecoder(host, decodeSignalLayer, state, kSignalElementSize, 3);
  host->registerLayerText(host, signalLayerText, state, 3);
  host->registerLayerNames(host, signalLayerName, state, 3);
  host->setLayerCount(host, kLayerCount);
  return 1;
}
