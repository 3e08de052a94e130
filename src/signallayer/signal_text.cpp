// The text and label of a layer-3 element: an ordinary frame with its signals, a diagnostic
// frame or transport-layer PDU with node, service and transport information and the
// configuration change it caused, or an erroneous frame, each followed by its error texts.
#include "framelayer/framelayer.h"
#include "ldf/ldf_database.h"
#include "signallayer/signallayer.h"

namespace {

struct ServiceNameEntry {
  uint8_t identifier;
  char name[35];
};

// Searched in order; the first entry with the identifier wins.
constexpr ServiceNameEntry kServiceNameTable[] = {
    {0xB0, "Assign NAD req."},          {0xB1, "Assign Frame ID req."},
    {0xB2, "Read by Identifier req."},  {0xB3, "Conditional Change NAD req."},
    {0xB4, "Data Dump req."},           {0xB5, "Assign NAD via SNPD req."},
    {0xB6, "Save Config req."},         {0xB7, "Assign Frame ID by Range req."},
    {0xF0, "Assign NAD resp."},         {0xF1, "Assign Frame ID resp."},
    {0xF2, "Read by Identifier resp."}, {0xF3, "Conditional Change NAD resp."},
    {0xF4, "Data Dump resp."},          {0xF5, "Assign NAD via SNPD resp."},
    {0xF6, "Save Config resp."},        {0xF7, "Assign Frame ID by Range resp."},
    {0x7F, "Read by Identifier resp."},
};
static_assert(sizeof(kServiceNameTable) / sizeof(kServiceNameTable[0]) == 17);

constexpr uint8_t kSleepNad = 0x00; // the go-to-sleep command is addressed to NAD 0
constexpr uint8_t kErrorBits = frameError | pduSequenceError | pduCounterError;

const FrameElement *firstFrame(const SignalElement *element) {
  const auto *entry =
      static_cast<const FrameElement *const *>(elementAt(&element->frameElements, 0));
  return entry != nullptr ? *entry : nullptr;
}

// The bytes of a frame that may be read, with bytes missing from the inline storage as 0.
struct FrameBytes {
  uint8_t inlineCopy[8];
  const uint8_t *data;
  uint64_t available;
};

FrameBytes readableBytes(const FrameElement *f) {
  FrameBytes bytes{};
  if (f->dataCount > sizeof(bytes.inlineCopy)) {
    bytes.data = frameData(f);
    bytes.available = f->dataCount;
    return bytes;
  }
  const uint8_t *inlineData = frameData(f);
  for (uint16_t i = 0; i < f->dataCount; ++i) {
    bytes.inlineCopy[i] = inlineData[i];
  }
  bytes.data = bytes.inlineCopy;
  bytes.available = sizeof(bytes.inlineCopy);
  return bytes;
}

void transportText(PluginState *state, const FrameElement *f, const uint8_t *data) {
  switch (f->diagClass) {
  case configRequestOther:
  case configResponseOther:
    signalTextPut(state, ", not defined");
    break;
  case negativeResponse:
    signalTextPut(state, ", negative response");
    break;
  case configResponseNoTarget:
    signalTextPut(state, ", unknown side effect");
    break;
  case responseWithoutRequest:
    signalTextPut(state, ", unexpected response (no request detected)");
    break;
  case transportSingleFrame:
    signalTextPrint(state, " (SF, %hhu bytes) ", static_cast<uint8_t>(data[1] & 0x0F));
    break;
  case transportFirstFrame:
    signalTextPrint(state, " (FF, %hu bytes) ",
                    static_cast<uint16_t>(((data[1] & 0x0F) << 8) | data[2]));
    break;
  case transportConsecutiveFrame:
    signalTextPrint(state, " (CF, no. %02hhu) ", static_cast<uint8_t>(data[1] & 0x0F));
    break;
  default:
    break;
  }
}

// A diagnostic element describes its first frame; a PDU's consecutive frames add nothing.
void diagnosticText(PluginState *state, const SignalElement *element, const FrameElement *f) {
  const FrameBytes bytes = readableBytes(f);
  const uint8_t *data = bytes.data;
  const uint8_t nad = data[0];
  // A first frame's third byte is the low byte of the PDU length; its SID comes after.
  const uint8_t sid = f->diagClass == transportFirstFrame ? data[3] : data[2];
  signalTextPut(state, "DiagFrame <-> ");
  if (nad == kSleepNad) {
    signalTextPut(state, "GOTO SLEEP");
    signalTextColor(state, LIN_COLOR_CONTENT);
    return;
  }
  if (element->node != nullptr) {
    signalTextPrint(state, "%s", element->node->name);
  } else if (nad == kBroadcastNad) {
    signalTextPut(state, "broadcast");
  } else {
    signalTextPrint(state, "0x%02hhX (unknown NAD)", nad);
  }
  signalTextPut(state, ", SID: ");
  const char *name = serviceName(sid);
  if (name != nullptr) {
    signalTextPrint(state, "%s ", name);
  } else {
    signalTextPrint(state, "0x%02hhX", sid);
  }
  signalTextColor(state, LIN_COLOR_REMARK);
  transportText(state, f, data);
  if ((element->flags & kErrorBits) != 0) {
    appendErrorText(state, element);
  }
  if (f->configText != nullptr) {
    signalTextColor(state, LIN_COLOR_SIGNAL);
    signalTextColor(state, LIN_COLOR_CONTENT);
    signalTextPut(state, f->configText);
  }
}

void frameText(PluginState *state, const SignalElement *element, const FrameElement *f) {
  const LdfFrame *frame = element->frame;
  const FrameBytes bytes = readableBytes(f);
  switch (frame->frameType) {
  case kFrameUnconditional:
  case kFrameSporadicCarried:
    signalTextPut(state, frame->name);
    formatSignalValues(state, frame, bytes.data, bytes.available);
    break;
  case kFrameEventTriggered: {
    // The first data byte is the protected identifier of the frame that answered; its
    // signals follow in the layout of that frame.
    const LdfFrame *carried = lookupFrame(
        state->database, static_cast<uint8_t>(bytes.data[0] & 0x3F), f->configGeneration);
    if (carried == nullptr) {
      signalTextPut(state, frame->name);
      break;
    }
    signalTextPrint(state, "%s: %s", frame->name, carried->name);
    formatSignalValues(state, carried, bytes.data, bytes.available);
    break;
  }
  case kFrameDiagnostic:
    diagnosticText(state, element, f);
    break;
  default:
    break;
  }
}

} // namespace

