/*
 * Cuts decoded LIN elements into frames, then reduces those frames to timing statistics per
 * identifier and for the bus. A caller passes the elements through busFrames first and hands its
 * result, with the same elements, to analyseTiming. Both ways of cutting frames share fillFrame,
 * so header and response bytes are split alike with or without a frame layer. analyseTiming takes
 * bit rate and break times from the elements, everything else from the frames. Each Range gathers
 * a sum until finish turns it into a mean, and load and idle are measured last, once the window
 * between breaks is known.
 */
#include "timing_analysis.h"

#include <algorithm>

namespace lindecode {
namespace {

// The byte after a sync field lasts ten of the bit times the decoder measured from it.
double rateOfByte(const BitElement &byte) {
  const int64_t tenBits = byte.endTime - byte.startTime;
  // Times are in ns, so 500000 ns for ten bits gives 1e10 / 500000 = 20000 bit/s. A span of zero
  // or less yields 0, which callers treat as no rate.
  return tenBits > 0 ? 1e10 / static_cast<double>(tenBits) : 0;
}

// Fills a frame's header and response from its layer-1 elements [from, to).
void fillFrame(BusFrame &frame, const std::vector<BitElement> &bits, size_t from, size_t to) {
  size_t i = from;
  // Only break, sync and byte in direct succession make a header. Otherwise id and headerEnd stay
  // unset, and bytes that follow count as response.
  if (i + 2 < to && bits[i].kind == breakField && bits[i + 1].kind == syncField &&
      bits[i + 2].kind == dataByte) {
    frame.headerEnd = bits[i + 2].endTime;
    frame.bitRate = rateOfByte(bits[i + 2]);
    frame.bitFlags |= bits[i + 2].flags;
    // The low six bits are the identifier and the top two its parity, so 0xC1 gives 0x01.
    frame.id = static_cast<uint8_t>(bits[i + 2].value & 0x3F);
    i += 3;
  } else if (i < to && bits[i].kind != dataByte) {
    // A break or a break and sync field with no identifier after them.
    while (i < to && bits[i].kind != dataByte) {
      ++i;
    }
  }
  for (; i < to; ++i) {
    if (bits[i].kind == dataByte) {
      frame.response.push_back(bits[i]);
      frame.bitFlags |= bits[i].flags;
    }
  }
}

std::vector<BusFrame> framesFromBits(const std::vector<BitElement> &bits) {
  std::vector<BusFrame> frames;
  size_t i = 0;
  while (i < bits.size()) {
    // Starting one past i keeps a break at i in its own group and guarantees progress. Bytes ahead
    // of the first break form a group without an identifier.
    size_t next = i + 1;
    while (next < bits.size() && bits[next].kind != breakField) {
      ++next;
    }
    BusFrame frame;
    frame.start = bits[i].startTime;
    frame.end = bits[next - 1].endTime;
    fillFrame(frame, bits, i, next);
    // With no frame layer to give a length, the last response byte is taken as the checksum: three
    // bytes mean two of data. Without an identifier all bytes count as data.
    if (frame.id && !frame.response.empty()) {
      frame.hasChecksum = true;
      frame.dataCount = static_cast<uint16_t>(frame.response.size() - 1);
    } else if (!frame.id) {
      frame.dataCount = static_cast<uint16_t>(frame.response.size());
    }
    frames.push_back(std::move(frame));
    i = next;
  }
  return frames;
}

} // namespace

void Range::add(double value) {
  // The first value replaces the initial 0, which would otherwise stay as a false minimum; count
  // must therefore be raised last.
  min = count == 0 ? value : std::min(min, value);
  max = count == 0 ? value : std::max(max, value);
  mean += value;
  ++count;
}

// Call once, after the last add: a second call would divide the mean again.
void Range::finish() {
  if (count > 0) {
    mean /= static_cast<double>(count);
  }
}

int64_t ErrorCounts::total() const {
  return stopBit + undefinedBit + byteError + pidParity + incomplete + idNotDefined + checksum +
         eventTriggered;
}

double frameMaxNs(uint16_t dataCount, double bitRate) {
  const double nominalBits = 10.0 * (static_cast<double>(dataCount) + 1.0) + 34.0;
  // Eight data bytes give 124 nominal bits, 173.6 with the factor, so 8.68 ms at 20000 bit/s.
  // bitRate must be above 0.
  return 1.4 * nominalBits * 1e9 / bitRate;
}

std::vector<BusFrame> busFrames(const std::vector<BitElement> &bits,
                                const std::vector<FrameElement> *frames) {
  if (frames == nullptr) {
    return framesFromBits(bits);
  }
  std::vector<BusFrame> result;
  size_t b = 0;
  for (size_t f = 0; f < frames->size(); ++f) {
    const FrameElement &element = (*frames)[f];
    BusFrame frame;
    frame.start = element.startTime;
    frame.end = element.endTime;
    frame.frameFlags = element.flags;
    frame.frameIndex = static_cast<int64_t>(f);
    // The cursor b only moves forward, so an element joins at most one frame; those lying between
    // frames are dropped.
    while (b < bits.size() && bits[b].startTime < element.startTime) {
      ++b;
    }
    size_t to = b;
    while (to < bits.size() && bits[to].startTime <= element.endTime) {
      ++to;
    }
    fillFrame(frame, bits, b, to);
    if ((element.flags & headerless) != 0) {
      // The frame layer overrules an identifier that fillFrame may have read from the bits.
      frame.id.reset();
      frame.headerEnd = kNoTime;
    } else {
      // The frame layer's identifier, also when the parity is wrong: the six bits that came.
      frame.id = static_cast<uint8_t>(element.frameId & 0x3F);
      frame.dataCount = element.dataCount;
      // dataCount is the frame layer's length, not the bytes received: with 8 expected, only a
      // ninth byte counts as checksum.
      frame.hasChecksum = frame.response.size() > element.dataCount;
    }
    if (!frame.id) {
      frame.dataCount = static_cast<uint16_t>(frame.response.size());
    }
    result.push_back(std::move(frame));
    b = to;
  }
  return result;
}

BusTiming analyseTiming(const std::vector<BitElement> &bits, const std::vector<BusFrame> &frames,
                        bool frameLayer, const std::map<uint8_t, std::string> &names,
                        int loadBuckets) {
  BusTiming bus;
  bus.frameLayer = frameLayer;
  for (size_t i = 0; i + 1 < bits.size(); ++i) {
    if (bits[i].kind == syncField && bits[i + 1].kind == dataByte) {
      const double rate = rateOfByte(bits[i + 1]);
      if (rate > 0) {
        bus.bitRate.add(rate);
      }
    }
    if (bits[i].kind == breakField) {
      bus.lastBreak = bits[i].startTime;
      if (bus.firstBreak == kNoTime) {
        bus.firstBreak = bits[i].startTime;
      }
    }
  }
  // The loop above stops one short because it looks at pairs, so a break in last place is picked
  // up here.
  if (!bits.empty() && bits.back().kind == breakField) {
    bus.lastBreak = bits.back().startTime;
    if (bus.firstBreak == kNoTime) {
      bus.firstBreak = bits.back().startTime;
    }
  }
  // Must come before the frame loop, which falls back on this mean for frames without a rate of
  // their own.
  bus.bitRate.finish();

  std::map<uint8_t, IdTiming> byId;
  std::map<uint8_t, int64_t> lastHeader;
  for (const BusFrame &frame : frames) {
    if (!frame.id) {
      ++bus.headerlessRuns;
      continue;
    }
    ++bus.headers;
    IdTiming &t = byId[*frame.id];
    t.id = *frame.id;
    ++t.count;
    // An identifier's first header has no predecessor and gives no period; headers at 0 and
    // 10000000 ns give 10 ms.
    if (const auto last = lastHeader.find(t.id); last != lastHeader.end()) {
      const double ms = static_cast<double>(frame.start - last->second) / 1e6;
      t.periodMs.add(ms);
      t.periods.emplace_back(frame.start, ms);
    }
    lastHeader[t.id] = frame.start;
    // A frame-layer identifier can come without a complete header in the bits; subtracting from
    // kNoTime would then give nonsense.
    if (frame.headerEnd != kNoTime) {
      t.headerUs.add(static_cast<double>(frame.headerEnd - frame.start) / 1e3);
    }
    if (!frame.response.empty() && frame.headerEnd != kNoTime) {
      ++t.responses;
      t.responseSpaceUs.add(
          static_cast<double>(frame.response.front().startTime - frame.headerEnd) / 1e3);
      for (size_t k = 1; k < frame.response.size(); ++k) {
        t.interByteUs.add(
            static_cast<double>(frame.response[k].startTime - frame.response[k - 1].endTime) / 1e3);
      }
      const double rate = frame.bitRate > 0 ? frame.bitRate : bus.bitRate.mean;
      if (frame.hasChecksum && rate > 0) {
        const double duration = static_cast<double>(frame.end - frame.start);
        const double limit = frameMaxNs(frame.dataCount, rate);
        t.durationUs.add(duration / 1e3);
        t.frameMaxUs.add(limit / 1e3);
        t.durationOverMax += duration > limit;
      }
    }
    ErrorCounts &e = t.errors;
    // These two count bytes, while the flags below count at most once per frame.
    for (const BitElement &byte : frame.response) {
      e.stopBit += (byte.flags & stopBitError) != 0;
      e.undefinedBit += (byte.flags & undefinedBitValue) != 0;
    }
    const uint8_t flags = frame.frameFlags;
    e.byteError += (flags & physicalBitError) != 0;
    e.pidParity += (flags & pidError) != 0;
    e.incomplete += (flags & frameIncomplete) != 0;
    e.idNotDefined += (flags & idNotDefined) != 0;
    e.checksum += (flags & checksumError) != 0;
    e.eventTriggered += (flags & eventTriggeredStatus) != 0;
  }
  for (auto &[id, t] : byId) {
    for (Range *range : {&t.periodMs, &t.headerUs, &t.responseSpaceUs, &t.durationUs, &t.frameMaxUs,
                         &t.interByteUs}) {
      range->finish();
    }
    if (const auto name = names.find(id); name != names.end()) {
      t.name = name->second;
    }
    bus.ids.push_back(std::move(t));
  }

  // Load and idle over the window from the first to the last break: traffic clipped to it, so
  // that a schedule of fixed slots measures its slots' share exactly.
  if (bus.firstBreak == kNoTime || bus.lastBreak <= bus.firstBreak) {
    return bus;
  }
  const int64_t from = bus.firstBreak;
  const int64_t to = bus.lastBreak;
  // 200 headers with 100 buckets allowed give 50; 20 headers give the floor of 10, unless
  // loadBuckets is smaller.
  const int buckets = loadBuckets <= 0 ? 0
                                       : static_cast<int>(std::min<int64_t>(
                                             loadBuckets, std::max<int64_t>(10, bus.headers / 4)));
  std::vector<double> busy(static_cast<size_t>(buckets), 0.0);
  const double bucketNs = buckets > 0 ? static_cast<double>(to - from) / buckets : 0;
  int64_t occupied = 0;
  int64_t quietFrom = from;
  for (const BusFrame &frame : frames) {
    const int64_t a = std::max(frame.start, from);
    const int64_t b = std::min(frame.end, to);
    // Tested before quietFrom moves on and before the skip below, because a frame starting exactly
    // at the last break adds no load but still ends an idle gap.
    if (frame.start >= from && frame.start <= to && frame.start - quietFrom > bus.longestIdleNs) {
      bus.longestIdleNs = frame.start - quietFrom;
      bus.longestIdleStart = quietFrom;
    }
    if (frame.end > quietFrom) {
      quietFrom = std::min(frame.end, to);
    }
    if (b <= a) {
      continue;
    }
    occupied += b - a;
    for (int k = buckets > 0 ? static_cast<int>(static_cast<double>(a - from) / bucketNs) : 0;
         k < buckets; ++k) {
      const double lo = static_cast<double>(from) + bucketNs * k;
      const double hi = lo + bucketNs;
      if (lo >= static_cast<double>(b)) {
        break;
      }
      // Adds just the overlap: with 10 ms buckets, traffic from 8 to 13 ms puts 2 ms in the first
      // and 3 ms in the second.
      busy[static_cast<size_t>(k)] +=
          std::min(hi, static_cast<double>(b)) - std::max(lo, static_cast<double>(a));
    }
  }
  bus.busLoad = static_cast<double>(occupied) / static_cast<double>(to - from);
  for (int k = 0; k < buckets; ++k) {
    bus.loadOverTime.emplace_back(from + static_cast<int64_t>(bucketNs * k),
                                  busy[static_cast<size_t>(k)] / bucketNs);
  }
  return bus;
}

} // namespace lindecode
