#include "decode_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "capture.h"
#include "element_output.h"
#include "html_output.h"
#include "plugin_host.h"
#include "plugin_loader.h"
#include "signal_layout.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lindecode {
namespace {

volatile std::sig_atomic_t interruptRequested = 0;

extern "C" void onInterrupt(int) {
  interruptRequested = 1;
  // A second Ctrl-C ends the program at once, should the plug-in not come back.
  std::signal(SIGINT, SIG_DFL);
}

bool isTerminal(std::FILE *stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

void fail(const std::string &message) { std::fprintf(stderr, "lindecode: %s\n", message.c_str()); }

// The channel named like a LIN bus ("LIN", "LIN-Bus", "lin_rx"), else the first one.
size_t defaultChannel(const capture::Capture &capture) {
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    std::string name = capture.channels[i].name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.find("lin") != std::string::npos) {
      return i;
    }
  }
  return 0;
}

std::string channelList(const capture::Capture &capture) {
  std::string list;
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    list += fmt::format("{}{} '{}'", i == 0 ? "" : ", ", i, capture.channels[i].name);
  }
  return list;
}

// Text settings go into fixed storage of the plug-in; a value that does not fit is refused
// here rather than cut short (a shortened path would name another file).
bool checkSettingLengths(const DecodeOptions &o, std::string &error) {
  if (o.ldfPath && o.ldfPath->size() >= kLdfPathStorage) {
    error =
        fmt::format("the description file path is {} bytes long; the decoder takes at most {}: {}",
                    o.ldfPath->size(), kLdfPathStorage - 1, *o.ldfPath);
    return false;
  }
  if (o.compositeConfig && o.compositeConfig->size() >= kCompositeConfigStorage) {
    error = fmt::format(
        "the composite configuration name is {} bytes long; the decoder takes at most {}",
        o.compositeConfig->size(), kCompositeConfigStorage - 1);
    return false;
  }
  return true;
}

OutputFormat outputFormat(const std::string &name) {
  if (name == "jsonl") {
    return OutputFormat::jsonl;
  }
  if (name == "csv") {
    return OutputFormat::csv;
  }
  if (name == "html") {
    return OutputFormat::html;
  }
  return OutputFormat::text;
}

bool useColor(const DecodeOptions &o) {
  if (o.format != "text" || o.color == "never") {
    return false;
  }
  if (o.color == "always") {
    return true;
  }
  const char *noColor = std::getenv("NO_COLOR");
  return !o.outputPath && isTerminal(stdout) && (noColor == nullptr || noColor[0] == '\0');
}

// Low phases of the channel long enough to be a break (more than 11 bit times) at `bitRate`
// and followed by at least the five low phases of a sync byte.
int64_t countBreakCandidates(const capture::Channel &channel, double bitRate) {
  constexpr size_t kSyncEdges = 10;
  const double breakNs = 11.0 * 1e9 / bitRate;
  int64_t count = 0;
  int32_t level = channel.initialLevel;
  int64_t fallingEdge = -1;
  for (size_t i = 0; i < channel.edges.size(); ++i) {
    const int64_t edge = channel.edges[i];
    level = 1 - level;
    if (level == 0) {
      fallingEdge = edge;
    } else if (fallingEdge >= 0 && static_cast<double>(edge - fallingEdge) > breakNs &&
               channel.edges.size() - i > kSyncEdges) {
      ++count;
    }
  }
  return count;
}

// The bit layer accepts a sync field when its periods agree within 1/N of the first one; a
// coarsely sampled capture quantises its edges by more than that at the default N, and its
// headers are then silently missed. Say so when breaks went unrecognised and the user left N
// at its default.
void noteMissedHeaders(const DecodeOptions &o, const capture::Capture &capture,
                       const capture::Channel &channel, const RunSummary &summary) {
  if (o.jitterSyncFieldDiv || capture.sampleRateHz == 0) {
    return;
  }
  const double bitRate = summary.rateSamples > 0 ? summary.rateMean : 19200.0;
  const int64_t breaks = countBreakCandidates(channel, bitRate);
  if (breaks <= summary.breakFields) {
    return;
  }
  std::fprintf(stderr,
               "lindecode: note: %lld of %lld breaks were not taken as LIN headers; at a sample "
               "rate of %g MHz the sync field's edges may vary by more than the default "
               "--jitter-div 200 allows: try --jitter-div 50\n",
               static_cast<long long>(breaks - summary.breakFields),
               static_cast<long long>(breaks), static_cast<double>(capture.sampleRateHz) / 1e6);
}

