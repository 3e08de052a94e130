#include "host_adapter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hostkit {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Packed requests: up to kSmallRequest bytes, cut from blocks of kSmallBlock, each piece
// aligned as malloc aligns.
constexpr size_t kSmallRequest = 256;
constexpr size_t kSmallBlock = size_t{1} << 16;
constexpr size_t kPieceAlignment = alignof(std::max_align_t);
// Bulk requests: cut from blocks aligned to the huge-page size, each piece aligned to a cache
// line. The first block is small and of ordinary pages (unless the user asks for huge pages
// from the start), since most loads need no more and a huge page costs more to clear than the
// few pages they touch; the blocks after it are large and advised to be huge.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kFirstBulkBlock = kHugePage;
constexpr size_t kBulkBlock = size_t{8} << 20;
constexpr size_t kBulkAlignment = 64;
// Most texts fit this and are formatted once; a longer one is formatted again at its length.
constexpr size_t kShortText = 256;

// A text that does not fit the plug-in's storage leaves its default rather than being cut:
// a cut path would name another file. The programs check the lengths before loading.
void copyText(void *storage, const std::string &value, size_t size) {
  if (value.size() >= size) {
    return;
  }
  std::memcpy(storage, value.c_str(), value.size() + 1);
}

} // namespace

HostAdapter::HostAdapter(int32_t interfaceVersion) {
  HostServices &s = table_.services;
  table_.self = this;
  s.interfaceVersion = interfaceVersion;
  s.allocMemory = allocMemorySlot;
  s.freeMemory = freeMemorySlot;
  s.setLayerCount = setLayerCountSlot;
  s.registerSetting = registerSettingSlot;
  s.isAbortRequested = isAbortRequestedSlot;
  s.getSample = getSampleSlot;
  s.putText = putTextSlot;
  s.printText = printTextSlot;
  s.setTextColor = setTextColorSlot;
  s.registerLayerDecoder = registerLayerDecoderSlot;
  s.registerLayerText = registerLayerTextSlot;
  s.registerLayerNames = registerLayerNamesSlot;
  // Slots of the analyser's wider interface that the plug-in never calls: they accept anything
  // and report success.
  s.hostSlot13 = [](HostServices *, int64_t, int64_t, int32_t, int32_t, int32_t, int32_t) {
    return int32_t{0};
  };
  s.hostSlot14 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot15 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot16 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot17 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  s.hostSlot18 = [](HostServices *, int64_t, int32_t, int64_t, int64_t) { return int32_t{0}; };
  s.pluginVersion = 0;
}

HostAdapter::~HostAdapter() {
  for (const MemoryBlock &block : blocks_) {
    std::free(block.memory);
  }
}

// ---- memory ----

void *HostAdapter::allocate(uint64_t size) {
  const int64_t number = allocations_++;
  if ((failAfter_ >= 0 && number >= failAfter_) || number == failOnly_) {
    refused_ += 1;
    return nullptr;
  }
  if (size > std::numeric_limits<size_t>::max()) {
    return nullptr;
  }
  void *memory = obtainMemory(size);
  if (memory == nullptr) {
    return nullptr;
  }
  if (fillPattern_) {
    std::memset(memory, *fillPattern_, static_cast<size_t>(std::min(size, fillLimit_)));
  }
  requestedBytes_ += size;
  return memory;
}

void HostAdapter::failAllocationsAfter(int64_t n) { failAfter_ = n < 0 ? -1 : allocations_ + n; }

void HostAdapter::failOneAllocation(int64_t n) { failOnly_ = n < 0 ? -1 : allocations_ + n; }

void HostAdapter::fillNewMemory(std::optional<uint8_t> pattern, uint64_t limit) {
  fillPattern_ = pattern;
  fillLimit_ = limit;
}

void *HostAdapter::ownBlock(void *memory, uint64_t size) {
  try {
    blocks_.push_back(MemoryBlock{memory, size});
  } catch (const std::bad_alloc &) {
    std::free(memory);
    return nullptr;
  }
  heldBytes_ += size;
  return memory;
}

