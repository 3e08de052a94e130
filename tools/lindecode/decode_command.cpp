#include "decode_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "bit_timing.h"
#include "capture.h"
#include "element_output.h"
#include "html_output.h"
#include "inferred_description.h"
#include "line_survey.h"
#include "peak_memory.h"
#include "plugin_host.h"
#include "plugin_loader.h"
#include "progress_line.h"
#include "signal_layout.h"
#include "text_encoding.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lindecode {
namespace {

volatile std::sig_atomic_t interruptRequested = 0;

// The survey's spike limit should the plug-in register none (it registers 12800 ns).
constexpr int64_t kFallbackSpikeLimitNs = 12800;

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

// The capture as messages name it: "-" is standard input.
std::string captureName(const DecodeOptions &o) {
  return o.capturePath == "-" ? "standard input" : o.capturePath;
}

// The run's one progress line on standard error; every other message erases it first.
ProgressLine progress;

void fail(const std::string &message) {
  progressClear(progress);
  std::fprintf(stderr, "lindecode: %s\n", message.c_str());
}

// Ends the process once everything is written. Freeing the run's memory block by block, and
// unmapping its arrays one by one from a process whose threads ran on many processors, costs
// about a millisecond that the process's end does not. Under the address sanitizer the process
// ends as usual, so that its leak check still runs.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::exit(status);
#else
  std::_Exit(status);
#endif
#else
  std::_Exit(status);
#endif
}

// The delay before the progress line appears; LINDECODE_PROGRESS_DELAY_MS shortens it, so
// that tests can see the line without a capture that takes half a second to read.
int64_t progressDelayNs() {
  const char *text = std::getenv("LINDECODE_PROGRESS_DELAY_MS");
  if (text == nullptr || text[0] == '\0') {
    return kProgressDelayNs;
  }
  char *end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  return end != nullptr && *end == '\0' && ms >= 0 ? static_cast<int64_t>(ms) * 1'000'000
                                                   : kProgressDelayNs;
}

// What the progress line says while the capture is read.
void showReading(const std::string &name, uint64_t done, uint64_t total) {
  if (!progress.enabled) {
    return;
  }
  if (total == 0) {
    progressUpdate(progress, fmt::format("lindecode: reading {}: {}", name, progressBytes(done)));
    return;
  }
  progressUpdate(progress,
                 fmt::format("lindecode: reading {}: {} of {} ({}%)", name, progressBytes(done),
                             progressBytes(total), std::min<uint64_t>(done * 100 / total, 99)));
}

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

// Warnings name their cause on standard error and are counted for the summary and --strict.
struct Warnings {
  int64_t count = 0;

  void add(const std::string &message) {
    progressClear(progress);
    std::fprintf(stderr, "lindecode: warning: %s\n", message.c_str());
    std::fflush(stderr);
    ++count;
  }
};

// Warnings about what the line shows before the decoder looks at it: a line held dominant,
// and settings that no LIN signal can pass.
void warnAboutLine(const DecodeOptions &o, const capture::Capture &capture,
                   const capture::Channel &channel, const LineSurvey &survey,
                   const PluginHost &host, const JitterChoice &jitter, Warnings &warnings) {
  if (!survey.stuckDominant.empty()) {
    const auto longest = std::max_element(
        survey.stuckDominant.begin(), survey.stuckDominant.end(),
        [](const LowSpan &a, const LowSpan &b) { return a.end - a.start < b.end - b.start; });
    const LowSpan &first = survey.stuckDominant.front();
    const auto length = [](const LowSpan &low) {
      return formatPeriod(static_cast<double>(low.end - low.start));
    };
    const std::string from = formatPeriod(static_cast<double>(first.start - capture.start));
    const std::string limit = formatPeriod(static_cast<double>(kStuckDominantNs));
    warnings.add(
        survey.stuckDominant.size() == 1
            ? fmt::format("{}: channel '{}': bus stuck dominant: held low for {} from {} (longer "
                          "than {})",
                          captureName(o), channel.name, length(first), from, limit)
            : fmt::format("{}: channel '{}': bus stuck dominant: held low for longer than {} {} "
                          "times, first for {} from {}, the longest for {}",
                          captureName(o), channel.name, limit, survey.stuckDominant.size(),
                          length(first), from, length(*longest)));
  }
  const int32_t divisor = jitter.write.value_or(host.defaultJitterSyncFieldDiv().value_or(0));
  const int64_t spike = o.maxSpikeTime.value_or(host.defaultMaxSpikeTime().value_or(0));
  const std::string impossible = impossibleSettings(divisor, spike);
  if (!impossible.empty()) {
    warnings.add("settings that match no LIN signal: " + impossible);
  }
}

