// Fuzzes the plug-in's three layers with the description file taken from the input as well:
// a length, the file's bytes, then one channel's edges (see fuzz_inputs.h). A file that does
// not load may end layer 1 with -2; everything else is held to the same promises as plugin_fuzz.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checking_host.h"
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const fuzzinput::LdfChannelInput input = fuzzinput::decodeLdfChannel(in);
  fuzzhost::RunOptions options;
  options.ldfPath = fuzzhost::writeScratchFile(input.ldf, ".ldf");
  options.ldfMayFail = true;
  fuzzhost::runPlugin(input.channel, options);
  return 0;
}
