// The one implementation of the plug-in's services table, shared by the programs (lindecode,
// linsim), the tests, the benchmarks and the fuzz targets. A HostAdapter owns a HostServices
// table whose slots answer the plug-in as the public header describes:
// - memory: every block is owned by the adapter and released with it; allocations can be
//   refused on cue (from the n-th on, or the n-th alone) and new memory filled with a pattern,
//   so that a reliance on zeroed memory shows;
// - settings: recognised by their texts (LIN_SETTING_TEXT_*), the given values written into the
//   plug-in's storage of the header's sizes; what is not given keeps the plug-in's default;
// - samples: served from a list, or from a transition list (level at a start time, the times of
//   the level changes, a closing sample);
// - abort requests: from a given poll on, or while a flag (set by a signal handler) is raised;
// - text: putText and printText outside a text function are log lines, inside one element
//   text, collected as spans of one colour each;
// - registration: the layers' decoders, text and name functions, and every call as an event.
//
// Users that need more (a progress line, a checking host, counted memory) derive from it and
// override the virtual member functions below; nobody else fills in a services table.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lin_decoder/lin_decoder.h"

namespace hostkit {

inline constexpr int32_t kMaxLayer = LIN_MAX_LAYER_COUNT;

// Setting values given by the user; an absent value leaves the plug-in's default in place.
struct SettingValues {
  std::optional<std::string> ldfPath;         // LIN_SETTING_TEXT_LDF_PATH, < LIN_LDF_PATH_SIZE
  std::optional<std::string> compositeConfig; // LIN_SETTING_TEXT_COMPOSITE_CONFIG,
                                              // < LIN_COMPOSITE_CONFIG_SIZE
  std::optional<uint8_t> noencChoice;         // LIN_SETTING_TEXT_NOENC_CHOICE: LIN_NOENC_*
  std::optional<int32_t> jitterSyncFieldDiv;  // LIN_SETTING_TEXT_JITTER_DIV
  std::optional<int64_t> maxSpikeTime;        // LIN_SETTING_TEXT_MAX_SPIKE_TIME, ns
};

struct Sample {
  int64_t time;  // ns
  int32_t level; // 0 low, 1 high
};

// A piece of element text and the colour code in force when it was written.
struct TextSpan {
  int32_t color;
  std::string text;
  bool operator==(const TextSpan &other) const = default;
};

struct LayerRegistration {
  LayerDecoderFn decoder = nullptr;
  LayerTextFn text = nullptr;
  LayerNameFn names = nullptr;
  PluginState *state = nullptr; // the state given with the decoder (or the first registration)
  uint64_t elementSize = 0;
};

// A block of memory the adapter handed out and owns.
struct MemoryBlock {
  void *memory;
  uint64_t size;
};

// Which slot a piece of text came through.
enum class TextSlot { putText, printText };

class HostAdapter {
public:
  explicit HostAdapter(int32_t interfaceVersion = LIN_INTERFACE_VERSION_2);
  virtual ~HostAdapter();
  HostAdapter(const HostAdapter &) = delete;
  HostAdapter &operator=(const HostAdapter &) = delete;

  // The table to give the plug-in; it stays valid (and at one address) for the adapter's life.
  HostServices *services() { return &table_.services; }
  // Calls the entry point with this table; its result (1 registered, -1 failed). The entry is
  // kept, so that a user can make further instances of the same plug-in.
  int32_t registerPlugin(ProtoInterfaceFn entryPoint) {
    entry_ = entryPoint;
    return entryPoint(services(), 0);
  }
  ProtoInterfaceFn entry() const { return entry_; } // null before registerPlugin