// A channel without LIN traffic is most often the wrong channel.
void warnIfNoActivity(const DecodeOptions &o, const capture::Capture &capture,
                      const capture::Channel &channel, const LineSurvey &survey,
                      const RunSummary &summary, Warnings &warnings) {
  if (summary.breakFields > 0 || !survey.breakCandidates.empty()) {
    return;
  }
  const std::string others = capture.channels.size() > 1
                                 ? fmt::format(" (the capture has: {})", channelList(capture))
                                 : std::string();
  if (survey.edges == 0) {
    warnings.add(fmt::format("{}: no LIN activity on channel '{}': the line stays {} for the "
                             "whole capture{}",
                             captureName(o), channel.name,
                             channel.initialLevel == 0 ? "dominant (low)" : "recessive (high)",
                             others));
    return;
  }
  warnings.add(fmt::format("{}: no LIN activity on channel '{}': none of its {} edges forms a "
                           "break followed by a sync field{}",
                           captureName(o), channel.name, survey.edges, others));
}

// Calls the plug-in's entry point with `host`; the exit status, with the message on failure.
int registerPlugin(PluginHost &host, PluginLibrary &library,
                   const std::filesystem::path &pluginPath) {
  if (host.registerPlugin(library.entry) != 1) {
    fail(fmt::format("the plug-in '{}' could not set itself up (it found no memory) and "
                     "registered nothing",
                     pluginPath.string()));
    return kExitFailed;
  }
  if (host.highestLayer() == 0) {
    fail(fmt::format("the plug-in '{}' registered no decoding layer", pluginPath.string()));
    return kExitFailed;
  }
  return kExitOk;
}

// The plug-in's start and end lines of a clean load tell nothing about a file the user never
// saw; anything else, or a failed run, shows the whole log.
void showInferredLog(const std::vector<std::string> &log, RunStatus status) {
  const bool onlyStatusLines = std::all_of(log.begin(), log.end(), [](const std::string &line) {
    return line.rfind("LDFParser: ", 0) == 0;
  });
  if (onlyStatusLines && status != RunStatus::failed) {
    return;
  }
  for (const std::string &line : log) {
    std::fprintf(stderr, "%s\n", toUtf8(line).c_str());
  }
}

// Layers 2 and 3 are wanted when asked for, and by default.
bool wantsFrames(const DecodeOptions &o) {
  return o.layers.empty() ||
         std::any_of(o.layers.begin(), o.layers.end(), [](int32_t n) { return n > 1; });
}

