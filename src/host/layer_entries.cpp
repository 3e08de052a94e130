// The functions the entry point registers for the three layers. Each takes the plug-in state,
// as the host interface has it, and hands its layer only what that layer reads: the log (the
// allocator and message sink), the database and the settings.
#include "bitlayer/bitlayer.h"
#include "framelayer/framelayer.h"
#include "host/plugin_state.h"
#include "layers/layer_run.h"
#include "signallayer/signallayer.h"

namespace {

// Every decoder call begins here. The call's host becomes the log's, since every allocation
// and message of the run goes through the log and the host may pass another table on each
// call. Null when the host passed no state.
PluginLog *beginDecoderCall(PluginState *state, HostServices *host) {
  if (state == nullptr) {
    return nullptr;
  }
  state->log.host = host;
  return &state->log;
}

} // namespace

int64_t decodeBitLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                       int64_t inputCount, PluginState *state) {
  (void)input; // layer 1 reads the samples through the host
  if (beginDecoderCall(state, host) == nullptr) {
    return kDecodeStopped;
  }
  // Layers 2 and 3 read the database of this run, so it is built before any sample.
  if (loadDescriptionFile(state) == 0) {
    return kDecodeStopped;
  }
  const BitTiming timing{state->maxSpikeTime, state->jitterSyncFieldDiv};
  return decodeBits(host, &timing, static_cast<BitElement *>(output), capacity, inputCount);
}

void bitLayerText(HostServices *host, const void *element, PluginState *) {
  writeBitText(host, static_cast<const BitElement *>(element));
}

int64_t decodeFrameLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                         int64_t inputCount, PluginState *state) {
  PluginLog *log = beginDecoderCall(state, host);
  if (log == nullptr) {
    return kDecodeStopped;
  }
  return decodeFrames(log, state->database, static_cast<FrameElement *>(output), capacity,
                      static_cast<const BitElement *>(input), inputCount);
}

void frameLayerText(HostServices *host, const void *element, PluginState *state) {
  writeFrameText(host, state != nullptr ? state->database : nullptr,
                 static_cast<const FrameElement *>(element));
}

int64_t decodeSignalLayer(HostServices *host, void *output, int64_t capacity, const void *input,
                          int64_t inputCount, PluginState *state) {
  PluginLog *log = beginDecoderCall(state, host);
  if (log == nullptr) {
    return kDecodeStopped;
  }
  return decodeSignals(log, state->database, static_cast<SignalElement *>(output), capacity,
                       static_cast<const FrameElement *>(input), inputCount);
}

void signalLayerText(HostServices *host, const void *element, PluginState *state) {
  if (state == nullptr) {
    return; // nothing to say where the text would go
  }
  state->log.host = host;
  const SignalText out{host, state->database, state->noencChoice};
  writeSignalText(&out, static_cast<const SignalElement *>(element));
}

const char *signalLayerName(HostServices *, const void *element, PluginState *) {
  return signalElementName(static_cast<const SignalElement *>(element));
}
