// Fuzzes the VCD reader: the input is the file. It is read line by line and then by the
// parallel body parser, with chunks and windows small enough to cut the body at many lines;
// the two must give the same capture, warnings and error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture_check.h"
#include "capture_internal.h"

namespace {

struct VcdRead {
  bool ok = false;
  capture::Capture capture;
  std::string error;
};

VcdRead readVcdFile(const std::string &path) {
  VcdRead r;
  r.ok = capture::readCaptureAs(path, capture::Format::Vcd, {}, r.capture, r.error);
  return r;
}

bool sameRead(const VcdRead &a, const VcdRead &b) {
  if (a.ok != b.ok || a.error != b.error || a.capture.warnings != b.capture.warnings) {
    return false;
  }
  if (!a.ok) {
    return true;
  }
  const capture::Capture &x = a.capture;
  const capture::Capture &y = b.capture;
  if (x.start != y.start || x.end != y.end || x.sampleRateHz != y.sampleRateHz ||
      x.samplePeriodNs != y.samplePeriodNs || x.channels.size() != y.channels.size()) {
    return false;
  }
  for (size_t k = 0; k < x.channels.size(); ++k) {
    if (x.channels[k].name != y.channels[k].name ||
        x.channels[k].initialLevel != y.channels[k].initialLevel ||
        x.channels[k].edges != y.channels[k].edges) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  fuzzcapture::readAndCheck(file, capture::Format::Vcd, ".vcd", 0);

  const std::string &path = fuzzhost::writeScratchFile(file, ".vcd");
  capture::detail::VcdParallelLimits &limits = capture::detail::vcdParallelLimits();
  const capture::detail::VcdParallelLimits saved = limits;
  limits.enabled = false;
  const VcdRead serial = readVcdFile(path);
  // Sizes from the input's length, so that a mutation moves the cuts; one thread for the small
  // chunks, whose threads would cost more than the reads.
  const size_t chunk = 1 + size % 61;
  const size_t window = 1 + size % 7;
  limits = capture::detail::VcdParallelLimits{true, 0, chunk, window, 1};
  const VcdRead small = readVcdFile(path);
  limits = capture::detail::VcdParallelLimits{true, 0, size_t{1} << 20, window, 3};
  const VcdRead large = readVcdFile(path);
  limits = saved;
  if (!sameRead(serial, small) || !sameRead(serial, large)) {
    fuzzcapture::broken("the parallel VCD parser reads as the line-by-line reader");
  }
  return 0;
}
