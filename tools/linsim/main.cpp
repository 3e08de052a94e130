// linsim: LIN traffic from a traffic script (and a description file for frames by name),
// written as a VCD, sigrok session, CSV or raw sample file.

#include <CLI/CLI.hpp>

#include "lin_decoder/lin_decoder_version.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "capture.h"
#include "linsim.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

namespace fs = std::filesystem;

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
  if (name == "vcd") {
    format = capture::Format::Vcd;
  } else if (name == "sr" || name == "sigrok") {
    format = capture::Format::Sigrok;
  } else if (name == "csv") {
    format = capture::Format::Csv;
  } else if (name == "raw" || name == "bin") {
    format = capture::Format::Raw;
  } else {
    return false;
  }
  return true;
}

// A directory of one run's own under the system's temporary directory, removed with
// everything in it when the run is done with it.
struct PrivateDirectory {
  fs::path path;
  ~PrivateDirectory() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  }
  bool create(std::string &error) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      error = "no temporary directory for the capture: " + ec.message();
      return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "linsim-%08x%08x", random(), random());
      const fs::path candidate = base / name;
      // create_directory fails for a name that exists already, so the directory is ours alone.
      if (fs::create_directory(candidate, ec)) {
        path = candidate;
        return true;
      }
      if (ec) {
        error = candidate.string() + ": cannot create a temporary directory: " + ec.message();
        return false;
      }
    }
    error = base.string() + ": cannot find a free name for a temporary directory";
    return false;
  }
};

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  if (from.empty()) {
    return;
  }
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `-o -`: the capture writers write files (a sigrok session is a zip archive, whose directory
// comes last and points back into it), so the capture is written to a file of a private
// temporary directory and then copied to standard output byte for byte.
bool writeToStandardOutput(capture::Format format, const capture::Capture &result,
                           const capture::WriteOptions &writeOptions, std::string &error) {
  PrivateDirectory directory;
  if (!directory.create(error)) {
    return false;
  }
  const std::string path = (directory.path / "capture").string();
  if (!capture::writeCapture(path, format, result, writeOptions, error)) {
    replaceAll(error, path, "standard output");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read back the capture written for standard output";
    return false;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A reader that goes away (`linsim ... -o - | head`) makes the write fail with EPIPE rather
  // than end the program by signal, so that the temporary directory is still removed.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<char> chunk(1 << 16);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got > 0 && std::fwrite(chunk.data(), 1, got, stdout) != got) {
      error = std::string("standard output: write failed: ") + std::strerror(errno);
      return false;
    }
  }
  if (in.bad()) {
    error = path + ": reading back the capture failed";
    return false;
  }
  if (std::fflush(stdout) != 0) {
    error = std::string("standard output: write failed: ") + std::strerror(errno);
    return false;
  }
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
         "Output capture: .vcd, .sr (sigrok session), .csv, or .bin/.raw (one byte per sample); "
         "'-' writes standard output (with --format)")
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

  const bool toStandardOutput = outputPath == "-";
  capture::Format format = capture::Format::Vcd;
  if (toStandardOutput && formatText.empty()) {
    std::cerr << "linsim: -o - writes the capture to standard output and needs --format "
                 "(vcd, sr, csv or raw)\n";
    return kExitUsage;
  }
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
  if (rate == 0 && (format == capture::Format::Sigrok || format == capture::Format::Raw)) {
    rate = kDefaultSampledRate;
  }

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
    for (const std::string &line : log) {
      if (verbose || !loaded || line.find("ERROR") != std::string::npos ||
          line.find("WARNING") != std::string::npos) {
        std::cerr << line << "\n";
      }
    }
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
  const bool written = toStandardOutput
                           ? writeToStandardOutput(format, result, writeOptions, error)
                           : capture::writeCapture(outputPath, format, result, writeOptions, error);
  if (!written) {
    std::cerr << "linsim: " << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}
