/* The public header compiles as C11: a host written in C includes it as it is. */
#include "lin_decoder/lin_decoder.h"

_Static_assert(sizeof(BitElement) == 32 || sizeof(void *) != 8, "BitElement is 32 bytes");

int linCHeaderCheck(HostServices *host) {
  FrameElement frame = {0};
  frame.flags = (uint8_t)(pidError | checksumError);
  return host->interfaceVersion + frame.flags + LIN_COLOR_ERROR;
}
