// From raw sample words to level transitions. Captures of ten million samples are common and
// hold only a few hundred thousand edges, so the scan compares 64 bytes at a time against the
// repeated previous sample, and inside a block that changed it finds each changed sample from
// the lowest differing byte rather than by looking at every sample.

#include "capture_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Where the compiler can build a function for AVX2 and ask the processor for it at run time,
// the one-channel scan has a version that compares 32 bytes at a time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LIN_SCAN_AVX2 1
#include <immintrin.h>
#endif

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

// Bit i set for each byte i of the 64 at `p` that differs from `image` where `maskImage` has
// bits. Sixteen bytes are compared at a time where the processor can (every x86-64 can): a
// capture's runs are a few hundred samples long, so many blocks hold a change, and its byte
// is found at once rather than by looking at each word of the block.
uint64_t differingBytes(const unsigned char *p, uint64_t image, uint64_t maskImage) {
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi64x(static_cast<long long>(image));
  const __m128i masked = _mm_set1_epi64x(static_cast<long long>(maskImage));
  const __m128i zero = _mm_setzero_si128();
  uint64_t bits = 0;
  for (unsigned at = 0; at < 64; at += 16) {
    const __m128i differ = _mm_and_si128(
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)), repeated),
        masked);
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(differ, zero)));
    bits |= static_cast<uint64_t>(~same & 0xFFFFu) << at;
  }
  return bits;
#else
  uint64_t bits = 0;
  for (unsigned at = 0; at < 64; at += 8) {
    // Each nonzero byte of the difference folded onto its lowest bit, then the eight bits
    // gathered into one byte.
    uint64_t x = (load64(p + at) ^ image) & maskImage;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    x &= 0x0101010101010101u;
    bits |= ((x * 0x0102040810204080u) >> 56) << at;
  }
  return bits;
#endif
}

// Whether no byte of the 64 at `p` differs (what differingBytes tells, with fewer steps).
bool blockUnchanged(const unsigned char *p, uint64_t image, uint64_t maskImage) {
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi64x(static_cast<long long>(image));
  const auto differ = [&](unsigned at) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)), repeated);
  };
  const __m128i any = _mm_and_si128(
      _mm_or_si128(_mm_or_si128(differ(0), differ(16)), _mm_or_si128(differ(32), differ(48))),
      _mm_set1_epi64x(static_cast<long long>(maskImage)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  uint64_t any = 0;
  for (unsigned at = 0; at < 64; at += 8) {
    any |= load64(p + at) ^ image;
  }
  return (any & maskImage) == 0;
#endif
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

#if defined(__SSE2__)
// scanChanges for samples of one byte: each byte is compared with the one before it, sixteen
// at a time, which gives every change of a 64-byte block as one bit mask. Nothing depends on
// the changes found, so a block's changes cost no more than writing them down.
uint64_t scanBytes(const unsigned char *data, uint64_t count, uint64_t mask, uint64_t previous,
                   std::vector<SampleChange> &changes) {
  const __m128i masked = _mm_set1_epi8(static_cast<char>(mask));
  const __m128i zero = _mm_setzero_si128();
  __m128i last = _mm_set1_epi8(static_cast<char>(previous)); // its top byte is the one before
  uint64_t i = 0;
  for (; count - i >= 64; i += 64) {
    uint64_t bits = 0;
    for (unsigned at = 0; at < 64; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + at));
      const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(last, 15));
      const __m128i same =
          _mm_cmpeq_epi8(_mm_and_si128(_mm_xor_si128(bytes, before), masked), zero);
      bits |= static_cast<uint64_t>(~static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFFFFu)
              << at;
      last = bytes;
    }
    for (; bits != 0; bits &= bits - 1) {
      const auto j = static_cast<unsigned>(std::countr_zero(bits));
      changes.push_back(SampleChange{i + j, data[i + j] & mask});
    }
  }
  if (i > 0) {
    previous = data[i - 1] & mask;
  }
  return scanEachSample(data, i, count, 1, mask, previous, changes);
}
#endif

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
#if defined(__SSE2__)
  if (unitSize == 1) {
    return scanBytes(data, count, mask, previous, changes);
  }
