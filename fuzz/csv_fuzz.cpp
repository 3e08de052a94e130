// Fuzzes the CSV reader: the first byte chooses the sample rate the user gives (none, or one
// of fuzz_inputs.h's rates), the rest is the file.
#include <cstddef>
#include <cstdint>

#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzinput::Reader in{data, size};
  const uint64_t rate = fuzzinput::rateOf(in.byte());
  fuzzcapture::readAndCheck(in.rest(), capture::Format::Csv, ".csv", rate);
  return 0;
}