void *HostAdapter::cutFromBulk(size_t bytes) {
  const size_t piece =
      std::max<size_t>(kBulkAlignment, (bytes + kBulkAlignment - 1) & ~(kBulkAlignment - 1));
  if (piece < bytes) {
    return nullptr; // the request is too large to round up
  }
  while (bulkLeft_ < piece && reuseNext_ < reuseEnd_) {
    // A block handed back for reuse; one too small for this piece stays unused this time.
    const MemoryBlock &block = blocks_[reuseNext_++];
    bulkNext_ = static_cast<std::byte *>(block.memory);
    bulkLeft_ = static_cast<size_t>(block.size);
  }
  if (bulkLeft_ < piece) {
    const bool first = bulkNext_ == nullptr;
    const size_t block =
        std::max(first ? kFirstBulkBlock : kBulkBlock, (piece + kHugePage - 1) & ~(kHugePage - 1));
    if (block < piece) {
      return nullptr;
    }
#if defined(_WIN32)
    // The Windows C library's aligned blocks need a free of their own; alignment only helps
    // the huge pages, which are a Linux matter here.
    void *memory = std::malloc(block);
#else
    void *memory = std::aligned_alloc(kHugePage, block);
#endif
    if (memory == nullptr || ownBlock(memory, block) == nullptr) {
      return nullptr;
    }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where the kernel has no huge pages to give, the block is ordinary memory.
    if (!first || hugeFromStart_) {
      madvise(memory, block, MADV_HUGEPAGE);
    }
#endif
    bulkNext_ = static_cast<std::byte *>(memory);
    bulkLeft_ = block;
  }
  void *memory = bulkNext_;
  bulkNext_ += piece;
  bulkLeft_ -= piece;
  return memory;
}

void *HostAdapter::obtainMemory(uint64_t size) {
  const auto bytes = static_cast<size_t>(size);
  if (bulk_ && !kAddressSanitizer) {
    return cutFromBulk(bytes);
  }
  if (!packSmall_ || kAddressSanitizer || bytes > kSmallRequest) {
    void *memory = std::malloc(bytes == 0 ? 1 : bytes);
    return memory != nullptr ? ownBlock(memory, size) : nullptr;
  }
  // Rounded up so that every piece keeps malloc's alignment; a request of 0 bytes still gets
  // an address of its own.
  const size_t piece =
      std::max<size_t>(kPieceAlignment, (bytes + kPieceAlignment - 1) & ~(kPieceAlignment - 1));
  if (smallLeft_ < piece) {
    void *block = std::malloc(kSmallBlock);
    if (block == nullptr || ownBlock(block, kSmallBlock) == nullptr) {
      return nullptr;
    }
    smallNext_ = static_cast<std::byte *>(block);
    smallLeft_ = kSmallBlock;
  }
  void *memory = smallNext_;
  smallNext_ += piece;
  smallLeft_ -= piece;
  return memory;
}

void HostAdapter::releaseBlocksFrom(size_t first) {
  for (size_t i = first; i < blocks_.size(); ++i) {
    std::free(blocks_[i].memory);
    heldBytes_ -= blocks_[i].size;
  }
  blocks_.resize(std::min(first, blocks_.size()));
  // The packed and the bulk block may have been among them.
  smallNext_ = nullptr;
  smallLeft_ = 0;
  bulkLeft_ = 0;
  reuseNext_ = 0;
  reuseEnd_ = 0;
}

void HostAdapter::reuseBlocksFrom(size_t first) {
  reuseNext_ = std::min(first, blocks_.size());
  reuseEnd_ = blocks_.size();
  bulkLeft_ = 0;
}

std::vector<MemoryBlock> HostAdapter::takeBlocks() {
  std::vector<MemoryBlock> taken;
  taken.swap(blocks_);
  heldBytes_ = 0;
  smallNext_ = nullptr;
  smallLeft_ = 0;
  bulkLeft_ = 0;
  reuseNext_ = 0;
  reuseEnd_ = 0;
  return taken;
}

void HostAdapter::memoryReturned(void *) {
  // The plug-in never hands memory back; what it was given lives as long as the adapter.
  events_.emplace_back("freeMemory");
}

// ---- settings ----

void HostAdapter::settingRegistered(void *storage, const char *settingText, int32_t kind) {
  events_.push_back(std::string("setting ") + settingText + " " + std::to_string(kind) +
                    (storage == nullptr ? " null" : " storage"));
  if (storage != nullptr) {
    writeSetting(storage, settingText);
  }
}

