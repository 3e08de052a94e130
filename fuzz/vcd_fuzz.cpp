// Fuzzes the VCD reader: the input is the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  fuzzcapture::readAndCheck(file, capture::Format::Vcd, ".vcd", 0);
  return 0;
}
