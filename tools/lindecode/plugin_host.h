// The host side of the plug-in interface: the shared host adapter (hostkit) answering the
// plug-in as an analyser does. It serves one channel's samples as its transitions, writes the
// user's settings into the plug-in's storage while the plug-in registers them, owns every block
// of memory it hands out, runs the registered layers in ascending order over the whole input,
// and collects element texts as coloured spans. Log lines go to standard error as they arrive.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge_times.h"
#include "host_adapter.h"
#include "lin_decoder/lin_decoder.h"
#include "progress_line.h"

namespace lindecode {

// Storage the plug-in gives for its text settings, terminator included.
inline constexpr size_t kLdfPathStorage = LIN_LDF_PATH_SIZE;
inline constexpr size_t kCompositeConfigStorage = LIN_COMPOSITE_CONFIG_SIZE;

inline constexpr int32_t kLayerCount = hostkit::kMaxLayer;

// Setting values given by the user; an absent value leaves the plug-in's default in place.
using UserSettings = hostkit::SettingValues;

// One channel served as its transitions: sample 0 is the level at `start`, samples 1..n are
// the n edges, and the last sample repeats the final level at `end`. The decoder reacts only
// to level changes, so this is equivalent to serving every raw sample. Times are served from 0,
// as the capture's time minus `start` (below 2^59 ns, the readers' bound), so that the decoder's
// products of phase widths cannot overflow; the elements' times are therefore on that axis too,
// and `start` is added back to everything written out.
struct SampleSource {
  int64_t start = 0;
  int64_t end = 0;
  int32_t initialLevel = 1;
  const std::vector<int64_t> *edges = nullptr; // strictly increasing, each one flips the level
  const EdgeTimes *times = nullptr; // the same held compactly; used instead of edges when set

  int64_t edgeCount() const { return static_cast<int64_t>(times ? times->size() : edges->size()); }
  int64_t edgeTime(int64_t i) const {
    return times ? (*times)[static_cast<size_t>(i)] : (*edges)[static_cast<size_t>(i)];
  }
  int64_t count() const;
  // Index outside 0..count()-1 is clamped, so a faulty caller still sees a valid sample.
  void sample(int64_t index, int64_t &time, int32_t &level) const;
  // Number of transitions to level 0: an upper bound of the bit layer's elements, each of
  // which begins at a falling edge.
  int64_t fallingEdges() const;
};

// A piece of element text and the colour code in force when it was written.
using TextSpan = hostkit::TextSpan;

// A span of element text kept in a shared buffer: bytes [begin, end) of it.
struct TextMark {
  int32_t color;
  size_t begin;
  size_t end;
};

using LayerRegistration = hostkit::LayerRegistration;

// The elements one layer wrote in the last run, in the host's array.
struct LayerOutput {
  uint64_t elementSize = 0;
  int64_t count = 0;
  int64_t capacity = 0;
  std::unique_ptr<std::byte[]> storage;

  const std::byte *at(int64_t index) const {
    return storage.get() + static_cast<uint64_t>(index) * elementSize;
  }
  // A copy of element `index` as record T (which must not be larger than elementSize).
  template <typename T> T record(int64_t index) const {
    T value;
    std::memcpy(&value, at(index), sizeof(T));
    return value;
  }
};

enum class RunStatus { decoded, failed, interrupted };

// An array decoders may write into and nobody reads; memory the decoder does not write is
// never touched.
struct ScratchArray {
  std::unique_ptr<std::byte[]> bytes;
  size_t size = 0;

  std::byte *reserve(size_t wanted) {
    if (wanted > size) {
      bytes = std::make_unique_for_overwrite<std::byte[]>(wanted);
      size = wanted;
    }
    return bytes.get();
  }
};

// services(), registerPlugin(), entry(), abortFlag(), layer(), highestLayer() and
// declaredLayerCount() are the adapter's.
class PluginHost : public hostkit::HostAdapter {
public:
  // `abortFlag` is polled by isAbortRequested (nonzero asks the plug-in to stop); it may be null.
  PluginHost(UserSettings settings, SampleSource samples,
             const volatile std::sig_atomic_t *abortFlag);
  ~PluginHost() override;

  // Capture time of the plug-in's time 0: add it to an element's times.
  int64_t timeBase() const { return samples_.start; }

  // While `lines` is set, log lines are appended to it instead of going to standard error.
  void collectLog(std::vector<std::string> *lines) { collectedLog_ = lines; }
  // `first` runs once, before the next log line is written (so that what the caller has to
  // say comes before the plug-in's messages); null: nothing.
  void beforeFirstLogLine(std::function<void()> first) { beforeFirstLog_ = std::move(first); }
  // The values the plug-in gave its settings when it registered them (before the user's were
  // written): its defaults. Empty until the plug-in registered the setting.
  std::optional<int32_t> defaultJitterSyncFieldDiv() const { return defaultJitterDiv_; }
  std::optional<int64_t> defaultMaxSpikeTime() const { return defaultMaxSpike_; }