void HostAdapter::writeSetting(void *storage, std::string_view settingText) const {
  const SettingValues &v = settings_;
  if (settingText == LIN_SETTING_TEXT_LDF_PATH) {
    if (v.ldfPath) {
      copyText(storage, *v.ldfPath, LIN_LDF_PATH_SIZE);
    }
  } else if (settingText == LIN_SETTING_TEXT_COMPOSITE_CONFIG) {
    if (v.compositeConfig) {
      copyText(storage, *v.compositeConfig, LIN_COMPOSITE_CONFIG_SIZE);
    }
  } else if (settingText == LIN_SETTING_TEXT_NOENC_CHOICE) {
    if (v.noencChoice) {
      std::memcpy(storage, &*v.noencChoice, sizeof(uint8_t));
    }
  } else if (settingText == LIN_SETTING_TEXT_JITTER_DIV) {
    if (v.jitterSyncFieldDiv) {
      std::memcpy(storage, &*v.jitterSyncFieldDiv, sizeof(int32_t));
    }
  } else if (settingText == LIN_SETTING_TEXT_MAX_SPIKE_TIME) {
    if (v.maxSpikeTime) {
      std::memcpy(storage, &*v.maxSpikeTime, sizeof(int64_t));
    }
  }
}

void HostAdapter::layerCountDeclared(int32_t count) {
  events_.push_back("layers " + std::to_string(count));
  declaredLayerCount_ = count;
}

// ---- samples and abort requests ----

void HostAdapter::setTransitions(int32_t initialLevel, int64_t start,
                                 const std::vector<int64_t> &edges, int64_t end) {
  samples_.clear();
  samples_.reserve(edges.size() + 2);
  int32_t level = initialLevel;
  samples_.push_back({start, level});
  for (int64_t edge : edges) {
    level = 1 - level;
    samples_.push_back({edge, level});
  }
  samples_.push_back({end, level});
}

void HostAdapter::sample(int64_t index, int64_t &time, int32_t &level) {
  if (samples_.empty()) {
    time = 0;
    level = 1;
    return;
  }
  // An index outside the list is clamped, so that a faulty caller still sees a valid sample.
  const size_t last = samples_.size() - 1;
  const size_t i = index < 0 ? 0 : std::min(static_cast<size_t>(index), last);
  time = samples_[i].time;
  level = samples_[i].level;
}

bool HostAdapter::abortPolled(int64_t poll) {
  return (abortAtPoll_ >= 0 && poll >= abortAtPoll_) || abortFlagRaised();
}

// ---- text ----

void HostAdapter::text(TextSlot, std::string_view text) {
  if (inElementText_) {
    elementText(color_, text);
  } else {
    logLine(text);
  }
}

void HostAdapter::logLine(std::string_view line) { logLines_.emplace_back(line); }

bool HostAdapter::formatElementText(int32_t, const char *, va_list) { return false; }

void HostAdapter::elementText(int32_t color, std::string_view text) {
  if (spans_ == nullptr || text.empty()) {
    return;
  }
  if (!spans_->empty() && spans_->back().color == color) {
    spans_->back().text += text;
  } else {
    spans_->push_back(TextSpan{color, std::string(text)});
  }
}

void HostAdapter::colorChanged(int32_t) {}

void HostAdapter::runTextFunction(LayerTextFn textFn, const void *element, PluginState *state) {
  color_ = 0;
  inElementText_ = true;
  textFn(services(), element, state);
  inElementText_ = false;
}

std::vector<TextSpan> HostAdapter::renderText(LayerTextFn textFn, const void *element,
                                              PluginState *state) {
  std::vector<TextSpan> spans;
  spans_ = &spans;
  runTextFunction(textFn, element, state);
  spans_ = nullptr;
  return spans;
}

std::string HostAdapter::plain(const std::vector<TextSpan> &spans) {
  std::string all;
  for (const TextSpan &span : spans) {
    all += span.text;
  }
  return all;
}

// ---- registration ----

LayerRegistration *HostAdapter::slotOf(int32_t layer) {
  if (layer < 1 || layer > kMaxLayer) {
    promiseBroken("layers are 1 to 3");
    return nullptr;
  }
  return &layers_[layer];
}

void HostAdapter::decoderRegistered(int32_t layer, LayerDecoderFn decoder, PluginState *state,
                                    uint64_t elementSize) {
  events_.push_back("decoder " + std::to_string(layer) + " " + std::to_string(elementSize));
  if (LayerRegistration *r = slotOf(layer)) {
    r->decoder = decoder;
    r->state = state;
    r->elementSize = elementSize;
  }
}

void HostAdapter::textRegistered(int32_t layer, LayerTextFn textFn, PluginState *state) {
  events_.push_back("text " + std::to_string(layer));
  if (LayerRegistration *r = slotOf(layer)) {
    r->text = textFn;
    if (r->state == nullptr) {
      r->state = state;
    }
  }
}

