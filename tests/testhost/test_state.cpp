// A PluginState built the way the entry point builds it, for tests that call a layer's
// functions directly instead of through registration.
#include "host/plugin_state.h"
#include "test_host.h"

namespace testhost {

PluginState *makePluginState(hostkit::HostAdapter &host) {
  HostServices *services = host.services();
  auto *state = static_cast<PluginState *>(host.allocate(sizeof(PluginState)));
  // The null test comes first so that initLog is not handed a member of a null state. Either
  // failure gives the caller null.
  if (state == nullptr || initLog(&state->log, services) == 0) {
    return nullptr;
  }
  // The host may hand out memory filled with a pattern instead of zeros, so each of these fields
  // needs a value before it is read.
  state->database = nullptr;
  state->ldfPath[0] = '\0';
  state->compositeConfig[0] = '\0';
  state->noencChoice = kShowNoenc;
  state->jitterSyncFieldDiv = kDefaultJitterSyncFieldDiv;
  state->maxSpikeTime = kDefaultMaxSpikeTime;
  // Registering can write the host's value through the pointer, so it has to follow the defaults;
  // the other way round they would overwrite the settings.
  services->registerSetting(services, state->ldfPath, "<ldf>", LIN_SETTING_LDF_PATH);
  services->registerSetting(services, &state->noencChoice, "SHOWnoenc,HIDEnoenc",
                            LIN_SETTING_NOENC_CHOICE);
  services->registerSetting(services, state->compositeConfig, "<compositeConfig>",
                            LIN_SETTING_COMPOSITE_CONFIG);
  services->registerSetting(services, &state->jitterSyncFieldDiv, "<jitterSyncFieldDiv>",
                            LIN_SETTING_JITTER_DIV);
  services->registerSetting(services, &state->maxSpikeTime, "<maxSpikeTime>",
                            LIN_SETTING_MAX_SPIKE_TIME);
  return state;
}

} // namespace testhost
