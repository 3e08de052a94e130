// `lindecode decode`: reads a capture, loads the plug-in beside the executable (or the one
// named with --plugin), runs its layers over one channel and prints the elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::vector<int32_t> layers;           // empty: the highest registered layer
  std::string format = "text";           // text, jsonl, csv
  std::string color = "auto";            // auto, always, never
  std::optional<std::string> sampleRate; // for raw bytes and CSV without times
  std::optional<std::string> pluginPath;
  bool quiet = false;
  bool strict = false; // warnings make the exit status 1
};

// Runs the subcommand; the result is the process exit status. Messages go to standard error.
int runDecode(const DecodeOptions &options);

} // namespace lindecode