PageSource pageSource(const DecodeOptions &o, const capture::Capture &capture,
                      const capture::Channel &channel) {
  PageSource page;
  page.captureName = std::filesystem::path(o.capturePath).filename().string();
  page.channelName = channel.name;
  page.start = capture.start;
  page.end = capture.end;
  page.sampleRateHz = capture.sampleRateHz;
  page.initialLevel = channel.initialLevel;
  page.edges = &channel.edges;
  return page;
}

bool elementFilter(const DecodeOptions &o, ElementFilter &filter, std::string &error) {
  filter.errorsOnly = o.errorsOnly;
  if (o.ids && !parseIdList(*o.ids, filter.ids, error)) {
    error = "--id: " + error;
    return false;
  }
  const struct {
    const char *option;
    const std::optional<std::string> &text;
    std::optional<int64_t> &ns;
  } times[] = {{"--from", o.from, filter.from}, {"--to", o.to, filter.to}};
  for (const auto &t : times) {
    int64_t ns = 0;
    if (t.text && !parseTime(*t.text, ns, error)) {
      error = std::string(t.option) + ": " + error;
      return false;
    }
    if (t.text) {
      t.ns = ns;
    }
  }
  return true;
}

// Standard output, or the file named with -o (opened only once there is something to write,
// so that a failed run leaves no file behind).
struct OutputStream {
  std::FILE *file = stdout;
  ~OutputStream() {
    if (file != stdout) {
      std::fclose(file);
    }
  }
  bool open(const DecodeOptions &o) {
    if (o.outputPath) {
      file = std::fopen(o.outputPath->c_str(), "wb");
      if (file == nullptr) {
        fail(fmt::format("{}: cannot write: {}", *o.outputPath, std::strerror(errno)));
        file = stdout;
        return false;
      }
    }
    return true;
  }
  // Whether everything written reached the file; says what went wrong when not.
  bool close(const DecodeOptions &o) {
    const bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    if (file != stdout) {
      const bool closeFailed = std::fclose(file) != 0;
      file = stdout;
      if (failed || closeFailed) {
        fail(fmt::format("{}: could not write all of the output", *o.outputPath));
        return false;
      }
    }
    return true;
  }
};

