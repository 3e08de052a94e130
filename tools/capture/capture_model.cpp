// Format detection, dispatch to the format readers and writers, and the small conversions
// (sample times, sample-rate texts, decimal numbers) every format needs.

#include "capture_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifdef __linux__
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture {

namespace detail {

std::string_view trim(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' ||
                                 text[first] == '\n')) {
    ++first;
  }
  size_t last = text.size();
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' ||
                          text[last - 1] == '\r' || text[last - 1] == '\n')) {
    --last;
  }
  return text.substr(first, last - first);
}

#ifdef __linux__
namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
}
#endif

// Under AddressSanitizer scratch memory comes from the heap, sized exactly, so that a read or
// write past its end is caught rather than landing in the rest of a mapping.
#if defined(__SANITIZE_ADDRESS__)
#define LIN_SCRATCH_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIN_SCRATCH_FROM_HEAP 1
#endif
#endif

namespace {
void releaseScratch(ScratchMemory &memory) {
#ifdef __linux__
  if (memory.mapped) {
    munmap(memory.data, memory.size);
  } else {
    std::free(memory.data);
  }
#else
  std::free(memory.data);
#endif
  memory.data = nullptr;
  memory.size = 0;
  memory.mapped = false;
}
} // namespace

bool ScratchMemory::allocate(size_t bytes) {
  if (data != nullptr && bytes <= size) {
    return true;
  }
  releaseScratch(*this);
  bytes = std::max<size_t>(bytes, 1);
#if defined(__linux__) && !defined(LIN_SCRATCH_FROM_HEAP)
  // A length of whole huge pages, which the kernel places on a huge page's border.
  const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void *map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map != MAP_FAILED) {
    madvise(map, length, MADV_HUGEPAGE);
    data = static_cast<char *>(map);
    size = length;
    mapped = true;
    return true;
  }
#endif
  data = static_cast<char *>(std::malloc(bytes));
  size = data != nullptr ? bytes : 0;
  return data != nullptr;
}

ScratchMemory::~ScratchMemory() { releaseScratch(*this); }

