// Fuzzes the plug-in's three layers through its entry point: the input is one channel's edges
// (see fuzz_inputs.h) decoded with the example network's description file, and every element
// goes through the text and name functions. The checking host aborts on any broken promise.
#include <cstddef>
#include <cstdint>

#include "checking_host.h"
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const fuzzinput::ChannelInput channel = fuzzinput::decodeChannel(in);
  fuzzhost::RunOptions options;
  options.ldfPath = fuzzhost::exampleLdfPath();
  fuzzhost::runPlugin(channel, options);
  return 0;
}
