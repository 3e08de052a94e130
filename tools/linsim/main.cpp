// linsim: LIN traffic from a traffic script (and a description file for frames by name),
// written as a VCD, sigrok session, CSV or raw sample file.

#include <CLI/CLI.hpp>

#include "lin_decoder/lin_decoder_version.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "capture.h"
#include "linsim.h"

namespace {

constexpr int kExitOk = 0;
// The description file did not load, or the output could not be written.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2; // bad command line, unreadable or wrong script

constexpr uint64_t kDefaultSampledRate = 1000000;

bool readScript(const std::string &path, std::string &text, std::string &error) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    error = path + ": is a directory, not a traffic script";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open the traffic script";
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

bool formatByName(const std::string &name, capture::Format &format) {
  if (name == "vcd")
    format = capture::Format::Vcd;
  else if (name == "sr" || name == "sigrok")
    format = capture::Format::Sigrok;
  else if (name == "csv")
    format = capture::Format::Csv;
  else if (name == "raw" || name == "bin")
    format = capture::Format::Raw;
  else
    return false;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "linsim: simulate LIN bus traffic from a traffic script and write it as a capture file.\n"
      "The script language is described in the project's README, section \"linsim: the "
      "capture simulator\".\n\n"
      "Exit status: 0 written; 1 the description file did not load or the output could not be "
      "written; 2 bad command line, unreadable script or an error in the script.",
      "linsim"};
  // Options are --name alike on every system: on Windows CLI11 would also take "/name" for an
  // option, and so misread paths such as /data/traffic.lin.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "linsim " LIN_DECODER_VERSION_STRING);
  std::string scriptPath;
  std::string ldfPath;
  std::string outputPath;
  std::string rateText;
  std::string formatText;
  std::string compositeConfig;
  uint64_t seed = 1;
  bool verbose = false;
  app.add_option("SCRIPT", scriptPath, "Traffic script ('-' reads standard input)")->required();
  app.add_option("--ldf", ldfPath, "LIN description file, for frames given by name");
  app.add_option("--composite-config", compositeConfig,
                 "Composite node configuration of the description file to use");
  app.add_option(
         "-o,--output", outputPath,
         "Output capture: .vcd, .sr (sigrok session), .csv, or .bin/.raw (one byte per sample)")
      ->required();
  app.add_option("--format", formatText,
                 "Output format when the extension does not say: vcd, sr, csv, raw");
  app.add_option(
      "--samplerate", rateText,
      "Sample rate (e.g. 1MHz, 2000000): edges move to the nearest sample. Default: 1 MHz "
      "for .sr and raw output; exact nanoseconds for VCD and CSV");
  app.add_option("--seed", seed, "Seed of the edge-jitter generator (default 1)");
  app.add_flag("-v,--verbose", verbose, "Print the description file's whole load log");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }

  capture::Format format = capture::Format::Vcd;
  if (!formatText.empty() ? !formatByName(formatText, format)
                          : !capture::formatFromExtension(outputPath, format)) {
    std::cerr << "linsim: "
              << (formatText.empty() ? outputPath + ": unknown output extension"
                                     : "unknown format '" + formatText + "'")
              << " (use .vcd, .sr, .csv, .bin or --format)\n";
    return kExitUsage;
  }
  uint64_t rate = 0;
  if (!rateText.empty() && !capture::parseSampleRate(rateText, rate)) {
    std::cerr << "linsim: bad sample rate '" << rateText << "' (e.g. 1MHz, 500kHz, 2000000)\n";
    return kExitUsage;
  }
  if (rate == 0 && (format == capture::Format::Sigrok || format == capture::Format::Raw))
    rate = kDefaultSampledRate;

  std::string text;
  std::string error;
  if (!readScript(scriptPath, text, error)) {
    std::cerr << "linsim: " << error << "\n";
    return kExitUsage;
  }

  linsim::Network network;
  bool haveNetwork = false;
  if (!ldfPath.empty()) {
    std::vector<std::string> log;
    const bool loaded = linsim::loadNetwork(ldfPath, compositeConfig, network, log, error);
    for (const std::string &line : log)
      if (verbose || !loaded || line.find("ERROR") != std::string::npos ||
          line.find("WARNING") != std::string::npos)
        std::cerr << line << "\n";
    if (!loaded) {
      std::cerr << "linsim: " << error << "\n";
      return kExitFailed;
    }
    haveNetwork = true;
  }

  linsim::Script script;
  const std::string shownPath = scriptPath == "-" ? "<stdin>" : scriptPath;
  if (!linsim::parseScript(shownPath, text, haveNetwork ? &network : nullptr, script, error)) {
    std::cerr << "linsim: " << error << "\n";
    return kExitUsage;
  }
  capture::Capture result;
  linsim::SimulationOptions options;
  options.seed = seed;
  options.sampleRateHz = rate;
  if (!linsim::simulate(script, options, result, error)) {
    std::cerr << "linsim: " << error << "\n";
    return kExitUsage;
  }
  result.sampleRateHz = rate;
  capture::WriteOptions writeOptions;
  writeOptions.sampleRateHz = rate;
  if (!capture::writeCapture(outputPath, format, result, writeOptions, error)) {
    std::cerr << "linsim: " << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}