void signalTextColor(PluginState *state, int32_t color) {
  HostServices *host = state->log.host;
  host->setTextColor(host, color);
}

void signalTextPut(PluginState *state, const char *text) {
  HostServices *host = state->log.host;
  host->putText(host, text);
}

void signalTextPrint(PluginState *state, const char *format, ...) {
  HostServices *host = state->log.host;
  va_list arguments;
  va_start(arguments, format);
  host->printText(host, format, arguments);
  va_end(arguments);
}

const char *serviceName(uint8_t identifier) {
  for (const ServiceNameEntry &entry : kServiceNameTable) {
    if (entry.identifier == identifier) {
      return entry.name;
    }
  }
  return nullptr;
}

void appendErrorText(PluginState *state, const SignalElement *element) {
  signalTextColor(state, LIN_COLOR_ERROR);
  if ((element->flags & frameError) != 0) {
    signalTextPut(state, " Error!");
  }
  if ((element->flags & pduSequenceError) != 0) {
    signalTextPut(state, " PDU sequence error!");
  }
  if ((element->flags & pduCounterError) != 0) {
    signalTextPrint(state, " PDU sequence error at frame %hu of PDU!", element->errorFrameNumber);
  }
}

void signalLayerText(HostServices *host, const void *element, PluginState *state) {
  if (state == nullptr) {
    return; // every piece of text goes out through the state's host
  }
  state->log.host = host;
  const auto *e = static_cast<const SignalElement *>(element);
  if (e->flags == idleElement) {
    return;
  }
  const FrameElement *f = firstFrame(e);
  if ((e->flags & unusedTraffic) != 0) {
    signalTextColor(state, LIN_COLOR_REMARK);
    signalTextPut(state, "unused bus traffic");
    appendErrorText(state, e);
    return;
  }
  if ((e->flags & frameError) != 0) {
    signalTextColor(state, LIN_COLOR_HEADLINE);
    if (e->frame != nullptr) {
      signalTextPrint(state, "%s", e->frame->name);
    } else if (f != nullptr) {
      // Without a frame the identifier is all there is; after a parity error it is the
      // byte as received.
      signalTextPrint(state, (f->flags & pidError) != 0 ? "PID: 0x%02hhX" : "ID: 0x%02hhX",
                      f->frameId);
    }
    appendErrorText(state, e);
    return;
  }
  signalTextColor(state, LIN_COLOR_HEADLINE);
  if (e->frame == nullptr || f == nullptr) {
    return;
  }
  frameText(state, e, f);
}

const char *signalLayerName(HostServices *, const void *element, PluginState *) {
  const auto *e = static_cast<const SignalElement *>(element);
  if (e->flags == idleElement) {
    return "IDLE";
  }
  if ((e->flags & (frameError | pduSequenceError | pduCounterError)) != 0) {
    return "ERROR";
  }
  return e->frame != nullptr ? e->frame->name : "";
}