#endif
  const uint64_t perWord = 8 / unitSize;
  const uint64_t maskImage = repeatedImage(mask, unitSize);
  uint64_t previousImage = repeatedImage(previous, unitSize);
  const uint64_t words = count / perWord;
  uint64_t w = 0;
  // Blocks of eight words (64 bytes, whole samples) without a change are passed over at once.
  // In one with a change, the lowest differing byte belongs to the first sample that changed;
  // the bytes after that sample are compared with its word from then on.
  for (; words - w >= 8; w += 8) {
    const unsigned char *p = data + w * 8;
    if (blockUnchanged(p, previousImage, maskImage)) {
      continue;
    }
    uint64_t bits = differingBytes(p, previousImage, maskImage);
    while (bits != 0) {
      const auto j = static_cast<unsigned>(std::countr_zero(bits)) / unitSize;
      previous = loadWord(p + j * unitSize, unitSize) & mask;
      changes.push_back(SampleChange{w * perWord + j, previous});
      previousImage = repeatedImage(previous, unitSize);
      const unsigned done = (j + 1) * unitSize;
      bits = done >= 64 ? 0 : differingBytes(p, previousImage, maskImage) & (~uint64_t{0} << done);
    }
  }
  // The last words, one at a time.
  for (; w < words; ++w) {
    const unsigned char *p = data + w * 8;
    const uint64_t word = load64(p);
    uint64_t differ = (word ^ previousImage) & maskImage;
    while (differ != 0) {
      const auto j = static_cast<unsigned>(std::countr_zero(differ)) / 8 / unitSize;
      previous = loadWord(p + j * unitSize, unitSize) & mask;
      changes.push_back(SampleChange{w * perWord + j, previous});
      previousImage = repeatedImage(previous, unitSize);
      const unsigned done = (j + 1) * unitSize * 8;
      differ = done >= 64 ? 0 : (word ^ previousImage) & maskImage & (~uint64_t{0} << done);
    }
  }
  return scanEachSample(data, words * perWord, count, unitSize, mask, previous, changes);
}

#if defined(__SSE2__)
namespace {

// The number of bits set, without the library call std::popcount becomes where the processor
// is not known to count them itself.
unsigned bitCount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

// scanEdgeOffsets for one-byte samples. A 16-bit shift moves the channel's bit of every byte
// of a difference to the byte's top, where movemask gathers them: each bit set is a change,
// compared with the byte before it (read from one byte back, or `previous` for the first).
// A block's changes are written eight at a time without a test between them (the slots past
// its last are written over by the next block's), since where a change falls is as good as
// random and a branch on each would mostly be mispredicted; they go through a small array
// that stays in the cache, and into the list in bulk.
// Appends a block's changes, bit i of `bits` set for a change at `at` + i, to a small array
// that stays in the cache, and moves them to `offsets` in bulk. The changes are written eight
// at a time without a test between them (the slots past the last are written over by the
// next block's): where a change falls is as good as random, and a branch on each would mostly
// be mispredicted.
struct EdgeStage {
  static constexpr size_t kSize = 1024;
  uint32_t first = 0;
  std::vector<uint32_t> *offsets = nullptr;
  uint32_t slots[kSize + 64];
  size_t staged = 0;

  void take(uint64_t bits, uint64_t at) {
    const auto block = static_cast<uint32_t>(first + at);
    const unsigned changed = bitCount(bits);
    uint32_t *out = slots + staged;
    for (unsigned k = 0; k < changed; k += 8) {
      for (unsigned n = 0; n < 8; ++n) {
        out[k + n] = block + static_cast<uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
    staged += changed;
    if (staged >= kSize) {
      flush();
    }
  }
  void flush() {
    offsets->insert(offsets->end(), slots, slots + staged);
    staged = 0;
  }
};

#if defined(LIN_SCAN_AVX2)
// The blocks from `i` on (i >= 64: the byte before each lies in the data) compared 32 bytes at
// a time; returns where the whole blocks end.
__attribute__((target("avx2"))) uint64_t scanBlocksAvx2(const unsigned char *data, uint64_t count,
                                                        uint64_t mask, uint64_t i,
                                                        EdgeStage &stage) {
  // (Written out without helpers: a lambda would not be built for AVX2 with the function.)
  const __m128i shift = _mm_cvtsi32_si128(7 - std::countr_zero(mask));
  for (; count - i >= 64; i += 64) {
    const unsigned char *p = data + i;
    const __m256i d0 =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 1)));
    const __m256i d1 =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 31)));
    if (_mm256_movemask_epi8(_mm256_sll_epi16(_mm256_or_si256(d0, d1), shift)) == 0) {
      continue;
    }
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(d0, shift)));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(d1, shift)));
    stage.take(static_cast<uint64_t>(low) | static_cast<uint64_t>(high) << 32, i);
  }
  return i;
}

#endif

uint64_t scanByteEdgeOffsets(const unsigned char *data, uint64_t count, uint64_t mask,
                             uint64_t previous, uint32_t first, std::vector<uint32_t> &offsets) {
  const __m128i shift = _mm_cvtsi32_si128(7 - std::countr_zero(mask));
  const auto top = [&](__m128i difference) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_sll_epi16(difference, shift)));
  };
  const auto load = [](const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  EdgeStage stage;
  stage.first = first;
  stage.offsets = &offsets;
  uint64_t i = 0;
  if (count >= 64) {
    // The first block's byte before lies outside the data: `previous`, shifted in.
    __m128i last = _mm_set1_epi8(static_cast<char>(previous));
    uint64_t bits = 0;
    for (unsigned at = 0; at < 64; at += 16) {
      const __m128i bytes = load(data + at);
      const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(last, 15));
      bits |= static_cast<uint64_t>(top(_mm_xor_si128(bytes, before))) << at;
      last = bytes;
    }
    stage.take(bits, 0);
    i = 64;
  }