void adviseHugePages(const void *data, size_t bytes) {
#ifdef __linux__
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (data != nullptr && first < last) {
    madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

bool checkTimeSpan(int64_t start, int64_t t, std::string &problem) {
  // Unsigned: the difference of two far-apart signed times does not fit a signed one.
  const uint64_t span = static_cast<uint64_t>(t) - static_cast<uint64_t>(start);
  if (span <= static_cast<uint64_t>(kMaxTimeSpanNs)) {
    return true;
  }
  problem = "the capture spans " + std::to_string(span) + " ns from its first time; at most " +
            std::to_string(kMaxTimeSpanNs) + " ns (2^59, about 18 years) can be decoded";
  return false;
}

std::string defaultChannelName(size_t k) {
  std::string name = "D";
  name += std::to_string(k);
  return name;
}

static char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

bool parseUnsigned(std::string_view text, uint64_t &value) {
  if (text.empty()) {
    return false;
  }
  uint64_t v = 0;
  // Up to 19 digits cannot overflow; every VCD time passes here.
  if (text.size() <= 19) {
    for (char c : text) {
      if (c < '0' || c > '9') {
        return false;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    value = v;
    return true;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      return false;
    }
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// The usual time-column number: optional sign, at most 18 digits, no exponent, no more
// fraction digits than the scale keeps. False when the text needs the general path.
static bool parsePlainDecimal(std::string_view text, int scaleDigits, int64_t &value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    ++i;
  }
  uint64_t mantissa = 0;
  int digits = 0;
  int fractionDigits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 18) {
        return false;
      }
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      fractionDigits += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || fractionDigits > scaleDigits) {
    return false;
  }
  for (int k = fractionDigits; k < scaleDigits; ++k) {
    if (mantissa > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 10) {
      return false;
    }
    mantissa *= 10;
  }
  value = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
  return true;
}

bool parseScaledDecimal(std::string_view text, int scaleDigits, int64_t &value) {
  if (parsePlainDecimal(text, scaleDigits, value)) {
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string digits;
  int fractionDigits = 0;
  bool seenDigit = false;
  bool seenPoint = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      seenDigit = true;
      if (!(digits.empty() && c == '0')) {
        digits.push_back(c);
      }
      if (seenPoint) {
        ++fractionDigits;
      }
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
  }
  if (!seenDigit) {
    return false;
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    uint64_t e = 0;
    if (!parseUnsigned(text.substr(i), e) || e > 1000) {
      return false;
    }
    exponent = negativeExponent ? -static_cast<long long>(e) : static_cast<long long>(e);
    i = text.size();
  }
  if (i != text.size()) {
    return false;
  }

  // digits holds the significant digits (no leading zeros); the number is digits * 10^power.
  const long long power = exponent - fractionDigits + scaleDigits;
  if (digits.empty()) {
    value = 0;
    return true;
  }
  std::string integer;
  bool roundUp = false;
  if (power >= 0) {
    if (power > 19) {
      return false;
    }
    integer = digits + std::string(static_cast<size_t>(power), '0');
  } else {
    const long long keep = static_cast<long long>(digits.size()) + power;
    if (keep <= 0) {
      integer = "0";
      roundUp = keep == 0 && digits[0] >= '5';
    } else {
      integer = digits.substr(0, static_cast<size_t>(keep));
      roundUp = digits[static_cast<size_t>(keep)] >= '5';
    }
  }
  uint64_t magnitude = 0;
  if (!parseUnsigned(integer, magnitude)) {
    return false;
  }
  if (roundUp) {
    ++magnitude;
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool isStandardInput(const std::string &path) { return path == "-" || path == "/dev/stdin"; }

InputFile::~InputFile() {
  if (ownsFile && file != nullptr) {
    std::fclose(file);
  }
}

bool openInput(const std::string &path, InputFile &in, std::string &error) {
  in.path = path == "-" ? "standard input" : path;
  if (isStandardInput(path)) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    in.file = stdin;
    in.ownsFile = false;
    return true;
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    error = path + ": is a directory, not a capture file";
    return false;
  }
  in.file = std::fopen(path.c_str(), "rb");
  if (!in.file) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  in.ownsFile = true;
  const auto size = std::filesystem::file_size(path, ignored);
  in.totalBytes = ignored ? 0 : static_cast<uint64_t>(size);
  return true;
}

size_t InputFile::read(char *data, size_t size) {
  size_t n = 0;
  if (headPosition < head.size()) {
    n = std::min(size, head.size() - headPosition);
    std::memcpy(data, head.data() + headPosition, n);
    headPosition += n;
    if (headPosition == head.size()) {
      head.clear();
      headPosition = 0;
    }
  }
  while (n < size && file != nullptr) {
    const size_t got = std::fread(data + n, 1, size - n, file);
    n += got;
    if (got == 0) {
      readFailed = readFailed || std::ferror(file) != 0;
      break;
    }
  }
  bytesRead += n;
  if (progress && n > 0) {
    progress(bytesRead, totalBytes);
  }
  return n;
}

std::string_view InputFile::peek(size_t size) {
  while (head.size() - headPosition < size && file != nullptr) {
    char block[4096];
    const size_t want = std::min(sizeof block, size - (head.size() - headPosition));
    const size_t got = std::fread(block, 1, want, file);
    if (got == 0) {
      readFailed = readFailed || std::ferror(file) != 0;
      break;
    }
    head.append(block, got);
  }
  return std::string_view(head).substr(headPosition, size);
}

bool InputFile::isRegularFile() const {
  if (!ownsFile) {
    return false;
  }
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

bool readRest(InputFile &in, std::string &data, std::string &error) {
  if (in.isRegularFile()) {
    // One allocation for the whole file where its size is known; pipes grow as they go.
    std::error_code ignored;
    const auto size = std::filesystem::file_size(in.path, ignored);
    if (!ignored) {
      data.reserve(data.size() + static_cast<size_t>(size));
    }
  }
  char block[1 << 16];
  for (;;) {
    const size_t n = in.read(block, sizeof block);
    data.append(block, n);
    if (n < sizeof block) {
      break;
    }
  }
  if (in.readFailed) {
    error = in.path + ": read error";
    return false;
  }
  return true;
}

bool LineReader::next(std::string_view &line, bool &terminated) {
  // Blocks that stay in the cache: the buffer's pages are touched once, and fresh pages cost
  // more than the reads a larger block saves.
  constexpr size_t kBlock = size_t{64} << 10;
  for (;;) {
    const char *begin = buffer.get() + position;
    const size_t left = size - position;
    // Lines of a VCD body are a few bytes long: they are looked through byte by byte before
    // memchr, whose call costs more than that, takes over.
    const char *eolAt = nullptr;
    const size_t nearby = std::min<size_t>(left, 16);
    for (size_t i = 0; i < nearby; ++i) {
      if (begin[i] == '\n') {
        eolAt = begin + i;
        break;
      }
    }
    if (eolAt == nullptr && left > nearby) {
      eolAt = static_cast<const char *>(std::memchr(begin + nearby, '\n', left - nearby));
    }
    if (eolAt != nullptr || ended) {
      if (eolAt == nullptr && left == 0) {
        return false;
      }
      const size_t length = eolAt != nullptr ? static_cast<size_t>(eolAt - begin) : left;
      line = std::string_view(begin, length);
      terminated = eolAt != nullptr;
      position += terminated ? length + 1 : length;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      ++lineNumber;
      return true;
    }
    // Keep the unfinished line, at the front, and read the next block behind it. The buffer
    // is only ever written by the reads (a resized string would clear it first).
    if (position > 0 && left > 0) {
      std::memmove(buffer.get(), begin, left);
    }
    position = 0;
    size = left;
    if (capacity - size < kBlock) {
      const size_t grown = std::max(capacity * 2, size + kBlock);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (size > 0) {
        std::memcpy(bigger.get(), buffer.get(), size);
      }
      buffer = std::move(bigger);
      capacity = grown;
    }
    const size_t n = in->read(buffer.get() + size, kBlock);
    size += n;
    ended = n < kBlock;
  }
}

bool writeWholeFile(const std::string &path, std::string_view data, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": cannot create: " + std::strerror(errno);
    return false;
  }
  const size_t written = std::fwrite(data.data(), 1, data.size(), file);
  const bool closed = std::fclose(file) == 0;
  if (written != data.size() || !closed) {
    error = path + ": write error";
    return false;
  }
  return true;
}

namespace {

// How many of the intervals edges[i] - edges[i - 1], i in [1, count), are shorter than `limit`
// (1 <= limit <= 2^53). The edges rise, by no more than a capture's span (2^59), so neither
// difference overflows: a negative one's sign bit says it is shorter.
size_t countShorter(const int64_t *edges, size_t count, int64_t limit) {
  size_t i = 1;
  size_t shorter = 0;
#if defined(__SSE2__)
  const __m128i bound = _mm_set1_epi64x(limit);
  __m128i signs = _mm_setzero_si128();
  for (; i + 2 <= count; i += 2) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edges + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(edges + i - 1));
    const __m128i below = _mm_sub_epi64(_mm_sub_epi64(next, before), bound);
    signs = _mm_add_epi64(signs, _mm_srli_epi64(below, 63));
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), signs);
  shorter = static_cast<size_t>(lanes[0] + lanes[1]);
#endif
  for (; i < count; ++i) {
    shorter += edges[i] - edges[i - 1] < limit ? 1u : 0u;
  }
  return shorter;
}

} // namespace

