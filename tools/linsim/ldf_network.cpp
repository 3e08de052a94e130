// The description file through the plug-in's own loader: the shared host adapter provides the
// memory and collects the log, and what frames by name need (identifier, length, checksum
// model, signal layout and encodings) is copied out into plain records before the loader's
// memory is released.

#include "linsim.h"

#include <cstring>

#include "host_adapter.h"
#include "ldf/ldf_checks.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "support/support.h"

namespace linsim {

namespace {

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
  hostkit::HostAdapter host;
  PluginLog loaderLog;
  if (initLog(&loaderLog, host.services()) == 0) {
    error = ldfPath + ": out of memory";
    return false;
  }
  const LdfLoadResult load = loadLdf(&loaderLog, ldfPath.c_str(), compositeConfig.c_str());
  flushLog(&loaderLog);
  log.insert(log.end(), host.logLines().begin(), host.logLines().end());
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
    // The model the loader's checks settled, which the decoder checks by: what is sent here
    // decodes without checksum errors.
    info.enhanced = settledChecksumModel(frame) == kChecksumEnhanced;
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
