// An in-process host for unit tests: a HostServices table whose slots record what the
// plug-in asks for. It serves samples from an edge list, answers settings by their text,
// hands out memory filled with a non-zero pattern (so reliance on zeroed memory shows),
// can fail allocations or request an abort on cue, and collects log lines and element text
// (with colours) separately.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lin_decoder/lin_decoder.h"

struct PluginState;

namespace testhost {

struct Sample {
  int64_t time;
  int32_t level;
};

// One piece of element text and the colour in force when it was written.
struct TextSpan {
  int32_t color;
  std::string text;
  bool operator==(const TextSpan &other) const = default;
};

struct RegisteredLayer {
  LayerDecoderFn decoder = nullptr;
  uint64_t elementSize = 0;
  LayerTextFn text = nullptr;
  LayerNameFn names = nullptr;
  PluginState *state = nullptr;
};

class TestHost {
public:
  explicit TestHost(int32_t interfaceVersion = 2);
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  HostServices *services() { return &table_.services; }

  // Value written into a setting's storage when the plug-in registers it, keyed by the
  // setting text ("<ldf>", "SHOWnoenc,HIDEnoenc" takes "SHOWnoenc"/"HIDEnoenc" or an index).
  void setSetting(const std::string &settingText, const std::string &value);

  // Samples served by getSample, in order.
  void setSamples(std::vector<Sample> samples) { samples_ = std::move(samples); }
  // Samples from a level at time `start` and the times of the level changes that follow;
  // a last sample at `end` closes the capture.
  void setEdges(int32_t initialLevel, int64_t start, const std::vector<int64_t> &edges,
                int64_t end);
  int64_t sampleCount() const { return static_cast<int64_t>(samples_.size()); }

  // isAbortRequested answers 1 from poll number `polls` on (1 = the first poll); -1 never.
  void abortAtPoll(int64_t polls) { abortAtPoll_ = polls; }
  int64_t pollCount() const { return polls_; }
  // allocMemory answers null from allocation number `n` on (0 = the next one); -1 never.
  void failAllocationsAfter(int64_t n);
  // allocMemory answers null for allocation number `n` alone (0 = the next one).
  void failOneAllocation(int64_t n);
  // Allocations answered with null so far.
  int64_t refusedCount() const { return refused_; }
  int64_t allocationCount() const { return allocations_; }

  // Calls the entry point with this table.
  int32_t load(ProtoInterfaceFn entry);

  // Everything the plug-in called during registration, as readable lines:
  // "setting <ldf> 1792 storage", "decoder 1 32", "text 1", "names 3", "layers 3".
  const std::vector<std::string> &events() const { return events_; }
  const std::map<int32_t, RegisteredLayer> &layers() const { return layers_; }

  // Runs a registered layer's decoder over `input` into `output` (resized to `capacity`
  // elements of the layer's size). Layer 1 gets no input and the sample count.
  int64_t runLayer(int32_t layer, std::vector<uint8_t> &output, int64_t capacity,
                   const void *input = nullptr, int64_t inputCount = 0);

  // Text of one element through a text function: the spans in order.
  std::vector<TextSpan> renderText(LayerTextFn text, const void *element, PluginState *state);
  // The spans concatenated.
  static std::string plain(const std::vector<TextSpan> &spans);

  // Log lines received through putText outside a text rendering, in order.
  const std::vector<std::string> &logLines() const { return logLines_; }
  void clearLog() { logLines_.clear(); }

private:
  struct Table {
    HostServices services;
    TestHost *self;
  };
  static TestHost *self(HostServices *host);
  static void *allocMemory(HostServices *host, uint64_t size);
  static void freeMemory(HostServices *host, void *memory);
  static void setLayerCount(HostServices *host, int32_t count);
  static int32_t registerSetting(HostServices *host, void *storage, const char *settingText,
                                 int32_t kind);
  static int32_t isAbortRequested(HostServices *host);
  static void getSample(HostServices *host, int64_t index, int64_t *time, int32_t *level);
  static void putText(HostServices *host, const char *text);
  static void printText(HostServices *host, const char *format, va_list arguments);
  static void setTextColor(HostServices *host, int32_t color);
  static int32_t registerLayerDecoder(HostServices *host, LayerDecoderFn decoder,
                                      PluginState *state, uint64_t elementSize, int32_t layer);
  static int32_t registerLayerText(HostServices *host, LayerTextFn text, PluginState *state,
                                   int32_t layer);
  static int32_t registerLayerNames(HostServices *host, LayerNameFn names, PluginState *state,
                                    int32_t layer);
  void appendText(const std::string &text);

  Table table_{};
  std::map<std::string, std::string> settings_;
  std::vector<Sample> samples_;
  std::vector<void *> memory_;
  std::vector<std::string> events_;
  std::map<int32_t, RegisteredLayer> layers_;
  std::vector<std::string> logLines_;
  std::vector<TextSpan> *spans_ = nullptr; // set while an element text is being rendered
  int32_t color_ = 0;
  int64_t abortAtPoll_ = -1;
  int64_t polls_ = 0;
  int64_t allocations_ = 0;
  int64_t failAfter_ = -1;
  int64_t failOnly_ = -1;
  int64_t refused_ = 0;
};

// A PluginState set up as the entry point does (log, defaults, then the host's settings
// written over them), without registering anything. Its memory comes from `host`.
PluginState *makePluginState(TestHost &host);

} // namespace testhost
