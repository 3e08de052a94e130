// Fuzzes the traffic-script parser and the simulator: the first byte's bit 0 chooses whether
// frames by name can refer to the example network, its other bits seed the edge jitter; the
// rest is the script. A script that parses is played out and the capture's invariants checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_check.h"
#include "checking_host.h"
#include "linsim.h"

namespace {

const linsim::Network &exampleNetwork() {
  static const linsim::Network network = [] {
    linsim::Network loaded;
    std::vector<std::string> log;
    std::string error;
    if (!linsim::loadNetwork(fuzzhost::exampleLdfPath(), "", loaded, log, error)) {
      std::fprintf(stderr, "script_fuzz: %s\n", error.c_str());
      std::abort();
    }
    return loaded;
  }();
  return network;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const uint8_t mode = in.byte();
  const std::string text(in.rest());
  const linsim::Network *network = (mode & 1) != 0 ? &exampleNetwork() : nullptr;
  linsim::Script script;
  std::string error;
  if (!linsim::parseScript("fuzz.lin", text, network, script, error)) {
    if (error.rfind("fuzz.lin:", 0) != 0) {
      fuzzcapture::broken("a script error names the file and line");
    }
    return 0;
  }
  linsim::SimulationOptions options;
  options.seed = mode >> 1;
  capture::Capture result;
  if (linsim::simulate(script, options, result, error)) {
    if (result.channels.size() != 1) {
      fuzzcapture::broken("the simulator writes one channel");
    }
    fuzzcapture::checkCapture(result, false);
  } else if (error.rfind("fuzz.lin:", 0) != 0) {
    fuzzcapture::broken("a simulation error names the file and line");
  }
  return 0;
}
