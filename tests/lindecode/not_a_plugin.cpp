// A shared library that loads but is not the decoder: it exports a function of another name,
// so the host finds no PROTO_Interface in it.
#include "lin_decoder/lin_decoder.h"

extern "C" LIN_DECODER_EXPORT int32_t PROTO_Version() { return 2; }