#if defined(LIN_SCAN_AVX2)
  if (wideScan()) {
    i = scanBlocksAvx2(data, count, mask, i, stage);
  }
#endif
  for (; count - i >= 64; i += 64) {
    const unsigned char *p = data + i;
    const __m128i d0 = _mm_xor_si128(load(p), load(p - 1));
    const __m128i d1 = _mm_xor_si128(load(p + 16), load(p + 15));
    const __m128i d2 = _mm_xor_si128(load(p + 32), load(p + 31));
    const __m128i d3 = _mm_xor_si128(load(p + 48), load(p + 47));
    if (top(_mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3))) == 0) {
      continue;
    }
    stage.take(static_cast<uint64_t>(top(d0)) | static_cast<uint64_t>(top(d1)) << 16 |
                   static_cast<uint64_t>(top(d2)) << 32 | static_cast<uint64_t>(top(d3)) << 48,
               i);
  }
  stage.flush();
  if (i > 0) {
    previous = data[i - 1] & mask;
  }
  for (; i < count; ++i) {
    const uint64_t word = data[i] & mask;
    if (word != previous) {
      offsets.push_back(static_cast<uint32_t>(first + i));
      previous = word;
    }
  }
  return previous;
}

} // namespace
#endif

bool &wideScan() {
#if defined(LIN_SCAN_AVX2)
  static bool wide = __builtin_cpu_supports("avx2") != 0;
#else
  static bool wide = false;
#endif
  return wide;
}

uint64_t scanEdgeOffsets(const unsigned char *data, uint64_t count, unsigned unitSize,
                         uint64_t mask, uint64_t previous, uint32_t first,
                         std::vector<uint32_t> &offsets) {
#if defined(__SSE2__)
  if (unitSize == 1 && std::endian::native == std::endian::little) {
    return scanByteEdgeOffsets(data, count, mask, previous, first, offsets);
  }
#endif
  std::vector<SampleChange> changes;
  previous = scanChanges(data, count, unitSize, mask, previous, changes);
  for (const SampleChange &c : changes) {
    offsets.push_back(static_cast<uint32_t>(first + c.sample));
  }
  return previous;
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

bool SampleScanner::edgeOffsets(uint64_t firstWord, const std::vector<SampleChange> &blockChanges,
                                uint64_t count, std::vector<std::vector<uint32_t>> &offsets) const {
  if (count - 1 > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  offsets.resize(bits.size());
  for (std::vector<uint32_t> &list : offsets) {
    list.clear();
  }
  if (bits.size() == 1) {
    // One channel: every change is one of its edges.
    std::vector<uint32_t> &list = offsets[0];
    list.reserve(blockChanges.size());
    for (const SampleChange &c : blockChanges) {
      list.push_back(static_cast<uint32_t>(c.sample));
    }
    return true;
  }
  uint64_t word = firstWord;
  for (const SampleChange &c : blockChanges) {
    const uint64_t changed = c.word ^ word;
    for (size_t k = 0; k < bits.size(); ++k) {
      if ((changed >> bits[k]) & 1u) {
        offsets[k].push_back(static_cast<uint32_t>(c.sample));
      }
    }
    word = c.word;
  }
  return true;
}

void SampleScanner::feedOffsets(uint64_t firstWord, uint64_t lastWord,
                                const std::vector<std::vector<uint32_t>> &offsets, uint64_t count) {
  if (count == 0) {
    return;
  }
  const uint64_t base = sampleCount;
  if (base == 0) {
    firstSample(firstWord);
  } else if (firstWord != previous) {
    change(base, firstWord);
  }
  for (size_t k = 0; k < builders.size() && k < offsets.size(); ++k) {
    std::vector<int64_t> &target = out->channels[k].edges;
    const size_t before = target.size();
    target.resize(before + offsets[k].size());
    int64_t *times = target.data() + before;
    for (size_t i = 0; i < offsets[k].size(); ++i) {
      times[i] = static_cast<int64_t>((base + offsets[k][i]) * periodNs);
    }
    if ((offsets[k].size() & 1u) != 0) {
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

void SampleScanner::reserveEdges(const std::vector<size_t> &more) {
  for (size_t k = 0; k < out->channels.size() && k < more.size(); ++k) {
    std::vector<int64_t> &edges = out->channels[k].edges;
    if (edges.capacity() - edges.size() < more[k]) {
      edges.reserve(edges.size() + more[k]);
      adviseHugePages(edges.data() + edges.size(),
                      (edges.capacity() - edges.size()) * sizeof(int64_t));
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
