// Where each frame of a description file carries its signals: bit offsets, sizes and which of
// them the signal layer renders, as plain records. The decoder's elements name their frames
// but hold the database only as opaque pointers; the host gets the layout by loading the same
// file with the plug-in's own loader, linked statically.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lindecode {

// One signal as a frame carries it. Names are the description file's bytes, unconverted.
struct SignalSlot {
  std::string name;
  uint32_t offset = 0;      // bit offset in the frame; frame bit p is bit p mod 8 of byte p / 8
  uint32_t size = 0;        // bits
  bool byteArray = false;   // the initial value was a byte list
  bool hasEncoding = false; // without one the value is rendered only as a remark
};

enum class FrameKind { signals, eventTriggered, other };

struct FrameLayout {
  std::string name;
  FrameKind kind = FrameKind::other;
  uint32_t length = 0;             // data bytes the description gives the frame
  std::vector<SignalSlot> signals; // the defined signals, in the order the frame lists them
};

// Frames by name. Names are unique in a description file, and a layer-3 element's label is its
// frame's name whatever identifier the frame held at the time, so no generation is needed.
struct SignalLayout {
  std::map<std::string, FrameLayout> frames;
};

// Loads `ldfPath` as a decoding run does (with `compositeConfig` selected), without printing
// its log. Returns false with `error` set when the file does not load.
bool loadSignalLayout(const std::string &ldfPath, const std::optional<std::string> &compositeConfig,
                      SignalLayout &layout, std::string &error);

} // namespace lindecode
