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

void transportText(const SignalText *out, const FrameElement *f, const uint8_t *data) {
  switch (f->diagClass) {
  case configRequestOther:
  case configResponseOther:
    signalTextPut(out, ", not defined");
    break;
  case negativeResponse:
    signalTextPut(out, ", negative response");
    break;
  case configResponseNoTarget:
    signalTextPut(out, ", unknown side effect");
    break;
  case responseWithoutRequest:
    signalTextPut(out, ", unexpected response (no request detected)");
    break;
  case transportSingleFrame:
    signalTextPrint(out, " (SF, %hhu bytes) ", static_cast<uint8_t>(data[1] & 0x0F));
    break;
  case transportFirstFrame:
    signalTextPrint(out, " (FF, %hu bytes) ",
                    static_cast<uint16_t>(((data[1] & 0x0F) << 8) | data[2]));
    break;
  case transportConsecutiveFrame:
    signalTextPrint(out, " (CF, no. %02hhu) ", static_cast<uint8_t>(data[1] & 0x0F));
    break;
  default:
    break;
  }
}

// A diagnostic element describes its first frame; a PDU's consecutive frames add nothing.
void diagnosticText(const SignalText *out, const SignalElement *element, const FrameElement *f) {
  const FrameBytes bytes = readableBytes(f);
  const uint8_t *data = bytes.data;
  const uint8_t nad = data[0];
  // A first frame's third byte is the low byte of the PDU length; its SID comes after.
  const uint8_t sid = f->diagClass == transportFirstFrame ? data[3] : data[2];
  signalTextPut(out, "DiagFrame <-> ");
  if (nad == kSleepNad) {
    signalTextPut(out, "GOTO SLEEP");
    signalTextColor(out, LIN_COLOR_CONTENT);
    return;
  }
  if (element->node != nullptr) {
    signalTextPrint(out, "%s", element->node->name);
  } else if (nad == kBroadcastNad) {
    signalTextPut(out, "broadcast");
  } else {
    signalTextPrint(out, "0x%02hhX (unknown NAD)", nad);
  }
  signalTextPut(out, ", SID: ");
  const char *name = serviceName(sid);
  if (name != nullptr) {
    signalTextPrint(out, "%s ", name);
  } else {
    signalTextPrint(out, "0x%02hhX", sid);
  }
  signalTextColor(out, LIN_COLOR_REMARK);
  transportText(out, f, data);
  if ((element->flags & kErrorBits) != 0) {
    appendErrorText(out, element);
  }
  if (f->configText != nullptr) {
    signalTextColor(out, LIN_COLOR_SIGNAL);
    signalTextColor(out, LIN_COLOR_CONTENT);
    signalTextPut(out, f->configText);
  }
}

void frameText(const SignalText *out, const SignalElement *element, const FrameElement *f) {
  const LdfFrame *frame = element->frame;
  const FrameBytes bytes = readableBytes(f);
  switch (frame->frameType) {
  case kFrameUnconditional:
  case kFrameSporadicCarried:
    signalTextPut(out, frame->name);
    formatSignalValues(out, frame, bytes.data, bytes.available);
    break;
  case kFrameEventTriggered: {
    // The first data byte is the protected identifier of the frame that answered; its
    // signals follow in the layout of that frame.
    const LdfFrame *carried =
        lookupFrame(out->database, static_cast<uint8_t>(bytes.data[0] & 0x3F), f->configGeneration);
    if (carried == nullptr) {
      signalTextPut(out, frame->name);
      break;
    }
    signalTextPrint(out, "%s: %s", frame->name, carried->name);
    formatSignalValues(out, carried, bytes.data, bytes.available);
    break;
  }
  case kFrameDiagnostic:
    diagnosticText(out, element, f);
    break;
  default:
    break;
  }
}

} // namespace

void signalTextColor(const SignalText *out, int32_t color) {
  HostServices *host = out->host;
  host->setTextColor(host, color);
}

void signalTextPut(const SignalText *out, const char *text) {
  HostServices *host = out->host;
  host->putText(host, text);
}

void signalTextPrint(const SignalText *out, const char *format, ...) {
  HostServices *host = out->host;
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

void appendErrorText(const SignalText *out, const SignalElement *element) {
  signalTextColor(out, LIN_COLOR_ERROR);
  if ((element->flags & frameError) != 0) {
    signalTextPut(out, " Error!");
  }
  if ((element->flags & pduSequenceError) != 0) {
    signalTextPut(out, " PDU sequence error!");
  }
  if ((element->flags & pduCounterError) != 0) {
    signalTextPrint(out, " PDU sequence error at frame %hu of PDU!", element->errorFrameNumber);
  }
}

void writeSignalText(const SignalText *out, const SignalElement *e) {
  if (e->flags == idleElement) {
    return;
  }
  const FrameElement *f = firstFrame(e);
  if ((e->flags & unusedTraffic) != 0) {
    signalTextColor(out, LIN_COLOR_REMARK);
    signalTextPut(out, "unused bus traffic");
    appendErrorText(out, e);
    return;
  }
  if ((e->flags & frameError) != 0) {
    signalTextColor(out, LIN_COLOR_HEADLINE);
    if (e->frame != nullptr) {
      signalTextPrint(out, "%s", e->frame->name);
    } else if (f != nullptr) {
      // Without a frame the identifier is all there is; after a parity error it is the
      // byte as received.
      signalTextPrint(out, (f->flags & pidError) != 0 ? "PID: 0x%02hhX" : "ID: 0x%02hhX",
                      f->frameId);
    }
    appendErrorText(out, e);
    return;
  }
  signalTextColor(out, LIN_COLOR_HEADLINE);
  if (e->frame == nullptr || f == nullptr) {
    return;
  }
  frameText(out, e, f);
}

const char *signalElementName(const SignalElement *e) {
  if (e->flags == idleElement) {
    return "IDLE";
  }
  if ((e->flags & (frameError | pduSequenceError | pduCounterError)) != 0) {
    return "ERROR";
  }
  return e->frame != nullptr ? e->frame->name : "";
}
