// The one-line text of a FrameElement: identifier and frame type (or the count of a headerless
// element), the data bytes, then the error messages in a fixed order.
#include <cstdarg>

#include "framelayer/framelayer.h"
#include "ldf/ldf_database.h"

namespace {

// Two-letter frame-type codes, indexed by LdfFrame.frameType.
constexpr char kFrameTypeCodes[5][3] = {"NA", "UF", "SF", "ET", "DF"};
constexpr const char *kNoFrameCode = kFrameTypeCodes[0];

void hostPrint(HostServices *host, const char *format, ...) LIN_PRINTF_FORMAT(2, 3);

void hostPrint(HostServices *host, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  host->printText(host, format, arguments);
  va_end(arguments);
}

const char *frameTypeCode(const LdfFrame *frame) {
  if (frame == nullptr || frame->frameType >= sizeof kFrameTypeCodes / sizeof kFrameTypeCodes[0]) {
    return kNoFrameCode;
  }
  return kFrameTypeCodes[frame->frameType];
}

void writeErrors(HostServices *host, const FrameElement *element, const LdfFrame *frame) {
  const uint8_t flags = element->flags;
  host->setTextColor(host, LIN_COLOR_SIGNAL);
  hostPrint(host, "    ");
  host->setTextColor(host, LIN_COLOR_ERROR);
  if ((flags & physicalBitError) != 0) {
    host->putText(host, "Physical bit error! ");
  }
  if ((flags & pidError) != 0) {
    host->putText(host, "PID error! ");
  }
  if ((flags & frameIncomplete) != 0) {
    // The frame is found again at the element's generation; should a later database no longer
    // hold it, or hold it shorter, nothing is counted as missing rather than a wrapped count.
    const uint16_t length = frame != nullptr ? frame->length : 0;
    const auto missing =
        static_cast<uint16_t>(length > element->dataCount ? length - element->dataCount : 0);
    hostPrint(host, "Frame incomplete, %hu data byte(s) + checksum are missing! ", missing);
  }
  if ((flags & idNotDefined) != 0) {
    host->putText(host, "ID not defined! ");
  }
  if ((flags & checksumError) != 0) {
    host->putText(host, "Checksum eror! ");
  }
  const int eventStatus = (flags & eventTriggeredStatus) / 0x20;
  if (eventStatus == eventTriggeredNoAssociatedFrames) {
    host->putText(host, "Event triggered frame has no triggered frame defined! ");
  } else if (eventStatus == eventTriggeredBadPidParity) {
    hostPrint(host, "Event triggered frame PID (0x%02hhX) error! ", frameData(element)[0]);
  } else if (eventStatus == eventTriggeredUnknownFrame) {
    hostPrint(host, "Frame ID (0x%02hhX) not added to event triggered frame! ",
              static_cast<uint8_t>(frameData(element)[0] & 0x3F));
  }
}

} // namespace

void writeFrameText(HostServices *host, const LdfDatabase *database, const FrameElement *element) {
  const LdfFrame *frame = nullptr;
  if ((element->flags & headerless) != 0) {
    host->setTextColor(host, LIN_COLOR_REMARK);
    hostPrint(host, "%hu data bytes", element->dataCount);
  } else {
    host->setTextColor(host, LIN_COLOR_FRAME_HEADER);
    hostPrint(host, (element->flags & pidError) != 0 ? "PID: 0x%02hhX " : "ID: 0x%02hhX ",
              element->frameId);
    frame = lookupFrame(database, element->frameId, element->configGeneration);
    hostPrint(host, "(%s)", frameTypeCode(frame));
  }
  const uint8_t *data = frameData(element);
  for (uint16_t i = 0; i < element->dataCount; ++i) {
    hostPrint(host, ", 0x%02hhX", data[i]);
  }
  if ((element->flags & ~headerless & 0xFF) != 0) {
    writeErrors(host, element, frame);
  }
}
