// `lindecode decode`: reads a capture, loads the plug-in beside the executable (or the one
// named with --plugin), runs its layers over one channel and prints the elements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace capture {
struct Capture;
struct Channel;
} // namespace capture

namespace lindecode {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;            // decoded (ldf: loaded)
inline constexpr int kExitFailed = 1;        // a layer, the description file or the plug-in failed;
                                             // with --strict also: a warning was given
inline constexpr int kExitUsage = 2;         // bad command line or unreadable capture
inline constexpr int kExitInterrupted = 130; // Ctrl-C

struct DecodeOptions {
  std::string capturePath;
  std::optional<std::string> ldfPath;
  std::optional<std::string> channel; // name or 0-based index
  std::optional<std::string> compositeConfig;
  bool hideNoenc = false;
  std::optional<int32_t> jitterSyncFieldDiv;
  std::optional<int64_t> maxSpikeTime;   // ns
  std::vector<int32_t> layers;           // empty: the highest registered layer (html: every one)
  std::string format = "text";           // text, jsonl, csv, html
  std::optional<std::string> outputPath; // the elements go there instead of standard output
  std::string color = "auto";            // auto, always, never
  std::optional<std::string> sampleRate; // for raw bytes and CSV without times
  std::optional<std::string> pluginPath;
  bool quiet = false;
  bool verbose = false; // the summary also gives edges, elements per layer and peak memory
  // What is printed (the summary counts everything): frame identifiers ("0x10,0x3C"), start
  // times since the capture start ("12ms"), errors only; idle gaps in text output.
  std::optional<std::string> ids;
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool errorsOnly = false;
  bool showIdle = false;
  bool noInfer = false; // without ldfPath: no description inferred from the traffic, layer 1 only
  // `ldf infer`: write the description inferred from the traffic to this file ("-": standard
  // output) instead of decoding.
  std::optional<std::string> describeTo;
  bool strict = false; // warnings make the exit status 1
};

class PluginHost;
struct SignalLayout;

// A decoding run handed to a command that analyses it instead of printing its elements.
struct DecodedRun {
  PluginHost &host;
  const capture::Capture &capture;
  const capture::Channel &channel;
  const SignalLayout *layout; // the frames' signals, when layer 3 ran; may be null
};
// Returns the process exit status.
using RunAnalysis = std::function<int(const DecodedRun &run)>;

// Runs the subcommand (or `ldf infer`, with describeTo); the result is the process exit status.
// Messages go to standard error.
// With `analysis`, the capture is read and decoded exactly as for printing (the same
// description, inferred or given, and settings), and `analysis` gets the run instead of the
// writers; nothing is printed and no summary written.
int runDecode(const DecodeOptions &options, const RunAnalysis &analysis = nullptr);

} // namespace lindecode