double plausibleStepNs(const Capture &capture, double step) {
  if (step <= 0) {
    return 0;
  }
  // The median of the first kMaxIntervals intervals, sorted, is at position n / 2; it is at
  // least step * 8 exactly when no more than n / 2 of them are shorter. Counting those needs
  // no copy of the intervals.
  constexpr size_t kMaxIntervals = 1u << 20;
  const double shortest = step * 8;
  // An interval of d ns is shorter exactly when d < ceil(shortest), up to 2^53 where a double
  // holds every integer (and a longer d is shorter than neither): compared as integers, many
  // at a time. Beyond that, as doubles.
  constexpr double kExact = 9007199254740992.0; // 2^53
  size_t intervals = 0;
  size_t shorter = 0;
  for (const Channel &channel : capture.channels) {
    const size_t take = std::min(channel.edges.size() > 1 ? channel.edges.size() - 1 : 0,
                                 kMaxIntervals - intervals);
    if (shortest <= kExact) {
      shorter +=
          countShorter(channel.edges.data(), take + 1, static_cast<int64_t>(std::ceil(shortest)));
    } else {
      for (size_t i = 1; i <= take; ++i) {
        if (static_cast<double>(channel.edges[i] - channel.edges[i - 1]) < shortest) {
          ++shorter;
        }
      }
    }
    intervals += take;
  }
  if (intervals < kMinStepIntervals) {
    return 0;
  }
  return shorter <= intervals / 2 ? step : 0;
}

