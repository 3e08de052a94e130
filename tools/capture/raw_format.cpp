// Raw sample files: one byte per sample, bit N = channel N (channels D0 to D7), no header, so
// the sample rate has to come from the caller.

#include "capture_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capture::detail {

// Streams the file through a SampleScanner in 1 MiB blocks, so memory use does not grow with file
// size. The eight channels are added before the first read, so a failed call leaves `out` partly
// filled.
bool readRaw(InputFile &in, const ReadOptions &options, Capture &out, std::string &error) {
  const std::string &path = in.path;
  if (options.sampleRateHz == 0) {
    error = path + ": raw sample bytes need a sample rate";
    return false;
  }
  for (unsigned k = 0; k < 8; ++k) {
    out.channels.push_back(Channel{defaultChannelName(k), 1, {}});
  }
  SampleScanner scanner;
  scanner.begin(out, {0, 1, 2, 3, 4, 5, 6, 7}, 1, options.sampleRateHz);
  std::vector<char> block(1 << 20);
  for (;;) {
    const size_t n = in.read(block.data(), block.size());
    scanner.feed(reinterpret_cast<const unsigned char *>(block.data()), n);
    // A short block means end of file or a read error, told apart below. A file of exactly 2 MiB
    // needs a third read, which returns 0.
    if (n < block.size()) {
      break;
    }
  }
  // Tested before the empty check, so that a failure on the first block is not reported as an
  // empty file. One byte per sample makes the sample count a byte offset.
  if (in.readFailed) {
    error = path + ": read error at offset " + std::to_string(scanner.sampleCount);
    return false;
  }
  if (scanner.sampleCount == 0) {
    error = path + ": empty file";
    return false;
  }
  scanner.finish();
  return true;
}

// All limits are checked before the path is touched, so a rejected capture leaves an existing file
// as it was.
bool writeRaw(const std::string &path, const Capture &capture, uint64_t rateHz,
              std::string &error) {
  if (rateHz == 0) {
    error = path + ": raw sample bytes need a sample rate";
    return false;
  }
  if (capture.channels.size() > 8) {
    error = path + ": raw sample bytes hold at most 8 channels, the capture has " +
            std::to_string(capture.channels.size());
    return false;
  }
  const uint64_t count = sampleCountOf(capture, rateHz);
  // The samples are built in memory first, one byte each, so this caps the buffer at 4 GiB: about
  // 4.29 s at 1 GHz.
  if (count > (uint64_t{1} << 32)) {
    error = path + ": " + std::to_string(count) + " samples at " + sampleRateText(rateHz) +
            " is too long a capture to write";
    return false;
  }
  std::vector<QuantisedChannel> channels;
  for (const Channel &channel : capture.channels) {
    channels.push_back(quantiseChannel(channel, capture.start, rateHz, count));
  }
  const std::vector<unsigned char> samples = renderSamples(channels, 1, count);
  return writeWholeFile(
      path, std::string_view(reinterpret_cast<const char *>(samples.data()), samples.size()),
      error);
}

} // namespace capture::detail
