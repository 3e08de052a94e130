// A host for the plug-in fuzz targets that checks the interface's promises as it goes and
// aborts (so that libFuzzer records the input) when one is broken: sample indices in range,
// decoder results in -2, -1, 0..capacity, registrations as the header describes, element
// records with their documented values, readable frame lists and configuration texts,
// colour codes from the header's set, and a label from the name function for every element.
//
// Each run is a fresh plug-in instance: PROTO_Interface on a new table, the layers, every text
// and name function on every element, then every block the instance was given is released.
// Large blocks (the description-file read buffer) go back to a pool of this host instead of
// the allocator, so that a run does not pay for mapping a megabyte afresh.
#pragma once

#include <string>

#include "fuzz_inputs.h"

namespace fuzzhost {

struct RunOptions {
  std::string ldfPath;     // empty: layer 1 alone
  bool ldfMayFail = false; // the description file is fuzzed too: layer 1 may answer -2
};

// Runs one plug-in instance over the channel; aborts when the plug-in breaks a promise.
void runPlugin(const fuzzinput::ChannelInput &channel, const RunOptions &options);

// Writes `data` to a file of this process that each call replaces; its path. `suffix` ends
// the file name (an extension for format detection).
const std::string &writeScratchFile(std::string_view data, const char *suffix = "");

// The example network shipped with the project, as an absolute path.
const std::string &exampleLdfPath();

} // namespace fuzzhost
