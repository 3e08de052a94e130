/*
 * Fills new memory with a non-zero byte, turns setting texts into the adapter's typed values and
 * calls a registered layer's decoder directly. Settings have to be given before the plug-in
 * registers them, since that is when they reach its storage. Both layer look-ups throw when the
 * adapter returns null, so a test stops at the missing registration.
 */
#include "test_host.h"

#include <stdexcept>

namespace testhost {

namespace {

constexpr unsigned char kFillPattern = 0xA5;

} // namespace

TestHost::TestHost(int32_t interfaceVersion) : HostAdapter(interfaceVersion) {
  fillNewMemory(kFillPattern);
  services()->pluginVersion = -7; // so that a write by the plug-in shows
}

void TestHost::setSetting(const std::string &settingText, const std::string &value) {
  hostkit::SettingValues &s = settings();
  if (settingText == LIN_SETTING_TEXT_LDF_PATH) {
    s.ldfPath = value;
  } else if (settingText == LIN_SETTING_TEXT_COMPOSITE_CONFIG) {
    s.compositeConfig = value;
  } else if (settingText == LIN_SETTING_TEXT_NOENC_CHOICE) {
    s.noencChoice = static_cast<uint8_t>(value == "HIDEnoenc"   ? LIN_NOENC_HIDE
                                         : value == "SHOWnoenc" ? LIN_NOENC_SHOW
                                                                : std::stoi(value));
  } else if (settingText == LIN_SETTING_TEXT_JITTER_DIV) {
    s.jitterSyncFieldDiv = static_cast<int32_t>(std::stol(value));
  } else if (settingText == LIN_SETTING_TEXT_MAX_SPIKE_TIME) {
    s.maxSpikeTime = std::stoll(value);
  } else {
    throw std::invalid_argument("no setting has the text " + settingText);
  }
}

const LayerRegistration &TestHost::registered(int32_t layerNumber) const {
  const LayerRegistration *found = layer(layerNumber);
  if (found == nullptr) {
    throw std::out_of_range("layer " + std::to_string(layerNumber) + " not registered");
  }
  return *found;
}

int64_t TestHost::runLayer(int32_t layerNumber, std::vector<uint8_t> &output, int64_t capacity,
                           const void *input, int64_t inputCount) {
  const LayerRegistration *registered = layer(layerNumber);
  if (registered == nullptr) {
    throw std::runtime_error("layer not registered");
  }
  // One byte more than the elements need, with the same pattern: data() stays a real pointer at
  // capacity 0, and a write just past the end can be seen.
  output.assign(static_cast<size_t>(capacity) * registered->elementSize + 1, kFillPattern);
  // Layer 1 decodes the host's samples, so the caller's input and count are replaced.
  if (layerNumber == 1) {
    inputCount = sampleCount();
    input = nullptr;
  }
  return registered->decoder(services(), output.data(), capacity, input, inputCount,
                             registered->state);
}

} // namespace testhost
