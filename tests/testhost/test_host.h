// The host of the unit tests: the shared adapter (hostkit/host_adapter.h) with memory filled
// with a non-zero pattern (so that reliance on zeroed memory shows), settings given by their
// texts as strings, and a way to run one registered layer directly. Samples, abort cues,
// allocation refusals, log lines, element text with colours and the registration events are
// the adapter's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_adapter.h"
#include "lin_decoder/lin_decoder.h"

struct PluginState;

namespace testhost {

using hostkit::LayerRegistration;
using hostkit::Sample;
using hostkit::TextSpan;

class TestHost : public hostkit::HostAdapter {
public:
  explicit TestHost(int32_t interfaceVersion = LIN_INTERFACE_VERSION_2);

  // Value written into a setting's storage when the plug-in registers it, keyed by the
  // setting text (LIN_SETTING_TEXT_*; "SHOWnoenc,HIDEnoenc" takes "SHOWnoenc"/"HIDEnoenc" or
  // an index). Numbers are read here: a value that is no number throws.
  void setSetting(const std::string &settingText, const std::string &value);

  // Samples from a level at time `start` and the times of the level changes that follow;
  // a last sample at `end` closes the capture.
  void setEdges(int32_t initialLevel, int64_t start, const std::vector<int64_t> &edges,
                int64_t end) {
    setTransitions(initialLevel, start, edges, end);
  }

  // The registration of `layer`; throws when the plug-in registered no decoder for it.
  const LayerRegistration &registered(int32_t layer) const;

  // Calls the entry point with this table.
  int32_t load(ProtoInterfaceFn entryPoint) { return registerPlugin(entryPoint); }

  // Runs a registered layer's decoder over `input` into `output` (resized to `capacity`
  // elements of the layer's size). Layer 1 gets no input and the sample count.
  int64_t runLayer(int32_t layer, std::vector<uint8_t> &output, int64_t capacity,
                   const void *input = nullptr, int64_t inputCount = 0);
};

// A PluginState set up as the entry point does (log, defaults, then the host's settings
// written over them), without registering anything. Its memory comes from `host`.
PluginState *makePluginState(hostkit::HostAdapter &host);

} // namespace testhost