  // ---- memory ----
  // What allocMemory answers: a block of `size` bytes owned by the adapter, or null when the
  // allocation is refused on cue or memory ran out. In-process users allocate the plug-in's
  // records through it too.
  void *allocate(uint64_t size);
  // Refuses allocation number `n` and every later one (0 = the next one); -1 never.
  void failAllocationsAfter(int64_t n);
  // Refuses allocation number `n` alone (0 = the next one); -1 none.
  void failOneAllocation(int64_t n);
  int64_t allocationCount() const { return allocations_; } // requests so far, refused included
  int64_t refusedCount() const { return refused_; }
  uint64_t requestedBytes() const { return requestedBytes_; } // of the granted requests
  uint64_t heldBytes() const { return heldBytes_; }           // in the blocks owned now
  // New memory gets `pattern` in its first `limit` bytes; nullopt: left as the allocator gives it.
  void fillNewMemory(std::optional<uint8_t> pattern, uint64_t limit = UINT64_MAX);
  // Small requests are cut from larger blocks (the signal layer asks for one small list per
  // element; a block of each would cost its own header). Not under AddressSanitizer, where
  // every request stays a block of its own so that an overrun is caught.
  void packSmallRequests(bool pack) { packSmall_ = pack; }
  // Every request is cut from large blocks, which the kernel may back with huge pages: for a
  // user that takes many megabytes in one go (a description file's load), where faulting in
  // each fresh 4 KiB page costs more than the work on it. Not under AddressSanitizer. The first
  // block is of ordinary pages, since most loads touch only a few of them, unless
  // `hugeFromStart`: for a user that knows it will take more than that block (a large file's
  // load), whose every 4 KiB page would otherwise be a fault of its own.
  void bulkRequests(bool bulk, bool hugeFromStart = false) {
    bulk_ = bulk;
    hugeFromStart_ = hugeFromStart;
  }
  // The owned blocks in the order they were obtained. releaseBlocksFrom frees those from index
  // `first` on, and reuseBlocksFrom hands them out again: only for a user that knows the
  // plug-in holds none of them any more (the benchmarks' timed runs). takeBlocks hands every
  // block to the caller, who frees it.
  size_t blockCount() const { return blocks_.size(); }
  void releaseBlocksFrom(size_t first);
  // Bulk requests are cut again from the blocks from index `first` on, in order, before any new
  // block is taken; the blocks stay owned and mapped, so that memory a run has touched once is
  // not a fresh page (and a page fault) for the next run.
  void reuseBlocksFrom(size_t first);
  std::vector<MemoryBlock> takeBlocks();

  // ---- settings ----
  SettingValues &settings() { return settings_; }
  const SettingValues &settings() const { return settings_; }

  // ---- samples ----
  void setSamples(std::vector<Sample> samples) { samples_ = std::move(samples); }
  // Sample 0 is `initialLevel` at `start`, then one sample per level change at `edges`, and a
  // closing sample at `end` with the last level.
  void setTransitions(int32_t initialLevel, int64_t start, const std::vector<int64_t> &edges,
                      int64_t end);
  int64_t sampleCount() const { return static_cast<int64_t>(samples_.size()); }

  // ---- abort requests ----
  // isAbortRequested answers 1 from poll number `poll` on (1 = the first poll); -1 never.
  void abortAtPoll(int64_t poll) { abortAtPoll_ = poll; }
  // isAbortRequested answers 1 while *flag is nonzero; null: no flag.
  void abortOnFlag(const volatile std::sig_atomic_t *flag) { abortFlag_ = flag; }
  bool abortFlagRaised() const { return abortFlag_ != nullptr && *abortFlag_ != 0; }
  const volatile std::sig_atomic_t *abortFlag() const { return abortFlag_; }
  int64_t pollCount() const { return polls_; }
  bool abortAnswered() const { return abortAnswered_; } // isAbortRequested has answered 1

  // ---- text ----
  // Log lines received outside a text function, in order.
  const std::vector<std::string> &logLines() const { return logLines_; }
  void clearLog() { logLines_.clear(); }
  // Text of one element through a text function: the spans in order, consecutive pieces of one
  // colour joined.
  std::vector<TextSpan> renderText(LayerTextFn textFn, const void *element, PluginState *state);
  static std::string plain(const std::vector<TextSpan> &spans); // the spans' texts joined
  bool inElementText() const { return inElementText_; }
  int32_t textColor() const { return color_; } // the colour of the element text that follows

  // ---- registration ----
  // Every registration call as a readable line: "setting <ldf> 1792 storage", "layers 3",
  // "decoder 1 32", "text 1", "names 3", and "freeMemory" should the plug-in ever call it.
  const std::vector<std::string> &events() const { return events_; }
  // The registration of `layer`, or null when the plug-in registered no decoder for it.
  const LayerRegistration *layer(int32_t layer) const;
  int32_t highestLayer() const; // 0 when no layer is registered
  int32_t declaredLayerCount() const { return declaredLayerCount_; }

protected:
  // Each slot ends in one of these. The defaults are the behaviour described above; an
  // override that adds to it calls the default.

