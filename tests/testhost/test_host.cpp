#include "test_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testhost {

namespace {

constexpr unsigned char kFillPattern = 0xA5;

void copyText(void *storage, uint64_t size, const std::string &value) {
  auto *text = static_cast<char *>(storage);
  const uint64_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(text, value.data(), n);
  text[n] = '\0';
}

} // namespace

TestHost::TestHost(int32_t interfaceVersion) {
  HostServices &s = table_.services;
  table_.self = this;
  s.interfaceVersion = interfaceVersion;
  s.allocMemory = &TestHost::allocMemory;
  s.freeMemory = &TestHost::freeMemory;
  s.setLayerCount = &TestHost::setLayerCount;
  s.registerSetting = &TestHost::registerSetting;
  s.isAbortRequested = &TestHost::isAbortRequested;
  s.getSample = &TestHost::getSample;
  s.putText = &TestHost::putText;
  s.printText = &TestHost::printText;
  s.setTextColor = &TestHost::setTextColor;
  s.registerLayerDecoder = &TestHost::registerLayerDecoder;
  s.registerLayerText = &TestHost::registerLayerText;
  s.registerLayerNames = &TestHost::registerLayerNames;
  s.pluginVersion = -7; // so that a write by the plug-in shows
}

TestHost::~TestHost() {
  for (void *memory : memory_) {
    std::free(memory);
  }
}

TestHost *TestHost::self(HostServices *host) { return reinterpret_cast<Table *>(host)->self; }

void TestHost::setSetting(const std::string &settingText, const std::string &value) {
  settings_[settingText] = value;
}

void TestHost::setEdges(int32_t initialLevel, int64_t start, const std::vector<int64_t> &edges,
                        int64_t end) {
  samples_.clear();
  int32_t level = initialLevel;
  samples_.push_back({start, level});
  for (int64_t edge : edges) {
    level = 1 - level;
    samples_.push_back({edge, level});
  }
  samples_.push_back({end, level});
}

void TestHost::failAllocationsAfter(int64_t n) { failAfter_ = n < 0 ? -1 : allocations_ + n; }

void TestHost::failOneAllocation(int64_t n) { failOnly_ = n < 0 ? -1 : allocations_ + n; }

int32_t TestHost::load(ProtoInterfaceFn entry) { return entry(services(), 0); }

int64_t TestHost::runLayer(int32_t layer, std::vector<uint8_t> &output, int64_t capacity,
                           const void *input, int64_t inputCount) {
  const auto found = layers_.find(layer);
  if (found == layers_.end() || found->second.decoder == nullptr) {
    throw std::runtime_error("layer not registered");
  }
  const RegisteredLayer &registered = found->second;
  output.assign(static_cast<size_t>(capacity) * registered.elementSize + 1, kFillPattern);
  if (layer == 1) {
    inputCount = sampleCount();
    input = nullptr;
  }
  return registered.decoder(services(), output.data(), capacity, input, inputCount,
                            registered.state);
}

std::vector<TextSpan> TestHost::renderText(LayerTextFn text, const void *element,
                                           PluginState *state) {
  std::vector<TextSpan> spans;
  spans_ = &spans;
  color_ = 0;
  text(services(), element, state);
  spans_ = nullptr;
  return spans;
}

std::string TestHost::plain(const std::vector<TextSpan> &spans) {
  std::string all;
  for (const TextSpan &span : spans) {
    all += span.text;
  }
  return all;
}

void TestHost::appendText(const std::string &text) {
  if (spans_ == nullptr) {
    logLines_.push_back(text);
    return;
  }
  if (!spans_->empty() && spans_->back().color == color_) {
    spans_->back().text += text;
  } else {
    spans_->push_back({color_, text});
  }
}

void *TestHost::allocMemory(HostServices *host, uint64_t size) {
  TestHost *t = self(host);
  const int64_t number = t->allocations_++;
  if ((t->failAfter_ >= 0 && number >= t->failAfter_) || number == t->failOnly_) {
    t->refused_ += 1;
    return nullptr;
  }
  void *memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    return nullptr;
  }
  std::memset(memory, kFillPattern, size);
  t->memory_.push_back(memory);
  return memory;
}

