#include "plugin_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "text_encoding.h"
#include "text_format.h"

namespace lindecode {
namespace {

// The plug-in keeps element counts and capacities in 32 bits.
constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();
// No element record comes anywhere near this; a larger registration is a fault of the plug-in.
constexpr uint64_t kMaxElementSize = 1u << 20;
// Requests up to kSmallRequest bytes are cut from blocks of kSmallBlock, each piece aligned as
// malloc aligns.
constexpr size_t kSmallRequest = 256;
constexpr size_t kSmallBlock = size_t{1} << 16;
constexpr size_t kPieceAlignment = alignof(std::max_align_t);
// The smallest record this host reads from each layer's array (the public records).
constexpr uint64_t kRecordSize[kLayerCount + 1] = {0, sizeof(BitElement), sizeof(FrameElement),
                                                   sizeof(SignalElement)};

void copyText(void *storage, const std::string &value, size_t size) {
  // Lengths are checked by checkSettings before the plug-in is loaded; a value that still does
  // not fit leaves the plug-in's default rather than writing past its storage.
  if (value.size() >= size) {
    return;
  }
  std::memcpy(storage, value.c_str(), value.size() + 1);
}

} // namespace

// ---- SampleSource ----

int64_t SampleSource::count() const { return edgeCount() + 2; }

void SampleSource::sample(int64_t index, int64_t &time, int32_t &level) const {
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
    : settings_(std::move(settings)), samples_(samples), abortFlag_(abortFlag) {
  HostServices &s = table_.services;
  s.interfaceVersion = 2;
  s.allocMemory = allocMemory;
  s.freeMemory = freeMemory;
  s.setLayerCount = setLayerCount;
  s.registerSetting = registerSetting;
  s.isAbortRequested = isAbortRequested;
  s.getSample = getSample;
  s.putText = putText;
  s.printText = printText;
  s.setTextColor = setTextColor;
  s.registerLayerDecoder = registerLayerDecoder;
  s.registerLayerText = registerLayerText;
  s.registerLayerNames = registerLayerNames;
  // Slots of the analyser's wider interface that this plug-in never calls: they accept
  // anything and report success.
  s.hostSlot13 = [](HostServices *, int64_t, int64_t, int32_t, int32_t, int32_t, int32_t) {
    return int32_t{0};
  };
  s.hostSlot14 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot15 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot16 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot17 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot18 = [](HostServices *, int64_t, int32_t, int64_t, int64_t) { return int32_t{0}; };
  s.pluginVersion = 0;
  table_.self = this;
}

PluginHost::~PluginHost() {
  clearProgress();
  for (void *block : memory_) {
    std::free(block);
  }
}

PluginHost *PluginHost::self(HostServices *host) { return reinterpret_cast<Table *>(host)->self; }

int32_t PluginHost::registerPlugin(ProtoInterfaceFn entry) { return entry(services(), 0); }

const LayerRegistration *PluginHost::layer(int32_t layer) const {
  if (layer < 1 || layer > kLayerCount || layers_[layer].decoder == nullptr) {
    return nullptr;
  }
  return &layers_[layer];
}

int32_t PluginHost::highestLayer() const {
  for (int32_t n = kLayerCount; n >= 1; --n) {
    if (layer(n) != nullptr) {
      return n;
    }
  }
  return 0;
}

// ---- services ----

void *PluginHost::allocate(size_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    return nullptr;
  }
  try {
    memory_.push_back(block);
  } catch (const std::bad_alloc &) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void *PluginHost::allocMemory(HostServices *host, uint64_t size) {
  PluginHost *h = self(host);
  if (size > std::numeric_limits<size_t>::max()) {
    return nullptr;
  }
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer every request is a block of its own, so that a plug-in writing past
  // one is caught.
  return h->allocate(static_cast<size_t>(size));
#else
  if (size > kSmallRequest) {
    return h->allocate(static_cast<size_t>(size));
  }
  // Rounded up so that every piece keeps malloc's alignment; a request of 0 bytes still gets
  // an address of its own.
  const size_t piece = std::max<size_t>(
      kPieceAlignment, (static_cast<size_t>(size) + kPieceAlignment - 1) & ~(kPieceAlignment - 1));
  if (h->smallLeft_ < piece) {
    auto *block = static_cast<std::byte *>(h->allocate(kSmallBlock));
    if (block == nullptr) {
      return nullptr;
    }
    h->smallNext_ = block;
    h->smallLeft_ = kSmallBlock;
  }
  void *memory = h->smallNext_;
  h->smallNext_ += piece;
  h->smallLeft_ -= piece;
  return memory;
#endif
}

void PluginHost::freeMemory(HostServices *, void *) {
  // The plug-in never hands memory back; what it was given lives until the host is done with
  // the run and is released then, all at once.
}

void PluginHost::setLayerCount(HostServices *host, int32_t count) {
  self(host)->declaredLayerCount_ = count;
}

int32_t PluginHost::registerSetting(HostServices *host, void *storage, const char *settingText,
                                    int32_t) {
  if (storage != nullptr && settingText != nullptr) {
    self(host)->writeSetting(storage, settingText);
  }
  return 1;
}

void PluginHost::writeSetting(void *storage, const char *settingText) {
  const std::string_view setting(settingText);
  if (setting == "<jitterSyncFieldDiv>") {
    int32_t value = 0;
    std::memcpy(&value, storage, sizeof value);
    defaultJitterDiv_ = value;
  } else if (setting == "<maxSpikeTime>") {
    int64_t value = 0;
    std::memcpy(&value, storage, sizeof value);
    defaultMaxSpike_ = value;
  }
  if (setting == "<ldf>" && settings_.ldfPath) {
    copyText(storage, *settings_.ldfPath, kLdfPathStorage);
  } else if (setting == "<compositeConfig>" && settings_.compositeConfig) {
    copyText(storage, *settings_.compositeConfig, kCompositeConfigStorage);
  } else if (setting == "SHOWnoenc,HIDEnoenc" && settings_.noencChoice) {
    std::memcpy(storage, &*settings_.noencChoice, sizeof(uint8_t));
  } else if (setting == "<jitterSyncFieldDiv>" && settings_.jitterSyncFieldDiv) {
    std::memcpy(storage, &*settings_.jitterSyncFieldDiv, sizeof(int32_t));
  } else if (setting == "<maxSpikeTime>" && settings_.maxSpikeTime) {
    std::memcpy(storage, &*settings_.maxSpikeTime, sizeof(int64_t));
  }
}

int32_t PluginHost::isAbortRequested(HostServices *host) {
  PluginHost *h = self(host);
  ++h->polls_;
  if (h->abortFlag_ != nullptr && *h->abortFlag_ != 0) {
    return 1;
  }
  h->showProgress();
  return 0;
}

void PluginHost::getSample(HostServices *host, int64_t index, int64_t *time, int32_t *level) {
  PluginHost *h = self(host);
  h->lastSampleIndex_ = index;
  int64_t t = 0;
  int32_t l = 0;
  h->samples_.sample(index, t, l);
  if (time != nullptr) {
    *time = t;
  }
  if (level != nullptr) {
    *level = l;
  }
}

void PluginHost::putText(HostServices *host, const char *text) {
  if (text != nullptr) {
    self(host)->receiveText(text);
  }
}

void PluginHost::printText(HostServices *host, const char *format, va_list arguments) {
  if (format == nullptr) {
    return;
  }
  PluginHost *h = self(host);
  // Element texts are formatted straight into the text being collected, where the format
  // allows it without the C library (see text_format.h).
  if (h->rendering_) {
    const size_t at = h->renderText_->size();
    if (appendFormatted(*h->renderText_, format, arguments)) {
      h->markText(at);
      return;
    }
  }
  // Most texts fit a small buffer and are formatted once; a longer one is formatted again
  // into a string of its length (a va_list can be walked only once, hence the copy).
  char small[256];
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    h->receiveText(std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  h->receiveText(text);
}

void PluginHost::setTextColor(HostServices *host, int32_t color) { self(host)->color_ = color; }

int32_t PluginHost::registerLayerDecoder(HostServices *host, LayerDecoderFn decoder,
                                         PluginState *state, uint64_t elementSize, int32_t layer) {
  if (layer < 1 || layer > kLayerCount) {
    return 0;
  }
  LayerRegistration &r = self(host)->layers_[layer];
  r.decoder = decoder;
  r.state = state;
  r.elementSize = elementSize;
  return 1;
}

int32_t PluginHost::registerLayerText(HostServices *host, LayerTextFn text, PluginState *state,
                                      int32_t layer) {
  if (layer < 1 || layer > kLayerCount) {
    return 0;
  }
  LayerRegistration &r = self(host)->layers_[layer];
  r.text = text;
  if (r.state == nullptr) {
    r.state = state;
  }
  return 1;
}

int32_t PluginHost::registerLayerNames(HostServices *host, LayerNameFn names, PluginState *state,
                                       int32_t layer) {
  if (layer < 1 || layer > kLayerCount) {
    return 0;
  }
  LayerRegistration &r = self(host)->layers_[layer];
  r.names = names;
  if (r.state == nullptr) {
    r.state = state;
  }
  return 1;
}

// ---- text and log ----

void PluginHost::receiveText(std::string_view text) {
  if (!rendering_) {
    // Outside a text function, every putText is one line of the plug-in's message log.
    writeLogLine(std::string(text));
    return;
  }
  const size_t at = renderText_->size();
  renderText_->append(text);
  markText(at);
}

void PluginHost::markText(size_t at) {
  const size_t end = renderText_->size();
  if (end == at) {
    return;
  }
  std::vector<TextMark> &marks = *renderMarks_;
  if (marks.size() > renderFrom_ && marks.back().color == color_) {
    marks.back().end = end;
  } else {
    marks.push_back(TextMark{color_, at, end});
  }
}

void PluginHost::writeLogLine(const std::string &line) {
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
  const LayerRegistration *r = layer(layerNumber);
  if (r == nullptr || r->text == nullptr) {
    return;
  }
  color_ = 0;
  rendering_ = true;
  renderText_ = &text;
  renderMarks_ = &marks;
  renderFrom_ = marks.size();
  r->text(services(), output(layerNumber).at(index), r->state);
  rendering_ = false;
  renderText_ = nullptr;
  renderMarks_ = nullptr;
}

std::string PluginHost::label(int32_t layerNumber, int64_t index) {
  const LayerRegistration *r = layer(layerNumber);
  if (r == nullptr || r->names == nullptr) {
    return {};
  }
  const char *name = r->names(services(), output(layerNumber).at(index), r->state);
  return name != nullptr ? std::string(name) : std::string();
}

// ---- progress ----

void PluginHost::showProgress() {
  if (progress_ == nullptr || !progress_->enabled) {
    return;
  }
  // Layer 1 reads samples by index; layers 2 and 3 poll once per 255 input elements.
  const int64_t total = runningLayer_ == 1 ? samples_.count() : runningInputCount_;
  const int64_t done = std::clamp<int64_t>(
      runningLayer_ == 1 ? lastSampleIndex_ : polls_ * LIN_ABORT_POLL_INTERVAL, 0, total);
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
  const LayerRegistration &r = layers_[layerNumber];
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
  runningLayer_ = layerNumber;
  runningInputCount_ = inputCount;
  polls_ = 0;
  lastSampleIndex_ = 0;
  const int64_t result =
      r.decoder(services(), out.storage.get(), capacity, input, inputCount, r.state);
  runningLayer_ = 0;
  out.count = result >= 0 ? result : 0;
  outputs_[layerNumber] = std::move(out);
  return result;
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
  const auto interrupted = [this] { return abortFlag_ != nullptr && *abortFlag_ != 0; };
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
        error = n == 1 && settings_.ldfPath
                    ? fmt::format("layer 1 failed: the description file '{}' could not be "
                                  "loaded (see the messages above) or memory ran out",
                                  *settings_.ldfPath)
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
