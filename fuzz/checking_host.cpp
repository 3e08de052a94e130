/*
 * Runs one plug-in instance against a checking host and aborts at the first broken promise; it
 * also supplies the scratch files and the example path. runPlugin builds a Host whose overrides
 * test what the plug-in asks for, in most cases before handing it to the shared adapter. runLayers
 * then passes each layer's output array to the layer above, renderAll checks the finished elements
 * and puts them through the text and name functions, and releaseBlocks takes the memory back.
 * Elements point into arrays and blocks of earlier steps, so this order is fixed. The block pool
 * and the scratch paths are static and carry over from run to run.
 */
#include "checking_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "host_adapter.h"
#include "lin_decoder/lin_decoder.h"

namespace fuzzhost {
namespace {

constexpr int32_t kLayerCount = 3;
// Indexed by layer number, which starts at 1, so entry 0 is only a filler.
constexpr uint64_t kElementSize[kLayerCount + 1] = {0, sizeof(BitElement), sizeof(FrameElement),
                                                    sizeof(SignalElement)};
// Blocks from this size on are pooled; below it the allocator is cheap enough.
constexpr uint64_t kPooledSize = 64 * 1024;
// Only this much of a handed-out block is patterned: enough to show a reliance on zeroed
// memory in any record, while a megabyte buffer is not written over on every run.
constexpr uint64_t kPatternLength = 64 * 1024;
// No byte of the pattern is zero, so a field the plug-in leaves unset does not pass for zero or
// null. runLayers fills the output arrays with the same value.
constexpr unsigned char kFillPattern = 0xA5;

[[noreturn]] void broken(const char *promise) {
  std::fprintf(stderr, "checking host: the plug-in broke a promise: %s\n", promise);
  std::abort();
}

// A plain function rather than assert, so the checks stay active when NDEBUG is defined. The
// condition is evaluated before the call: a check that guards a pointer or an index needs its own
// statement ahead of the use.
void expect(bool holds, const char *promise) {
  if (!holds) {
    broken(promise);
  }
}

// Touches every byte of a text so that a missing terminator or a dangling pointer shows
// under the sanitizers.
void readText(const char *text) {
  // The volatile store keeps the compiler from dropping strlen, whose result is not otherwise
  // used.
  volatile size_t length = std::strlen(text);
  (void)length;
}

void readBytes(const void *data, size_t length) {
  // Reading through a volatile pointer forces each load to happen, so a length that runs past its
  // block is noticed even though the sum is thrown away.
  const auto *bytes = static_cast<const volatile unsigned char *>(data);
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) {
    sum += bytes[i];
  }
  volatile unsigned sink = sum;
  (void)sink;
}

// The accepted set is spelled out case by case. A colour added to the header has to be added here
// too, or colorChanged aborts on it.
bool knownColor(int32_t color) {
  switch (color) {
  case LIN_COLOR_BIT_LAYER:
  case LIN_COLOR_FRAME_HEADER:
  case LIN_COLOR_CONTENT:
  case LIN_COLOR_REMARK:
  case LIN_COLOR_HEADLINE:
  case LIN_COLOR_ERROR:
  case LIN_COLOR_ASCII:
  case LIN_COLOR_SIGNAL:
  case LIN_COLOR_ASCII_GAP:
    return true;
  default:
    return false;
  }
}

// Large blocks kept between runs, by size. Never destroyed: the blocks stay reachable for the
// leak checker at exit.
std::multimap<uint64_t, void *> &pool() {
  static auto *blocks = new std::multimap<uint64_t, void *>;
  return *blocks;
}

// The shared adapter with every slot checked before the adapter answers it.
class Host : public hostkit::HostAdapter {
public:
  // Turns the channel's flags into settings and simulated samples. A setting whose flag is clear
  // keeps the value the adapter gave it. This happens in the constructor so that all of it is in
  // place before runPlugin registers the plug-in.
  Host(const fuzzinput::ChannelInput &input, const RunOptions &runOptions)
      : channel(input), options(runOptions) {
    fillNewMemory(kFillPattern, kPatternLength);
    hostkit::SettingValues &v = settings();
    v.ldfPath = options.ldfPath;
    if ((channel.flags & fuzzinput::kComposite) != 0) {
      v.compositeConfig = "Cfg";
    }
    if ((channel.flags & fuzzinput::kHideNoenc) != 0) {
      v.noencChoice = LIN_NOENC_HIDE;
    }
    if ((channel.flags & fuzzinput::kSetJitterDiv) != 0) {
      v.jitterSyncFieldDiv = channel.jitterDiv;
    }
    if ((channel.flags & fuzzinput::kSetMaxSpike) != 0) {
      v.maxSpikeTime = channel.maxSpike;
    }
    if ((channel.flags & fuzzinput::kAbortAtPoll) != 0) {
      abortAtPoll(channel.abortPoll);
    }
    setTransitions((channel.flags & fuzzinput::kStartLow) != 0 ? 0 : 1, 0, channel.edges,
                   channel.end);
  }