void HostAdapter::namesRegistered(int32_t layer, LayerNameFn names, PluginState *state) {
  events_.push_back("names " + std::to_string(layer));
  if (LayerRegistration *r = slotOf(layer)) {
    r->names = names;
    if (r->state == nullptr) {
      r->state = state;
    }
  }
}

const LayerRegistration *HostAdapter::layer(int32_t layer) const {
  if (layer < 1 || layer > kMaxLayer || layers_[layer].decoder == nullptr) {
    return nullptr;
  }
  return &layers_[layer];
}

int32_t HostAdapter::highestLayer() const {
  for (int32_t n = kMaxLayer; n >= 1; --n) {
    if (layer(n) != nullptr) {
      return n;
    }
  }
  return 0;
}

void HostAdapter::promiseBroken(const char *) {}

// ---- the slots ----

void *HostAdapter::allocMemorySlot(HostServices *host, uint64_t size) {
  return self(host)->allocate(size);
}

void HostAdapter::freeMemorySlot(HostServices *host, void *memory) {
  self(host)->memoryReturned(memory);
}

void HostAdapter::setLayerCountSlot(HostServices *host, int32_t count) {
  self(host)->layerCountDeclared(count);
}

int32_t HostAdapter::registerSettingSlot(HostServices *host, void *storage, const char *settingText,
                                         int32_t kind) {
  HostAdapter *a = self(host);
  if (settingText == nullptr) {
    a->promiseBroken("a setting has a text");
    return 1;
  }
  a->settingRegistered(storage, settingText, kind);
  return 1;
}

int32_t HostAdapter::isAbortRequestedSlot(HostServices *host) {
  HostAdapter *a = self(host);
  a->polls_ += 1;
  if (!a->abortPolled(a->polls_)) {
    return 0;
  }
  a->abortAnswered_ = true;
  return 1;
}

void HostAdapter::getSampleSlot(HostServices *host, int64_t index, int64_t *time, int32_t *level) {
  HostAdapter *a = self(host);
  // Once per sample: straight into the caller's variables, the faulty call out of the way.
  if (time == nullptr || level == nullptr) [[unlikely]] {
    a->sampleIntoMissing(index, time, level);
    return;
  }
  a->sample(index, *time, *level);
}

void HostAdapter::sampleIntoMissing(int64_t index, int64_t *time, int32_t *level) {
  promiseBroken("getSample gets both pointers");
  int64_t t = 0;
  int32_t l = 0;
  sample(index, t, l);
  if (time != nullptr) {
    *time = t;
  }
  if (level != nullptr) {
    *level = l;
  }
}

void HostAdapter::putTextSlot(HostServices *host, const char *text) {
  HostAdapter *a = self(host);
  if (text == nullptr) {
    a->promiseBroken("putText gets a text");
    return;
  }
  a->text(TextSlot::putText, text);
}

void HostAdapter::printTextSlot(HostServices *host, const char *format, va_list arguments) {
  HostAdapter *a = self(host);
  if (format == nullptr) {
    a->promiseBroken("printText gets a format");
    return;
  }
  if (a->inElementText_ && a->formatElementText(a->color_, format, arguments)) {
    return;
  }
  // A va_list can be walked only once, hence the copy for a second formatting.
  char small[kShortText];
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    a->promiseBroken("printText formats");
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    a->text(TextSlot::printText, std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  a->text(TextSlot::printText, text);
}

void HostAdapter::setTextColorSlot(HostServices *host, int32_t color) {
  HostAdapter *a = self(host);
  a->color_ = color;
  a->colorChanged(color);
}

int32_t HostAdapter::registerLayerDecoderSlot(HostServices *host, LayerDecoderFn decoder,
                                              PluginState *state, uint64_t elementSize,
                                              int32_t layer) {
  self(host)->decoderRegistered(layer, decoder, state, elementSize);
  return 1;
}

int32_t HostAdapter::registerLayerTextSlot(HostServices *host, LayerTextFn textFn,
                                           PluginState *state, int32_t layer) {
  self(host)->textRegistered(layer, textFn, state);
  return 1;
}

int32_t HostAdapter::registerLayerNamesSlot(HostServices *host, LayerNameFn names,
                                            PluginState *state, int32_t layer) {
  self(host)->namesRegistered(layer, names, state);
  return 1;
}

} // namespace hostkit