uint64_t nearestSample(int64_t t, int64_t start, uint64_t rateHz) {
  if (t <= start || rateHz == 0) {
    return 0;
  }
  const auto offset = static_cast<unsigned __int128>(static_cast<uint64_t>(t - start));
  const unsigned __int128 index = (offset * rateHz * 2 + 1000000000u) / 2000000000u;
  return index > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                      : static_cast<uint64_t>(index);
}

uint64_t sampleCountOf(const Capture &capture, uint64_t rateHz) {
  return std::max<uint64_t>(1, nearestSample(capture.end, capture.start, rateHz));
}

QuantisedChannel quantiseChannel(const Channel &channel, int64_t start, uint64_t rateHz,
                                 uint64_t count) {
  QuantisedChannel q;
  q.initialLevel = channel.initialLevel;
  for (int64_t edge : channel.edges) {
    const uint64_t index = nearestSample(edge, start, rateHz);
    if (index >= count) {
      break;
    }
    if (index == 0 && q.samples.empty()) {
      q.initialLevel ^= 1;
    } else if (!q.samples.empty() && q.samples.back() == index) {
      q.samples.pop_back();
    } else {
      q.samples.push_back(index);
    }
  }
  return q;
}

std::vector<unsigned char> renderSamples(const std::vector<QuantisedChannel> &channels,
                                         unsigned unitSize, uint64_t count) {
  std::vector<unsigned char> data(static_cast<size_t>(count) * unitSize, 0);
  for (size_t k = 0; k < channels.size(); ++k) {
    const size_t byteOffset = k / 8;
    const auto bit = static_cast<unsigned char>(1u << (k % 8));
    int32_t level = channels[k].initialLevel;
    uint64_t from = 0;
    auto fill = [&](uint64_t to) {
      if (level == 0) {
        return;
      }
      for (uint64_t i = from; i < to; ++i) {
        data[static_cast<size_t>(i) * unitSize + byteOffset] |= bit;
      }
    };
    for (uint64_t boundary : channels[k].samples) {
      fill(boundary);
      from = boundary;
      level ^= 1;
    }
    fill(count);
  }
  return data;
}

std::string sampleRateText(uint64_t hz) {
  struct Unit {
    uint64_t scale;
    const char *name;
    int digits;
  };
  static constexpr Unit kUnits[] = {
      {1000000000u, "GHz", 9}, {1000000u, "MHz", 6}, {1000u, "kHz", 3}, {1u, "Hz", 0}};
  for (const Unit &unit : kUnits) {
    if (hz < unit.scale && unit.scale != 1) {
      continue;
    }
    std::string text = std::to_string(hz / unit.scale);
    if (unit.digits > 0 && hz % unit.scale != 0) {
      std::string fraction = std::to_string(hz % unit.scale);
      fraction.insert(0, static_cast<size_t>(unit.digits) - fraction.size(), '0');
      while (fraction.back() == '0') {
        fraction.pop_back();
      }
      text += "." + fraction;
    }
    return text + " " + unit.name;
  }
  return std::to_string(hz) + " Hz";
}

} // namespace detail

using namespace detail;

int64_t sampleTimeNs(uint64_t index, uint64_t rateHz) {
  if (rateHz == 0) {
    return 0;
  }
  // A rate that divides 1 GHz has a whole number of ns per sample, and rounding adds nothing
  // (rate / 2 < rate); every edge of a sampled capture passes here, so the 128-bit division
  // is kept for the other rates.
  if (1000000000u % rateHz == 0) {
    const uint64_t period = 1000000000u / rateHz;
    return index > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / period
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(index * period);
  }
  const unsigned __int128 t =
      (static_cast<unsigned __int128>(index) * 1000000000u + rateHz / 2) / rateHz;
  return t > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(t);
}

bool parseSampleRate(const std::string &text, uint64_t &hz) {
  const std::string_view all = trim(text);
  size_t i = 0;
  while (i < all.size() && ((all[i] >= '0' && all[i] <= '9') || all[i] == '.')) {
    ++i;
  }
  const std::string_view number = all.substr(0, i);
  const std::string_view unit = trim(all.substr(i));
  struct Unit {
    const char *name;
    int digits;
  };
  static constexpr Unit kUnits[] = {{"", 0},  {"hz", 0},  {"k", 3}, {"khz", 3},
                                    {"m", 6}, {"mhz", 6}, {"g", 9}, {"ghz", 9}};
  int digits = -1;
  for (const Unit &u : kUnits) {
    if (equalsIgnoreCase(unit, u.name)) {
      digits = u.digits;
    }
  }
  if (digits < 0 || number.empty() || number.find('.') != number.rfind('.') ||
      number.front() == '.' || number.back() == '.') {
    return false;
  }
  // Exactness: the value in Hz must be whole, so "1.0000005 kHz" is refused rather than rounded.
  const size_t point = number.find('.');
  if (point != std::string_view::npos) {
    std::string_view fraction = number.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') {
      fraction.remove_suffix(1);
    }
    if (fraction.size() > static_cast<size_t>(digits)) {
      return false;
    }
  }
  int64_t value = 0;
  if (!parseScaledDecimal(number, digits, value) || value <= 0) {
    return false;
  }
  hz = static_cast<uint64_t>(value);
  return true;
}