// The description inferred from the traffic: written out for `ldf infer`; otherwise put into
// `file`, which `settings` then name for the decoding run. The result is an exit status;
// kExitOk with no file means that the run decodes layer 1 alone.
int inferDescription(PluginLibrary &library, const std::filesystem::path &pluginPath,
                     const DecodeOptions &o, const capture::Channel &channel,
                     const SampleSource &samples, UserSettings &settings, InferredNetwork &network,
                     PrivateFile &file) {
  // No description file is set yet, so the plug-in registers its bit layer alone, with every
  // other setting the decoding run has.
  PluginHost host(settings, samples, &interruptRequested);
  if (const int status = registerPlugin(host, library, pluginPath); status != kExitOk) {
    return status;
  }
  host.setProgress(&progress);
  std::signal(SIGINT, onInterrupt);
  std::string error;
  const RunStatus status = inferFromTraffic(host, network, error);
  if (status != RunStatus::decoded) {
    fail(status == RunStatus::failed ? error : "interrupted");
    return status == RunStatus::failed ? kExitFailed : kExitInterrupted;
  }
  const std::string why = whyNoFrames(network);
  const TrafficSource source{std::filesystem::path(o.capturePath).filename().string(),
                             channel.name};
  if (o.describeTo) {
    if (!why.empty()) {
      fail(fmt::format("{}, channel '{}': {}; no description file written", o.capturePath,
                       channel.name, why));
      return kExitFailed;
    }
    if (!writeText(*o.describeTo, describeNetwork(network, source), error)) {
      fail(error);
      return kExitFailed;
    }
    return kExitOk;
  }
  if (!why.empty()) {
    if (!o.layers.empty()) {
      fail(fmt::format("layer {} is not available: layers 2 and 3 need a description file "
                       "(--ldf), and none could be inferred from {}, channel '{}': {}",
                       *std::max_element(o.layers.begin(), o.layers.end()), o.capturePath,
                       channel.name, why));
      return kExitUsage;
    }
    if (!o.quiet) {
      std::fprintf(stderr, "lindecode: note: %s; decoding layer 1 alone\n", why.c_str());
    }
    return kExitOk;
  }
  if (!file.create(describeNetwork(network, source), error)) {
    fail(error);
    return kExitFailed;
  }
  if (file.path().size() >= kLdfPathStorage) {
    fail(fmt::format("the temporary file '{}' has a path longer than the decoder takes ({} "
                     "bytes); set TMPDIR to a shorter directory",
                     file.path(), kLdfPathStorage - 1));
    return kExitFailed;
  }
  settings.ldfPath = file.path();
  return kExitOk;
}

PageSource pageSource(const DecodeOptions &o, const capture::Capture &capture,
                      const capture::Channel &channel, const InferredNetwork &inferred,
                      const PrivateFile &inferredFile, const RunSummary &summary,
                      const std::string &summaryTail) {
  PageSource page;
  page.summary = summary;
  page.summaryTail = summaryTail;
  page.captureName = o.capturePath == "-"
                         ? captureName(o)
                         : std::filesystem::path(o.capturePath).filename().string();
  if (!inferredFile.path().empty()) {
    page.note = fmt::format("Frames from a description inferred from the traffic: {} {}; write "
                            "it with `lindecode ldf infer` to name frames and signals.",
                            inferred.frames.size(),
                            inferred.frames.size() == 1 ? "identifier" : "identifiers");
  }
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

// What --verbose adds to the summary: the size of the input and of the output, and the memory
// it took.
void writeVerboseSummary(std::FILE *stream, const PluginHost &host, const capture::Channel &channel,
                         int64_t edgeCount) {
  std::string elements;
  for (int32_t n = 1; n <= kLayerCount; ++n) {
    if (host.layer(n) != nullptr) {
      elements +=
          fmt::format("{}{} in layer {}", elements.empty() ? "" : ", ", host.output(n).count, n);
    }
  }
  const uint64_t peak = peakMemoryBytes();
  const std::string memory = peak == 0 ? std::string("not known")
                                       : fmt::format("{:.1f} MB", static_cast<double>(peak) / 1e6);
  const std::string text = fmt::format("edges: {} on channel '{}'\nelements: {}\npeak memory: {}\n",
                                       edgeCount, channel.name, elements, memory);
  std::fwrite(text.data(), 1, text.size(), stream);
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
    const int reason = errno;
    if (file != stdout) {
      const bool closeFailed = std::fclose(file) != 0;
      file = stdout;
      if (failed || closeFailed) {
        fail(fmt::format("{}: could not write all of the output", *o.outputPath));
        return false;
      }
    } else if (failed) {
      // A full disk or a closed pipe behind standard output loses output as surely.
      fail(fmt::format("could not write all of the output to standard output: {}",
                       std::strerror(reason)));
      return false;
    }
    return true;
  }
};