  // A new block of `size` bytes (the request already passed the refusal cues), or null. The
  // default takes it from malloc (or a packed block) and owns it.
  virtual void *obtainMemory(uint64_t size);
  // Takes ownership of `memory` (from malloc) of `size` bytes; returns it.
  void *ownBlock(void *memory, uint64_t size);
  virtual void memoryReturned(void *memory);
  virtual void layerCountDeclared(int32_t count);
  virtual void settingRegistered(void *storage, const char *settingText, int32_t kind);
  // Writes the given value of the setting `settingText` into `storage`; nothing when none is
  // given or a text does not fit the plug-in's storage.
  void writeSetting(void *storage, std::string_view settingText) const;
  // Poll number `poll` (1 = the first); true asks the plug-in to stop.
  virtual bool abortPolled(int64_t poll);
  virtual void sample(int64_t index, int64_t &time, int32_t &level);
  // A piece of text from putText or printText (formatted). The default hands it to
  // elementText inside a text function and to logLine outside one.
  virtual void text(TextSlot slot, std::string_view text);
  virtual void logLine(std::string_view line);
  virtual void elementText(int32_t color, std::string_view text);
  // printText inside a text function, before the adapter formats it: an override that writes
  // the formatted text itself returns true. It reads the arguments from a copy, since the
  // adapter formats from `arguments` when the override declines. The default declines.
  virtual bool formatElementText(int32_t color, const char *format, va_list arguments);
  // setTextColor, after textColor() has taken the new colour.
  virtual void colorChanged(int32_t color);
  virtual void decoderRegistered(int32_t layer, LayerDecoderFn decoder, PluginState *state,
                                 uint64_t elementSize);
  virtual void textRegistered(int32_t layer, LayerTextFn textFn, PluginState *state);
  virtual void namesRegistered(int32_t layer, LayerNameFn names, PluginState *state);
  // The plug-in called a slot in a way the header rules out (a null text, a layer outside
  // 1..3, ...); `promise` says which promise. The call is then ignored; the default says
  // nothing more, a checking host aborts.
  virtual void promiseBroken(const char *promise);

  // Runs a text function with putText and printText as element text, the colour reset to 0.
  void runTextFunction(LayerTextFn textFn, const void *element, PluginState *state);

private:
  struct Table {
    HostServices services; // first member: the plug-in's pointer converts back to the Table
    HostAdapter *self;
  };
  static HostAdapter *self(HostServices *host) { return reinterpret_cast<Table *>(host)->self; }
  static void *allocMemorySlot(HostServices *host, uint64_t size);
  static void freeMemorySlot(HostServices *host, void *memory);
  static void setLayerCountSlot(HostServices *host, int32_t count);
  static int32_t registerSettingSlot(HostServices *host, void *storage, const char *settingText,
                                     int32_t kind);
  static int32_t isAbortRequestedSlot(HostServices *host);
  static void getSampleSlot(HostServices *host, int64_t index, int64_t *time, int32_t *level);
  static void putTextSlot(HostServices *host, const char *text);
  static void printTextSlot(HostServices *host, const char *format, va_list arguments);
  static void setTextColorSlot(HostServices *host, int32_t color);
  static int32_t registerLayerDecoderSlot(HostServices *host, LayerDecoderFn decoder,
                                          PluginState *state, uint64_t elementSize, int32_t layer);
  static int32_t registerLayerTextSlot(HostServices *host, LayerTextFn textFn, PluginState *state,
                                       int32_t layer);
  static int32_t registerLayerNamesSlot(HostServices *host, LayerNameFn names, PluginState *state,
                                        int32_t layer);
  LayerRegistration *slotOf(int32_t layer);
  void *cutFromBulk(size_t bytes);
  [[gnu::noinline]] void sampleIntoMissing(int64_t index, int64_t *time, int32_t *level);

  Table table_{};
  ProtoInterfaceFn entry_ = nullptr;

  std::vector<MemoryBlock> blocks_;
  int64_t allocations_ = 0;
  int64_t failAfter_ = -1;
  int64_t failOnly_ = -1;
  int64_t refused_ = 0;
  uint64_t requestedBytes_ = 0;
  uint64_t heldBytes_ = 0;
  std::optional<uint8_t> fillPattern_;
  uint64_t fillLimit_ = 0;
  bool packSmall_ = false;
  bool bulk_ = false;
  bool hugeFromStart_ = false;
  std::byte *bulkNext_ = nullptr; // the rest of the current bulk block
  size_t bulkLeft_ = 0;
  size_t reuseNext_ = 0; // blocks [reuseNext_, reuseEnd_) serve bulk requests again
  size_t reuseEnd_ = 0;
  std::byte *smallNext_ = nullptr; // the rest of the current packed block
  size_t smallLeft_ = 0;

  SettingValues settings_;
  std::vector<Sample> samples_;

  int64_t abortAtPoll_ = -1;
  const volatile std::sig_atomic_t *abortFlag_ = nullptr;
  int64_t polls_ = 0;
  bool abortAnswered_ = false;

  std::vector<std::string> logLines_;
  bool inElementText_ = false;
  int32_t color_ = 0;
  std::vector<TextSpan> *spans_ = nullptr; // renderText's spans while it runs

  std::vector<std::string> events_;
  LayerRegistration layers_[kMaxLayer + 1];
  int32_t declaredLayerCount_ = 0;
};

} // namespace hostkit