bool formatFromExtension(const std::string &path, Format &out) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return false;
  }
  const std::string_view ext = std::string_view(path).substr(dot + 1);
  struct Entry {
    const char *extension;
    Format format;
  };
  static constexpr Entry kExtensions[] = {{"vcd", Format::Vcd},
                                          {"sr", Format::Sigrok},
                                          {"csv", Format::Csv},
                                          {"bin", Format::Raw},
                                          {"raw", Format::Raw}};
  for (const Entry &e : kExtensions) {
    if (equalsIgnoreCase(ext, e.extension)) {
      out = e.format;
      return true;
    }
  }
  return false;
}

const char *formatName(Format format) {
  switch (format) {
  case Format::Vcd:
    return "vcd";
  case Format::Sigrok:
    return "sigrok";
  case Format::Csv:
    return "csv";
  case Format::Raw:
    return "raw";
  }
  return "unknown";
}

// Text that reads like a CSV export: printable, and its first line that is not a ';' comment
// has a column separator or is a single 0/1 sample; sigrok's ';' comment lines count too.
static bool looksLikeCsv(std::string_view head) {
  for (char ch : head) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find('\n', pos);
    if (eol == std::string_view::npos) {
      eol = head.size();
    }
    const std::string_view line = trim(head.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty()) {
      continue;
    }
    if (line.front() == ';') {
      return true;
    }
    return line.find(',') != std::string_view::npos || line.find('\t') != std::string_view::npos ||
           line == "0" || line == "1";
  }
  return false;
}