  // Runs a text function as element text, checking its colours.
  void render(LayerTextFn textFn, const void *element, PluginState *state) {
    runTextFunction(textFn, element, state);
  }

  // Both are references to the caller's objects, which must outlive the host; runPlugin's own
  // parameters do.
  const fuzzinput::ChannelInput &channel;
  const RunOptions &options;
  int settingsSeen = 0;

protected:
  void *obtainMemory(uint64_t size) override {
    if (size >= kPooledSize) {
      // Only a block of exactly the requested size is reused. It leaves the pool before it is
      // handed out, so two requests in one run cannot get the same memory, and ownBlock puts it on
      // this host's books again.
      const auto found = pool().find(size);
      if (found != pool().end()) {
        void *block = found->second;
        pool().erase(found);
        return ownBlock(block, size);
      }
    }
    return HostAdapter::obtainMemory(size);
  }

  // Memory given to the plug-in stays with the host until releaseBlocks, so any attempt to return
  // a block ends the run.
  void memoryReturned(void *) override { broken("freeMemory is never called"); }

  void layerCountDeclared(int32_t count) override {
    expect(count == kLayerCount, "setLayerCount is called with 3");
    HostAdapter::layerCountDeclared(count);
  }

  void settingRegistered(void *storage, const char *text, int32_t kind) override {
    const std::string_view setting(text);
    settingsSeen += 1;
    // The setting is recognised by its text, and its kind must then be the matching one; a text
    // that matches none of the six reaches the last branch and aborts. settingsSeen lets runPlugin
    // check the total after registration.
    if (setting == LIN_SETTING_TEXT_CHANNEL) {
      expect(kind == LIN_SETTING_CHANNEL && storage == nullptr, "<channel> has no storage");
    } else {
      expect(storage != nullptr, "a setting other than <channel> has storage");
      if (setting == LIN_SETTING_TEXT_LDF_PATH) {
        expect(kind == LIN_SETTING_LDF_PATH, "<ldf> kind");
      } else if (setting == LIN_SETTING_TEXT_COMPOSITE_CONFIG) {
        expect(kind == LIN_SETTING_COMPOSITE_CONFIG, "<compositeConfig> kind");
      } else if (setting == LIN_SETTING_TEXT_NOENC_CHOICE) {
        expect(kind == LIN_SETTING_NOENC_CHOICE, "SHOWnoenc,HIDEnoenc kind");
      } else if (setting == LIN_SETTING_TEXT_JITTER_DIV) {
        expect(kind == LIN_SETTING_JITTER_DIV, "<jitterSyncFieldDiv> kind");
      } else if (setting == LIN_SETTING_TEXT_MAX_SPIKE_TIME) {
        expect(kind == LIN_SETTING_MAX_SPIKE_TIME, "<maxSpikeTime> kind");
      } else {
        broken("only the six known settings are registered");
      }
    }
    HostAdapter::settingRegistered(storage, text, kind);
  }

  void sample(int64_t index, int64_t &time, int32_t &level) override {
    expect(index >= 0 && index < sampleCount(), "sample indices are in range");
    HostAdapter::sample(index, time, level);
  }

  void text(hostkit::TextSlot slot, std::string_view) override {
    // The adapter has read the whole text to get here; the log lines are not kept.
    expect(slot == hostkit::TextSlot::putText || inElementText(),
           "printText is called from text functions only");
  }

