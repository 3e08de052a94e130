#include "plugin_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "text_encoding.h"
#include "text_format.h"

namespace lindecode {
namespace {

// The plug-in keeps element counts and capacities in 32 bits.
constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();
// No element record comes anywhere near this; a larger registration is a fault of the plug-in.
constexpr uint64_t kMaxElementSize = 1u << 20;
// The smallest record this host reads from each layer's array (the public records).
constexpr uint64_t kRecordSize[kLayerCount + 1] = {0, sizeof(BitElement), sizeof(FrameElement),
                                                   sizeof(SignalElement)};

} // namespace

// ---- SampleSource ----

int64_t SampleSource::count() const { return edgeCount() + 2; }

void SampleSource::sample(int64_t index, int64_t &time, int32_t &level) const {
  // The bit layer asks for every edge once: the compact edges' case comes first.
  const uint64_t edge = static_cast<uint64_t>(index) - 1;
  if (times != nullptr && edge < times->size()) [[likely]] {
    time = (*times)[edge] - start;
    level = initialLevel ^ static_cast<int32_t>(index & 1);
    return;
  }
  const int64_t edgeCount = this->edgeCount();
  index = std::clamp<int64_t>(index, 0, edgeCount + 1);
  if (index == 0) {
    time = 0;
    level = initialLevel;
  } else if (index <= edgeCount) {
    time = edgeTime(index - 1) - start;
    level = initialLevel ^ static_cast<int32_t>(index & 1);
  } else {
    time = end - start;
    level = initialLevel ^ static_cast<int32_t>(edgeCount & 1);
  }
}

int64_t SampleSource::fallingEdges() const {
  const int64_t edgeCount = this->edgeCount();
  // From high, edges 1, 3, 5, ... fall; from low, edges 2, 4, ...
  return initialLevel != 0 ? (edgeCount + 1) / 2 : edgeCount / 2;
}

// ---- PluginHost ----

PluginHost::PluginHost(UserSettings settings, SampleSource samples,
                       const volatile std::sig_atomic_t *abortFlag)
    : samples_(samples) {
  this->settings() = std::move(settings);
  abortOnFlag(abortFlag);
  // The signal layer asks for one small list per element.
  packSmallRequests(true);
}

PluginHost::~PluginHost() { clearProgress(); }

// ---- services ----

void PluginHost::settingRegistered(void *storage, const char *settingText, int32_t kind) {
  // The values in the storage before the user's are written are the plug-in's defaults.
  const std::string_view setting(settingText);
  if (storage != nullptr && setting == LIN_SETTING_TEXT_JITTER_DIV) {
    int32_t value = 0;
    std::memcpy(&value, storage, sizeof value);
    defaultJitterDiv_ = value;
  } else if (storage != nullptr && setting == LIN_SETTING_TEXT_MAX_SPIKE_TIME) {
    int64_t value = 0;
    std::memcpy(&value, storage, sizeof value);
    defaultMaxSpike_ = value;
  }
  HostAdapter::settingRegistered(storage, settingText, kind);
}

bool PluginHost::abortPolled(int64_t poll) {
  ++layerPolls_;
  if (HostAdapter::abortPolled(poll)) {
    return true;
  }
  showProgress();
  return false;
}

void PluginHost::sample(int64_t index, int64_t &time, int32_t &level) {
  lastSampleIndex_ = index;
  samples_.sample(index, time, level);
}

// ---- text and log ----

// Outside a text function, every putText is one line of the plug-in's message log.
void PluginHost::logLine(std::string_view line) { writeLogLine(std::string(line)); }

// A piece of the colour of the call's last mark extends it; the colour is kept here, so that
// a piece costs no look into the list.
void PluginHost::markText(int32_t color, size_t at) {
  const size_t end = renderText_->size();
  if (end == at) {
    return;
  }
  if (marked_ && markColor_ == color) {
    renderMarks_->back().end = end;
  } else {
    renderMarks_->push_back(TextMark{color, at, end});
    marked_ = true;
    markColor_ = color;
  }
}

// Element texts are formatted straight into the text being collected, where the format allows
// it without the C library (see text_format.h).
bool PluginHost::formatElementText(int32_t color, const char *format, va_list arguments) {
  if (renderText_ == nullptr) {
    return false;
  }
  const size_t at = renderText_->size();
  if (!appendFormatted(*renderText_, format, arguments)) {
    return false;
  }
  markText(color, at);
  return true;
}

void PluginHost::elementText(int32_t color, std::string_view text) {
  if (text.empty() || renderText_ == nullptr) {
    return;
  }
  const size_t at = renderText_->size();
  renderText_->append(text);
  markText(color, at);
}

void PluginHost::writeLogLine(const std::string &line) {
  if (beforeFirstLog_) {
    const std::function<void()> first = std::move(beforeFirstLog_);
    beforeFirstLog_ = nullptr;
    first();
  }
  if (runningLayer_ != 0) {
    callLog_[runningLayer_].push_back(line);
  }
  if (holdLog_) {
    heldLog_.push_back(line);
    return;
  }
  if (collectedLog_ != nullptr) {
    collectedLog_->push_back(line);
    return;
  }
  clearProgress();
  const std::string text = toUtf8(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::vector<TextSpan> PluginHost::renderText(int32_t layerNumber, int64_t index) {
  std::string text;
  std::vector<TextMark> marks;
  renderTextInto(layerNumber, index, text, marks);
  std::vector<TextSpan> spans;
  spans.reserve(marks.size());
  for (const TextMark &mark : marks) {
    spans.push_back(TextSpan{mark.color, text.substr(mark.begin, mark.end - mark.begin)});
  }
  return spans;
}

void PluginHost::renderTextInto(int32_t layerNumber, int64_t index, std::string &text,
                                std::vector<TextMark> &marks) {
  renderElementInto(layerNumber, output(layerNumber).at(index), text, marks);
}

void PluginHost::renderElementInto(int32_t layerNumber, const void *element, std::string &text,
                                   std::vector<TextMark> &marks) {
  const LayerRegistration *r = layer(layerNumber);
  if (r == nullptr || r->text == nullptr) {
    return;
  }
  renderText_ = &text;
  renderMarks_ = &marks;
  marked_ = false;
  runTextFunction(r->text, element, r->state);
  renderText_ = nullptr;
  renderMarks_ = nullptr;
}

std::string PluginHost::label(int32_t layerNumber, int64_t index) {
  const char *name = elementLabel(layerNumber, output(layerNumber).at(index));
  return name != nullptr ? std::string(name) : std::string();
}

const char *PluginHost::elementLabel(int32_t layerNumber, const void *element) {
  const LayerRegistration *r = layer(layerNumber);
  if (r == nullptr || r->names == nullptr) {
    return nullptr;
  }
  return r->names(services(), element, r->state);
}

// ---- progress ----

void PluginHost::showProgress() {
  if (progress_ == nullptr || !progress_->enabled) {
    return;
  }
  // Layer 1 reads samples by index; layers 2 and 3 poll once per 255 input elements.
  const int64_t total = runningLayer_ == 1 ? samples_.count() : runningInputCount_;
  const int64_t done = std::clamp<int64_t>(
      runningLayer_ == 1 ? lastSampleIndex_ : layerPolls_ * LIN_ABORT_POLL_INTERVAL, 0, total);
  const int64_t percent = total > 0 ? std::min<int64_t>(done * 100 / total, 99) : 0;
  progressUpdate(*progress_,
                 fmt::format("lindecode: decoding layer {}: {} of {} {} ({}%)", runningLayer_, done,
                             total, runningLayer_ == 1 ? "edges" : "elements", percent));
}

void PluginHost::clearProgress() {
  if (progress_ != nullptr) {
    progressClear(*progress_);
  }
}

// ---- running the layers ----

int64_t PluginHost::capacityBound(int32_t layerNumber) const {
  int64_t bound = 0;
  switch (layerNumber) {
  case 1:
    bound = samples_.fallingEdges();
    break;
  case 2:
    bound = outputs_[1].count;
    break;
  default:
    bound = 2 * outputs_[2].count + 2;
    break;
  }
  return std::min(bound, kMaxCapacity);
}

int64_t PluginHost::runLayerOnce(int32_t layerNumber, int64_t capacity) {
  const LayerRegistration &r = *layer(layerNumber);
  // Whatever the layers above hold refers to the array about to be replaced.
  for (int32_t above = layerNumber; above <= kLayerCount; ++above) {
    outputs_[above] = LayerOutput{};
  }
  LayerOutput out;
  out.elementSize = r.elementSize;
  out.capacity = capacity;
  out.storage = std::make_unique_for_overwrite<std::byte[]>(
      static_cast<size_t>(std::max<int64_t>(capacity, 1)) * static_cast<size_t>(r.elementSize));

  const void *input = nullptr;
  int64_t inputCount = samples_.count();
  if (layerNumber > 1) {
    input = outputs_[layerNumber - 1].storage.get();
    inputCount = outputs_[layerNumber - 1].count;
  }
  const int64_t result = callDecoder(layerNumber, out.storage.get(), capacity, input, inputCount);
  out.count = result >= 0 ? result : 0;
  outputs_[layerNumber] = std::move(out);
  return result;
}

int64_t PluginHost::callDecoder(int32_t layerNumber, void *output, int64_t capacity,
                                const void *input, int64_t inputCount) {
  const LayerRegistration &r = *layer(layerNumber);
  runningLayer_ = layerNumber;
  runningInputCount_ = inputCount;
  layerPolls_ = 0;
  lastSampleIndex_ = 0;
  callLog_[layerNumber].clear();
  const int64_t result = r.decoder(services(), output, capacity, input, inputCount, r.state);
  runningLayer_ = 0;
  heldAfterCall_[layerNumber] = heldBytes();
  return result;
}

uint64_t PluginHost::replayScratchBytes() const {
  const int32_t n = layer(2) != nullptr ? 2 : 1;
  const LayerRegistration *r = layer(n);
  if (r == nullptr) {
    return 0;
  }
  return static_cast<uint64_t>(std::max<int64_t>(output(n).count, 1)) * r->elementSize;
}

uint64_t PluginHost::databaseBytes() const { return heldAfterCall_[layer(2) != nullptr ? 2 : 1]; }

bool PluginHost::replayDatabaseOf(const PluginHost &main, ScratchArray &scratch) {
  for (int32_t n = 1; n <= kLayerCount; ++n) {
    const LayerRegistration *mine = layer(n);
    const LayerRegistration *theirs = main.layer(n);
    if ((mine == nullptr) != (theirs == nullptr) ||
        (mine != nullptr && mine->elementSize != theirs->elementSize)) {
      return false;
    }
  }
  if (layer(1) == nullptr) {
    return false;
  }
  // Layer 1 over this host's own samples, which the caller leaves without an edge.
  std::byte *bitOutput = scratch.reserve(static_cast<size_t>(layer(1)->elementSize));
  if (callDecoder(1, bitOutput, 1, nullptr, samples_.count()) < 0 ||
      callLog_[1] != main.callLog_[1]) {
    return false;
  }
  if (layer(2) == nullptr) {
    return true;
  }
  // Room for as many frames as the run found: a replay that finds more fails, as it should.
  const LayerOutput &bits = main.output(1);
  const LayerOutput &frames = main.output(2);
  const int64_t capacity = std::max<int64_t>(frames.count, 1);
  std::byte *frameOutput =
      scratch.reserve(static_cast<size_t>(capacity) * static_cast<size_t>(frames.elementSize));
  const int64_t result = callDecoder(2, frameOutput, capacity, bits.storage.get(), bits.count);
  return result == frames.count && callLog_[2] == main.callLog_[2];
}

RunStatus PluginHost::run(std::string &error) {
  for (int32_t n = 1; n <= kLayerCount; ++n) {
    const LayerRegistration *r = layer(n);
    if (r != nullptr && (r->elementSize < kRecordSize[n] || r->elementSize > kMaxElementSize)) {
      error = fmt::format("the plug-in registered layer {} with elements of {} bytes; this host "
                          "reads records of {} bytes",
                          n, r->elementSize, kRecordSize[n]);
      return RunStatus::failed;
    }
  }
  const auto interrupted = [this] { return abortFlagRaised(); };
  // Held-back log lines are shown after all when the repeated run does not succeed.
  const auto finish = [this](RunStatus status) {
    clearProgress();
    if (status != RunStatus::decoded) {
      holdLog_ = false;
      for (const std::string &line : heldLog_) {
        writeLogLine(line);
      }
    }
    holdLog_ = false;
    heldLog_.clear();
    return status;
  };

  int64_t grown[kLayerCount + 1] = {};
  int32_t reached = 0; // highest layer run so far
  for (;;) {
    bool repeat = false;
    for (int32_t n = 1; n <= kLayerCount && !repeat; ++n) {
      if (layer(n) == nullptr) {
        continue;
      }
      if (interrupted()) {
        return finish(RunStatus::interrupted);
      }
      const int64_t capacity = std::max(capacityBound(n), grown[n]);
      // The log of a layer that ran before repeats that run's; it is held back.
      holdLog_ = n <= reached;
      reached = std::max(reached, n);
      int64_t result = 0;
      try {
        result = runLayerOnce(n, capacity);
      } catch (const std::bad_alloc &) {
        error = fmt::format("not enough memory for the {} elements of layer {}", capacity, n);
        return finish(RunStatus::failed);
      }
      if (result == -1) {
        if (capacity >= kMaxCapacity) {
          error = fmt::format("layer {} needs more than {} elements", n, kMaxCapacity);
          return finish(RunStatus::failed);
        }
        grown[n] = capacity == 0 ? 1 : std::min(capacity * 2, kMaxCapacity);
        repeat = true;
      } else if (result == -2) {
        if (interrupted()) {
          return finish(RunStatus::interrupted);
        }
        error = n == 1 && settings().ldfPath
                    ? fmt::format("layer 1 failed: the description file '{}' could not be "
                                  "loaded (see the messages above) or memory ran out",
                                  *settings().ldfPath)
                    : fmt::format("layer {} failed: the plug-in ran out of memory", n);
        return finish(RunStatus::failed);
      } else if (result < 0 || result > capacity) {
        error =
            fmt::format("layer {} answered {} for an array of {} elements", n, result, capacity);
        return finish(RunStatus::failed);
      }
    }
    if (!repeat) {
      return finish(RunStatus::decoded);
    }
    // Layer 2 extends the database that layer 1 builds, so a larger array for any layer means
    // running the whole chain again from a fresh database.
  }
}

} // namespace lindecode
