// The one part of lindecode that links the plug-in's description-file loader directly instead
// of going through the shared library, to get at the database it builds.
#include "ldf_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "decode_command.h"
#include "host/plugin_state.h"
#include "ldf/ldf_database.h"
#include "ldf/ldf_parser.h"
#include "text_encoding.h"

namespace lindecode {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kStatusPrefix = "LDFParser: ";

// A host with only what the loader uses: memory, owned here and released at the end, and
// the message log, printed line by line. Every other slot is a harmless stand-in.
struct LoaderHost {
  HostServices services; // first member: the loader's pointer converts back
  std::vector<void *> memory;
  std::string status; // text of the last "LDFParser: " line

  LoaderHost() : services{} {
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
  ~LoaderHost() {
    for (void *block : memory) {
      std::free(block);
    }
  }
  LoaderHost(const LoaderHost &) = delete;
  LoaderHost &operator=(const LoaderHost &) = delete;

  void logLine(std::string_view line) {
    if (line.substr(0, kStatusPrefix.size()) == kStatusPrefix) {
      status = std::string(line.substr(kStatusPrefix.size()));
    }
    const std::string text = toUtf8(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
};

Json text(const char *bytes) { return toUtf8(bytes); }

Json nodeRef(const LdfDatabase *db, uint64_t index) {
  const char *name = nodeName(db, index);
  return name != nullptr ? text(name) : Json(nullptr);
}

Json signalRef(const LdfDatabase *db, uint64_t index) {
  const LdfSignal *signal = signalAt(db, index);
  return signal != nullptr ? text(signal->name) : Json(nullptr);
}

Json frameRef(const LdfDatabase *db, uint64_t index) {
  const LdfFrame *frame = frameAt(db, index);
  return frame != nullptr ? text(frame->name) : Json(nullptr);
}

std::string version(uint8_t major, uint8_t minor) { return fmt::format("{}.{}", major, minor); }

template <typename T> const T &entry(const DynBuffer &buffer, uint64_t i) {
  return *static_cast<const T *>(elementAt(&buffer, i));
}

Json assignments(const DynBuffer &history) {
  Json list = Json::array();
  for (uint64_t i = 0; i < bufferCount(&history); ++i) {
    const auto &a = entry<IdAssignment>(history, i);
    list.push_back(Json{{"id", a.id}, {"validFrom", a.validFrom}, {"validUntil", a.validUntil}});
  }
  return list;
}

const char *nodeKind(uint8_t kind) {
  switch (kind) {
  case kNodeDeclared:
    return "declared";
  case kNodeAttributesParsed:
    return "attributes";
  case kNodeLogical:
    return "logical";
  default:
    return "unknown";
  }
}

const char *frameType(uint8_t type) {
  switch (type) {
  case kFrameUnconditional:
    return "unconditional";
  case kFrameSporadicCarried:
    return "sporadic";
  case kFrameEventTriggered:
    return "eventTriggered";
  case kFrameDiagnostic:
    return "diagnostic";
  default:
    return "unknown";
  }
}

Json checksumModel(uint8_t model) {
  switch (model) {
  case kChecksumClassic:
    return "classic";
  case kChecksumEnhanced:
    return "enhanced";
  default:
    return nullptr;
  }
}

Json nodesJson(const LdfDatabase *db) {
  Json nodes = Json::array();
  for (uint64_t i = 1; nodeAt(db, i) != nullptr; ++i) {
    const LdfNode &n = *nodeAt(db, i);
    Json node;
    node["index"] = i;
    node["name"] = text(n.name);
    node["kind"] = nodeKind(n.kind);
    node["protocol"] = version(n.protocolMajor, n.protocolMinor);
    node["initialNad"] = n.initialNad;
    node["nads"] = assignments(n.nadHistory);
    node["supplierId"] = n.supplierId;
    node["functionId"] = n.functionId;
    node["variant"] = n.variant;
    node["responseErrorSignal"] =
        n.responseErrorGiven != 0 ? signalRef(db, n.responseErrorSignal) : Json(nullptr);
    Json frames = Json::array();
    for (uint64_t k = 0; k < bufferCount(&n.configurableFrames); ++k) {
      const auto &c = entry<ConfigurableFrame>(n.configurableFrames, k);
      frames.push_back(Json{{"frame", frameRef(db, c.frame)}, {"messageId", c.messageId}});
    }
    node["configurableFrames"] = std::move(frames);
    node["compositeNode"] = n.kind == kNodeLogical ? nodeRef(db, n.compositeNode) : Json(nullptr);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

Json signalsJson(const LdfDatabase *db) {
  Json signals = Json::array();
  for (uint64_t i = 0; signalAt(db, i) != nullptr; ++i) {
    const LdfSignal &s = *signalAt(db, i);
    Json signal;
    signal["index"] = i;
    signal["name"] = text(s.name);
    signal["defined"] = (s.flags & kSignalDefined) != 0;
    signal["size"] = s.size;
    signal["arrayInit"] = s.arrayInit != 0;
    signal["publisher"] = nodeRef(db, s.publisher);
    Json subscribers = Json::array();
    for (uint64_t k = 0; k < bufferCount(&s.subscribers); ++k) {
      subscribers.push_back(nodeRef(db, entry<uint64_t>(s.subscribers, k)));
    }
    signal["subscribers"] = std::move(subscribers);
    signal["encodingType"] = Json(nullptr);
    if ((s.flags & kSignalHasEncoding) != 0) {
      const LdfEncodingType *type = encodingTypeAt(db, s.encodingType);
      if (type != nullptr) {
        signal["encodingType"] = text(type->name);
      }
    }
    signals.push_back(std::move(signal));
  }
  return signals;
}

Json framesJson(const LdfDatabase *db) {
  Json frames = Json::array();
  for (uint64_t i = 0; frameAt(db, i) != nullptr; ++i) {
    const LdfFrame &f = *frameAt(db, i);
    Json frame;
    frame["index"] = i;
    frame["name"] = text(f.name);
    frame["defined"] = f.defined != 0;
    frame["type"] = frameType(f.frameType);
    frame["ids"] = assignments(f.idHistory);
    frame["checksum"] = checksumModel(f.checksumModel);
    frame["length"] = f.length;
    frame["publisher"] = nodeRef(db, f.publisher);
    // An event-triggered frame lists the frames it carries; every other frame its signals.
    Json signals = Json::array();
    Json associated = Json::array();
    for (uint64_t k = 0; k < bufferCount(&f.entries); ++k) {
      const auto &e = entry<FrameEntry>(f.entries, k);
      if (f.frameType == kFrameEventTriggered) {
        associated.push_back(frameRef(db, e.index));
      } else {
        signals.push_back(Json{{"signal", signalRef(db, e.index)}, {"offset", e.offset}});
      }
    }
    frame["signals"] = std::move(signals);
    frame["associatedFrames"] = std::move(associated);
    frames.push_back(std::move(frame));
  }
  return frames;
}

Json encodingValueJson(const EncodingValue &v) {
  Json value;
  switch (v.kind) {
  case kLogicalValue:
    value["kind"] = "logical";
    value["value"] = v.value;
    value["text"] = text(v.text);
    break;
  case kPhysicalValue:
    value["kind"] = "physical";
    value["minimum"] = v.value;
    value["maximum"] = v.maximum;
    value["scale"] = v.scale;
    value["offset"] = v.offset;
    value["unit"] = text(v.unit);
    break;
  case kBcdValue:
    value["kind"] = "bcd";
    break;
  case kAsciiValue:
    value["kind"] = "ascii";
    break;
  default:
    value["kind"] = v.kind;
    break;
  }
  return value;
}

Json encodingTypesJson(const LdfDatabase *db) {
  Json types = Json::array();
  for (uint64_t i = 0; encodingTypeAt(db, i) != nullptr; ++i) {
    const LdfEncodingType &t = *encodingTypeAt(db, i);
    Json values = Json::array();
    for (uint64_t k = 0; k < bufferCount(&t.values); ++k) {
      values.push_back(encodingValueJson(entry<EncodingValue>(t.values, k)));
    }
    types.push_back(Json{{"index", i},
                         {"name", text(t.name)},
                         {"defined", t.defined != 0},
                         {"values", std::move(values)}});
  }
  return types;
}

Json databaseJson(const LdfDatabase *db, const std::string &status) {
  Json out;
  out["protocolVersion"] = version(db->protocolMajor, db->protocolMinor);
  out["languageVersion"] = version(db->languageMajor, db->languageMinor);
  out["speedKbps"] = db->linSpeed;
  out["channelName"] = text(db->channelName);
  out["master"] = Json{{"name", text(db->masterName)},
                       {"timeBaseMs", db->masterTimeBase},
                       {"jitterMs", db->masterJitter}};
  out["nodes"] = nodesJson(db);
  out["signals"] = signalsJson(db);
  out["frames"] = framesJson(db);
  out["encodingTypes"] = encodingTypesJson(db);
  out["status"] = toUtf8(status);
  return out;
}

void fail(const std::string &message) { std::fprintf(stderr, "lindecode: %s\n", message.c_str()); }

} // namespace

int runLdf(const LdfOptions &o) {
  if (o.path.empty()) {
    fail("no description file given");
    return kExitUsage;
  }
  if (o.path.size() >= kLdfPathSize) {
    fail(fmt::format("the description file path is {} bytes long; the decoder takes at most {}: {}",
                     o.path.size(), kLdfPathSize - 1, o.path));
    return kExitUsage;
  }
  if (o.compositeConfig && o.compositeConfig->size() >= kCompositeConfigSize) {
    fail(fmt::format(
        "the composite configuration name is {} bytes long; the decoder takes at most {}",
        o.compositeConfig->size(), kCompositeConfigSize - 1));
    return kExitUsage;
  }

  LoaderHost host;
  auto *state =
      static_cast<PluginState *>(host.services.allocMemory(&host.services, sizeof(PluginState)));
  if (state == nullptr || initLog(state, &host.services) == 0) {
    fail("no memory for the loader");
    return kExitFailed;
  }
  state->database = nullptr;
  std::memcpy(state->ldfPath, o.path.c_str(), o.path.size() + 1);
  state->compositeConfig[0] = '\0';
  if (o.compositeConfig) {
    std::memcpy(state->compositeConfig, o.compositeConfig->c_str(), o.compositeConfig->size() + 1);
  }
  state->maxSpikeTime = kDefaultMaxSpikeTime;
  state->jitterSyncFieldDiv = kDefaultJitterSyncFieldDiv;
  state->noencChoice = kShowNoenc;

  const int loaded = loadDescriptionFile(state);
  if (o.json && state->database != nullptr) {
    const std::string json = databaseJson(state->database, host.status).dump(2) + "\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
  }
  return loaded != 0 ? kExitOk : kExitFailed;
}

} // namespace lindecode