  void colorChanged(int32_t color) override {
    expect(inElementText(), "setTextColor is called from text functions only");
    expect(knownColor(color), "colour codes come from LinTextColor");
  }

  void decoderRegistered(int32_t layer, LayerDecoderFn decoder, PluginState *state,
                         uint64_t elementSize) override {
    // The range check has to come first, because the layer number indexes kElementSize two lines
    // further down.
    expect(layer >= 1 && layer <= kLayerCount, "layers are 1 to 3");
    expect(decoder != nullptr && state != nullptr, "a decoder comes with its state");
    expect(elementSize == kElementSize[layer], "element sizes are 32, 56 and 88 bytes");
    HostAdapter::decoderRegistered(layer, decoder, state, elementSize);
  }

  void textRegistered(int32_t layer, LayerTextFn textFn, PluginState *state) override {
    expect(layer >= 1 && layer <= kLayerCount && textFn != nullptr,
           "text functions of layers 1 to 3");
    // The adapter's record of the layer shows whether a decoder was registered earlier. Comparing
    // the state pointers makes sure that text and decoder work on the same instance.
    const hostkit::LayerRegistration *r = this->layer(layer);
    expect(r != nullptr && r->state == state, "a layer's text follows its decoder");
    HostAdapter::textRegistered(layer, textFn, state);
  }

  void namesRegistered(int32_t layer, LayerNameFn names, PluginState *state) override {
    expect(layer == 3 && names != nullptr, "only layer 3 has names");
    const hostkit::LayerRegistration *r = this->layer(layer);
    expect(r != nullptr && r->state == state, "a layer's names follow its decoder");
    HostAdapter::namesRegistered(layer, names, state);
  }

