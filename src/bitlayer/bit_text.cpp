// Text of a layer-1 element, written in coloured pieces through the host.
#include <cstdarg>

#include "bitlayer/bitlayer.h"
#include "support/support.h"

namespace {

LIN_PRINTF_FORMAT(2, 3)
void hostPrint(HostServices *host, const char *format, ...) {
  // The host takes a va_list, so the variadic arguments are packed here; the list is valid only
  // until va_end, so printText has to consume it before returning.
  va_list arguments;
  va_start(arguments, format);
  host->printText(host, format, arguments);
  va_end(arguments);
}

} // namespace

void writeBitText(HostServices *host, const BitElement *bit) {
  host->setTextColor(host, LIN_COLOR_BIT_LAYER);
  switch (bit->kind) {
  case breakField:
    hostPrint(host, "breakfield");
    return;
  case syncField:
    hostPrint(host, "syncfield");
    return;
  case dataByte:
    break;
  default:
    return;
  }
  host->setTextColor(host, LIN_COLOR_REMARK);
  hostPrint(host, "databyte: ");
  host->setTextColor(host, LIN_COLOR_BIT_LAYER);
  // At least two hex digits: a value of 5 prints as 0x05.
  hostPrint(host, "0x%.2x", static_cast<unsigned int>(bit->value));
  if (bit->flags == 0) {
    return;
  }
  host->setTextColor(host, LIN_COLOR_ERROR);
  // Not exclusive: with a bit time of 80, an edge 45 into the stop-bit cell lies after 4/8 (40)
  // but not after 5/8 (50), so byte assembly sets both flags and both messages appear.
  if ((bit->flags & stopBitError) != 0) {
    hostPrint(host, "   ERROR: stopbit!");
  }
  if ((bit->flags & undefinedBitValue) != 0) {
    hostPrint(host, "   ERROR: undef bit value!");
  }
}
