// Fuzzes the raw-bytes reader: the first four bytes are the sample rate in Hz (little-endian,
// 0 included), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const uint64_t rate = in.u32();
  fuzzcapture::readAndCheck(in.rest(), capture::Format::Raw, ".bin", rate);
  return 0;
}