  // The progress line to keep up to date while the layers run (from the plug-in's abort
  // polls) and to erase before a log line; null: none.
  void setProgress(ProgressLine *progress) { progress_ = progress; }

  // Runs every registered layer in ascending order, each over the whole output of the layer
  // below. An array the plug-in reports too small (-1) is doubled and the run starts again from
  // layer 1, so that the database layer 2 extends is built afresh. On `failed`, `error` says
  // which layer failed and why.
  RunStatus run(std::string &error);

  // Output of `layer` of the last run (empty for a layer that did not run).
  const LayerOutput &output(int32_t layer) const { return outputs_[static_cast<size_t>(layer)]; }

  // Text of one element through the layer's text function, as spans; consecutive pieces of
  // one colour are joined.
  std::vector<TextSpan> renderText(int32_t layer, int64_t index);
  // The same, appended to `text` with a mark per span (offsets into `text`), so that the texts
  // of many elements can share one buffer. The marks of one call are consecutive in `marks`.
  void renderTextInto(int32_t layer, int64_t index, std::string &text,
                      std::vector<TextMark> &marks);
  // The name function's label of one element; empty when the layer has none.
  std::string label(int32_t layer, int64_t index);

  // The same two for an element record of `layer` that need not be in this host's arrays: an
  // element of another instance's run, whose database this one holds too.
  void renderElementInto(int32_t layer, const void *element, std::string &text,
                         std::vector<TextMark> &marks);
  const char *elementLabel(int32_t layer, const void *element);

  // Brings this instance's database to the state of `main`'s after its run, without decoding
  // the samples again: layer 1 over no samples (which loads the description file, as every run
  // does) and layer 2 over main's bit-layer elements (which adds the configuration changes),
  // into `scratch`, an array this call may grow and whose elements nobody reads. Layer 3 only
  // reads the database. True when both calls answered as main's did, log lines included;
  // otherwise the texts of this instance may differ from main's and it must not be used.
  bool replayDatabaseOf(const PluginHost &main, ScratchArray &scratch);
  // The scratch array such a replay of this host's run fills.
  uint64_t replayScratchBytes() const;
  // The memory the plug-in held once the run's database was complete (after layer 2, or
  // layer 1 without it): about what an instance that replays it takes.
  uint64_t databaseBytes() const;

protected:
  void settingRegistered(void *storage, const char *settingText, int32_t kind) override;
  bool abortPolled(int64_t poll) override;
  void sample(int64_t index, int64_t &time, int32_t &level) override;
  void logLine(std::string_view line) override;
  void elementText(int32_t color, std::string_view text) override;
  bool formatElementText(int32_t color, const char *format, va_list arguments) override;

private:
  // The element text appended since offset `at` of renderText_, marked in `color`.
  void markText(int32_t color, size_t at);
  void writeLogLine(const std::string &line);
  void showProgress();
  void clearProgress();
  // One decoder call of `layer` into a fresh array of `capacity` elements; its result.
  int64_t runLayerOnce(int32_t layer, int64_t capacity);
  // The decoder call itself, with the progress and the log of the call kept.
  int64_t callDecoder(int32_t layer, void *output, int64_t capacity, const void *input,
                      int64_t inputCount);
  int64_t capacityBound(int32_t layer) const;

  SampleSource samples_;
  LayerOutput outputs_[kLayerCount + 1];
  // The log lines of each layer's last decoder call, and the memory held after it.
  std::vector<std::string> callLog_[kLayerCount + 1];
  uint64_t heldAfterCall_[kLayerCount + 1] = {};
  std::optional<int32_t> defaultJitterDiv_;
  std::optional<int64_t> defaultMaxSpike_;

  // Element text being collected: into renderText_ with marks in renderMarks_; marked_ once
  // this call has added a mark, markColor_ the colour of its last one.
  std::string *renderText_ = nullptr;
  std::vector<TextMark> *renderMarks_ = nullptr;
  bool marked_ = false;
  int32_t markColor_ = 0;

  // Log lines of a layer run again after a too-small array are held back: they repeat the
  // first run's, and are shown only if the run then fails.
  bool holdLog_ = false;
  std::vector<std::string> heldLog_;
  std::vector<std::string> *collectedLog_ = nullptr;
  std::function<void()> beforeFirstLog_;

  // Progress of the running decoder call.
  ProgressLine *progress_ = nullptr;
  int32_t runningLayer_ = 0;
  int64_t runningInputCount_ = 0;
  int64_t layerPolls_ = 0; // abort polls of the running decoder call
  int64_t lastSampleIndex_ = 0;
};

} // namespace lindecode