  void promiseBroken(const char *promise) override { broken(promise); }
};

// ---- element checks ----

void checkBitElement(const BitElement &e) {
  // The kind is tested by equality, the flags by masking out the two permitted bits: any bit left
  // over is a failure, while both permitted bits together are fine on a data byte.
  expect(e.kind == breakField || e.kind == syncField || e.kind == dataByte, "bit element kinds");
  expect((e.flags & ~(stopBitError | undefinedBitValue)) == 0, "bit element flags");
  if (e.kind != dataByte) {
    expect(e.flags == 0 && e.value == 0, "break and sync fields have no flags and no value");
  }
}

void checkFrameElement(const FrameElement &e) {
  expect(e.diagClass <= transportBadPci, "frame diagnostic classes");
  if ((e.flags & pidError) == 0) {
    expect(e.frameId <= 63, "identifiers are 0..63 unless the PID is wrong");
  }
  // Up to 8 bytes need no outside storage, so the external pointer is meaningful only above that
  // count. It is checked for null before its bytes are read.
  if (e.dataCount > 8) {
    expect(e.data.external != nullptr, "more than 8 data bytes are in host memory");
    readBytes(e.data.external, e.dataCount);
  }
  if (e.configText != nullptr) {
    readText(e.configText);
  }
}

void checkSignalElement(const SignalElement &e, const std::vector<std::byte> &frames,
                        int64_t frameCount) {
  // Idle is compared as the whole value, not as a bit. Such an element skips the list checks
  // below; idle combined with another flag fails the mask test instead.
  if (e.flags == idleElement) {
    return;
  }
  expect((e.flags & ~(frameError | pduSequenceError | pduCounterError | unusedTraffic)) == 0,
         "signal element flags (idle only as the whole value)");
  if ((e.flags & unusedTraffic) != 0) {
    expect((e.flags & frameError) != 0, "unused traffic is always a frame error");
  }
  const DynBuffer &list = e.frameElements;
  // The used entries start at head: with head 2, count 3 and capacity 8, the loop reads slots 2, 3
  // and 4. These three checks must precede the loop, which relies on them for its reads.
  expect(list.head + list.count <= list.capacity, "frame lists keep head + count <= capacity");
  expect(list.count == 0 || list.data != nullptr, "a frame list with entries has storage");
  expect(list.elementSize == sizeof(const FrameElement *), "frame lists hold pointers");
  const auto *first = reinterpret_cast<const FrameElement *>(frames.data());
  // Starting at -1 lets index 0 pass as the first entry. The comparison is strict, so a frame
  // listed twice fails as well as one out of order.
  int64_t previous = -1;
  for (uint64_t i = 0; i < list.count; ++i) {
    const FrameElement *entry = nullptr;
    std::memcpy(&entry, list.data + (list.head + i) * list.elementSize, sizeof entry);
    const int64_t index = entry - first;
    expect(index >= 0 && index < frameCount, "frame lists point into the layer-2 array");
    expect(index > previous, "frame lists are in input order");
    previous = index;
  }
  if ((e.flags & pduCounterError) != 0) {
    expect(e.errorFrameNumber >= 1, "the wrong frame's position counts from 1");
  }
}

struct LayerRun {
  std::vector<std::byte> output;
  int64_t count = 0;
};

// Runs the layers as the host does: each over the whole output of the one below, and from
// layer 1 again with a doubled array when one answers -1. False when a layer answered -2.
bool runLayers(Host &h, LayerRun (&runs)[kLayerCount + 1]) {
  const bool small = (h.channel.flags & fuzzinput::kSmallArrays) != 0;
  int64_t grown[kLayerCount + 1] = {};
  for (;;) {
    bool repeat = false;
    for (int32_t n = 1; n <= kLayerCount && !repeat; ++n) {
      const hostkit::LayerRegistration *layer = h.layer(n);
      if (layer == nullptr) {
        continue;
      }
      const hostkit::LayerRegistration &r = *layer;
      const int64_t inputCount = n == 1 ? h.sampleCount() : runs[n - 1].count;
      const int64_t bound = n == 1   ? (static_cast<int64_t>(h.channel.edges.size()) + 1) / 2
                            : n == 2 ? inputCount
                                     : 2 * inputCount + 2;
      // With kSmallArrays, the first call of one layer gets a few elements of room only.
      const uint8_t choice = h.channel.abortPoll;
      // One number picks both the layer and its room. For 13, room is 13 % 8 = 5 and the layer is
      // 13 / 8 % 3 + 1 = 2, so layer 2 starts with 5 elements unless its bound is 5 or less.
      const int64_t room = choice % 8;
      const bool cramped = small && n == choice / 8 % kLayerCount + 1;
      const int64_t first = cramped && room < bound ? room : bound;
      const int64_t capacity = first > grown[n] ? first : grown[n];
      // No layer needs more than this; one that keeps answering -1 would grow forever.
      expect(capacity <= 64 * (inputCount + 16), "a layer's output stays within its input's size");
      LayerRun &run = runs[n];
      // The extra byte keeps the vector non-empty, so data() is a real pointer even at capacity 0.
      // Assigning afresh also wipes what an earlier attempt wrote.
      run.output.assign(static_cast<size_t>(capacity) * r.elementSize + 1, std::byte{0xA5});
      const void *input = n == 1 ? nullptr : runs[n - 1].output.data();
      const int64_t result =
          r.decoder(h.services(), run.output.data(), capacity, input, inputCount, r.state);
      expect(result >= -2 && result <= capacity, "results are -2, -1 or 0..capacity");
      if (result == -2) {
        // An abort may surface in any layer, but a failing description file is accepted as a
        // reason only from layer 1, and only when the caller said that it may fail.
        expect(h.abortAnswered() || (n == 1 && h.options.ldfMayFail),
               "-2 only after an abort request or a failed description file");
        return false;
      }
      if (result == -1) {
        // Straight to the bound (or double past it): each layer's -1 path is taken once or
        // twice, not once per doubling, and every repetition reloads the description file.
        grown[n] = capacity < bound ? bound : 2 * capacity + 1;
        // Ends the inner loop, so the outer one starts again at layer 1. The sizes in grown are
        // kept, so a layer that was enlarged does not fall back to its cramped room.
        repeat = true;
        continue;
      }
      run.count = result;
    }
    if (!repeat) {
      return true;
    }
  }
}

void renderAll(Host &h, const LayerRun (&runs)[kLayerCount + 1]) {
  for (int32_t n = 1; n <= kLayerCount; ++n) {
    const hostkit::LayerRegistration *layer = h.layer(n);
    if (layer == nullptr) {
      continue;
    }
    const hostkit::LayerRegistration &r = *layer;
    expect(r.text != nullptr, "every layer has a text function");
    for (int64_t i = 0; i < runs[n].count; ++i) {
      const void *element = runs[n].output.data() + static_cast<size_t>(i) * r.elementSize;
      if (n == 1) {
        // The checks work on an aligned copy taken from the byte array, whereas the text and name
        // functions below get the element in its original place.
        BitElement e;
        std::memcpy(&e, element, sizeof e);
        checkBitElement(e);
      } else if (n == 2) {
        FrameElement e;
        std::memcpy(&e, element, sizeof e);
        checkFrameElement(e);
      } else {
        SignalElement e;
        std::memcpy(&e, element, sizeof e);
        // Frame lists hold addresses inside the layer-2 array, so runs[2].output must not be
        // reassigned or resized between layer 3's run and this check.
        checkSignalElement(e, runs[2].output, runs[2].count);
      }
      h.render(r.text, element, r.state);
      if (r.names != nullptr) {
        const char *label = r.names(h.services(), element, r.state);
        expect(label != nullptr, "the name function gives a text");
        readText(label);
      }
    }
  }
}

void releaseBlocks(Host &h) {
  for (const hostkit::MemoryBlock &block : h.takeBlocks()) {
    // At most 16 large blocks are kept; the rest go to std::free. Every block that reaches this
    // point must therefore come from the malloc family.
    if (block.size >= kPooledSize && pool().size() < 16) {
      pool().emplace(block.size, block.memory);
    } else {
      std::free(block.memory);
    }
  }
}

} // namespace