int decodeWith(PluginLibrary &library, const std::filesystem::path &pluginPath,
               const DecodeOptions &o, const ElementFilter &filter, const capture::Capture &capture,
               const capture::Channel &channel, EdgeTimes &edges, Warnings &warnings,
               const RunAnalysis &analysis) {
  const JitterChoice jitter = chooseJitterDivisor(o.jitterSyncFieldDiv, capture.samplePeriodNs);
  UserSettings settings;
  settings.ldfPath = o.ldfPath;
  settings.compositeConfig = o.compositeConfig;
  if (o.hideNoenc) {
    settings.noencChoice = 1;
  }
  settings.jitterSyncFieldDiv = jitter.write;
  settings.maxSpikeTime = o.maxSpikeTime;
  const SampleSource samples{capture.start, capture.end, channel.initialLevel, nullptr, &edges};

  // Without a description file the frames come from one inferred from the traffic.
  InferredNetwork inferred;
  PrivateFile inferredFile;
  if (o.describeTo || (!o.ldfPath && !o.noInfer && wantsFrames(o))) {
    const int status = inferDescription(library, pluginPath, o, channel, samples, settings,
                                        inferred, inferredFile);
    if (status != kExitOk || o.describeTo) {
      return status;
    }
  }

  PluginHost host(settings, samples, &interruptRequested);
  // The load log of an inferred file is shown only when it says more than that it loaded.
  std::vector<std::string> inferredLog;
  if (!inferredFile.path().empty()) {
    host.collectLog(&inferredLog);
  }
  if (const int status = registerPlugin(host, library, pluginPath); status != kExitOk) {
    return status;
  }
  const int32_t highest = host.highestLayer();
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

  // The survey of the line and the signals' places in their frames (for the per-signal fields
  // of layer 3, from the user's description file or the inferred one) are made while the
  // layers run. The survey takes the plug-in's own spike limit, so that a limit the user set
  // too wide does not hide the breaks it makes the decoder miss. Its warnings still come
  // before the plug-in's first log line.
  std::future<LineSurvey> surveyed =
      std::async(std::launch::async, surveyLine, std::cref(samples),
                 host.defaultMaxSpikeTime().value_or(kFallbackSpikeLimitNs));
  LineSurvey survey;
  bool surveyShown = false;
  const auto showSurvey = [&] {
    if (!surveyShown) {
      surveyShown = true;
      survey = surveyed.get();
      warnAboutLine(o, capture, channel, survey, host, jitter, warnings);
    }
  };
  const bool wantsLayout = settings.ldfPath && std::find(output.layers.begin(), output.layers.end(),
                                                         3) != output.layers.end();
  SignalLayout layout;
  std::string layoutError;
  std::future<bool> layoutLoaded;
  if (wantsLayout) {
    layoutLoaded = std::async(std::launch::async, [&] {
      return loadSignalLayout(*settings.ldfPath, o.compositeConfig, layout, layoutError);
    });
  }

  host.beforeFirstLogLine(showSurvey);
  host.setProgress(&progress);
  std::signal(SIGINT, onInterrupt);
  std::string error;
  const RunStatus status = host.run(error);
  host.beforeFirstLogLine(nullptr);
  showSurvey();
  const bool layoutReady = layoutLoaded.valid() && layoutLoaded.get();
  host.collectLog(nullptr);
  showInferredLog(inferredLog, status);
  if (status == RunStatus::failed) {
    fail(error);
    return kExitFailed;
  }
  if (status == RunStatus::decoded && wantsLayout) {
    if (layoutReady) {
      output.layout = &layout;
    } else {
      fail(fmt::format("note: signals are shown without their own fields: {}", layoutError));
    }
  }
  if (status == RunStatus::interrupted) {
    fail("interrupted");
    return kExitInterrupted;
  }
  if (analysis) {
    return analysis(DecodedRun{host, capture, channel, output.layout});
  }
  RunSummary runSummary = summarize(host);
  warnIfNoActivity(o, capture, channel, survey, runSummary, warnings);
  runSummary.breaksWithoutHeader =
      countBreaksWithoutHeader(survey.breakCandidates, runSummary.breakSpans);
  runSummary.jitterDivisor = describeJitterChoice(jitter, host.defaultJitterSyncFieldDiv());
  runSummary.warnings = warnings.count;
  const std::string summaryTail =
      inferredFile.path().empty()
          ? std::string()
          : fmt::format("frames from an inferred description: {} {}; write it with `lindecode "
                        "ldf infer`\n",
                        inferred.frames.size(),
                        inferred.frames.size() == 1 ? "identifier" : "identifiers");
  // Nothing reads the edges any more: the memory they take goes to the writing instead.
  const int64_t edgeCount = samples.edgeCount();
  edges = EdgeTimes{};
  OutputStream out;
  if (!out.open(o)) {
    return kExitUsage;
  }
  const bool written = output.format == OutputFormat::html
                           ? writeHtmlPage(host, output,
                                           pageSource(o, capture, channel, inferred, inferredFile,
                                                      runSummary, summaryTail),
                                           out.file, &interruptRequested)
                           : writeElements(host, output, out.file, &interruptRequested);
  if (!written) {
    std::fflush(out.file);
    fail("interrupted");
    return kExitInterrupted;
  }
  if (!o.quiet) {
    const std::string summary = formatSummary(runSummary);
    std::FILE *stream = output.format == OutputFormat::text ? out.file : stderr;
    std::fwrite(summary.data(), 1, summary.size(), stream);
    std::fwrite(summaryTail.data(), 1, summaryTail.size(), stream);
    if (o.verbose) {
      writeVerboseSummary(stream, host, channel, edgeCount);
    }
    std::fflush(stream);
  }
  if (!out.close(o)) {
    return kExitFailed;
  }
  const int result = o.strict && warnings.count > 0 ? kExitFailed : kExitOk;
  // Nothing is left to do but give the memory back, which the process's end does at once; a
  // temporary description file is still removed on the way out.
  if (inferredFile.path().empty()) {
    endProcess(result);
  }
  return result;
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
  progress.enabled = !o.quiet && isTerminal(stderr);
  progress.delayNs = progressDelayNs();
  progressStart(progress);
  // The plug-in is loaded while the capture is read: opening it and the libraries it needs
  // takes a millisecond or two, which the reading hides.
  const std::filesystem::path pluginPath =
      o.pluginPath ? std::filesystem::path(*o.pluginPath) : defaultPluginPath();
  PluginLibrary library;
  std::string pluginError;
  std::future<bool> pluginOpened =
      std::async(std::launch::async, [&pluginPath, &library, &pluginError] {
        try {
          return openPlugin(pluginPath, library, pluginError);
        } catch (const std::exception &e) {
          pluginError = fmt::format("{}: cannot load: {}", pluginPath.string(), e.what());
          return false;
        }
      });
  // Every way out waits for the load and closes what it opened.
  struct PluginGuard {
    std::future<bool> &opened;
    PluginLibrary &library;
    bool ready = false;
    bool ok = false;
    bool wait() {
      if (!ready) {
        ok = opened.get();
        ready = true;
      }
      return ok;
    }
    ~PluginGuard() {
      if (wait()) {
        closePlugin(library);
      }
    }
  } plugin{pluginOpened, library};
  const std::string name = captureName(o);
  readOptions.progress = [&name](uint64_t done, uint64_t total) { showReading(name, done, total); };
  capture::Capture capture;
  const bool read = capture::readCapture(o.capturePath, readOptions, capture, error);
  progressClear(progress);
  if (!read) {
    fail(error);
    return kExitUsage;
  }
  Warnings warnings;
  for (const std::string &warning : capture.warnings) {
    warnings.add(warning);
  }
  if (capture.channels.empty()) {
    fail(fmt::format("{}: the capture holds no channel", captureName(o)));
    return kExitUsage;
  }
  size_t channel = defaultChannel(capture);
  if (o.channel) {
    const int found = capture::findChannel(capture, *o.channel);
    if (found < 0) {
      fail(fmt::format("{}: no channel '{}'; the capture has: {}", captureName(o), *o.channel,
                       channelList(capture)));
      return kExitUsage;
    }
    channel = static_cast<size_t>(found);
  }

  if (!plugin.wait()) {
    fail(pluginError);
    return kExitFailed;
  }
  // The decoding run reads the channel's edges from a copy half their size. The capture's own
  // are given back before the layers' arrays are allocated, unless the page draws the
  // waveform from them or an analysis takes the capture.
  EdgeTimes edges = compactEdgeTimes(capture.channels[channel].edges);
  if (outputFormat(o.format) != OutputFormat::html && !analysis) {
    for (capture::Channel &c : capture.channels) {
      std::vector<int64_t>().swap(c.edges);
    }
  }
  const int status = decodeWith(library, pluginPath, o, filter, capture, capture.channels[channel],
                                edges, warnings, analysis);
  return status;
}

} // namespace lindecode
