// Timing of the traffic on a LIN bus, from the plug-in's bit-layer elements and, when the frame
// layer ran, its frames: per identifier the schedule's periods, header and response times and
// frame durations against TFrame_Max; for the bus its bit rate, load and longest idle.
// The module works on copies of the element records and keeps no state, so `lindecode stats`,
// the HTML page and the tests all feed it the same way.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lin_decoder/lin_decoder.h"

namespace lindecode {

// A time that was never seen. Times are on the capture's axis, which may lie before 0 (a CSV
// export that starts before its trigger), so no ordinary value can mark "none".
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

// One piece of traffic between breaks: a frame with its header, or bytes without a header.
struct BusFrame {
  int64_t start = 0;                // break start, or the first byte's start without a header
  int64_t end = 0;                  // end of the last byte
  std::optional<uint8_t> id;        // 0..63; none for bytes without a header
  int64_t headerEnd = kNoTime;      // end of the protected identifier's stop bit, if it came
  double bitRate = 0;               // bit/s measured at the frame's sync field; 0 when none
  std::vector<BitElement> response; // data and checksum bytes after the protected identifier
  uint16_t dataCount = 0;           // data bytes, the checksum not counted
  bool hasChecksum = false;         // a byte after the data arrived as checksum
  uint8_t frameFlags = 0;           // FrameElementFlag bits when the frame layer ran, else 0
  int32_t bitFlags = 0;             // BitElementFlag bits of its bytes, or-ed together
  int64_t frameIndex = -1;          // its layer-2 element, -1 without the frame layer
};

// Cuts the bit layer's elements into frames: those of the frame layer when `frames` is given
// (every layer-1 element that starts within a frame's span belongs to it), else one frame per
// break, holding the bytes up to the next break. Both inputs are in time order.
std::vector<BusFrame> busFrames(const std::vector<BitElement> &bits,
                                const std::vector<FrameElement> *frames);

// Count, minimum, mean and maximum of a quantity; empty while count is 0.
struct Range {
  int64_t count = 0;
  double min = 0;
  double mean = 0; // while adding: the sum
  double max = 0;
  void add(double value);
  void finish(); // turns the sum into the mean
};

// Error counts of one identifier by kind; the kinds of the frame layer stay 0 without it.
struct ErrorCounts {
  int64_t stopBit = 0;
  int64_t undefinedBit = 0;
  int64_t byteError = 0; // physicalBitError
  int64_t pidParity = 0;
  int64_t incomplete = 0;
  int64_t idNotDefined = 0;
  int64_t checksum = 0;
  int64_t eventTriggered = 0; // any eventTriggeredStatus other than valid
  int64_t total() const;
};

struct IdTiming {
  uint8_t id = 0;
  std::string name;      // from the description; empty when unknown
  int64_t count = 0;     // headers
  int64_t responses = 0; // frames with at least one byte after the header
  Range periodMs;        // between consecutive headers of this identifier
  Range headerUs;        // break start to the end of the protected identifier
  Range responseSpaceUs; // end of the protected identifier to the first response byte
  Range durationUs;      // break start to the end of the checksum, complete frames
  Range frameMaxUs;      // TFrame_Max of those frames at their measured bit rate
  int64_t durationOverMax = 0;
  Range interByteUs; // between the response's bytes
  ErrorCounts errors;
  std::vector<std::pair<int64_t, double>> periods; // header start, ms since the one before
};

struct BusTiming {
  Range bitRate;                // bit/s, one sample per sync field followed by a byte
  int64_t firstBreak = kNoTime; // start of the first break, if there is one
  int64_t lastBreak = kNoTime;
  double busLoad = 0;        // share of [firstBreak, lastBreak] that traffic occupies
  int64_t longestIdleNs = 0; // the longest quiet time between two frames, in that window
  int64_t longestIdleStart = kNoTime;
  int64_t headers = 0;
  int64_t headerlessRuns = 0;
  bool frameLayer = false;   // the frame layer's checks are in the error counts
  std::vector<IdTiming> ids; // by identifier
  std::vector<std::pair<int64_t, double>> loadOverTime; // bucket start, share of it occupied
};

// TFrame_Max in ns: 1.4 times the nominal 10 * (dataCount + 1) + 34 bit times.
double frameMaxNs(uint16_t dataCount, double bitRate);

// The analysis of the frames, with `names` for identifiers the description names. Bus load
// over time is measured in at most `loadBuckets` equal parts (0: not at all), fewer when there
// are not about four headers for each, so that a part holds more than one slot.
BusTiming analyseTiming(const std::vector<BitElement> &bits, const std::vector<BusFrame> &frames,
                        bool frameLayer, const std::map<uint8_t, std::string> &names,
                        int loadBuckets);

} // namespace lindecode