int decodeWith(PluginLibrary &library, const std::filesystem::path &pluginPath,
               const DecodeOptions &o, const ElementFilter &filter, const capture::Capture &capture,
               const capture::Channel &channel, const RunAnalysis &analysis) {
  UserSettings settings;
  settings.ldfPath = o.ldfPath;
  settings.compositeConfig = o.compositeConfig;
  if (o.hideNoenc) {
    settings.noencChoice = 1;
  }
  settings.jitterSyncFieldDiv = o.jitterSyncFieldDiv;
  settings.maxSpikeTime = o.maxSpikeTime;
  const SampleSource samples{capture.start, capture.end, channel.initialLevel, &channel.edges};

  PluginHost host(settings, samples, &interruptRequested);
  if (host.registerPlugin(library.entry) != 1) {
    fail(fmt::format("the plug-in '{}' could not set itself up (it found no memory) and "
                     "registered nothing",
                     pluginPath.string()));
    return kExitFailed;
  }
  const int32_t highest = host.highestLayer();
  if (highest == 0) {
    fail(fmt::format("the plug-in '{}' registered no decoding layer", pluginPath.string()));
    return kExitFailed;
  }
  OutputOptions output;
  output.format = outputFormat(o.format);
  output.color = useColor(o);
  output.captureStart = capture.start;
  output.showIdle = o.showIdle;
  output.hideNoenc = o.hideNoenc;
  output.filter = filter;
  // A page shows every layer, a line format the highest, unless the user chose.
  if (!o.layers.empty()) {
    output.layers = o.layers;
  } else if (output.format == OutputFormat::html) {
    for (int32_t n = 1; n <= highest; ++n) {
      if (host.layer(n) != nullptr) {
        output.layers.push_back(n);
      }
    }
  } else {
    output.layers = {highest};
  }
  std::sort(output.layers.begin(), output.layers.end());
  output.layers.erase(std::unique(output.layers.begin(), output.layers.end()), output.layers.end());
  for (const int32_t n : output.layers) {
    if (host.layer(n) == nullptr) {
      fail(fmt::format("layer {} is not available{}", n,
                       o.ldfPath ? "" : ": layers 2 and 3 need a description file (--ldf)"));
      return kExitUsage;
    }
  }

  host.enableProgress(!o.quiet && isTerminal(stderr));
  std::signal(SIGINT, onInterrupt);
  std::string error;
  const RunStatus status = host.run(error);
  if (status == RunStatus::failed) {
    fail(error);
    return kExitFailed;
  }
  // The signals' places in their frames, for the per-signal fields of layer 3.
  SignalLayout layout;
  if (status == RunStatus::decoded && o.ldfPath &&
      std::find(output.layers.begin(), output.layers.end(), 3) != output.layers.end()) {
    if (loadSignalLayout(*o.ldfPath, o.compositeConfig, layout, error)) {
      output.layout = &layout;
    } else {
      fail(fmt::format("note: signals are shown without their own fields: {}", error));
    }
  }
  if (status == RunStatus::interrupted) {
    fail("interrupted");
    return kExitInterrupted;
  }
  if (analysis) {
    return analysis(DecodedRun{host, capture, channel, output.layout});
  }
  OutputStream out;
  if (!out.open(o)) {
    return kExitUsage;
  }
  const bool written =
      output.format == OutputFormat::html
          ? writeHtmlPage(host, output, pageSource(o, capture, channel), out.file,
                          &interruptRequested)
          : writeElements(host, output, out.file, &interruptRequested);
  if (!written) {
    std::fflush(out.file);
    fail("interrupted");
    return kExitInterrupted;
  }
  if (!o.quiet) {
    const RunSummary runSummary = summarize(host);
    const std::string summary = formatSummary(runSummary);
    std::FILE *stream = output.format == OutputFormat::text ? out.file : stderr;
    std::fwrite(summary.data(), 1, summary.size(), stream);
    std::fflush(stream);
    noteMissedHeaders(o, capture, channel, runSummary);
  }
  return out.close(o) ? kExitOk : kExitFailed;
}

} // namespace

int runDecode(const DecodeOptions &o, const RunAnalysis &analysis) {
  std::string error;
  ElementFilter filter;
  if (!checkSettingLengths(o, error) || !elementFilter(o, filter, error)) {
    fail(error);
    return kExitUsage;
  }
  capture::ReadOptions readOptions;
  if (o.sampleRate && !capture::parseSampleRate(*o.sampleRate, readOptions.sampleRateHz)) {
    fail(fmt::format("--samplerate '{}' is not a sample rate (examples: 1000000, 1 MHz, 12.5kHz)",
                     *o.sampleRate));
    return kExitUsage;
  }
  capture::Capture capture;
  if (!capture::readCapture(o.capturePath, readOptions, capture, error)) {
    fail(error);
    return kExitUsage;
  }
  if (capture.channels.empty()) {
    fail(fmt::format("{}: the capture holds no channel", o.capturePath));
    return kExitUsage;
  }
  size_t channel = defaultChannel(capture);
  if (o.channel) {
    const int found = capture::findChannel(capture, *o.channel);
    if (found < 0) {
      fail(fmt::format("{}: no channel '{}'; the capture has: {}", o.capturePath, *o.channel,
                       channelList(capture)));
      return kExitUsage;
    }
    channel = static_cast<size_t>(found);
  }

  const std::filesystem::path pluginPath =
      o.pluginPath ? std::filesystem::path(*o.pluginPath) : defaultPluginPath();
  PluginLibrary library;
  if (!openPlugin(pluginPath, library, error)) {
    fail(error);
    return kExitFailed;
  }
  const int status =
      decodeWith(library, pluginPath, o, filter, capture, capture.channels[channel], analysis);
  closePlugin(library);
  return status;
}

} // namespace lindecode
