// From raw sample words to level transitions. Captures of ten million samples are common and
// hold only a few thousand edges, so the scan compares eight bytes at a time against the
// repeated previous sample and looks at single samples only where something changed.

#include "capture_internal.h"

#include <cstring>

namespace capture::detail {

void SampleScanner::begin(Capture &capture, std::vector<unsigned> channelBits, unsigned sampleBytes,
                          uint64_t rate) {
  out = &capture;
  bits = std::move(channelBits);
  unitSize = sampleBytes;
  rateHz = rate;
  mask = 0;
  for (unsigned bit : bits)
    mask |= uint64_t{1} << bit;
  builders.assign(capture.channels.size(), ChannelBuilder{});
  for (size_t k = 0; k < capture.channels.size(); ++k)
    builders[k].begin(capture.channels[k], 1);
  sampleCount = 0;
  previous = 0;
  partialLength = 0;
}

void SampleScanner::sample(uint64_t word) {
  word &= mask;
  if (sampleCount == 0) {
    for (size_t k = 0; k < bits.size(); ++k) {
      const auto level = static_cast<int32_t>((word >> bits[k]) & 1u);
      builders[k].begin(out->channels[k], level);
    }
  } else if (word != previous) {
    const uint64_t changed = word ^ previous;
    const int64_t t = sampleTimeNs(sampleCount, rateHz);
    for (size_t k = 0; k < bits.size(); ++k)
      if ((changed >> bits[k]) & 1u)
        builders[k].set(t, static_cast<int32_t>((word >> bits[k]) & 1u), 0);
  }
  previous = word;
  ++sampleCount;
}

static uint64_t loadWord(const unsigned char *p, unsigned unitSize) {
  uint64_t word = 0;
  for (unsigned i = 0; i < unitSize; ++i)
    word |= static_cast<uint64_t>(p[i]) << (8 * i);
  return word;
}

// The 8-byte image of a sample word repeated (only for unit sizes that divide 8).
static uint64_t repeatedImage(uint64_t word, unsigned unitSize) {
  unsigned char bytes[8];
  for (unsigned i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(word >> (8 * (i % unitSize)));
  uint64_t image = 0;
  std::memcpy(&image, bytes, sizeof image);
  return image;
}

void SampleScanner::feed(const unsigned char *data, size_t length) {
  size_t pos = 0;
  if (partialLength > 0) {
    while (partialLength < unitSize && partialLength < sizeof partial && pos < length)
      partial[partialLength++] = data[pos++];
    if (partialLength < unitSize)
      return;
    sample(loadWord(partial, unitSize));
    partialLength = 0;
  }
  const bool blockSkip = 8 % unitSize == 0;
  const uint64_t maskImage = blockSkip ? repeatedImage(mask, unitSize) : 0;
  uint64_t previousImage = blockSkip ? repeatedImage(previous, unitSize) : 0;
  while (length - pos >= unitSize) {
    if (blockSkip && sampleCount > 0 && length - pos >= 8) {
      uint64_t block = 0;
      std::memcpy(&block, data + pos, sizeof block);
      if (((block ^ previousImage) & maskImage) == 0) {
        pos += 8;
        sampleCount += 8 / unitSize;
        continue;
      }
      const unsigned char *end = data + pos + 8;
      while (data + pos < end) {
        const uint64_t before = previous;
        sample(loadWord(data + pos, unitSize));
        pos += unitSize;
        if (previous != before)
          previousImage = repeatedImage(previous, unitSize);
      }
      continue;
    }
    sample(loadWord(data + pos, unitSize));
    pos += unitSize;
    if (blockSkip)
      previousImage = repeatedImage(previous, unitSize);
  }
  while (pos < length && partialLength < sizeof partial)
    partial[partialLength++] = data[pos++];
}

bool SampleScanner::finish() {
  out->start = 0;
  out->end = sampleTimeNs(sampleCount, rateHz);
  out->sampleRateHz = rateHz;
  out->samplePeriodNs = rateHz != 0 ? 1e9 / static_cast<double>(rateHz) : 0;
  return partialLength == 0;
}

} // namespace capture::detail
