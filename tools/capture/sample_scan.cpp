// From raw sample words to level transitions. Captures of ten million samples are common and
// hold only a few hundred thousand edges, so the scan compares 32 bytes at a time against the
// repeated previous sample, and inside a word that changed it finds each changed sample from
// the lowest differing bit rather than by looking at every sample.

#include "capture_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace capture::detail {

namespace {

uint64_t loadWord(const unsigned char *p, unsigned unitSize) {
  uint64_t word = 0;
  for (unsigned i = 0; i < unitSize; ++i) {
    word |= static_cast<uint64_t>(p[i]) << (8 * i);
  }
  return word;
}

// The 8-byte image of a (masked) sample word repeated, as a little-endian load of eight bytes
// of such samples reads it; only for unit sizes that divide 8.
uint64_t repeatedImage(uint64_t word, unsigned unitSize) {
  switch (unitSize) {
  case 1:
    return word * 0x0101010101010101u;
  case 2:
    return word * 0x0001000100010001u;
  case 4:
    return word * 0x0000000100000001u;
  default:
    return word;
  }
}

uint64_t load64(const unsigned char *p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t scanEachSample(const unsigned char *data, uint64_t from, uint64_t count, unsigned unitSize,
                        uint64_t mask, uint64_t previous, std::vector<SampleChange> &changes) {
  for (uint64_t i = from; i < count; ++i) {
    const uint64_t word = loadWord(data + i * unitSize, unitSize) & mask;
    if (word != previous) {
      changes.push_back(SampleChange{i, word});
      previous = word;
    }
  }
  return previous;
}

} // namespace

uint64_t sampleWord(const unsigned char *data, unsigned unitSize, uint64_t mask) {
  return loadWord(data, unitSize) & mask;
}

uint64_t scanChanges(const unsigned char *data, uint64_t count, unsigned unitSize, uint64_t mask,
                     uint64_t previous, std::vector<SampleChange> &changes) {
  if constexpr (std::endian::native != std::endian::little) {
    return scanEachSample(data, 0, count, unitSize, mask, previous, changes);
  }
  if (8 % unitSize != 0) {
    return scanEachSample(data, 0, count, unitSize, mask, previous, changes);
  }
  const uint64_t perWord = 8 / unitSize;
  const uint64_t maskImage = repeatedImage(mask, unitSize);
  uint64_t previousImage = repeatedImage(previous, unitSize);
  const uint64_t words = count / perWord;
  uint64_t w = 0;
  while (w < words) {
    // Four words without a change are passed over at once.
    if (words - w >= 4) {
      const unsigned char *p = data + w * 8;
      const uint64_t differ = (load64(p) ^ previousImage) | (load64(p + 8) ^ previousImage) |
                              (load64(p + 16) ^ previousImage) | (load64(p + 24) ^ previousImage);
      if ((differ & maskImage) == 0) {
        w += 4;
        continue;
      }
    }
    const unsigned char *p = data + w * 8;
    const uint64_t word = load64(p);
    uint64_t differ = (word ^ previousImage) & maskImage;
    while (differ != 0) {
      // The lowest differing byte belongs to the first sample that changed; the samples after
      // it are compared with its word from then on.
      const auto j = static_cast<unsigned>(std::countr_zero(differ)) / 8 / unitSize;
      previous = sampleWord(p + j * unitSize, unitSize, mask);
      changes.push_back(SampleChange{w * perWord + j, previous});
      previousImage = repeatedImage(previous, unitSize);
      const unsigned done = (j + 1) * unitSize * 8;
      differ = done >= 64 ? 0 : (word ^ previousImage) & maskImage & (~uint64_t{0} << done);
    }
    ++w;
  }
  return scanEachSample(data, words * perWord, count, unitSize, mask, previous, changes);
}

void SampleScanner::begin(Capture &capture, std::vector<unsigned> channelBits, unsigned sampleBytes,
                          uint64_t rate) {
  out = &capture;
  bits = std::move(channelBits);
  unitSize = sampleBytes;
  rateHz = rate;
  periodNs = rate != 0 && 1000000000u % rate == 0 ? 1000000000u / rate : 0;
  lastWholeIndex =
      periodNs != 0 ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / periodNs : 0;
  mask = 0;
  for (unsigned bit : bits) {
    mask |= uint64_t{1} << bit;
  }
  builders.assign(capture.channels.size(), ChannelBuilder{});
  for (size_t k = 0; k < capture.channels.size(); ++k) {
    builders[k].begin(capture.channels[k], 1);
  }
  sampleCount = 0;
  previous = 0;
  partialLength = 0;
}

// The capture's first sample gives each channel its initial level.
void SampleScanner::firstSample(uint64_t word) {
  for (size_t k = 0; k < bits.size(); ++k) {
    const auto level = static_cast<int32_t>((word >> bits[k]) & 1u);
    builders[k].begin(out->channels[k], level);
  }
  previous = word;
  sampleCount = 1;
}

// Sample `index` (not the first) has the masked word `word`, which differs from `previous`.
void SampleScanner::change(uint64_t index, uint64_t word) {
  const uint64_t changed = word ^ previous;
  const int64_t t = timeOf(index);
  for (size_t k = 0; k < bits.size(); ++k) {
    if ((changed >> bits[k]) & 1u) {
      builders[k].set(t, static_cast<int32_t>((word >> bits[k]) & 1u), 0);
    }
  }
  previous = word;
}

void SampleScanner::feedScanned(uint64_t firstWord, const std::vector<SampleChange> &blockChanges,
                                uint64_t count) {
  if (count == 0) {
    return;
  }
  const uint64_t base = sampleCount;
  if (base == 0) {
    firstSample(firstWord);
  } else if (firstWord != previous) {
    change(base, firstWord);
  }
  for (const SampleChange &c : blockChanges) {
    change(base + c.sample, c.word);
  }
  sampleCount = base + count;
}

bool SampleScanner::edgeTimes(uint64_t base, uint64_t firstWord,
                              const std::vector<SampleChange> &blockChanges, uint64_t count,
                              std::vector<std::vector<int64_t>> &edges) const {
  if (!wholeTimes(base, count)) {
    return false;
  }
  edges.resize(bits.size());
  for (std::vector<int64_t> &list : edges) {
    list.clear();
  }
  if (bits.size() == 1) {
    // One channel: every change is one of its edges.
    std::vector<int64_t> &list = edges[0];
    list.reserve(blockChanges.size());
    for (const SampleChange &c : blockChanges) {
      list.push_back(static_cast<int64_t>((base + c.sample) * periodNs));
    }
    return true;
  }
  uint64_t word = firstWord;
  for (const SampleChange &c : blockChanges) {
    const uint64_t changed = c.word ^ word;
    const auto t = static_cast<int64_t>((base + c.sample) * periodNs);
    for (size_t k = 0; k < bits.size(); ++k) {
      if ((changed >> bits[k]) & 1u) {
        edges[k].push_back(t);
      }
    }
    word = c.word;
  }
  return true;
}

void SampleScanner::feedEdges(uint64_t firstWord, uint64_t lastWord,
                              const std::vector<std::vector<int64_t>> &edges, uint64_t count) {
  if (count == 0) {
    return;
  }
  const uint64_t base = sampleCount;
  if (base == 0) {
    firstSample(firstWord);
  } else if (firstWord != previous) {
    change(base, firstWord);
  }
  for (size_t k = 0; k < builders.size() && k < edges.size(); ++k) {
    std::vector<int64_t> &target = out->channels[k].edges;
    target.insert(target.end(), edges[k].begin(), edges[k].end());
    if ((edges[k].size() & 1u) != 0) {
      builders[k].level ^= 1;
    }
  }
  previous = lastWord;
  sampleCount = base + count;
}

void SampleScanner::feed(const unsigned char *data, size_t length) {
  size_t pos = 0;
  if (partialLength > 0) {
    while (partialLength < unitSize && partialLength < sizeof partial && pos < length) {
      partial[partialLength++] = data[pos++];
    }
    if (partialLength < unitSize) {
      return;
    }
    partialLength = 0;
    const uint64_t word = sampleWord(partial, unitSize, mask);
    if (sampleCount == 0) {
      firstSample(word);
    } else {
      if (word != previous) {
        change(sampleCount, word);
      }
      ++sampleCount;
    }
  }
  const uint64_t count = (length - pos) / unitSize;
  if (count > 0) {
    changes.clear();
    if (sampleCount == 0) {
      const uint64_t first = sampleWord(data + pos, unitSize, mask);
      scanChanges(data + pos, count, unitSize, mask, first, changes);
      feedScanned(first, changes, count);
    } else {
      scanChanges(data + pos, count, unitSize, mask, previous, changes);
      const uint64_t base = sampleCount;
      for (const SampleChange &c : changes) {
        change(base + c.sample, c.word);
      }
      sampleCount = base + count;
    }
    pos += static_cast<size_t>(count) * unitSize;
  }
  while (pos < length && partialLength < sizeof partial) {
    partial[partialLength++] = data[pos++];
  }
}

void SampleScanner::reserveEdges(size_t more) {
  for (Channel &channel : out->channels) {
    std::vector<int64_t> &edges = channel.edges;
    if (edges.capacity() - edges.size() < more) {
      edges.reserve(std::max(edges.size() + more, 2 * edges.capacity()));
    }
  }
}

bool SampleScanner::finish() {
  out->start = 0;
  out->end = sampleTimeNs(sampleCount, rateHz);
  out->sampleRateHz = rateHz;
  out->samplePeriodNs = rateHz != 0 ? 1e9 / static_cast<double>(rateHz) : 0;
  return partialLength == 0;
}

} // namespace capture::detail