static bool looksLikeVcd(std::string_view head) {
  if (head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xEF &&
      static_cast<unsigned char>(head[1]) == 0xBB && static_cast<unsigned char>(head[2]) == 0xBF) {
    head.remove_prefix(3);
  }
  head = trim(head);
  if (head.empty() || head.front() != '$') {
    return false;
  }
  static constexpr const char *kKeywords[] = {"$date",  "$version", "$comment",       "$timescale",
                                              "$scope", "$var",     "$enddefinitions"};
  for (const char *keyword : kKeywords) {
    if (head.find(keyword) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The format from the first bytes of a capture, then from its name's extension.
static bool detectFromHead(const InputFile &in, std::string_view head, bool rawFallback,
                           Format &out, std::string &error) {
  if (head.empty()) {
    error = in.path + ": empty file";
    return false;
  }
  if (head.substr(0, 4) == std::string_view("PK\x03\x04", 4) ||
      head.substr(0, 4) == std::string_view("PK\x05\x06", 4)) {
    out = Format::Sigrok;
    return true;
  }
  if (looksLikeVcd(head)) {
    out = Format::Vcd;
    return true;
  }
  if (looksLikeCsv(head)) {
    out = Format::Csv;
    return true;
  }
  if (formatFromExtension(in.path, out)) {
    return true;
  }
  if (rawFallback) {
    out = Format::Raw;
    return true;
  }
  error = in.path + ": unknown capture format (neither VCD, sigrok session nor CSV content; name "
                    "raw sample files *.bin or *.raw)";
  return false;
}

// How much of a capture's start format detection looks at.
constexpr size_t kDetectionBytes = 4096;

bool detectFormat(const std::string &path, Format &out, std::string &error) {
  InputFile in;
  if (!openInput(path, in, error)) {
    return false;
  }
  const std::string_view head = in.peek(kDetectionBytes);
  if (in.readFailed) {
    error = in.path + ": read error";
    return false;
  }
  return detectFromHead(in, head, false, out, error);
}

static bool readFormat(InputFile &in, Format format, const ReadOptions &options, Capture &out,
                       std::string &error) {
  switch (format) {
  case Format::Vcd:
    return readVcd(in, options, out, error);
  case Format::Sigrok:
    return readSigrok(in, options, out, error);
  case Format::Csv:
    return readCsv(in, options, out, error);
  case Format::Raw:
    return readRaw(in, options, out, error);
  }
  error = in.path + ": unknown format";
  return false;
}

static bool readInput(InputFile &in, Format format, const ReadOptions &options, Capture &out,
                      std::string &error) {
  if (!readFormat(in, format, options, out, error)) {
    return false;
  }
  // The text formats refuse a too long capture at the line that makes it so; sampled data
  // (sample count over rate) is checked here, once its length is known.
  std::string problem;
  if (!checkTimeSpan(out.start, out.end, problem)) {
    error = in.path + ": " + problem;
    return false;
  }
  return true;
}

bool readCaptureAs(const std::string &path, Format format, const ReadOptions &options, Capture &out,
                   std::string &error) {
  out = Capture{};
  InputFile in;
  if (!openInput(path, in, error)) {
    return false;
  }
  in.progress = options.progress;
  return readInput(in, format, options, out, error);
}

bool readCapture(const std::string &path, const ReadOptions &options, Capture &out,
                 std::string &error) {
  out = Capture{};
  InputFile in;
  if (!openInput(path, in, error)) {
    return false;
  }
  in.progress = options.progress;
  // Standard input cannot be read twice: the head read here is served again to the reader.
  const std::string_view head = in.peek(kDetectionBytes);
  if (in.readFailed) {
    error = in.path + ": read error";
    return false;
  }
  // Raw bytes have no mark of their own; on standard input there is no name to tell them by
  // either, and a given sample rate says what they are.
  const bool rawFallback = isStandardInput(path) && options.sampleRateHz != 0;
  Format format = Format::Raw;
  return detectFromHead(in, head, rawFallback, format, error) &&
         readInput(in, format, options, out, error);
}

// The writers rely on the model's invariants; a capture built by hand may break them.
static bool checkCapture(const std::string &path, const Capture &capture, std::string &error) {
  if (capture.channels.empty()) {
    error = path + ": capture has no channels";
    return false;
  }
  if (capture.end < capture.start) {
    error = path + ": capture ends before it starts";
    return false;
  }
  for (const Channel &channel : capture.channels) {
    if (channel.initialLevel != 0 && channel.initialLevel != 1) {
      error = path + ": channel '" + channel.name + "' has initial level " +
              std::to_string(channel.initialLevel) + " (must be 0 or 1)";
      return false;
    }
    for (size_t i = 0; i < channel.edges.size(); ++i) {
      if (channel.edges[i] < capture.start || channel.edges[i] > capture.end ||
          (i > 0 && channel.edges[i] <= channel.edges[i - 1])) {
        error = path + ": channel '" + channel.name + "': edge " + std::to_string(i) + " at " +
                std::to_string(channel.edges[i]) + " ns is out of order or outside the capture";
        return false;
      }
    }
  }
  return true;
}

bool writeCapture(const std::string &path, Format format, const Capture &capture,
                  const WriteOptions &options, std::string &error) {
  if (!checkCapture(path, capture, error)) {
    return false;
  }
  const uint64_t rate = options.sampleRateHz != 0 ? options.sampleRateHz : capture.sampleRateHz;
  switch (format) {
  case Format::Vcd:
    return writeVcd(path, capture, rate, error);
  case Format::Sigrok:
    return writeSigrok(path, capture, rate, error);
  case Format::Csv:
    return writeCsv(path, capture, rate, error);
  case Format::Raw:
    return writeRaw(path, capture, rate, error);
  }
  error = path + ": unknown format";
  return false;
}

int findChannel(const Capture &capture, const std::string &nameOrIndex) {
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    if (capture.channels[i].name == nameOrIndex) {
      return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < capture.channels.size(); ++i) {
    if (detail::equalsIgnoreCase(capture.channels[i].name, nameOrIndex)) {
      return static_cast<int>(i);
    }
  }
  uint64_t index = 0;
  if (parseUnsigned(nameOrIndex, index) && index < capture.channels.size()) {
    return static_cast<int>(index);
  }
  return -1;
}

int32_t levelAt(const Channel &channel, int64_t t) {
  const auto after = std::upper_bound(channel.edges.begin(), channel.edges.end(), t);
  const auto changes = after - channel.edges.begin();
  return channel.initialLevel ^ static_cast<int32_t>(changes & 1);
}

} // namespace capture