void TestHost::freeMemory(HostServices *host, void *) {
  self(host)->events_.push_back("freeMemory");
}

void TestHost::setLayerCount(HostServices *host, int32_t count) {
  self(host)->events_.push_back("layers " + std::to_string(count));
}

int32_t TestHost::registerSetting(HostServices *host, void *storage, const char *settingText,
                                  int32_t kind) {
  TestHost *t = self(host);
  t->events_.push_back(std::string("setting ") + settingText + " " + std::to_string(kind) +
                       (storage == nullptr ? " null" : " storage"));
  const auto found = t->settings_.find(settingText);
  if (storage == nullptr || found == t->settings_.end()) {
    return 1;
  }
  const std::string &value = found->second;
  switch (kind) {
  case LIN_SETTING_LDF_PATH:
    copyText(storage, 260, value);
    break;
  case LIN_SETTING_COMPOSITE_CONFIG:
    copyText(storage, 300, value);
    break;
  case LIN_SETTING_NOENC_CHOICE:
    *static_cast<uint8_t *>(storage) =
        value == "HIDEnoenc" ? 1
                             : (value == "SHOWnoenc" ? 0 : static_cast<uint8_t>(std::stoi(value)));
    break;
  case LIN_SETTING_JITTER_DIV: {
    const int32_t number = static_cast<int32_t>(std::stol(value));
    std::memcpy(storage, &number, sizeof number);
    break;
  }
  case LIN_SETTING_MAX_SPIKE_TIME: {
    const int64_t number = std::stoll(value);
    std::memcpy(storage, &number, sizeof number);
    break;
  }
  default:
    break;
  }
  return 1;
}

int32_t TestHost::isAbortRequested(HostServices *host) {
  TestHost *t = self(host);
  t->polls_ += 1;
  return t->abortAtPoll_ >= 0 && t->polls_ >= t->abortAtPoll_ ? 1 : 0;
}

void TestHost::getSample(HostServices *host, int64_t index, int64_t *time, int32_t *level) {
  TestHost *t = self(host);
  if (t->samples_.empty()) {
    *time = 0;
    *level = 1;
    return;
  }
  const size_t i = index < 0                                          ? 0
                   : static_cast<size_t>(index) >= t->samples_.size() ? t->samples_.size() - 1
                                                                      : static_cast<size_t>(index);
  *time = t->samples_[i].time;
  *level = t->samples_[i].level;
}

void TestHost::putText(HostServices *host, const char *text) { self(host)->appendText(text); }

void TestHost::printText(HostServices *host, const char *format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  }
  self(host)->appendText(text);
}

void TestHost::setTextColor(HostServices *host, int32_t color) { self(host)->color_ = color; }

int32_t TestHost::registerLayerDecoder(HostServices *host, LayerDecoderFn decoder,
                                       PluginState *state, uint64_t elementSize, int32_t layer) {
  TestHost *t = self(host);
  t->events_.push_back("decoder " + std::to_string(layer) + " " + std::to_string(elementSize));
  RegisteredLayer &registered = t->layers_[layer];
  registered.decoder = decoder;
  registered.elementSize = elementSize;
  registered.state = state;
  return 1;
}

int32_t TestHost::registerLayerText(HostServices *host, LayerTextFn text, PluginState *state,
                                    int32_t layer) {
  TestHost *t = self(host);
  t->events_.push_back("text " + std::to_string(layer));
  t->layers_[layer].text = text;
  t->layers_[layer].state = state;
  return 1;
}

int32_t TestHost::registerLayerNames(HostServices *host, LayerNameFn names, PluginState *state,
                                     int32_t layer) {
  TestHost *t = self(host);
  t->events_.push_back("names " + std::to_string(layer));
  t->layers_[layer].names = names;
  t->layers_[layer].state = state;
  return 1;
}

} // namespace testhost
