// The description file loaded by the plug-in's loader in this process, reduced to the frame
// layouts the output writers need. The decoding run has already shown the load's log, so this
// second load keeps its log to itself and only reports the final status line.
#include "signal_layout.h"

#include <string_view>

#include <fmt/format.h>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "loader_host.h"

namespace lindecode {
namespace {

FrameKind frameKind(uint8_t type) {
  switch (type) {
  case kFrameUnconditional:
  case kFrameSporadicCarried:
    return FrameKind::signals;
  case kFrameEventTriggered:
    return FrameKind::eventTriggered;
  default:
    return FrameKind::other;
  }
}

FrameLayout frameLayout(const LdfDatabase *db, const LdfFrame &frame) {
  FrameLayout layout;
  layout.name = frame.name;
  layout.kind = frameKind(frame.frameType);
  layout.length = frame.length;
  if (layout.kind != FrameKind::signals) {
    return layout; // an event-triggered frame's entries are frames, not signals
  }
  for (uint64_t i = 0; i < bufferCount(&frame.entries); ++i) {
    const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame.entries, i));
    const LdfSignal *signal = signalAt(db, entry->index);
    // The signal layer skips a signal whose definition was never parsed, without a word.
    if (signal == nullptr || (signal->flags & kSignalDefined) == 0) {
      continue;
    }
    SignalSlot slot;
    slot.name = signal->name;
    slot.offset = entry->offset;
    slot.size = signal->size;
    slot.byteArray = signal->arrayInit != 0;
    slot.hasEncoding = (signal->flags & kSignalHasEncoding) != 0;
    layout.signals.push_back(std::move(slot));
  }
  return layout;
}

} // namespace

bool loadSignalLayout(const std::string &ldfPath, const std::optional<std::string> &compositeConfig,
                      SignalLayout &layout, std::string &error) {
  layout = SignalLayout{};
  if (ldfPath.empty() || ldfPath.size() >= LIN_LDF_PATH_SIZE ||
      (compositeConfig && compositeConfig->size() >= LIN_COMPOSITE_CONFIG_SIZE)) {
    error = fmt::format("{}: the path or the composite configuration is too long to load", ldfPath);
    return false;
  }
  LoaderHost loader;
  if (!loader.load(ldfPath, compositeConfig ? compositeConfig->c_str() : nullptr)) {
    error = "no memory to load the description file";
    return false;
  }
  if (loader.result.success == 0 || loader.result.database == nullptr) {
    const std::string status = loader.status();
    error = fmt::format("{}: {}", ldfPath, status.empty() ? "did not load" : status);
    return false;
  }
  const LdfDatabase *db = loader.result.database;
  for (uint64_t i = 0; frameAt(db, i) != nullptr; ++i) {
    const LdfFrame &frame = *frameAt(db, i);
    if (frame.defined != 0) {
      layout.frames.emplace(frame.name, frameLayout(db, frame));
    }
  }
  return true;
}

} // namespace lindecode
