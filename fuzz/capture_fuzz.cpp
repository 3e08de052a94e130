// Fuzzes the way `lindecode decode` runs: capture bytes, format detection (by content, then by
// the file name's extension), the reader, the channel choice, the plug-in through lindecode's
// own host, and the element output. The first byte chooses the extension, the --samplerate
// value and whether a description file is given (see fuzz_inputs.h) and the output format;
// the rest is the file. The plug-in is linked in rather than loaded, so that its code is
// instrumented for coverage.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "capture.h"
#include "capture_check.h"
#include "checking_host.h"
#include "element_output.h"
#include "plugin_host.h"

namespace {

// The channel lindecode picks without --channel: the first named like a LIN bus, else the first.
size_t linChannel(const capture::Capture &capture) {
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    std::string name = capture.channels[i].name;
    for (char &c : name) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name.find("lin") != std::string::npos) {
      return i;
    }
  }
  return 0;
}

std::FILE *discard() {
  static std::FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const uint8_t choice = in.byte();
  const std::string &path =
      fuzzhost::writeScratchFile(in.rest(), fuzzinput::kExtensions[choice & 3]);
  capture::ReadOptions readOptions;
  readOptions.sampleRateHz = fuzzinput::rateOf(static_cast<uint8_t>((choice >> 2) & 7));
  capture::Capture capture;
  std::string error;
  if (!capture::readCapture(path, readOptions, capture, error)) {
    return 0;
  }
  fuzzcapture::checkCapture(capture);
  if (capture.channels.empty()) {
    return 0;
  }
  const capture::Channel &channel = capture.channels[linChannel(capture)];

  lindecode::UserSettings settings;
  if ((choice & 0x20) == 0) {
    settings.ldfPath = fuzzhost::exampleLdfPath();
  }
  const lindecode::SampleSource samples{capture.start, capture.end, channel.initialLevel,
                                        &channel.edges};
  lindecode::PluginHost host(settings, samples, nullptr);
  if (host.registerPlugin(PROTO_Interface) != 1) {
    fuzzcapture::broken("the plug-in registers");
  }
  if (host.run(error) != lindecode::RunStatus::decoded) {
    return 0;
  }
  lindecode::OutputOptions output;
  static constexpr lindecode::OutputFormat kFormats[] = {
      lindecode::OutputFormat::text, lindecode::OutputFormat::jsonl, lindecode::OutputFormat::csv,
      lindecode::OutputFormat::text};
  output.format = kFormats[(choice >> 6) & 3];
  output.color = (choice >> 6) == 3;
  output.captureStart = capture.start;
  for (int32_t n = 1; n <= host.highestLayer(); ++n) {
    output.layers.push_back(n);
  }
  lindecode::writeElements(host, output, discard(), nullptr);
  const std::string summary = lindecode::formatSummary(lindecode::summarize(host));
  std::fwrite(summary.data(), 1, summary.size(), discard());
  return 0;
}
