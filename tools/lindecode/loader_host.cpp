#include "loader_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace lindecode {

LoaderHost::LoaderHost() : services{} {
  services.interfaceVersion = 2;
  services.allocMemory = [](HostServices *host, uint64_t size) -> void * {
    auto *self = reinterpret_cast<LoaderHost *>(host);
    void *block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
    if (block != nullptr) {
      self->memory.push_back(block);
    }
    return block;
  };
  services.freeMemory = [](HostServices *, void *) {};
  services.setLayerCount = [](HostServices *, int32_t) {};
  services.registerSetting = [](HostServices *, void *, const char *, int32_t) {
    return int32_t{1};
  };
  services.isAbortRequested = [](HostServices *) { return int32_t{0}; };
  services.getSample = [](HostServices *, int64_t, int64_t *time, int32_t *level) {
    *time = 0;
    *level = 1;
  };
  services.putText = [](HostServices *host, const char *text) {
    reinterpret_cast<LoaderHost *>(host)->logLine(text != nullptr ? text : "");
  };
  services.printText = [](HostServices *host, const char *format, va_list arguments) {
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
      return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    reinterpret_cast<LoaderHost *>(host)->logLine(text);
  };
  services.setTextColor = [](HostServices *, int32_t) {};
  services.registerLayerDecoder = [](HostServices *, LayerDecoderFn, PluginState *, uint64_t,
                                     int32_t) { return int32_t{1}; };
  services.registerLayerText = [](HostServices *, LayerTextFn, PluginState *, int32_t) {
    return int32_t{1};
  };
  services.registerLayerNames = [](HostServices *, LayerNameFn, PluginState *, int32_t) {
    return int32_t{1};
  };
  services.hostSlot13 = [](HostServices *, int64_t, int64_t, int32_t, int32_t, int32_t, int32_t) {
    return int32_t{0};
  };
  services.hostSlot14 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  services.hostSlot15 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  services.hostSlot16 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  services.hostSlot17 = [](HostServices *, int64_t, int64_t, int32_t) { return int32_t{0}; };
  services.hostSlot18 = [](HostServices *, int64_t, int32_t, int64_t, int64_t) {
    return int32_t{0};
  };
}

LoaderHost::~LoaderHost() {
  for (void *block : memory) {
    std::free(block);
  }
}

std::string LoaderHost::status() const {
  constexpr std::string_view kStatusPrefix = "LDFParser: ";
  for (auto line = log.rbegin(); line != log.rend(); ++line) {
    if (std::string_view(*line).substr(0, kStatusPrefix.size()) == kStatusPrefix) {
      return line->substr(kStatusPrefix.size());
    }
  }
  return {};
}

} // namespace lindecode