void runPlugin(const fuzzinput::ChannelInput &channel, const RunOptions &options) {
  Host h(channel, options);
  expect(h.registerPlugin(PROTO_Interface) == 1, "the entry point registers when memory is there");
  expect(h.services()->pluginVersion == 2, "the plug-in answers interface version 2");
  expect(h.settingsSeen == 6, "six settings are registered");
  // Without a description file only layer 1 may exist and no layer count may be declared, so the
  // expected count is then 0 rather than 1.
  const bool withLdf = !options.ldfPath.empty();
  expect(h.layer(1) != nullptr, "layer 1 is registered");
  expect((h.layer(2) != nullptr) == withLdf && (h.layer(3) != nullptr) == withLdf,
         "layers 2 and 3 exist exactly when a description file is set");
  expect(h.declaredLayerCount() == (withLdf ? kLayerCount : 0),
         "three layers are declared with a file");
  LayerRun runs[kLayerCount + 1];
  if (runLayers(h, runs)) {
    renderAll(h, runs);
  }
  // Runs even when a layer answered -2, and only after rendering, since elements may refer to
  // memory in these blocks.
  releaseBlocks(h);
}

const std::string &writeScratchFile(std::string_view data, const char *suffix) {
  static std::map<std::string, std::string> paths;
  // Each suffix gets one path, chosen on first use and then reused. Map nodes do not move, so the
  // returned reference stays valid when other suffixes are added later.
  std::string &path = paths[suffix];
  if (path.empty()) {
    // In memory where there is a tmpfs: replacing a file of a disk file system on every
    // input costs more than most of the readers. The name is this process's own, as several
    // fuzzing processes share the folder.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", error)
                                             ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path(error);
    std::random_device entropy;
    const uint64_t tag = (static_cast<uint64_t>(entropy()) << 32) ^ entropy();
    path = (folder / ("lin_fuzz_" + std::to_string(tag) + suffix)).string();
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
      cleanupRegistered = true;
      // The handler is registered once and walks all paths known at exit. Because the map was
      // constructed before this registration, the handler runs before the map is destroyed.
      std::atexit([] {
        for (const auto &entry : paths) {
          std::remove(entry.second.c_str());
        }
      });
    }
  }
  // Opening with "wb" truncates the file, so nothing of a longer previous input remains behind a
  // shorter one.
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fwrite(data.data(), 1, data.size(), file);
  std::fclose(file);
  return path;
}

const std::string &exampleLdfPath() {
  static const std::string path = LIN_EXAMPLES_DIR "/example_network.ldf";
  return path;
}

} // namespace fuzzhost
