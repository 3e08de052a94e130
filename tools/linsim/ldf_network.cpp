// The description file through the plug-in's own loader: a small in-process host provides the
// memory and collects the log, and what frames by name need (identifier, length, checksum
// model, signal layout and encodings) is copied out into plain records before the loader's
// memory is released.

#include "linsim.h"

#include <cstdlib>
#include <cstring>

#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "support/support.h"

namespace linsim {

namespace {

// HostServices must come first: the plug-in hands the table back, and the host finds itself
// from it.
struct BridgeHost {
  HostServices services{};
  std::vector<void *> blocks;
  std::vector<std::string> *log = nullptr;

  ~BridgeHost() {
    for (void *block : blocks) {
      std::free(block);
    }
  }
};

BridgeHost &hostOf(HostServices *services) { return *reinterpret_cast<BridgeHost *>(services); }

void *bridgeAlloc(HostServices *services, uint64_t size) {
  void *block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (block != nullptr) {
    hostOf(services).blocks.push_back(block);
  }
  return block;
}
void bridgeFree(HostServices *, void *) {}
void bridgeLayerCount(HostServices *, int32_t) {}
int32_t bridgeSetting(HostServices *, void *, const char *, int32_t) { return 1; }
int32_t bridgeAbort(HostServices *) { return 0; }
void bridgeSample(HostServices *, int64_t, int64_t *time, int32_t *level) {
  *time = 0;
  *level = 1;
}
void bridgePutText(HostServices *services, const char *text) {
  hostOf(services).log->push_back(text);
}
void bridgePrintText(HostServices *, const char *, va_list) {}
void bridgeColor(HostServices *, int32_t) {}
int32_t bridgeDecoder(HostServices *, LayerDecoderFn, PluginState *, uint64_t, int32_t) {
  return 1;
}
int32_t bridgeText(HostServices *, LayerTextFn, PluginState *, int32_t) { return 1; }
int32_t bridgeNames(HostServices *, LayerNameFn, PluginState *, int32_t) { return 1; }

std::string nameOf(const char *name) { return std::string(name, strnlen(name, kNameSize)); }

} // namespace

bool loadNetwork(const std::string &ldfPath, const std::string &compositeConfig, Network &out,
                 std::vector<std::string> &log, std::string &error) {
  if (ldfPath.size() >= LIN_LDF_PATH_SIZE) {
    error = ldfPath + ": path too long for the description-file loader (at most " +
            std::to_string(LIN_LDF_PATH_SIZE - 1) + " characters)";
    return false;
  }
  if (compositeConfig.size() >= LIN_COMPOSITE_CONFIG_SIZE) {
    error = "composite configuration name too long";
    return false;
  }
  BridgeHost host;
  host.log = &log;
  HostServices &s = host.services;
  s.interfaceVersion = 2;
  s.allocMemory = bridgeAlloc;
  s.freeMemory = bridgeFree;
  s.setLayerCount = bridgeLayerCount;
  s.registerSetting = bridgeSetting;
  s.isAbortRequested = bridgeAbort;
  s.getSample = bridgeSample;
  s.putText = bridgePutText;
  s.printText = bridgePrintText;
  s.setTextColor = bridgeColor;
  s.registerLayerDecoder = bridgeDecoder;
  s.registerLayerText = bridgeText;
  s.registerLayerNames = bridgeNames;

  PluginLog loaderLog;
  if (initLog(&loaderLog, &s) == 0) {
    error = ldfPath + ": out of memory";
    return false;
  }
  const LdfLoadResult load = loadLdf(&loaderLog, ldfPath.c_str(), compositeConfig.c_str());
  flushLog(&loaderLog);
  const LdfDatabase *db = load.database;
  const int loaded = load.success;
  if (loaded == 0 || db == nullptr) {
    error = ldfPath + ": the description file could not be loaded";
    return false;
  }

  out = Network{};
  for (uint64_t f = 0;; ++f) {
    const LdfFrame *frame = frameAt(db, f);
    if (frame == nullptr) {
      break;
    }
    if (frame->defined == 0) {
      continue;
    }
    FrameInfo info;
    info.name = nameOf(frame->name);
    if (bufferCount(&frame->idHistory) > 0) {
      const auto *id = static_cast<const IdAssignment *>(elementAt(&frame->idHistory, 0));
      info.hasId = id->id <= 63;
      info.id = id->id;
    }
    info.length = frame->length;
    // Exactly the decoder's rule, so that what is sent here decodes without checksum errors:
    // classic where the loader's checks made the frame classic (diagnostic frames, frames sent
    // or read by a LIN 1.x node), enhanced otherwise.
    info.enhanced = frame->checksumModel != kChecksumClassic;
    // A frame carried by a sporadic slot is still an unconditional frame with its own
    // signals; only an event-triggered frame borrows the response of another frame.
    info.unconditional = frame->frameType != kFrameEventTriggered;
    if (info.unconditional) {
      for (uint64_t e = 0; e < bufferCount(&frame->entries); ++e) {
        const auto *entry = static_cast<const FrameEntry *>(elementAt(&frame->entries, e));
        const LdfSignal *signal = signalAt(db, entry->index);
        if (signal == nullptr) {
          continue;
        }
        SignalInfo si;
        si.name = nameOf(signal->name);
        si.offset = entry->offset;
        si.size = signal->size;
        const LdfEncodingType *type = (signal->flags & kSignalHasEncoding) != 0
                                          ? encodingTypeAt(db, signal->encodingType)
                                          : nullptr;
        for (uint64_t v = 0; type != nullptr && v < bufferCount(&type->values); ++v) {
          const auto *value = static_cast<const EncodingValue *>(elementAt(&type->values, v));
          EncodingEntry entryInfo;
          switch (value->kind) {
          case kLogicalValue:
            entryInfo.kind = EncodingEntry::Kind::Logical;
            break;
          case kPhysicalValue:
            entryInfo.kind = EncodingEntry::Kind::Physical;
            break;
          case kBcdValue:
            entryInfo.kind = EncodingEntry::Kind::Bcd;
            break;
          default:
            entryInfo.kind = EncodingEntry::Kind::Ascii;
            break;
          }
          entryInfo.minimum = value->value;
          entryInfo.maximum = value->maximum;
          entryInfo.scale = value->scale;
          entryInfo.offset = value->offset;
          entryInfo.text = std::string(value->text, strnlen(value->text, kTextSize));
          si.encoding.push_back(entryInfo);
        }
        info.signals.push_back(std::move(si));
      }
    }
    out.frames.push_back(std::move(info));
  }
  return true;
}

} // namespace linsim
